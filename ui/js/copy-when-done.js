// The optional copy at the end of a batch: when the setting is on and the last running pool ends,
// the successful lines of that batch go to the clipboard in the chosen format and size.
import { $, readStorage, showToast, writeClipboard } from "./dom.js";
import { storeSetting, t } from "./i18n.js";
import { getFormattedOutput } from "./formats.js";
import { isListed } from "./task-model.js";
import { onBatchFinished } from "./task-queue.js";

export const COPY_WHEN_DONE_KEY = "corvane_copy_when_done_v1";

let enabled = false;

export function isCopyWhenDone() {
  return enabled;
}

// Tasks cleared from the list before the batch ended are left out: the user let them go.
export async function copyBatchLines(batch) {
  if (!enabled) return;
  const done = [...new Set(batch)].filter((task) => task.status === "ok" && isListed(task));
  const lines = done.map((task) => getFormattedOutput(task));
  if (lines.length === 0) return;
  if (await writeClipboard(lines.join("\n"))) showToast(t("toastCopyWhenDone", { count: lines.length }));
}

export function initCopyWhenDone() {
  const toggle = $("copyWhenDoneToggle");
  enabled = readStorage(COPY_WHEN_DONE_KEY) === "true";
  toggle.checked = enabled;
  toggle.addEventListener("change", () => {
    enabled = toggle.checked;
    storeSetting(COPY_WHEN_DONE_KEY, enabled ? "true" : "false");
  });
  onBatchFinished((batch) => copyBatchLines(batch));
}
