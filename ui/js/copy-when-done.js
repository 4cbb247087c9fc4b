// The optional copy at the end of a batch: when the setting is on and the last running pool ends,
// the successful lines of that batch go to the clipboard in the chosen format and size.
import { $, showToast, writeClipboard } from "./dom.js";
import { t } from "./i18n.js";

let enabled = false;
// Given by the page's root: the task list and the format choice of the lines.
let model = null;
let formats = null;

export function isCopyWhenDone() {
  return enabled;
}

// Tasks cleared from the list before the batch ended are left out: the user let them go.
export async function copyBatchLines(batch) {
  if (!enabled) return;
  const done = [...new Set(batch)].filter((task) => task.status === "ok" && model.isListed(task));
  const lines = done.map((task) => formats.line(task));
  if (lines.length === 0) return;
  if (await writeClipboard(lines.join("\n"))) showToast(t("toastCopyWhenDone", { count: lines.length }));
}

export function initCopyWhenDone(deps) {
  const { settings, queue } = deps;
  ({ model, formats } = deps);
  const toggle = $("copyWhenDoneToggle");
  enabled = settings.get("copyWhenDone");
  toggle.checked = enabled;
  toggle.addEventListener("change", () => {
    enabled = toggle.checked;
    settings.store("copyWhenDone", enabled);
  });
  queue.addEventListener("batch", ({ detail }) => copyBatchLines(detail.tasks));
}
