// The task list's controls: the thumbnail switch with its stored flag, the selection, paste, retry
// and clear buttons, the window's drops and Ctrl+V, and the table redrawn whenever the format or
// size changes.
import { invoke } from "./bridge.js";
import { languageEvents, t } from "./i18n.js";
import { actionSettled, initTaskTable, renderTasksFull, setShowThumbs } from "./task-table.js";
import { initProgress } from "./progress.js";

// Given by the page's root.
let model = null;
let queue = null;

export function clearTasks() {
  const cleared = model.getTasks();
  model.clearTaskList();
  queue.forgetUnreached();
  queue.releasePasted(cleared);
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
    queue.pasteFromClipboard();
  });
}

// The close question follows the number of uploads still to run; its text is refreshed a few times
// a second at most, while becoming busy or idle reaches the shell at once.
const GUARD_REFRESH_MS = 300;
let guardShown = null;
let guardTimer = 0;

function busyCount() {
  const { waiting, inFlight } = queue.getActivity();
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
  cancelAllBtn.addEventListener("click", () => queue.cancelAll());
  byId("resultBody").addEventListener("click", (event) => {
    const button = event.target instanceof Element ? event.target.closest("[data-cancel]") : null;
    if (button && actionSettled(button)) queue.cancelTask(model.getTaskById(button.getAttribute("data-cancel")));
    const retry = event.target instanceof Element ? event.target.closest("[data-retry]") : null;
    if (retry && actionSettled(retry)) queue.retryTask(model.getTaskById(retry.getAttribute("data-retry")));
  });
  queue.addEventListener("activity", () => {
    cancelAllBtn.classList.toggle("hidden", busyCount() === 0);
    updateCloseGuard();
  });
  languageEvents.addEventListener("applied", () => {
    guardShown = guardShown === null ? null : "";
    updateCloseGuard();
  });
}

export function initTasks(deps) {
  const { formats, settings } = deps;
  ({ model, queue } = deps);
  const byId = (id) => document.getElementById(id);
  initTaskTable({ model, formats });
  const toggle = byId("showThumbToggle");
  toggle.checked = settings.get("showThumbs");
  setShowThumbs(toggle.checked);
  toggle.addEventListener("change", () => {
    setShowThumbs(toggle.checked);
    settings.store("showThumbs", toggle.checked);
    renderTasksFull();
  });
  byId("selectFilesBtn").addEventListener("click", () => queue.selectFiles());
  byId("pasteBtn").addEventListener("click", () => queue.pasteFromClipboard());
  listenForPaste();
  const autoRetry = byId("autoRetryToggle");
  autoRetry.checked = queue.readAutoRetry();
  autoRetry.addEventListener("change", () => {
    queue.setAutoRetry(autoRetry.checked);
    settings.store("autoRetry", autoRetry.checked);
  });
  byId("retryFailedBtn").addEventListener("click", () => queue.retryFailed());
  byId("clearBtn").addEventListener("click", () => clearTasks());
  initActivity(byId);
  initProgress({ queue, settings });
  queue.listenForDrops(byId("dropZone"));
  formats.addEventListener("change", () => renderTasksFull());
  renderTasksFull();
}
