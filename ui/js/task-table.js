// The task table: one fixed-height row per task, of which only those in and near the visible part
// of the scrolling table are in the document (the body is as tall as the whole list, rows are
// placed by their position and reused as the table scrolls); the statistics line and the toolbar
// buttons that follow the list; copying one row's line.
import { escapeHtml, isWebAddress, showToast, writeClipboard } from "./dom.js";
import { getCurrentLang, t } from "./i18n.js";
import { failureHint, failureSentence, shrinkOffer } from "./upload-errors.js";
import { shrinkEvents, shrinkTo } from "./upload-options.js";
import { askDeleteFromHost, canDeleteFromHost, HOST_DELETE_BUTTON_CLASS, HOST_DELETE_ICON } from "./host-delete.js";
import { uploadPercent } from "./task-model.js";
import {
  forgetThumbsIn,
  hideThumbPopover,
  initThumbs,
  observeThumbsIn,
  resetThumbLoader,
  thumbCellHtml,
} from "./thumbs.js";

// Rows this far above and below the visible part are drawn as well: more than the 220 px within
// which thumbnails start to load, so the loader sees every row it has to.
const DRAW_MARGIN_PX = 320;
// A window that runs no animation frames (hidden) still catches up, a few times a second.
const FLUSH_FALLBACK_MS = 250;
// Results arrive hundreds a second in a big batch. Every drawn change costs a composited frame,
// which with software GL and a scrollable table takes the web process about 0.2 CPU-seconds:
// drawing results four times a second keeps that from taking the time the uploads need.
const DATA_FLUSH_MS = 250;
// Rows kept aside for reuse once they scroll out; more are simply dropped.
const SPARE_ROWS_MAX = 64;

const STATUS_BADGE = {
  wait: ["badge-wait", "statusWait"],
  uploading: ["badge-ing", "statusUploading"],
  ok: ["badge-ok", "statusOk"],
  err: ["badge-err", "statusErr"],
  cancelled: ["badge-cancelled", "statusCancelled"],
};

// What the table shows: every task, or only the failed or the cancelled ones.
export const TASK_FILTERS = ["all", "err", "cancelled"];
let filter = "all";
// The shown tasks under a filter and each one's place in the whole list, made again after a change.
let view = [];
let viewPlaces = new Map();
let viewDirty = true;

const ACTION_BUTTON_IDS = [
  "copyVerticalBtn",
  "copyHorizontalBtn",
  "copyCustomBtn",
  "exportTxtBtn",
  "exportVerticalXlsxBtn",
  "exportHorizontalXlsxBtn",
];

let els = null;
// Given by the page's root: the task list drawn and the format choice that makes each line.
let model = null;
let formats = null;
let showThumbs = false;
let rowHeight = 47;
let headHeight = 0;
// Height of the table's visible part, kept by a resize observer so a frame reads no layout for it.
let viewHeight = null;
let bodyHeight = -1;
// task -> drawn row; every drawn row shows the task at its index in the list.
const drawn = new Map();
const spare = [];
const changed = new Set();
let rangeDirty = false;
let refillAll = false;
let statsDirty = false;
let scheduled = false;
let frame = 0;
let fallback = null;

export function getShowThumbs() {
  return showThumbs;
}

export function setShowThumbs(on) {
  showThumbs = !!on;
}

let rowPrototype = null;

// An empty row: its six cells, the changing ones each holding one contained box.
export function createTaskRow() {
  if (!rowPrototype) {
    rowPrototype = document.createElement("tr");
    rowPrototype.innerHTML =
      '<td></td><td class="ltr-text"><span class="ltr-run" dir="ltr"></span></td>' +
      '<td class="col-status"><div class="cell-box"></div></td>' +
      '<td class="col-thumb col-thumb-cell hidden"></td>' +
      '<td class="col-detail ltr-text"><div class="cell-box"></div></td>' +
      '<td class="col-action"><div class="cell-box"></div></td>';
  }
  const el = rowPrototype.cloneNode(true);
  // What each cell shows, so a refill writes only what changed.
  return { el, cells: el.cells, task: null, index: -1, place: -1, top: -1, status: null, thumbs: false, thumb: null, title: null, result: null };
}

function statusCellHtml(task) {
  const [cls, shown] = STATUS_BADGE[task.status] || STATUS_BADGE.wait;
  const key = task.preparing && task.status === "uploading" ? "statusPreparing" : shown;
  const badge = `<span class="badge ${cls}">${escapeHtml(t(key))}</span>`;
  const pct = uploadPercent(task);
  if (pct === null) return badge;
  const label = escapeHtml(formatPercent(pct));
  return `<span class="status-stack">${badge}<progress class="row-progress" max="100" value="${pct}" title="${label}" aria-label="${label}"></progress></span>`;
}

let percentFormat = null;

function formatPercent(pct) {
  const lang = getCurrentLang();
  if (!percentFormat || percentFormat.lang !== lang) {
    let format;
    try {
      format = new Intl.NumberFormat(lang, { style: "percent", maximumFractionDigits: 0 });
    } catch {
      format = new Intl.NumberFormat("en", { style: "percent", maximumFractionDigits: 0 });
    }
    percentFormat = { lang, format };
  }
  return percentFormat.format.format(pct / 100);
}

// A failure reads as a sentence in the page's language with its hint; the native text, unchanged, is
// the cell's tooltip. An answer without a kind shows the native text itself.
function failureHtml(task) {
  if (task.retrying) {
    const text = t("retryingOf", { n: task.retrying.attempt, total: task.retrying.of });
    return `<span class="result-error result-retrying">${escapeHtml(text)}</span>`;
  }
  if (!task.errorKind) return `<span class="result-error ltr-run" dir="ltr">${escapeHtml(task.error || "")}</span>`;
  const hint = failureHint(task);
  const sentence = `<span class="result-error">${escapeHtml(failureSentence(task))}</span>`;
  const text = hint ? `${sentence} <span class="result-hint">${escapeHtml(hint)}</span>` : sentence;
  const offer = shrinkOffer(task);
  if (!offer) return text;
  // the button keeps its whole width; the sentence before it gives way
  const label = escapeHtml(t("shrinkToLimit", { limit: offer.limit }));
  return `<span class="result-offer"><span class="result-offer-text">${text}</span><button type="button" class="btn btn-secondary btn-shrink" data-shrink-to="${offer.bytes}">${label}</button></span>`;
}

let dateFormat = null;

function formatDate(iso) {
  const lang = getCurrentLang();
  if (!dateFormat || dateFormat.lang !== lang) {
    let format;
    try {
      format = new Intl.DateTimeFormat(lang, { dateStyle: "medium" });
    } catch {
      format = new Intl.DateTimeFormat("en", { dateStyle: "medium" });
    }
    dateFormat = { lang, format };
  }
  const at = new Date(iso);
  return Number.isNaN(at.getTime()) ? String(iso) : dateFormat.format.format(at);
}

// "Uploaded before, {date}", a link to the earlier upload.
function uploadedBeforeHtml(task) {
  const before = task.uploadedBefore;
  if (!before) return "";
  const text = escapeHtml(t("uploadedBefore", { date: formatDate(before.uploadedAt) }));
  if (!isWebAddress(before.viewerUrl)) return `<span class="uploaded-before">${text}</span>`;
  const href = escapeHtml(before.viewerUrl);
  return `<a class="uploaded-before" href="${href}" title="${href}" target="_blank" rel="noopener noreferrer">${text}</a>`;
}

function resultCellHtml(task, line) {
  return ownResultHtml(task, line) + uploadedBeforeHtml(task);
}

function ownResultHtml(task, line) {
  if (task.status !== "ok") return failureHtml(task);
  const text = escapeHtml(line);
  if (formats.showsLink()) {
    // Only web addresses become links; anything else a host sends stays inert text.
    if (isWebAddress(line)) {
      return `<a class="result-link ltr-run" dir="ltr" href="${text}" target="_blank" rel="noopener noreferrer">${text}</a>`;
    }
    return `<span class="result-text ltr-run" dir="ltr">${text}</span>`;
  }
  return `<code class="result-code ltr-run" dir="ltr">${text}</code>`;
}

// The action cell holds the copy button of a finished row or the cancel button of a waiting or
// running one; a button is changed in place, never replaced while its kind stays, so keyboard focus
// on it survives.
// A row's button that just changed kind ignores clicks this long: a click aimed at Cancel as the
// upload ended would otherwise copy.
export const ACTION_SETTLE_MS = 400;

// The row button of each state, and its look.
const ACTION_KIND = { ok: "copy", wait: "cancel", uploading: "cancel", err: "retry", cancelled: "retry" };
export const ACTION_CLASS = { copy: "btn btn-secondary", cancel: "btn btn-ghost btn-cancel", retry: "btn btn-secondary btn-retry" };

// Whether a click on a row's action button may act: not while the button is new to its row.
export function actionSettled(button) {
  return !(button.settlesAt > performance.now());
}

function fillActionCell(box, task, sameTask) {
  let button = box.firstElementChild;
  const kind = ACTION_KIND[task.status] ?? null;
  if (button && button.dataset.kind !== kind) {
    box.textContent = "";
    button = null;
  }
  if (!kind) return;
  if (!button) {
    button = document.createElement("button");
    button.type = "button";
    button.className = ACTION_CLASS[kind];
    button.dataset.kind = kind;
    // a row drawn for a task is no change under the pointer; a new action of the same task is
    if (sameTask) button.settlesAt = performance.now() + ACTION_SETTLE_MS;
    box.append(button);
  }
  const label = t(kind);
  if (button.textContent !== label) button.textContent = label;
  const attr = `data-${kind}`;
  if (button.getAttribute(attr) !== task.id) button.setAttribute(attr, task.id);
  if (kind === "copy" || kind === "retry") {
    // every row's button reads the same, so the name says which file it acts on
    const name = kind === "copy" ? t("copyLinkFor", { name: task.fileName }) : `${label} ${task.fileName}`;
    if (button.getAttribute("aria-label") !== name) button.setAttribute("aria-label", name);
  }
  if (kind === "cancel") {
    const title = t("cancelUploadTitle");
    if (button.title !== title) {
      button.title = title;
      button.setAttribute("aria-label", title);
    }
  }
  fillHostDeleteButton(box, task, kind === "copy" && canDeleteFromHost(task), sameTask);
}

// A finished row whose host gave a delete address also offers removing it there (after a question).
function fillHostDeleteButton(box, task, wanted, sameTask) {
  let button = box.querySelector("[data-host-delete]");
  if (!wanted) {
    button?.remove();
    return;
  }
  if (!button) {
    button = document.createElement("button");
    button.type = "button";
    button.className = HOST_DELETE_BUTTON_CLASS;
    button.textContent = HOST_DELETE_ICON;
    // it appears where a wider Cancel may have been a moment ago
    if (sameTask) button.settlesAt = performance.now() + ACTION_SETTLE_MS;
    box.append(button);
  }
  if (button.getAttribute("data-host-delete") !== task.id) button.setAttribute("data-host-delete", task.id);
  const label = t("hostDelete");
  if (button.title !== label) {
    button.title = label;
    button.setAttribute("aria-label", `${label} ${task.fileName}`);
  }
}

// Shows `task`, the list's entry at `index`, in `row`, writing only the cells whose content changed.
export function fillTaskRowCells(row, task, index) {
  const [posCell, nameCell, statusCell, thumbCell, resultCell, actionCell] = row.cells;
  const sameTask = row.task === task;
  if (!sameTask) {
    row.task = task;
    row.el.id = `row-${task.id}`;
    nameCell.firstChild.textContent = task.fileName;
    nameCell.title = task.fileName;
  }
  if (row.index !== index || row.place !== placeOf(task, index)) {
    row.index = index;
    row.place = placeOf(task, index);
    posCell.textContent = String(row.place + 1);
  }
  const top = index * rowHeight;
  if (row.top !== top) {
    row.top = top;
    row.el.style.transform = `translateY(${top}px)`;
  }
  const status = statusCellHtml(task);
  if (row.status !== status) {
    row.status = status;
    statusCell.firstElementChild.innerHTML = status;
  }
  if (row.thumbs !== showThumbs) {
    row.thumbs = showThumbs;
    thumbCell.classList.toggle("hidden", !showThumbs);
  }
  const thumb = showThumbs ? thumbCellHtml(task) : "";
  if (row.thumb !== thumb) {
    row.thumb = thumb;
    forgetThumbsIn(thumbCell);
    thumbCell.innerHTML = showThumbs ? `<div class="cell-box cell-box-thumb">${thumb}</div>` : "";
    observeThumbsIn(thumbCell);
  } else if (refillAll) {
    // a rebuild let go of the thumbnails still waiting; they queue again
    observeThumbsIn(thumbCell);
  }
  const title = task.status === "ok" ? formats.line(task) : task.retrying ? "" : task.error || "";
  if (row.title !== title) {
    row.title = title;
    resultCell.title = title;
  }
  const result = resultCellHtml(task, title);
  if (row.result !== result) {
    row.result = result;
    resultCell.firstElementChild.innerHTML = result;
  }
  fillActionCell(actionCell.firstElementChild, task, sameTask);
}

// A task's place in the whole list: under a filter the shown rows keep their numbers.
function placeOf(task, index) {
  return filter === "all" ? index : (viewPlaces.get(task) ?? index);
}

function shownTasks() {
  if (filter === "all") return model.getTasks();
  if (viewDirty) {
    viewDirty = false;
    view = [];
    viewPlaces = new Map();
    model.getTasks().forEach((task, i) => {
      if (task.status !== filter) return;
      view.push(task);
      viewPlaces.set(task, i);
    });
  }
  return view;
}

export function getTaskFilter() {
  return filter;
}

// Shows every task or only those in one state; the table is drawn again from its top.
export function setTaskFilter(next) {
  if (!TASK_FILTERS.includes(next) || next === filter) return;
  filter = next;
  viewDirty = true;
  els.tableWrap.scrollTop = 0;
  rangeDirty = true;
  refillAll = true;
  statsDirty = true;
  flushTable();
}

// Matches the style sheet's rule for windows too small for the controls and a few rows.
const PAGE_SCROLL_QUERY = "(max-height: 640px), (max-width: 760px)";
let pageScrollMedia = null;

function pageScrolls() {
  return !!pageScrollMedia?.matches;
}

function releaseRow(row) {
  drawn.delete(row.task);
  forgetThumbsIn(row.cells[3]);
  row.el.remove();
  if (spare.length < SPARE_ROWS_MAX) spare.push(row);
}

function setBodyHeight(count) {
  const height = count * rowHeight;
  if (height === bodyHeight) return;
  bodyHeight = height;
  els.resultBody.style.height = `${height}px`;
}

// Brings the drawn rows in line with the visible part: rows that left it go (unless keyboard focus
// is inside one), rows that entered it are drawn, kept rows are refilled on a full rebuild.
function drawRange(list) {
  // The one read of layout per frame. In a small window the page scrolls instead of the table,
  // so the visible part is where the table and the window overlap.
  let top;
  let height;
  if (pageScrolls()) {
    const bodyTop = els.resultBody.getBoundingClientRect().top;
    top = Math.max(0, headHeight - bodyTop);
    height = Math.max(0, window.innerHeight - Math.max(bodyTop, headHeight));
  } else {
    if (viewHeight === null) viewHeight = els.tableWrap.clientHeight;
    top = els.tableWrap.scrollTop - headHeight;
    height = viewHeight;
  }
  const first = Math.max(0, Math.floor((top - DRAW_MARGIN_PX) / rowHeight));
  const end = Math.min(list.length, Math.ceil((top + height + DRAW_MARGIN_PX) / rowHeight));
  const focused = document.activeElement;
  for (const row of [...drawn.values()]) {
    const listed = list[row.index] === row.task;
    if (listed && row.index >= first && row.index < end) continue;
    if (listed && focused && row.el.contains(focused)) continue;
    releaseRow(row);
  }
  setBodyHeight(list.length);
  // Rows stay in the document in list order, so tabbing and reading follow the table.
  const kept = [...drawn.values()].sort((a, b) => a.index - b.index);
  let k = 0;
  for (let i = first; i < end; i++) {
    while (k < kept.length && kept[k].index < i) {
      if (refillAll) fillTaskRowCells(kept[k], kept[k].task, kept[k].index);
      k++;
    }
    if (k < kept.length && kept[k].index === i) {
      if (refillAll || changed.has(kept[k].task)) fillTaskRowCells(kept[k], list[i], i);
      k++;
      continue;
    }
    const row = spare.pop() || createTaskRow();
    fillTaskRowCells(row, list[i], i);
    drawn.set(list[i], row);
    els.resultBody.insertBefore(row.el, k < kept.length ? kept[k].el : null);
  }
  for (; k < kept.length; k++) if (refillAll) fillTaskRowCells(kept[k], kept[k].task, kept[k].index);
}

function cancelFlush() {
  if (!scheduled) return;
  scheduled = false;
  cancelAnimationFrame(frame);
  clearTimeout(fallback);
}

let lastFlush = -Infinity;
let dataTimer = 0;
// Whether the statistics last drawn showed every task finished.
let settledDrawn = false;
let soon = false;

function flushSoon() {
  if (soon) return;
  soon = true;
  queueMicrotask(() => {
    soon = false;
    flushTable();
  });
}

// A change of the data is drawn with the next flush, but not sooner than DATA_FLUSH_MS after the last.
function scheduleDataFlush() {
  if (scheduled || dataTimer) return;
  const wait = lastFlush + DATA_FLUSH_MS - performance.now();
  if (wait <= 0) return scheduleFlush();
  dataTimer = setTimeout(() => {
    dataTimer = 0;
    scheduleFlush();
  }, wait);
}

function scheduleFlush() {
  if (scheduled) return;
  scheduled = true;
  frame = requestAnimationFrame(flushTable);
  fallback = setTimeout(flushTable, FLUSH_FALLBACK_MS);
}

// One batched write per frame: the drawn range, then the changed rows that are drawn, then the
// statistics.
function flushTable() {
  cancelFlush();
  clearTimeout(dataTimer);
  dataTimer = 0;
  lastFlush = performance.now();
  const list = shownTasks();
  if (statsDirty) fitDropZone(list.length);
  if (rangeDirty || refillAll) drawRange(list);
  for (const task of changed) {
    const row = drawn.get(task);
    if (row && list[row.index] === task) fillTaskRowCells(row, task, row.index);
  }
  changed.clear();
  rangeDirty = false;
  refillAll = false;
  if (statsDirty) updateStats();
}

// One line once the list has tasks. The table's new height is read at once, so the rows drawn in
// the same frame fill it.
function fitDropZone(count) {
  const compact = count > 0;
  if (els.dropZone.classList.contains("compact") === compact) return;
  els.dropZone.classList.toggle("compact", compact);
  viewHeight = null;
  rangeDirty = true;
}

export function updateStats() {
  statsDirty = false;
  const { total, ok, err, cancelled, uploading } = model.getTaskCounts();
  settledDrawn = total > 0 && ok + err + cancelled === total;
  // The scroll height goes with the count, so the line never counts a row that cannot be reached.
  setBodyHeight(shownTasks().length);
  let line = total === 0 ? t("waitingUpload") : t("statsSummary", { total, ok, err });
  if (total > 0 && cancelled > 0) line += ` · ${t("statsCancelled", { n: cancelled })}`;
  if (total > 0 && uploading > 0) line += ` · ${t("statsUploading", { n: uploading })}`;
  els.statsText.textContent = line;
  drawFilter(err, cancelled);
  els.retryFailedBtn.disabled = err === 0;
  els.clearBtn.disabled = total === 0;
  for (const button of els.actionButtons) button.disabled = ok === 0;
}

// The filter's labels carry their counts in boxes of a fixed width, so nothing beside them moves as
// the counts grow.
function filterLabelHtml(key, n) {
  if (n === null) return escapeHtml(t(key));
  const [before, after = ""] = t(key, { n: "\u0000" }).split("\u0000");
  return `${escapeHtml(before)}<span class="filter-count">${escapeHtml(String(n))}</span>${escapeHtml(after)}`;
}

function drawFilter(err, cancelled) {
  const counts = { all: null, err, cancelled };
  const keys = { all: "filterAll", err: "filterFailed", cancelled: "statsCancelled" };
  for (const button of els.filterButtons) {
    const which = button.dataset.filter;
    const html = filterLabelHtml(keys[which], counts[which]);
    if (button.innerHTML !== html) button.innerHTML = html;
    const pressed = String(which === filter);
    if (button.getAttribute("aria-pressed") !== pressed) button.setAttribute("aria-pressed", pressed);
  }
}

function readRowMetrics() {
  const declared = parseFloat(getComputedStyle(els.table).getPropertyValue("--row-height"));
  rowHeight = declared > 0 ? declared : showThumbs ? 61 : 47;
  headHeight = els.table.tHead ? els.table.tHead.offsetHeight : 0;
}

export function renderTasksFull() {
  model.recountTasks();
  viewDirty = true;
  resetThumbLoader();
  els.thumbHeader.classList.toggle("hidden", !showThumbs);
  // rows have a fixed height, taller while they hold thumbnails
  els.table.classList.toggle("with-thumbs", showThumbs);
  hideThumbPopover();
  readRowMetrics();
  rangeDirty = true;
  refillAll = true;
  statsDirty = true;
  flushTable();
}

async function copyOne(id) {
  const task = model.getTaskById(id);
  if (!task || task.status !== "ok") return;
  if (await writeClipboard(formats.line(task))) showToast(t("toastCopySingle"));
}

export function initTaskTable(deps) {
  ({ model, formats } = deps);
  const byId = (id) => document.getElementById(id);
  els = {
    resultBody: byId("resultBody"),
    table: byId("resultBody").closest("table"),
    tableWrap: byId("tableWrap"),
    thumbHeader: byId("colThumbHeader"),
    statsText: byId("statsText"),
    retryFailedBtn: byId("retryFailedBtn"),
    clearBtn: byId("clearBtn"),
    dropZone: byId("dropZone"),
    actionButtons: ACTION_BUTTON_IDS.map(byId),
    filterButtons: [...document.querySelectorAll("#taskFilter [data-filter]")],
  };
  for (const button of els.filterButtons) button.addEventListener("click", () => setTaskFilter(button.dataset.filter));
  els.resultBody.addEventListener("click", (event) => {
    const copy = event.target instanceof Element ? event.target.closest("[data-copy]") : null;
    if (copy && els.resultBody.contains(copy) && actionSettled(copy)) copyOne(copy.getAttribute("data-copy"));
    const shrink = event.target instanceof Element ? event.target.closest("[data-shrink-to]") : null;
    if (shrink && els.resultBody.contains(shrink)) shrinkTo(Number(shrink.getAttribute("data-shrink-to")));
    const remove = event.target instanceof Element ? event.target.closest("[data-host-delete]") : null;
    if (remove && els.resultBody.contains(remove) && actionSettled(remove)) {
      const task = model.getTaskById(remove.getAttribute("data-host-delete"));
      if (task && task.status === "ok") askDeleteFromHost(task);
    }
  });
  // a too-large row offers shrinking only while it is not on at or under the host's limit
  shrinkEvents.addEventListener("change", () => renderTasksFull());
  initThumbs({
    body: els.resultBody,
    area: els.tableWrap,
    popover: byId("thumbPreviewPopover"),
    popoverImg: byId("thumbPreviewImg"),
  });
  els.tableWrap.addEventListener(
    "scroll",
    () => {
      rangeDirty = true;
      scheduleFlush();
    },
    { passive: true },
  );
  const redrawRange = () => {
    rangeDirty = true;
    scheduleFlush();
  };
  pageScrollMedia = window.matchMedia(PAGE_SCROLL_QUERY);
  pageScrollMedia.addEventListener("change", redrawRange);
  window.addEventListener("scroll", () => pageScrolls() && redrawRange(), { passive: true });
  window.addEventListener("resize", () => pageScrolls() && redrawRange(), { passive: true });
  if (typeof ResizeObserver === "function") {
    new ResizeObserver((entries) => {
      viewHeight = entries[entries.length - 1].contentRect.height;
      rangeDirty = true;
      scheduleFlush();
    }).observe(els.tableWrap);
  }
  // A batch's rows and counts appear at once, in the task that added them.
  model.addEventListener("list", () => {
    viewDirty = true;
    rangeDirty = true;
    statsDirty = true;
    flushTable();
  });
  model.addEventListener("task", ({ detail: { task } }) => {
    if (!drawn.has(task)) return;
    changed.add(task);
    scheduleDataFlush();
  });
  model.addEventListener("counts", () => {
    statsDirty = true;
    if (filter !== "all") {
      // a task came into the filter's state or left it
      viewDirty = true;
      rangeDirty = true;
    }
    // The outcome that settles the list is drawn at once, and so is the first change after a
    // settled list was drawn (a retry or cancel the user just asked for), once the code that made
    // it has run: only the stream of results in between waits for the flush interval.
    const { total, ok, err, cancelled } = model.getTaskCounts();
    if ((total > 0 && ok + err + cancelled === total) || settledDrawn) flushSoon();
    else scheduleDataFlush();
  });
}
