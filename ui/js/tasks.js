// The upload task list: adding files (drop or dialog), natural order, de-duplication, the worker
// pools that call upload_image, one table row per task, statistics and toolbar button states,
// retry, clear, thumbnails with their lazy loader and the hover preview.
import { escapeHtml, isWebAddress, randomUUID, readStorage, showToast, writeClipboard } from "./dom.js";
import { errorText, invoke, listen } from "./bridge.js";
import { storeSetting, t } from "./i18n.js";
import { getUploadArgsReady } from "./accounts.js";
import { getFormattedOutput, getImageUrlBySize, getOutputFormat, getViewerUrl, onFormatChange } from "./formats.js";

export const SHOW_THUMB_KEY = "corvane_show_thumb_v1";
export const MAX_WORKERS = 10;
export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "bmp"];

const EAGER_THUMBS = 10;
const PREVIEW_SIZE = 192;
const PREVIEW_GAP = 8;
const PREVIEW_MARGIN = 10;
const PREVIEW_HIDE_MS = 150;

const STATUS_BADGE = {
  wait: ["badge-wait", "statusWait"],
  uploading: ["badge-ing", "statusUploading"],
  ok: ["badge-ok", "statusOk"],
  err: ["badge-err", "statusErr"],
};

const ACTION_BUTTON_IDS = [
  "copyVerticalBtn",
  "copyHorizontalBtn",
  "copyCustomBtn",
  "exportTxtBtn",
  "exportVerticalXlsxBtn",
  "exportHorizontalXlsxBtn",
];

let tasks = [];
// id -> task for the tasks now in the list; a task missing here was cleared away.
let taskById = new Map();
let okCount = 0;
let errCount = 0;
let showThumbs = false;
let eagerThumbsLoaded = 0;
let thumbObserver = null;
let previewViewer = "";
let previewHideTimer = null;
let els = null;

// The task data changes at once; the table catches up in one batched write per animation frame.
// Rows are attached in list order: the table holds the rows of tasks[0 .. attachedCount).
// Time one write may spend on changed rows, and on building and parsing a slice of new rows (the
// slice is sized from what the last one cost).
const UPDATE_BUDGET_MS = 12;
const ATTACH_BUDGET_MS = 16;
const SLICE_ROWS_MIN = 50;
const SLICE_ROWS_MAX = 4000;
let sliceRows = 250;
// A hidden window may run no animation frames; the table still catches up.
const FLUSH_FALLBACK_MS = 250;
// Writes are spaced so that drawing them takes at most about a quarter of the time: every frame
// for a small table, a few times a second for one of thousands of rows.
const DRAW_SHARE = 4;
const MAX_FLUSH_GAP_MS = 250;
let attachedCount = 0;
let dirtyTasks = new Set();
let statsDirty = false;
let flushFrame = 0;
let inFrameFlush = false;
let flushTimer = null;
let flushDelayTimer = null;
let uploadsInFlight = 0;
let lastFlushEnd = 0;
let flushGapMs = 0;
const drawProbe = new MessageChannel();
let drawProbeStart = 0;
drawProbe.port1.onmessage = () => {
  // Runs as the first task after the frame that drew the last write: its cost is known now.
  const cost = performance.now() - drawProbeStart;
  lastFlushEnd = performance.now();
  // Spacing leaves the time between writes to the uploads; missing rows, or a table catching up
  // with no upload waiting for its answer, are written on every frame.
  const spaced = attachedCount >= tasks.length && uploadsInFlight > 0;
  flushGapMs = spaced ? Math.min(MAX_FLUSH_GAP_MS, cost * (DRAW_SHARE - 1)) : 0;
};

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function getTasks() {
  return tasks;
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

function makeTask(filePath) {
  return {
    id: randomUUID(),
    filePath,
    fileName: baseName(filePath),
    status: "wait",
    url: "",
    urlViewer: "",
    mediumUrl: "",
    thumbUrl: "",
    error: "",
  };
}

function isListed(task) {
  return taskById.get(task.id) === task;
}

// Moves a task to a new status, keeping the counters right for tasks still in the list.
function setStatus(task, status) {
  if (isListed(task)) {
    if (task.status === "ok") okCount--;
    else if (task.status === "err") errCount--;
    if (status === "ok") okCount++;
    else if (status === "err") errCount++;
  }
  task.status = status;
}

function statusCellHtml(task) {
  const [cls, key] = STATUS_BADGE[task.status] || STATUS_BADGE.wait;
  return `<span class="badge ${cls}">${escapeHtml(t(key))}</span>`;
}

function thumbCellHtml(task) {
  if (!showThumbs) return "";
  if (task.status !== "ok") return '<div class="thumb-box thumb-empty"></div>';
  const viewer = getViewerUrl(task);
  const thumb = getImageUrlBySize(task, "thumb");
  return (
    `<div class="thumb-box" title="${escapeHtml(t("thumbOpenTitle"))}"` +
    ` data-viewer="${escapeHtml(viewer)}" data-thumb="${escapeHtml(thumb)}">` +
    `<img alt="${escapeHtml(task.fileName)}" data-src="${escapeHtml(thumb)}"></div>`
  );
}

function resultTitle(task) {
  return task.status === "ok" ? getFormattedOutput(task) : task.error || "";
}

function resultCellHtml(task, line) {
  if (task.status !== "ok") return `<span class="result-error">${escapeHtml(task.error || "")}</span>`;
  const format = getOutputFormat();
  const text = escapeHtml(line);
  if (format === "viewer" || format === "direct") {
    // Only web addresses become links; anything else a host sends stays inert text.
    if (isWebAddress(line)) {
      return `<a class="result-link" href="${text}" target="_blank" rel="noopener noreferrer">${text}</a>`;
    }
    return `<span class="result-text">${text}</span>`;
  }
  return `<code class="result-code">${text}</code>`;
}

function actionCellHtml(task) {
  if (task.status !== "ok") return "";
  return `<button type="button" class="btn btn-secondary" data-copy="${escapeHtml(task.id)}">${escapeHtml(t("copy"))}</button>`;
}

// Changing cells hold one contained box each: refreshing it never re-lays out the whole table.
function box(html, extra = "") {
  return `<div class="cell-box${extra}">${html}</div>`;
}

function rowHtml(task, position) {
  const name = escapeHtml(task.fileName);
  const title = resultTitle(task);
  return (
    `<tr id="row-${escapeHtml(task.id)}">` +
    `<td>${position}</td>` +
    `<td class="ltr-text" title="${name}">${name}</td>` +
    `<td class="col-status">${box(statusCellHtml(task))}</td>` +
    `<td class="col-thumb col-thumb-cell${showThumbs ? "" : " hidden"}">${showThumbs ? box(thumbCellHtml(task), " cell-box-thumb") : ""}</td>` +
    `<td class="col-detail ltr-text" title="${escapeHtml(title)}">${box(resultCellHtml(task, title))}</td>` +
    `<td class="col-action">${box(actionCellHtml(task))}</td>` +
    `</tr>`
  );
}

function observeThumbsIn(root) {
  for (const img of root.querySelectorAll("img[data-src]")) observeThumbImg(img);
}

// Only web addresses are fetched; anything else counts as an image that failed to load.
function loadThumb(img) {
  const src = img.getAttribute("data-src");
  img.removeAttribute("data-src");
  if (src !== null && isWebAddress(src)) img.src = src;
  else img.classList.add("hidden");
}

export function observeThumbImg(img) {
  if (eagerThumbsLoaded < EAGER_THUMBS) {
    eagerThumbsLoaded++;
    loadThumb(img);
    return;
  }
  if (typeof IntersectionObserver !== "function") {
    loadThumb(img);
    return;
  }
  if (!thumbObserver) {
    thumbObserver = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          thumbObserver.unobserve(entry.target);
          loadThumb(entry.target);
        }
      },
      { root: els.tableWrap, rootMargin: "220px 0px 220px 0px", threshold: 0.01 },
    );
  }
  thumbObserver.observe(img);
}

// The status a row shows, read back from its badge.
const STATUS_OF_BADGE = new Map(Object.entries(STATUS_BADGE).map(([status, [cls]]) => [`badge ${cls}`, status]));

// Refreshes one row in place, writing only the cells whose content changed; a row that no
// longer exists (cleared list) is left alone. Within one rendering of the table a cell depends
// only on the status, the result line or error text, and the addresses fixed once a task is ok.
function updateTaskRow(task) {
  const row = document.getElementById(`row-${task.id}`);
  if (!row || !isListed(task)) return;
  const [, , statusCell, thumbCell, resultCell, actionCell] = row.cells;
  const badge = statusCell.firstElementChild.firstElementChild;
  const shown = badge ? STATUS_OF_BADGE.get(badge.className) : undefined;
  const okChanged = (shown === "ok") !== (task.status === "ok");
  if (shown !== task.status) {
    const [cls, key] = STATUS_BADGE[task.status] || STATUS_BADGE.wait;
    if (badge) {
      badge.className = `badge ${cls}`;
      badge.textContent = t(key);
    } else {
      statusCell.firstElementChild.innerHTML = statusCellHtml(task);
    }
  }
  if (showThumbs && okChanged) {
    const thumbBox = thumbCell.firstElementChild;
    const oldImg = thumbBox.querySelector("img");
    if (oldImg && thumbObserver) thumbObserver.unobserve(oldImg);
    thumbBox.innerHTML = thumbCellHtml(task);
    observeThumbsIn(thumbBox);
  }
  const title = resultTitle(task);
  if (okChanged || resultCell.title !== title) {
    resultCell.title = title;
    resultCell.firstElementChild.innerHTML = resultCellHtml(task, title);
  }
  if (okChanged) actionCell.firstElementChild.innerHTML = actionCellHtml(task);
}

export function updateStats() {
  statsDirty = false;
  const total = tasks.length;
  els.statsText.textContent =
    total === 0 ? t("waitingUpload") : t("statsSummary", { total, ok: okCount, err: errCount });
  els.retryFailedBtn.disabled = errCount === 0;
  els.clearBtn.disabled = total === 0;
  for (const button of els.actionButtons) button.disabled = okCount === 0;
}

function requestFlushFrame() {
  flushDelayTimer = null;
  flushFrame = requestAnimationFrame(flushFromFrame);
}

function scheduleFlush() {
  if (flushTimer !== null) return;
  flushTimer = setTimeout(flushTable, FLUSH_FALLBACK_MS + flushGapMs);
  const wait = lastFlushEnd + flushGapMs - performance.now();
  if (wait > 1) flushDelayTimer = setTimeout(requestFlushFrame, wait);
  else requestFlushFrame();
}

function cancelFlush() {
  if (flushTimer === null) return;
  cancelAnimationFrame(flushFrame);
  clearTimeout(flushTimer);
  if (flushDelayTimer !== null) clearTimeout(flushDelayTimer);
  flushTimer = null;
  flushDelayTimer = null;
}

function flushFromFrame() {
  drawProbeStart = performance.now();
  inFrameFlush = true;
  try {
    flushTable(drawProbeStart);
  } finally {
    inFrameFlush = false;
  }
  drawProbe.port2.postMessage(0);
}

// Attaches the next slice of rows still missing from the table (all of a short list), built
// from the tasks as they are now.
function attachRows(startedAt) {
  const start = attachedCount;
  if (start >= tasks.length) return;
  const began = performance.now();
  // Work done before in the same task (a sort, removing old rows) shrinks this slice.
  const left = Math.max(0, ATTACH_BUDGET_MS - (began - startedAt));
  const rows = Math.max(SLICE_ROWS_MIN, Math.round((sliceRows * left) / ATTACH_BUDGET_MS));
  const end = Math.min(tasks.length, start + rows);
  const parts = new Array(end - start);
  for (let i = start; i < end; i++) {
    const task = tasks[i];
    dirtyTasks.delete(task);
    parts[i - start] = rowHtml(task, i + 1);
  }
  const before = els.resultBody.lastElementChild;
  els.resultBody.insertAdjacentHTML("beforeend", parts.join(""));
  attachedCount = end;
  const spent = performance.now() - began;
  if (end - start === rows && rows >= sliceRows && spent > 0) {
    const fit = Math.round((sliceRows * ATTACH_BUDGET_MS) / spent);
    sliceRows = Math.max(SLICE_ROWS_MIN, Math.min(SLICE_ROWS_MAX, fit, sliceRows * 2));
  }
  if (showThumbs) {
    for (let row = before ? before.nextElementSibling : els.resultBody.firstElementChild; row; row = row.nextElementSibling) {
      observeThumbsIn(row);
    }
  }
}

// One batched write: missing rows first, then changed rows in the order they changed, then the
// statistics once the table has caught up, so they never count what the table does not show yet.
function flushTable(startedAt = performance.now()) {
  cancelFlush();
  attachRows(startedAt);
  if (attachedCount < tasks.length && !inFrameFlush) {
    // Called outside a frame (a drop, a rebuild): the next frame draws this; the next slice waits one more.
    lastFlushEnd = performance.now();
    flushGapMs = Math.max(flushGapMs, 16);
  }
  const deadline = startedAt + ATTACH_BUDGET_MS + UPDATE_BUDGET_MS;
  let done = 0;
  for (const task of dirtyTasks) {
    dirtyTasks.delete(task);
    updateTaskRow(task);
    if (++done % 16 === 0 && performance.now() > deadline) break;
  }
  if (attachedCount < tasks.length || dirtyTasks.size > 0) scheduleFlush();
  else if (statsDirty) updateStats();
}

function markRowChanged(task) {
  if (!isListed(task)) return;
  dirtyTasks.add(task);
  scheduleFlush();
}

function markStatsChanged() {
  statsDirty = true;
  scheduleFlush();
}

export function renderTasksFull() {
  const startedAt = performance.now();
  if (thumbObserver) thumbObserver.disconnect();
  eagerThumbsLoaded = 0;
  els.thumbHeader.classList.toggle("hidden", !showThumbs);
  // rows have a fixed height, taller while they hold thumbnails
  els.table.classList.toggle("with-thumbs", showThumbs);
  hideThumbPopover();
  okCount = 0;
  errCount = 0;
  for (const task of tasks) {
    if (task.status === "ok") okCount++;
    else if (task.status === "err") errCount++;
  }
  cancelFlush();
  dirtyTasks.clear();
  els.resultBody.textContent = "";
  attachedCount = 0;
  // A long list is attached over a few frames so the window never freezes; a short one at once.
  statsDirty = true;
  flushTable(startedAt);
}

export const renderTasks = renderTasksFull;

export async function runSingleUpload(task, uploadArgs) {
  task.error = "";
  setStatus(task, "uploading");
  markRowChanged(task);
  uploadsInFlight++;
  try {
    const result = await invoke("upload_image", { filePath: task.filePath, ...uploadArgs });
    if (result && result.success === true && result.url) {
      task.url = String(result.url);
      // The host's reply fills these already; a result without one still shows the direct address.
      for (const field of ["urlViewer", "mediumUrl", "thumbUrl"]) {
        task[field] = result[field] ? String(result[field]) : task.url;
      }
      setStatus(task, "ok");
    } else {
      task.error = result && result.error ? String(result.error) : t("toastUnknownError");
      setStatus(task, "err");
    }
  } catch (err) {
    task.error = errorText(err);
    setStatus(task, "err");
  } finally {
    uploadsInFlight--;
  }
  if (!isListed(task)) return;
  markRowChanged(task);
  markStatsChanged();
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
  const startedAt = performance.now();
  // From here to the append nothing yields, so a second batch sees this one's tasks.
  const known = new Set(tasks.map((task) => task.filePath));
  const fresh = naturalSortPaths(found.map(String)).filter((path) => !known.has(path));
  if (fresh.length === 0) {
    showToast(t("toastNoNewImages"));
    return;
  }
  const batch = fresh.map(makeTask);
  for (const task of batch) {
    tasks.push(task);
    taskById.set(task.id, task);
  }
  statsDirty = true;
  flushTable(startedAt);
  await processQueue(batch, await uploadArgs);
}

export async function retryFailed() {
  const uploadArgs = getUploadArgsReady();
  const failed = tasks.filter((task) => task.status === "err");
  if (failed.length === 0) return;
  await processQueue(failed, await uploadArgs);
}

export function clearTasks() {
  tasks = [];
  taskById = new Map();
  renderTasksFull();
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

function openAddress(url) {
  // The shell checks the scheme too; the page never hands it anything but a web address.
  if (!isWebAddress(url)) return;
  invoke("opener:open", { url }).catch(() => {});
}

export function placeThumbPopover(rect, width, height, rtl) {
  let left = rtl ? rect.left - PREVIEW_SIZE - PREVIEW_GAP : rect.right + PREVIEW_GAP;
  if (left + PREVIEW_SIZE > width - PREVIEW_MARGIN) left = rect.left - PREVIEW_SIZE - PREVIEW_GAP;
  if (left < PREVIEW_MARGIN) {
    left = Math.max(PREVIEW_MARGIN, Math.min(width - PREVIEW_SIZE - PREVIEW_MARGIN, rect.left));
  }
  let top = rect.top + (rect.height - PREVIEW_SIZE) / 2;
  if (top + PREVIEW_SIZE > height - PREVIEW_MARGIN) top = height - PREVIEW_SIZE - PREVIEW_MARGIN;
  if (top < PREVIEW_MARGIN) top = PREVIEW_MARGIN;
  return { left: Math.round(left), top: Math.round(top) };
}

function cancelHideThumbPopover() {
  if (previewHideTimer !== null) {
    clearTimeout(previewHideTimer);
    previewHideTimer = null;
  }
}

function hideThumbPopover() {
  cancelHideThumbPopover();
  previewViewer = "";
  els.preview.classList.add("hidden");
}

export function scheduleHideThumbPopover() {
  cancelHideThumbPopover();
  previewHideTimer = setTimeout(hideThumbPopover, PREVIEW_HIDE_MS);
}

export function showThumbPopover(box) {
  cancelHideThumbPopover();
  const thumb = box.getAttribute("data-thumb") || "";
  previewViewer = box.getAttribute("data-viewer") || thumb;
  if (isWebAddress(thumb)) els.previewImg.src = thumb;
  else els.previewImg.removeAttribute("src");
  els.preview.title = t("thumbOpenTitle");
  els.preview.classList.remove("hidden");
  const rtl = document.documentElement.dir === "rtl";
  const { left, top } = placeThumbPopover(box.getBoundingClientRect(), window.innerWidth, window.innerHeight, rtl);
  els.preview.style.left = `${left}px`;
  els.preview.style.top = `${top}px`;
}

function thumbBoxOf(node) {
  return node instanceof Element ? node.closest("[data-thumb]") : null;
}

async function copyOne(id) {
  const task = taskById.get(id);
  if (!task || task.status !== "ok") return;
  if (await writeClipboard(getFormattedOutput(task))) showToast(t("toastCopySingle"));
}

function attachTableHandlers() {
  const body = els.resultBody;
  body.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const copy = target.closest("[data-copy]");
    if (copy && body.contains(copy)) {
      copyOne(copy.getAttribute("data-copy"));
      return;
    }
    const box = target.closest(".thumb-box[data-viewer]");
    if (box && body.contains(box)) openAddress(box.getAttribute("data-viewer"));
  });
  body.addEventListener("mouseover", (event) => {
    const box = thumbBoxOf(event.target);
    if (box) showThumbPopover(box);
  });
  body.addEventListener("mouseout", (event) => {
    const box = thumbBoxOf(event.target);
    if (!box) return;
    if (event.relatedTarget instanceof Node && box.contains(event.relatedTarget)) return;
    scheduleHideThumbPopover();
  });
  // A thumbnail that cannot load is hidden; its box stays. Load errors do not bubble.
  body.addEventListener(
    "error",
    (event) => {
      if (event.target instanceof HTMLImageElement) event.target.classList.add("hidden");
    },
    true,
  );

  els.preview.addEventListener("mouseenter", cancelHideThumbPopover);
  els.preview.addEventListener("mouseleave", scheduleHideThumbPopover);
  els.preview.addEventListener("click", () => openAddress(previewViewer));
  els.preview.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    openAddress(previewViewer);
  });
}

function attachDragAndDrop() {
  const zone = els.dropZone;
  listen("drag-enter", () => zone.classList.add("drag-over"));
  listen("drag-over", () => zone.classList.add("drag-over"));
  listen("drag-leave", () => zone.classList.remove("drag-over"));
  listen("drag-drop", (payload) => {
    zone.classList.remove("drag-over");
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
    if (paths.length > 0) enqueueFiles(paths);
  });
}

export function initTasks() {
  const byId = (id) => document.getElementById(id);
  els = {
    resultBody: byId("resultBody"),
    table: byId("resultBody").closest("table"),
    tableWrap: byId("tableWrap"),
    thumbHeader: byId("colThumbHeader"),
    statsText: byId("statsText"),
    retryFailedBtn: byId("retryFailedBtn"),
    clearBtn: byId("clearBtn"),
    actionButtons: ACTION_BUTTON_IDS.map(byId),
    dropZone: byId("dropZone"),
    selectFilesBtn: byId("selectFilesBtn"),
    thumbToggle: byId("showThumbToggle"),
    preview: byId("thumbPreviewPopover"),
    previewImg: byId("thumbPreviewImg"),
  };
  showThumbs = readStorage(SHOW_THUMB_KEY) === "true";
  els.thumbToggle.checked = showThumbs;
  els.thumbToggle.addEventListener("change", () => {
    showThumbs = els.thumbToggle.checked;
    storeSetting(SHOW_THUMB_KEY, showThumbs ? "true" : "false");
    renderTasksFull();
  });
  els.selectFilesBtn.addEventListener("click", () => selectFiles());
  els.retryFailedBtn.addEventListener("click", () => retryFailed());
  els.clearBtn.addEventListener("click", () => clearTasks());
  attachTableHandlers();
  attachDragAndDrop();
  onFormatChange(renderTasksFull);
  renderTasksFull();
}
