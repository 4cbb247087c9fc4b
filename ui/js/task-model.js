// The task list and the states of its tasks: the record made for each added file, natural order
// of a batch, the moves between states with the counts of finished tasks, and the events that
// whoever draws the list listens to: "task" (detail: { task }, a listed task changed and its row
// may need drawing), "counts" (the finished counts changed) and "list" (the list grew or was emptied).
import { randomUUID } from "./dom.js";

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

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

// The percentage of the request body sent, or null while nothing is known yet.
export function uploadPercent(task) {
  return task.status === "uploading" && task.total > 0 ? Math.min(100, Math.floor((task.sent * 100) / task.total)) : null;
}

function clearFailure(task) {
  task.error = "";
  task.errorKind = "";
  task.httpStatus = null;
  task.retryAfter = null;
}

const wholeNumber = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null);

export class TaskModel extends EventTarget {
  constructor() {
    super();
    this.tasks = [];
    // id -> task for the tasks now in the list; a task missing here was cleared away.
    this.taskById = new Map();
    this.resetCounts();
  }

  resetCounts() {
    this.okCount = 0;
    this.errCount = 0;
    this.cancelledCount = 0;
    this.uploadingCount = 0;
  }

  getTasks() {
    return this.tasks;
  }

  getTaskById(id) {
    return this.taskById.get(id);
  }

  getTaskCounts() {
    return { total: this.tasks.length, ok: this.okCount, err: this.errCount, cancelled: this.cancelledCount, uploading: this.uploadingCount };
  }

  isListed(task) {
    return this.taskById.get(task.id) === task;
  }

  announceTask(task) {
    this.dispatchEvent(new CustomEvent("task", { detail: { task } }));
  }

  announceCounts() {
    this.dispatchEvent(new CustomEvent("counts"));
  }

  announceList() {
    this.dispatchEvent(new CustomEvent("list"));
  }

  // Recounts the list and its index from the array itself, so a list filled by outside tools
  // (the console, a benchmark) still shows counts that match it.
  recountTasks() {
    this.resetCounts();
    this.taskById = new Map();
    for (const task of this.tasks) {
      this.taskById.set(task.id, task);
      this.count(task.status, 1);
    }
  }

  appendTasks(batch) {
    for (const task of batch) {
      this.tasks.push(task);
      this.taskById.set(task.id, task);
    }
    this.announceList();
  }

  clearTaskList() {
    this.tasks = [];
    this.taskById = new Map();
    this.resetCounts();
    this.announceList();
  }

  count(status, step) {
    if (status === "ok") this.okCount += step;
    else if (status === "err") this.errCount += step;
    else if (status === "cancelled") this.cancelledCount += step;
    else if (status === "uploading") this.uploadingCount += step;
  }

  // Moves a task to a new status; only tasks still in the list count and announce.
  setStatus(task, status) {
    const listed = this.isListed(task);
    if (listed) {
      this.count(task.status, -1);
      this.count(status, 1);
    }
    task.status = status;
    return listed;
  }

  // A retry took the task: it waits for a worker again and no longer counts as failed, so a second
  // retry does not take it too.
  markWaiting(task) {
    clearFailure(task);
    task.retrying = null;
    if (this.setStatus(task, "wait")) {
      this.announceTask(task);
      this.announceCounts();
    }
  }

  // A worker took the task: the finished counts stay until the upload ends, the uploading one grows.
  markUploading(task) {
    clearFailure(task);
    task.sent = 0;
    task.total = 0;
    task.preparing = false;
    if (this.setStatus(task, "uploading")) {
      this.announceTask(task);
      this.announceCounts();
    }
  }

  // Bytes of an uploading task's request sent so far; its row is drawn again only when the whole
  // percentage it shows moves.
  markProgress(task, sent, total) {
    const before = task.total > 0 ? Math.floor((task.sent * 100) / task.total) : -1;
    const wasPreparing = task.preparing;
    task.preparing = false;
    task.sent = sent;
    task.total = total;
    if (task.status === "uploading" && this.isListed(task) && (wasPreparing || Math.floor((sent * 100) / total) !== before)) {
      this.announceTask(task);
    }
  }

  // The native side prepares the task's image; its first progress report ends that.
  markPreparing(task) {
    if (task.status !== "uploading" || task.preparing) return;
    task.preparing = true;
    if (this.isListed(task)) this.announceTask(task);
  }

  // An earlier upload of the same content: `entry` as history_find_uploaded gave it.
  markUploadedBefore(task, entry) {
    task.uploadedBefore = { uploadedAt: String(entry.uploadedAt), viewerUrl: String(entry.viewerUrl || entry.directUrl) };
    if (this.isListed(task)) this.announceTask(task);
  }

  // The answer of an upload: a success needs a direct address; the other addresses fall back to it.
  applyUploadResult(task, result, unknownError) {
    if (result && result.success === true && result.url) {
      task.url = String(result.url);
      for (const field of ["urlViewer", "mediumUrl", "thumbUrl"]) {
        task[field] = result[field] ? String(result[field]) : task.url;
      }
      task.deleteUrl = typeof result.deleteUrl === "string" ? result.deleteUrl : "";
      this.finish(task, "ok");
    } else {
      this.markFailed(task, result && result.error ? String(result.error) : unknownError, result || {});
    }
  }

  // `details`: the answer's errorKind, httpStatus and retryAfter, where it has them.
  markFailed(task, error, details = {}) {
    task.error = error;
    task.errorKind = typeof details.errorKind === "string" ? details.errorKind : "";
    task.httpStatus = wholeNumber(details.httpStatus);
    task.retryAfter = wholeNumber(details.retryAfter);
    task.retrying = null;
    this.finish(task, task.errorKind === "cancelled" ? "cancelled" : "err");
  }

  // The user stopped the task; `error` is the native text when its call answered with one.
  markCancelled(task, error) {
    task.error = error;
    task.errorKind = "cancelled";
    task.httpStatus = null;
    task.retryAfter = null;
    task.retrying = null;
    this.finish(task, "cancelled");
  }

  // An automatic retry is about to run: the row says which one, the failure stays until it starts.
  markRetrying(task, attempt, of) {
    task.retrying = { attempt, of };
    if (this.isListed(task)) this.announceTask(task);
  }

  finish(task, status) {
    task.retrying = null;
    task.preparing = false;
    if (!this.setStatus(task, status)) return;
    this.announceTask(task);
    this.announceCounts();
  }
}
