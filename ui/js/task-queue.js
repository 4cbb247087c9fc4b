// Adding files and uploading them: drops and the selection dialog, the expansion of dropped paths,
// de-duplication against the list, one pool of workers per batch or retry that calls upload_image
// for each task in turn, and cancelling a task wherever it is.
import { showToast } from "./dom.js";
import { errorText, invoke, listen } from "./bridge.js";
import { t } from "./i18n.js";
import { getUploadArgsReady } from "./accounts.js";
import {
  appendTasks,
  applyUploadResult,
  getTasks,
  isListed,
  makeTask,
  markFailed,
  markUploading,
  markWaiting,
  naturalSortPaths,
} from "./task-model.js";

export const MAX_WORKERS = 10;
export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];

// task -> the pool that is to upload it, until one of its workers takes it. A task taken out
// (cancelled, cleared, or queued again by a later retry) is skipped by the pool that lost it.
const queued = new Map();
// uploadId -> task, for the calls that have not answered yet (cleared tasks included).
const inFlight = new Map();
// Tasks whose running upload the user cancelled.
const cancelRequested = new WeakSet();
const activityListeners = [];

// Listeners: the number of tasks waiting for a worker or uploading changed.
export function onActivityChanged(fn) {
  activityListeners.push(fn);
}

export function getActivity() {
  return { waiting: queued.size, inFlight: inFlight.size };
}

function activityChanged() {
  for (const fn of activityListeners) fn();
}

export async function runSingleUpload(task, uploadArgs) {
  markUploading(task);
  const uploadId = task.id;
  inFlight.set(uploadId, task);
  activityChanged();
  let result;
  let failure = null;
  try {
    result = await invoke("upload_image", { filePath: task.filePath, ...uploadArgs, uploadId });
  } catch (err) {
    failure = errorText(err);
  }
  inFlight.delete(uploadId);
  const cancelled = cancelRequested.has(task);
  cancelRequested.delete(task);
  if (cancelled && !(result && result.success === true && result.url)) markFailed(task, t("uploadCancelled"));
  else if (failure !== null) markFailed(task, failure);
  else applyUploadResult(task, result, t("toastUnknownError"));
  activityChanged();
}

// Hands the tasks to a new pool at once, so they can be cancelled before any worker starts.
function queueTasks(list) {
  const pool = {};
  for (const task of list) queued.set(task, pool);
  activityChanged();
  return pool;
}

async function runPool(pool, list, uploadArgs) {
  let cursor = 0;
  const worker = async () => {
    while (cursor < list.length) {
      const task = list[cursor++];
      if (queued.get(task) !== pool) continue;
      queued.delete(task);
      await runSingleUpload(task, uploadArgs);
    }
  };
  const workers = [];
  for (let i = 0; i < Math.min(MAX_WORKERS, list.length); i++) workers.push(worker());
  await Promise.all(workers);
}

export async function processQueue(list, uploadArgs) {
  await runPool(queueTasks(list), list, uploadArgs);
}

// A waiting task fails at once in the page; a running one is stopped by the shell, and its own
// call then answers.
export function cancelTask(task) {
  if (!task) return;
  if (queued.has(task)) {
    queued.delete(task);
    markFailed(task, t("uploadCancelled"));
    activityChanged();
  } else if (inFlight.get(task.id) === task && !cancelRequested.has(task)) {
    cancelRequested.add(task);
    invoke("cancel_upload", { uploadId: task.id }).catch(() => {});
  }
}

export function cancelAll() {
  for (const task of [...queued.keys()]) cancelTask(task);
  for (const task of [...inFlight.values()]) cancelTask(task);
}

// After a Clear nobody owns the links of tasks that no worker has reached: they are not uploaded.
export function forgetUnreached() {
  for (const task of [...queued.keys()]) if (!isListed(task)) queued.delete(task);
  activityChanged();
}

export async function enqueueFiles(rawPaths) {
  // The account is taken at the call; its key may still be on its way from the key store.
  const uploadArgs = getUploadArgsReady();
  let found;
  try {
    found = await invoke("expand_image_paths", { paths: rawPaths });
  } catch {
    return;
  }
  if (!Array.isArray(found)) return;
  // From here to the append nothing yields, so a second batch sees this one's tasks.
  const known = new Set(getTasks().map((task) => task.filePath));
  const fresh = naturalSortPaths(found.map(String)).filter((path) => !known.has(path));
  if (fresh.length === 0) {
    showToast(t("toastNoNewImages"));
    return;
  }
  const batch = fresh.map(makeTask);
  appendTasks(batch);
  const pool = queueTasks(batch);
  await runPool(pool, batch, await uploadArgs);
}

export async function retryFailed() {
  const uploadArgs = getUploadArgsReady();
  const failed = getTasks().filter((task) => task.status === "err");
  if (failed.length === 0) return;
  for (const task of failed) markWaiting(task);
  const pool = queueTasks(failed);
  await runPool(pool, failed, await uploadArgs);
}

export async function selectFiles() {
  let picked;
  try {
    picked = await invoke("dialog:open", {
      multiple: true,
      filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }],
    });
  } catch {
    return;
  }
  const paths = Array.isArray(picked) ? picked : typeof picked === "string" ? [picked] : [];
  if (paths.length > 0) await enqueueFiles(paths);
}

// Files dropped anywhere on the window are added; the drop zone shows while they are dragged over.
export function listenForDrops(zone) {
  listen("drag-enter", () => zone.classList.add("drag-over"));
  listen("drag-over", () => zone.classList.add("drag-over"));
  listen("drag-leave", () => zone.classList.remove("drag-over"));
  listen("drag-drop", (payload) => {
    zone.classList.remove("drag-over");
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
    if (paths.length > 0) enqueueFiles(paths);
  });
}
