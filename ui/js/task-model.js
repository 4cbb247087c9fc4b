// The task list and the states of its tasks: the record made for each added file, natural order
// of a batch, the moves between states with the counts of finished tasks, and the announcements
// that whoever draws the list listens to.
import { randomUUID } from "./dom.js";

let tasks = [];
// id -> task for the tasks now in the list; a task missing here was cleared away.
let taskById = new Map();
let okCount = 0;
let errCount = 0;
let cancelledCount = 0;
let uploadingCount = 0;
const taskListeners = [];
const countListeners = [];
const listListeners = [];

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function getTasks() {
  return tasks;
}

export function getTaskById(id) {
  return taskById.get(id);
}

export function getTaskCounts() {
  return { total: tasks.length, ok: okCount, err: errCount, cancelled: cancelledCount, uploading: uploadingCount };
}

// Whether a task has come to its end: uploaded, failed or cancelled.
export function isFinished(task) {
  return task.status === "ok" || task.status === "err" || task.status === "cancelled";
}

export function baseName(path) {
  const text = String(path ?? "");
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  const last = text.slice(cut + 1);
  return last === "" ? text : last;
}

export function naturalSortPaths(paths) {
  const keyed = paths.map((path, index) => ({ path, key: baseName(path), index }));
  keyed.sort((a, b) => collator.compare(a.key, b.key) || a.index - b.index);
  return keyed.map((entry) => entry.path);
}

export function makeTask(filePath) {
  return {
    id: randomUUID(),
    filePath,
    fileName: baseName(filePath),
    status: "wait",
    url: "",
    urlViewer: "",
    mediumUrl: "",
    thumbUrl: "",
    deleteUrl: "",
    error: "",
    // on failure: the native side's kind of failure, the host's HTTP status and Retry-After (seconds)
    errorKind: "",
    httpStatus: null,
    retryAfter: null,
    // whether the last upload went as the guest, and the preparation it asked for
    guest: null,
    prepare: null,
    // { attempt, of } while an automatic retry is pending or running
    retrying: null,
    sent: 0,
    total: 0,
    // the file's size in bytes as the expansion found it, or null when it is not known
    size: null,
    // while uploading: its image is being prepared, nothing is sent yet
    preparing: false,
    // the history's newest upload of the same content to the same host and account, or null
    uploadedBefore: null,
  };
}

export function isListed(task) {
  return taskById.get(task.id) === task;
}

// Listeners: a listed task changed (its row may need drawing), the finished counts changed, or
// the list itself grew or was emptied.
export function onTaskChanged(fn) {
  taskListeners.push(fn);
}

export function onCountsChanged(fn) {
  countListeners.push(fn);
}

export function onListChanged(fn) {
  listListeners.push(fn);
}

function announce(listeners, arg) {
  for (const fn of listeners) fn(arg);
}

// Recounts the list and its index from the array itself, so a list filled by outside tools
// (the console, a benchmark) still shows counts that match it.
export function recountTasks() {
  okCount = 0;
  errCount = 0;
  cancelledCount = 0;
  uploadingCount = 0;
  taskById = new Map();
  for (const task of tasks) {
    taskById.set(task.id, task);
    count(task.status, 1);
  }
}

export function appendTasks(batch) {
  for (const task of batch) {
    tasks.push(task);
    taskById.set(task.id, task);
  }
  announce(listListeners);
}

export function clearTaskList() {
  tasks = [];
  taskById = new Map();
  okCount = 0;
  errCount = 0;
  cancelledCount = 0;
  uploadingCount = 0;
  announce(listListeners);
}

function count(status, step) {
  if (status === "ok") okCount += step;
  else if (status === "err") errCount += step;
  else if (status === "cancelled") cancelledCount += step;
  else if (status === "uploading") uploadingCount += step;
}

// Moves a task to a new status; only tasks still in the list count and announce.
function setStatus(task, status) {
  const listed = isListed(task);
  if (listed) {
    count(task.status, -1);
    count(status, 1);
  }
  task.status = status;
  return listed;
}

// A retry took the task: it waits for a worker again and no longer counts as failed, so a second
// retry does not take it too.
export function markWaiting(task) {
  clearFailure(task);
  task.retrying = null;
  if (setStatus(task, "wait")) {
    announce(taskListeners, task);
    announce(countListeners);
  }
}

// A worker took the task: the finished counts stay until the upload ends, the uploading one grows.
export function markUploading(task) {
  clearFailure(task);
  task.sent = 0;
  task.total = 0;
  task.preparing = false;
  if (setStatus(task, "uploading")) {
    announce(taskListeners, task);
    announce(countListeners);
  }
}

// Bytes of an uploading task's request sent so far; its row is drawn again only when the whole
// percentage it shows moves.
export function markProgress(task, sent, total) {
  const before = task.total > 0 ? Math.floor((task.sent * 100) / task.total) : -1;
  const wasPreparing = task.preparing;
  task.preparing = false;
  task.sent = sent;
  task.total = total;
  if (task.status === "uploading" && isListed(task) && (wasPreparing || Math.floor((sent * 100) / total) !== before)) {
    announce(taskListeners, task);
  }
}

// The native side prepares the task's image; its first progress report ends that.
export function markPreparing(task) {
  if (task.status !== "uploading" || task.preparing) return;
  task.preparing = true;
  if (isListed(task)) announce(taskListeners, task);
}

// An earlier upload of the same content: `entry` as history_find_uploaded gave it.
export function markUploadedBefore(task, entry) {
  task.uploadedBefore = { uploadedAt: String(entry.uploadedAt), viewerUrl: String(entry.viewerUrl || entry.directUrl) };
  if (isListed(task)) announce(taskListeners, task);
}

// The percentage of the request body sent, or null while nothing is known yet.
export function uploadPercent(task) {
  return task.status === "uploading" && task.total > 0 ? Math.min(100, Math.floor((task.sent * 100) / task.total)) : null;
}

// The answer of an upload: a success needs a direct address; the other addresses fall back to it.
export function applyUploadResult(task, result, unknownError) {
  if (result && result.success === true && result.url) {
    task.url = String(result.url);
    for (const field of ["urlViewer", "mediumUrl", "thumbUrl"]) {
      task[field] = result[field] ? String(result[field]) : task.url;
    }
    task.deleteUrl = typeof result.deleteUrl === "string" ? result.deleteUrl : "";
    finish(task, "ok");
  } else {
    markFailed(task, result && result.error ? String(result.error) : unknownError, result || {});
  }
}

function clearFailure(task) {
  task.error = "";
  task.errorKind = "";
  task.httpStatus = null;
  task.retryAfter = null;
}

const wholeNumber = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);

// `details`: the answer's errorKind, httpStatus and retryAfter, where it has them.
export function markFailed(task, error, details = {}) {
  task.error = error;
  task.errorKind = typeof details.errorKind === "string" ? details.errorKind : "";
  task.httpStatus = wholeNumber(details.httpStatus);
  task.retryAfter = wholeNumber(details.retryAfter);
  task.retrying = null;
  finish(task, task.errorKind === "cancelled" ? "cancelled" : "err");
}

// The user stopped the task; `error` is the native text when its call answered with one.
export function markCancelled(task, error) {
  task.error = error;
  task.errorKind = "cancelled";
  task.httpStatus = null;
  task.retryAfter = null;
  task.retrying = null;
  finish(task, "cancelled");
}

// An automatic retry is about to run: the row says which one, the failure stays until it starts.
export function markRetrying(task, attempt, of) {
  task.retrying = { attempt, of };
  if (isListed(task)) announce(taskListeners, task);
}

function finish(task, status) {
  task.retrying = null;
  task.preparing = false;
  if (!setStatus(task, status)) return;
  announce(taskListeners, task);
  announce(countListeners);
}
