// Adding files and uploading them: drops and the selection dialog, the expansion of dropped paths,
// de-duplication against the list, and one pool of workers per batch or retry that calls
// upload_image for each task in turn.
import { showToast } from "./dom.js";
import { errorText, invoke, listen } from "./bridge.js";
import { t } from "./i18n.js";
import { getUploadArgsReady } from "./accounts.js";
import {
  appendTasks,
  applyUploadResult,
  getTasks,
  makeTask,
  markFailed,
  markUploading,
  markWaiting,
  naturalSortPaths,
} from "./task-model.js";

export const MAX_WORKERS = 10;
export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];

export async function runSingleUpload(task, uploadArgs) {
  markUploading(task);
  let result;
  try {
    result = await invoke("upload_image", { filePath: task.filePath, ...uploadArgs });
  } catch (err) {
    markFailed(task, errorText(err));
    return;
  }
  applyUploadResult(task, result, t("toastUnknownError"));
}

export async function processQueue(list, uploadArgs) {
  let cursor = 0;
  const worker = async () => {
    while (cursor < list.length) {
      const task = list[cursor++];
      await runSingleUpload(task, uploadArgs);
    }
  };
  const workers = [];
  for (let i = 0; i < Math.min(MAX_WORKERS, list.length); i++) workers.push(worker());
  await Promise.all(workers);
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
  await processQueue(batch, await uploadArgs);
}

export async function retryFailed() {
  const uploadArgs = getUploadArgsReady();
  const failed = getTasks().filter((task) => task.status === "err");
  if (failed.length === 0) return;
  for (const task of failed) markWaiting(task);
  await processQueue(failed, await uploadArgs);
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
