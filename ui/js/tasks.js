// The task list's controls: the thumbnail switch with its stored flag, the selection, retry and
// clear buttons, the window's drops, and the table redrawn whenever the format or size changes.
import { readStorage } from "./dom.js";
import { storeSetting } from "./i18n.js";
import { onFormatChange } from "./formats.js";
import { clearTaskList } from "./task-model.js";
import { listenForDrops, retryFailed, selectFiles } from "./task-queue.js";
import { initTaskTable, renderTasksFull, setShowThumbs } from "./task-table.js";

export const SHOW_THUMB_KEY = "corvane_show_thumb_v1";

export function clearTasks() {
  clearTaskList();
  renderTasksFull();
}

export function initTasks() {
  const byId = (id) => document.getElementById(id);
  initTaskTable();
  const toggle = byId("showThumbToggle");
  toggle.checked = readStorage(SHOW_THUMB_KEY) === "true";
  setShowThumbs(toggle.checked);
  toggle.addEventListener("change", () => {
    setShowThumbs(toggle.checked);
    storeSetting(SHOW_THUMB_KEY, toggle.checked ? "true" : "false");
    renderTasksFull();
  });
  byId("selectFilesBtn").addEventListener("click", () => selectFiles());
  byId("retryFailedBtn").addEventListener("click", () => retryFailed());
  byId("clearBtn").addEventListener("click", () => clearTasks());
  listenForDrops(byId("dropZone"));
  onFormatChange(renderTasksFull);
  renderTasksFull();
}
