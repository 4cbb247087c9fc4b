// The task list's controls: the thumbnail switch with its stored flag, the selection, paste, retry
// and clear buttons, the window's drops and Ctrl+V, and the table redrawn whenever the format or
// size changes.
import { readStorage } from "./dom.js";
import { invoke } from "./bridge.js";
import { onLanguageApplied, storeSetting, t } from "./i18n.js";
import { onFormatChange } from "./formats.js";
import { clearTaskList, getTaskById, getTasks } from "./task-model.js";
import {
  cancelAll,
  cancelTask,
  forgetUnreached,
  getActivity,
  listenForDrops,
  onActivityChanged,
  pasteFromClipboard,
  releasePasted,
  readAutoRetry,
  retryFailed,
  retryTask,
  selectFiles,
  setAutoRetry,
  AUTO_RETRY_KEY,
} from "./task-queue.js";
import { actionSettled, initTaskTable, renderTasksFull, setShowThumbs } from "./task-table.js";
import { initProgress } from "./progress.js";

export const SHOW_THUMB_KEY = "corvane_show_thumb_v1";

export function clearTasks() {
  const cleared = getTasks();
  clearTaskList();
  forgetUnreached();
  releasePasted(cleared);
  renderTasksFull();
}

const NOT_TEXT_INPUTS = new Set(["button", "checkbox", "color", "file", "image", "radio", "range", "reset", "submit"]);

export function isTextField(el) {
  if (!(el instanceof Element)) return false;
  if (el instanceof HTMLTextAreaElement || el.isContentEditable) return true;
  return el instanceof HTMLInputElement && !NOT_TEXT_INPUTS.has(el.type);
}

// Ctrl+V outside a text field pastes images or image files; in a field it pastes text as usual.
function listenForPaste() {
  document.addEventListener("keydown", (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey || event.repeat) return;
    if (event.key !== "v" && event.key !== "V") return;
    if (isTextField(event.target) || isTextField(document.activeElement)) return;
    event.preventDefault();
    pasteFromClipboard();
  });
}

// The close question follows the number of uploads still to run; its text is refreshed a few times
// a second at most, while becoming busy or idle reaches the shell at once.
const GUARD_REFRESH_MS = 300;
let guardShown = null;
let guardTimer = 0;

function busyCount() {
  const { waiting, inFlight } = getActivity();
  return waiting + inFlight;
}

function sendCloseGuard() {
  guardTimer = 0;
  const n = busyCount();
  const message = n > 0 ? t("closeGuardMessage", { n }) : null;
  if (message === guardShown) return;
  guardShown = message;
  const args = message === null ? null : { message, quit: t("closeGuardQuit"), cancel: t("cancel") };
  invoke("app:set_close_guard", args).catch(() => {});
}

function updateCloseGuard() {
  const idle = busyCount() === 0;
  if (idle !== (guardShown === null)) {
    clearTimeout(guardTimer);
    sendCloseGuard();
  } else if (!guardTimer) {
    guardTimer = setTimeout(sendCloseGuard, GUARD_REFRESH_MS);
  }
}

function initActivity(byId) {
  const cancelAllBtn = byId("cancelAllBtn");
  cancelAllBtn.addEventListener("click", () => cancelAll());
  byId("resultBody").addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("[data-cancel]") : null;
    if (button && actionSettled(button)) cancelTask(getTaskById(button.getAttribute("data-cancel")));
    const retry = event.target instanceof Element ? event.target.closest("[data-retry]") : null;
    if (retry && actionSettled(retry)) retryTask(getTaskById(retry.getAttribute("data-retry")));
  });
  onActivityChanged(() => {
    cancelAllBtn.classList.toggle("hidden", busyCount() === 0);
    updateCloseGuard();
  });
  onLanguageApplied(() => {
    guardShown = guardShown === null ? null : "";
    updateCloseGuard();
  });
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
  byId("pasteBtn").addEventListener("click", () => pasteFromClipboard());
  listenForPaste();
  const autoRetry = byId("autoRetryToggle");
  autoRetry.checked = readAutoRetry();
  autoRetry.addEventListener("change", () => {
    setAutoRetry(autoRetry.checked);
    storeSetting(AUTO_RETRY_KEY, autoRetry.checked ? "true" : "false");
  });
  byId("retryFailedBtn").addEventListener("click", () => retryFailed());
  byId("clearBtn").addEventListener("click", () => clearTasks());
  initActivity(byId);
  initProgress();
  listenForDrops(byId("dropZone"));
  onFormatChange(renderTasksFull);
  renderTasksFull();
}
