// The desktop around the page: what other launches hand over (files, command-line uploads, a
// screenshot), the Select Folder and Screenshot buttons, the keyboard shortcuts and their list (F1).
import { $, bindDialog, show, showToast } from "./dom.js";
import { errorText, invoke, listen } from "./bridge.js";
import { t } from "./i18n.js";
import { FORMATS, SIZES, getFormattedOutput } from "./formats.js";
import { naturalSortPaths } from "./task-model.js";
import { activeDialog } from "./focus.js";
import { isTextField } from "./tasks.js";

// Given by the page's root: the queue files are added to, and the format choice of the lines.
let queue = null;
let formats = null;

// Standard output and error of a command-line upload are read by scripts: their texts stay English.
const NO_IMAGES = "no supported image found";
const REMOVED = "removed from the list before it was uploaded";

// One line per image in the order given (a folder: its images in natural order), and the failures.
export async function runCommandUpload(request) {
  const format = FORMATS.includes(request.format) ? request.format : formats.getOutputFormat();
  const size = SIZES.includes(request.size) ? request.size : formats.getImageSize();
  const order = [];
  const errors = [];
  for (const given of Array.isArray(request.paths) ? request.paths : []) {
    let found;
    try {
      found = await invoke("expand_image_paths", { paths: [given] });
    } catch (err) {
      errors.push(`${given}: ${errorText(err)}`);
      continue;
    }
    const files = Array.isArray(found) ? naturalSortPaths(found.map(String)) : [];
    if (files.length === 0) errors.push(`${given}: ${NO_IMAGES}`);
    order.push(...files);
  }
  const tasks = order.length > 0 ? await queue.uploadAndWait(order) : new Map();
  const lines = [];
  for (const path of order) {
    const task = tasks.get(path);
    if (task?.status === "ok") lines.push(getFormattedOutput(task, format, size));
    else errors.push(`${path}: ${task?.error || REMOVED}`);
  }
  return invoke("app:finish_upload", { request: String(request.request), lines, errors });
}

export async function takeScreenshot() {
  let path;
  try {
    path = await invoke("screenshot:take");
  } catch (err) {
    showToast(t("toastScreenshotFailed", { err: errorText(err) }));
    return;
  }
  if (typeof path === "string" && path !== "") await queue.addPastedImage(path);
}

function handleRequest(request) {
  switch (request?.kind) {
    case "open": {
      const paths = Array.isArray(request.paths) ? request.paths.filter((p) => typeof p === "string") : [];
      if (paths.length > 0) queue.enqueueFiles(paths);
      break;
    }
    case "upload":
      runCommandUpload(request).catch(() => {});
      break;
    case "screenshot":
      takeScreenshot();
      break;
    case "screenshot-portal":
      $("screenshotBtn").classList.toggle("hidden", request.available !== true);
      break;
  }
}

// Key (lower case) and Shift -> the button it presses. Ctrl+V is the paste's own; Ctrl+Q and Ctrl+W
// are the window's, handled by the shell even while typing.
const SHORTCUTS = [
  { key: "o", shift: false, button: "selectFilesBtn" },
  { key: "o", shift: true, button: "selectFolderBtn" },
  { key: "c", shift: true, button: "copyVerticalBtn" },
  { key: "h", shift: false, button: "historyBtn" },
  { key: ",", shift: false, button: "manageSitesBtn" },
];

export function shortcutFor(event) {
  if (event.key === "F1" && !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey) return "help";
  if (!event.ctrlKey || event.altKey || event.metaKey) return null;
  const key = String(event.key).toLowerCase();
  return SHORTCUTS.find((s) => s.key === key && s.shift === event.shiftKey)?.button ?? null;
}

function listenForShortcuts(modal) {
  document.addEventListener("keydown", (event) => {
    if (event.repeat || event.defaultPrevented) return;
    const action = shortcutFor(event);
    if (!action) return;
    if (isTextField(event.target) || isTextField(document.activeElement) || activeDialog()) return;
    event.preventDefault();
    if (action === "help") {
      show(modal);
      $("closeShortcutsModalBtn").focus();
      return;
    }
    const button = $(action);
    if (button && !button.disabled && !button.classList.contains("hidden")) button.click();
  });
}

export function initDesktop(deps) {
  ({ queue, formats } = deps);
  $("selectFolderBtn").addEventListener("click", () => queue.selectFolder());
  $("screenshotBtn").addEventListener("click", () => takeScreenshot());
  const modal = $("shortcutsModal");
  bindDialog(modal, { closers: ["closeShortcutsModalBtn"], overlayCloses: true });
  listenForShortcuts(modal);
  listen("app-request", handleRequest);
  // Launches made before the page listened wait in the shell until it takes them.
  invoke("app:take_requests")
    .then((requests) => {
      if (Array.isArray(requests)) for (const r of requests) handleRequest(r);
    })
    .catch(() => {});
}

