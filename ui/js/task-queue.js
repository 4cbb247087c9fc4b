// Adding files and uploading them: drops, pastes and the selection dialog, the expansion of dropped
// paths, de-duplication against the list, one pool of workers per batch or retry that calls
// upload_image for each task in turn, the progress of the running pools, and cancelling a task
// wherever it is. `createTaskQueue` makes the one queue of the page; its events: "activity" (the
// number of tasks waiting for a worker or uploading changed), "progress" (bytes of an upload were
// sent: every report, so throttle what it draws), "idle" (the last running pool ended; detail: the
// outcomes { ok, err } of the pools that ran since the list was last idle) and "batch" (the same
// moment; detail: { tasks } of every pool that ran since).
import { showToast } from "./dom.js";
import { errorText, invoke, listen } from "./bridge.js";
import { t } from "./i18n.js";
import { GUEST_LONGEST } from "./upload-options.js";
import { refusedForFile, safeToRepeat } from "./upload-errors.js";
import { isFinished, makeTask, naturalSortPaths } from "./task-model.js";

export const MAX_WORKERS = 10;
export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];

// Failures the host cannot have stored are tried again this many times, after these pauses (a
// longer Retry-After of the host's, up to its cap, is waited instead).
export const AUTO_RETRIES = 2;
export const AUTO_RETRY_PAUSES_MS = [2000, 5000];
export const RETRY_AFTER_MAX_S = 30;

// A size in bytes as the native side told it, or null.
const knownSize = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);
// A modification time in milliseconds since the epoch as the native side told it, or null.
const knownMtime = (value) => (Number.isSafeInteger(value) ? value : null);

// path -> size and path -> modification time, for the paths of an expansion's answer that told them.
function fileFacts(found) {
  const sizes = new Map();
  const mtimes = new Map();
  const paths = Array.isArray(found?.paths) ? found.paths : [];
  const toldSizes = Array.isArray(found?.sizes) ? found.sizes : [];
  const toldMtimes = Array.isArray(found?.mtimes) ? found.mtimes : [];
  paths.forEach((path, i) => {
    const size = knownSize(toldSizes[i]);
    if (size !== null) sizes.set(String(path), size);
    const mtime = knownMtime(toldMtimes[i]);
    if (mtime !== null) mtimes.set(String(path), mtime);
  });
  return { sizes, mtimes };
}

// Paths a lookup hashes at once: the pool's threads take the pieces side by side.
const LOOKUP_PIECE = 64;

// An earlier link is of use only while the host keeps the image.
function stillOnHost(entry, guest) {
  const now = Date.now();
  const expires = Date.parse(entry.expiresAt ?? "");
  if (Number.isFinite(expires) && expires <= now) return false;
  const uploaded = Date.parse(entry.uploadedAt ?? "");
  if (!Number.isFinite(uploaded)) return false;
  return !(guest && now - uploaded >= GUEST_LONGEST * 1000);
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// `settings` gives the automatic-retry choice, `accounts` the upload arguments of the account
// active when files are added, `uploadOptions` what each upload asks beside its file.
export function createTaskQueue({ model, accounts, uploadOptions, settings }) {
  const events = new EventTarget();
  // task -> the pool that is to upload it, until one of its workers takes it. A task taken out
  // (cancelled, cleared, or queued again by a later retry) is skipped by the pool that lost it.
  const queued = new Map();
  // uploadId -> task, for the calls that have not answered yet (cleared tasks included).
  const inFlight = new Map();
  // Paths of a batch between its sorting and its tasks' arrival in the list.
  const arriving = new Set();
  // Tasks whose running upload the user cancelled.
  const cancelRequested = new WeakSet();
  // task -> the function that ends its pause before an automatic retry early (true: cancelled).
  const pausing = new Map();
  // Refused tasks whose files Retry Failed is examining.
  const beingChecked = new WeakSet();

  // Whether failures the host cannot have stored are tried again.
  let autoRetry = settings.get("autoRetry");

  function setAutoRetry(on) {
    autoRetry = !!on;
  }

  function readAutoRetry() {
    autoRetry = settings.get("autoRetry");
    return autoRetry;
  }

  // The pools still running, each { files, done, ok, err }: what the overall progress counts.
  const pools = new Set();
  // Bytes of the running pools: sent so far, and to send in all (the file sizes of the tasks not
  // started yet, the request bodies of those started).
  let bytesSent = 0;
  let bytesTotal = 0;
  // task -> the file size it adds to bytesTotal until its upload reports its body, or null when the
  // size is unknown; while any is unknown no total is shown.
  const planned = new Map();
  let unknownSizes = 0;
  // Paths of pasted images in the list, and those whose removal waits for their upload to answer.
  const pastedPaths = new Set();
  const removeWhenAnswered = new Set();
  // The pools running now and the tasks they were given since the last time none ran.
  let runningPools = 0;
  let batchTasks = [];

  function getActivity() {
    return { waiting: queued.size + pausing.size, inFlight: inFlight.size };
  }

  function activityChanged() {
    events.dispatchEvent(new CustomEvent("activity"));
  }

  // Files finished of the files in the running pools (and the share sent of those in flight), and
  // bytes sent of the bytes to send.
  function getPoolProgress() {
    let files = 0;
    let done = 0;
    for (const pool of pools) {
      files += pool.files;
      done += pool.done;
    }
    let sending = 0;
    for (const task of inFlight.values()) if (task.total > 0) sending += task.sent / task.total;
    return { files, done, sending, bytesSent, bytesTotal: unknownSizes === 0 ? bytesTotal : null };
  }


  function planBytes(task) {
    unplanBytes(task);
    const size = knownSize(task.size);
    planned.set(task, size);
    if (size === null) unknownSizes++;
    else bytesTotal += size;
  }

  function unplanBytes(task) {
    if (!planned.has(task)) return;
    const size = planned.get(task);
    planned.delete(task);
    if (size === null) unknownSizes--;
    else bytesTotal -= size;
  }

  let sinceIdle = { ok: 0, err: 0 };

  function poolEnded(pool) {
    sinceIdle.ok += pool.ok;
    sinceIdle.err += pool.err;
    pools.delete(pool);
    if (pools.size > 0) return;
    const outcome = sinceIdle;
    sinceIdle = { ok: 0, err: 0 };
    bytesSent = 0;
    bytesTotal = 0;
    planned.clear();
    unknownSizes = 0;
    events.dispatchEvent(new CustomEvent("idle", { detail: outcome }));
  }

  // A task left its pool without an upload (cancelled while waiting, or cleared): the pool is done with it.
  function leavePool(task, failed) {
    const pool = queued.get(task);
    queued.delete(task);
    if (!pool) return;
    unplanBytes(task);
    pool.done++;
    if (failed) pool.err++;
  }

  function reportProgress(payload) {
    const task = inFlight.get(payload?.uploadId);
    const sent = Number(payload?.sent);
    const total = Number(payload?.total);
    if (!task || !(total > 0) || !(sent >= 0) || sent > total || sent < task.sent) return;
    // From its first report the body's size stands in the total for the file's.
    unplanBytes(task);
    if (task.total !== total) bytesTotal += total - task.total;
    bytesSent += sent - task.sent;
    model.markProgress(task, sent, total);
    events.dispatchEvent(new CustomEvent("progress"));
  }

  function reportPreparing(payload) {
    const task = inFlight.get(payload?.uploadId);
    if (task) model.markPreparing(task);
  }


  // For each task, the history's entry of the same content uploaded before with this account, or
  // null; all null when the history cannot say.
  async function findUploadedBefore(batch, uploadArgs) {
    const who = { apiUrl: uploadArgs.apiUrl ?? "", isGuest: uploadArgs.isGuest === true, accountName: uploadArgs.accountName ?? "" };
    const pieces = [];
    for (let at = 0; at < batch.length; at += LOOKUP_PIECE) {
      const paths = batch.slice(at, at + LOOKUP_PIECE).map((task) => task.filePath);
      pieces.push(invoke("history_find_uploaded", { paths, ...who }).catch(() => paths.map(() => null)));
    }
    const found = (await Promise.all(pieces)).flat();
    return batch.map((task, i) => (found[i] && stillOnHost(found[i], who.isGuest) ? found[i] : null));
  }


  // The earlier upload stands for this one: the task is done with its links and never sent.
  function reuseEarlier(task, entry, pool) {
    if (queued.get(task) !== pool) return;
    leavePool(task, false);
    pool.ok++;
    model.applyUploadResult(task, {
      success: true,
      url: entry.directUrl,
      urlViewer: entry.viewerUrl,
      mediumUrl: entry.mediumUrl,
      thumbUrl: entry.thumbUrl,
      deleteUrl: entry.deleteUrl ?? undefined,
    }, t("toastUnknownError"));
  }

  async function applyUploadedBefore(batch, pool, uploadArgs, reuse) {
    const found = await findUploadedBefore(batch, uploadArgs);
    batch.forEach((task, i) => {
      const entry = found[i];
      if (!entry) return;
      model.markUploadedBefore(task, entry);
      if (reuse && entry.directUrl) reuseEarlier(task, entry, pool);
    });
    activityChanged();
  }

  // Uploads the task, and again after a pause while its failure is one the host cannot have stored.
  async function runSingleUpload(task, uploadArgs, pool = null) {
    for (let attempt = 1; ; attempt++) {
      const answer = await uploadOnce(task, uploadArgs);
      if (!answer.cancelled && attempt <= AUTO_RETRIES && autoRetry && model.isListed(task) && safeToRepeat(answer.failure)) {
        const asked = answer.failure.retryAfter;
        const hostWait = Number.isSafeInteger(asked) && asked > 0 ? Math.min(asked, RETRY_AFTER_MAX_S) * 1000 : 0;
        model.markRetrying(task, attempt, AUTO_RETRIES);
        // the retry sends the body again: this attempt's bytes leave the overall progress
        bytesSent -= task.sent;
        bytesTotal -= task.total;
        task.sent = 0;
        task.total = 0;
        planBytes(task);
        if (!(await pauseBeforeRetry(task, Math.max(AUTO_RETRY_PAUSES_MS[attempt - 1], hostWait)))) continue;
        unplanBytes(task);
        model.markCancelled(task, t("uploadCancelled"));
      } else if (answer.cancelled) model.markCancelled(task, answer.text);
      else if (answer.thrown !== null) model.markFailed(task, answer.thrown);
      else model.applyUploadResult(task, answer.result, t("toastUnknownError"));
      break;
    }
    if (pool) {
      pool.done++;
      if (task.status === "ok") pool.ok++;
      else pool.err++;
    }
    if (removeWhenAnswered.delete(task.filePath)) removePasted(task.filePath);
    activityChanged();
  }

  // Resolves true when the pause was cut short by a cancel.
  function pauseBeforeRetry(task, ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => end(false), ms);
      const end = (cancelled) => {
        clearTimeout(timer);
        pausing.delete(task);
        activityChanged();
        resolve(cancelled);
      };
      pausing.set(task, () => end(true));
      activityChanged();
    });
  }

  // One call of upload_image. The answer: { cancelled, text } when the user stopped it; else the
  // result, or `thrown` (the call's failure text), with `failure` what the retry rules read.
  async function uploadOnce(task, uploadArgs) {
    model.markUploading(task);
    task.guest = uploadArgs.isGuest === true;
    const options = uploadOptions.uploadOptionArgs(task.fileName);
    task.prepare = options.prepare ?? null;
    const uploadId = task.id;
    inFlight.set(uploadId, task);
    activityChanged();
    let result;
    let failure = null;
    try {
      result = await invoke("upload_image", {
        filePath: task.filePath,
        ...uploadArgs,
        ...options,
        uploadId,
      });
    } catch (err) {
      failure = errorText(err);
    }
    inFlight.delete(uploadId);
    // Nothing more is sent for this upload: what it did not send is no longer to send.
    unplanBytes(task);
    bytesTotal -= task.total - task.sent;
    task.total = task.sent;
    const succeeded = failure === null && result && result.success === true && result.url;
    const cancelled = cancelRequested.has(task) || (!succeeded && result?.errorKind === "cancelled");
    cancelRequested.delete(task);
    if (cancelled && !succeeded) return { cancelled: true, text: result?.error ? String(result.error) : t("uploadCancelled") };
    const retryFacts = succeeded || failure !== null ? {} : { errorKind: result?.errorKind, httpStatus: result?.httpStatus, retryAfter: result?.retryAfter };
    return { cancelled: false, result, thrown: failure, failure: retryFacts };
  }

  // Hands the tasks to a new pool at once, so they can be cancelled before any worker starts.
  function queueTasks(list) {
    const pool = { files: list.length, done: 0, ok: 0, err: 0 };
    pools.add(pool);
    for (const task of list) {
      leavePool(task, false);
      queued.set(task, pool);
      planBytes(task);
    }
    activityChanged();
    return pool;
  }

  function batchPoolStarted(list) {
    runningPools++;
    batchTasks = batchTasks.concat(list);
  }

  function batchPoolEnded() {
    runningPools--;
    if (runningPools > 0) return;
    const finished = batchTasks;
    batchTasks = [];
    events.dispatchEvent(new CustomEvent("batch", { detail: { tasks: finished } }));
  }

  async function runPool(pool, list, uploadArgs) {
    batchPoolStarted(list);
    try {
      await runWorkers(pool, list, uploadArgs);
    } finally {
      batchPoolEnded();
    }
  }

  async function runWorkers(pool, list, uploadArgs) {
    let cursor = 0;
    const worker = async () => {
      while (cursor < list.length) {
        const task = list[cursor++];
        if (queued.get(task) !== pool) continue;
        queued.delete(task);
        await runSingleUpload(task, uploadArgs, pool);
      }
    };
    const workers = [];
    for (let i = 0; i < Math.min(MAX_WORKERS, list.length); i++) workers.push(worker());
    try {
      await Promise.all(workers);
    } finally {
      poolEnded(pool);
      activityChanged();
    }
  }

  async function processQueue(list, uploadArgs) {
    await runPool(queueTasks(list), list, uploadArgs);
  }

  // A waiting task fails at once in the page; a running one is stopped by the shell, and its own
  // call then answers.
  function cancelTask(task) {
    if (!task) return;
    if (queued.has(task)) {
      leavePool(task, true);
      model.markCancelled(task, t("uploadCancelled"));
      activityChanged();
    } else if (pausing.has(task)) {
      pausing.get(task)();
    } else if (inFlight.get(task.id) === task && !cancelRequested.has(task)) {
      cancelRequested.add(task);
      invoke("cancel_upload", { uploadId: task.id }).catch(() => {});
    }
  }

  function cancelAll() {
    for (const task of [...queued.keys()]) cancelTask(task);
    for (const task of [...pausing.keys()]) cancelTask(task);
    for (const task of [...inFlight.values()]) cancelTask(task);
  }

  // After a Clear nobody owns the links of tasks that no worker has reached: they are not uploaded.
  function forgetUnreached() {
    for (const task of [...queued.keys()]) if (!model.isListed(task)) leavePool(task, false);
    activityChanged();
  }

  function removePasted(path) {
    invoke("clipboard:remove_pasted", { path }).catch(() => {});
  }

  // The pasted images among tasks a Clear removed go too; one still being sent goes once it answered.
  function releasePasted(clearedTasks) {
    for (const task of clearedTasks) {
      if (!pastedPaths.delete(task.filePath)) continue;
      if (inFlight.get(task.id) === task) removeWhenAnswered.add(task.filePath);
      else removePasted(task.filePath);
    }
  }


  // Adds the paths that are not in the list yet, in natural order, as one batch and uploads it.
  // `sizes`: path -> file size in bytes, for the paths whose size is known; `mtimes` the same for
  // their modification times.
  async function addBatch(paths, uploadArgs, sizes = new Map(), mtimes = new Map()) {
    // A second batch sees this one's paths, listed or still being made into tasks.
    const known = new Set(model.getTasks().map((task) => task.filePath));
    const fresh = naturalSortPaths(paths.map(String)).filter((path) => !known.has(path) && !arriving.has(path));
    if (fresh.length === 0) {
      showToast(t("toastNoNewImages"));
      return [];
    }
    for (const path of fresh) arriving.add(path);
    // Sorting, making and listing tens of thousands of tasks are three long steps: the window draws
    // between them.
    await nextTask();
    const batch = fresh.map(makeTask);
    for (const task of batch) {
      task.size = sizes.get(task.filePath) ?? null;
      task.mtime = mtimes.get(task.filePath) ?? null;
    }
    await nextTask();
    for (const path of fresh) arriving.delete(path);
    model.appendTasks(batch);
    const pool = queueTasks(batch);
    const args = await uploadArgs;
    // Reusing an earlier link has to be known before a worker takes the task; otherwise the note
    // comes while the batch uploads.
    const reuse = uploadOptions.reusesEarlierLinks();
    const lookup = applyUploadedBefore(batch, pool, args, reuse);
    if (reuse) await lookup;
    await runPool(pool, batch, args);
    await lookup;
    return batch;
  }

  // `uploadArgs`: the account as it was when the user added the files; its key may still be on its
  // way from the key store.
  async function enqueueFiles(rawPaths, uploadArgs = accounts.getUploadArgsReady()) {
    let found;
    try {
      found = await invoke("expand_image_paths", { paths: rawPaths, withSizes: true });
    } catch {
      return;
    }
    const paths = Array.isArray(found) ? found : found?.paths;
    if (!Array.isArray(paths)) return;
    const { sizes, mtimes } = fileFacts(found);
    await addBatch(paths, uploadArgs, sizes, mtimes);
  }

  // What the shell found on the clipboard: copied files are added as a drop of them, an image saved
  // by the shell becomes one task.
  async function pasteFromClipboard() {
    const uploadArgs = accounts.getUploadArgsReady();
    let found;
    try {
      found = await invoke("clipboard:read");
    } catch (err) {
      showToast(errorText(err));
      return;
    }
    if (found?.kind === "files" && Array.isArray(found.paths)) {
      const paths = found.paths.filter((p) => typeof p === "string");
      if (paths.length > 0) return enqueueFiles(paths, uploadArgs);
    } else if (found?.kind === "image" && typeof found.path === "string" && found.path !== "") {
      const size = knownSize(found.size);
      return addPastedImage(found.path, uploadArgs, size);
    }
    showToast(t("toastNothingToPaste"));
  }

  // An image the shell saved in the pasted folder (a paste, a screenshot): one task, its file removed on Clear.
  // `size`: the file's size when the shell told it, for the overall progress's total.
  function addPastedImage(path, uploadArgs = accounts.getUploadArgsReady(), size = null) {
    pastedPaths.add(path);
    return addBatch([path], uploadArgs, new Map(size === null ? [] : [[path, size]]));
  }

  // Uploads `files` (already expanded) for a command-line launch: new files as a batch, failed listed
  // ones again, and waits for every one of them. Resolves with path -> task; a task cleared before its
  // upload is missing.
  async function uploadAndWait(files, uploadArgs = accounts.getUploadArgsReady()) {
    const listed = new Map(model.getTasks().map((task) => [task.filePath, task]));
    const unique = [...new Set(files)];
    const fresh = unique.filter((path) => !listed.has(path) && !arriving.has(path));
    const failed = unique.map((path) => listed.get(path)).filter((task) => task && (task.status === "err" || task.status === "cancelled"));
    const runs = [];
    if (fresh.length > 0) runs.push(addBatch(fresh, uploadArgs));
    if (failed.length > 0) {
      for (const task of failed) model.markWaiting(task);
      runs.push(uploadArgs.then((args) => runPool(queueTasks(failed), failed, args)));
    }
    const batches = await Promise.all(runs);
    const tasks = new Map();
    for (const path of unique) if (listed.has(path)) tasks.set(path, listed.get(path));
    for (const task of batches[0] ?? []) if (model.isListed(task)) tasks.set(task.filePath, task);
    // Files another batch was already uploading: their own pool finishes them.
    const settled = () => [...tasks.values()].every((task) => !model.isListed(task) || isFinished(task));
    if (!settled()) await new Promise((resolve) => {
      const check = () => {
        if (!settled()) return;
        events.removeEventListener("activity", check);
        resolve();
      };
      events.addEventListener("activity", check);
    });
    for (const [path, task] of tasks) if (!model.isListed(task)) tasks.delete(path);
    return tasks;
  }

  async function selectFolder() {
    let picked;
    try {
      picked = await invoke("dialog:open", { directory: true, multiple: false });
    } catch {
      return;
    }
    if (typeof picked === "string" && picked !== "") await enqueueFiles([picked]);
  }

  // Uploads the given finished tasks again as one pool; they are taken at once, the account's
  // arguments (a promise) may still be on their way.
  async function uploadAgain(list, uploadArgs) {
    for (const task of list) model.markWaiting(task);
    const pool = queueTasks(list);
    await runPool(pool, list, await uploadArgs);
  }

  // Whether a file the host refused for itself is worth sending again: it changed on disk since
  // (another size or modification time), or it would now be prepared before sending where it was not.
  function changedSince(task, sizeNow, mtimeNow) {
    if (sizeNow !== null && task.size !== null && sizeNow !== task.size) return true;
    if (mtimeNow !== null && task.mtime != null && mtimeNow !== task.mtime) return true;
    const prepare = uploadOptions.uploadOptionArgs(task.fileName).prepare ?? null;
    return prepare !== null && JSON.stringify(prepare) !== JSON.stringify(task.prepare);
  }

  // Failed tasks go again, except those the host refused for the file itself while nothing about
  // the file or its preparation changed; cancelled tasks are left to their own Retry buttons.
  async function retryFailed() {
    const uploadArgs = accounts.getUploadArgsReady();
    const failed = model.getTasks().filter((task) => task.status === "err" && !beingChecked.has(task));
    if (failed.length === 0) return;
    const refused = failed.filter(refusedForFile);
    const plain = failed.filter((task) => !refusedForFile(task));
    const runs = [];
    if (plain.length > 0) runs.push(uploadAgain(plain, uploadArgs));
    if (refused.length > 0) {
      // A second click while the sizes are asked for leaves these to this one.
      for (const task of refused) beingChecked.add(task);
      const { sizes, mtimes } = await currentFacts(refused.map((task) => task.filePath));
      for (const task of refused) beingChecked.delete(task);
      const changed = refused.filter((task) => {
        if (task.status !== "err" || !model.isListed(task)) return false;
        const sizeNow = sizes.get(task.filePath) ?? null;
        const mtimeNow = mtimes.get(task.filePath) ?? null;
        if (!changedSince(task, sizeNow, mtimeNow)) return false;
        if (sizeNow !== null) task.size = sizeNow;
        if (mtimeNow !== null) task.mtime = mtimeNow;
        return true;
      });
      if (changed.length > 0) runs.push(uploadAgain(changed, uploadArgs));
    }
    await Promise.all(runs);
  }

  // The files' sizes and modification times now, for the paths the expansion could examine.
  async function currentFacts(paths) {
    try {
      return fileFacts(await invoke("expand_image_paths", { paths, withSizes: true }));
    } catch {
      // nothing known: the files count as unchanged
      return fileFacts(null);
    }
  }

  // One row's Retry: a failed or cancelled task goes again, alone, with the account active now.
  async function retryTask(task) {
    if (!task || !model.isListed(task) || (task.status !== "err" && task.status !== "cancelled")) return;
    await uploadAgain([task], accounts.getUploadArgsReady());
  }

  async function selectFiles() {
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
  function listenForDrops(zone) {
    listen("drag-enter", () => zone.classList.add("drag-over"));
    listen("drag-over", () => zone.classList.add("drag-over"));
    listen("drag-leave", () => zone.classList.remove("drag-over"));
    listen("drag-drop", (payload) => {
      zone.classList.remove("drag-over");
      const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
      if (paths.length > 0) enqueueFiles(paths);
    });
    listen("upload-progress", reportProgress);
    listen("upload-preparing", reportPreparing);
  }

  return Object.assign(events, {
    getActivity,
    getPoolProgress,
    runSingleUpload,
    processQueue,
    cancelTask,
    cancelAll,
    forgetUnreached,
    releasePasted,
    enqueueFiles,
    pasteFromClipboard,
    addPastedImage,
    uploadAndWait,
    selectFolder,
    retryFailed,
    retryTask,
    selectFiles,
    listenForDrops,
    setAutoRetry,
    readAutoRetry,
  });
}
