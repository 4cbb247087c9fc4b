// The upload history dialog: entries the native side recorded, searched as the user types and
// loaded 200 at a time as the list scrolls; each entry's line in the chosen format, copy and
// delete per entry, the table's copy and export actions over the shown entries, clearing after a
// question, and the toasts for a history the native side could not read or write.
import { $, bindDialog, escapeHtml, hide, isShown, isWebAddress, show, showToast, writeClipboard } from "./dom.js";
import { errorText, invoke, listen } from "./bridge.js";
import { getCurrentLang, languageEvents, t } from "./i18n.js";
import { getImageUrlBySize, getViewerUrl } from "./formats.js";
import { getShowThumbs } from "./task-table.js";
import { copyJoined, openDelimiterDialog, openPerRowDialog, runExportTxt, runExportXlsx } from "./actions.js";
import { askDeleteFromHost, canDeleteFromHost } from "./host-delete.js";

export const HISTORY_PAGE_SIZE = 200;
const SEARCH_DEBOUNCE_MS = 250;
// The next page is asked for once the list is scrolled this close to its end.
const LOAD_MORE_PX = 400;

let els = null;
// Given by the page's root: the format choice that makes each entry's line.
let formats = null;
let entries = [];
let nextBefore = null;
let searchText = "";
// Answers of an older search or of a list since cleared are dropped by their generation.
let generation = 0;
let loading = false;
let failure = null;
let searchTimer = 0;
const problemsShown = new Set();

// An entry as the formatting and the export actions take a task.
export function entryAsTask(entry) {
  return {
    id: String(entry.id),
    filePath: String(entry.filePath ?? ""),
    fileName: String(entry.fileName ?? ""),
    status: "ok",
    url: String(entry.directUrl ?? ""),
    urlViewer: String(entry.viewerUrl ?? ""),
    mediumUrl: String(entry.mediumUrl ?? ""),
    thumbUrl: String(entry.thumbUrl ?? ""),
    deleteUrl: typeof entry.deleteUrl === "string" ? entry.deleteUrl : "",
    error: "",
  };
}

// True once the time the host was asked to delete the image by has passed.
export function isExpired(entry, now = Date.now()) {
  const when = Date.parse(String(entry?.expiresAt ?? ""));
  return Number.isFinite(when) && when <= now;
}

function expiryHtml(entry) {
  if (!entry.expiresAt) return "";
  const text = t("historyExpiresOn", { date: formatEntryTime(entry.expiresAt) });
  return `<span class="history-expiry">${escapeHtml(text)}</span>`;
}

function shownTasks() {
  return entries.map(entryAsTask);
}

export function formatEntryTime(text, lang = getCurrentLang()) {
  const when = new Date(String(text ?? ""));
  if (Number.isNaN(when.getTime())) return String(text ?? "");
  try {
    return new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }).format(when);
  } catch {
    return when.toLocaleString();
  }
}

function lineHtml(task) {
  const line = formats.line(task);
  const text = escapeHtml(line);
  if (formats.showsLink() && isWebAddress(line)) {
    return `<a class="result-link ltr-run" dir="ltr" href="${text}" target="_blank" rel="noopener noreferrer">${text}</a>`;
  }
  return `<code class="result-code ltr-run" dir="ltr">${text}</code>`;
}

function thumbHtml(task) {
  const thumb = getImageUrlBySize(task, "thumb");
  const img = isWebAddress(thumb)
    ? `<img src="${escapeHtml(thumb)}" alt="${escapeHtml(task.fileName)}" loading="lazy">`
    : "";
  return `<div class="thumb-box history-thumb" data-viewer="${escapeHtml(getViewerUrl(task))}">${img}</div>`;
}

function entryHtml(entry, thumbs) {
  const task = entryAsTask(entry);
  const id = escapeHtml(task.id);
  const folder = escapeHtml(entry.folder ?? "");
  return (
    `<li class="history-item${thumbs ? " with-thumb" : ""}${isExpired(entry) ? " history-expired" : ""}" ` +
    `data-id="${id}">` +
    (thumbs ? thumbHtml(task) : "") +
    `<div class="history-main">` +
    `<div class="history-name ltr-text" title="${escapeHtml(task.fileName)}"><span class="ltr-run" dir="ltr">${escapeHtml(task.fileName)}</span></div>` +
    `<div class="history-meta"><span class="history-folder ltr-text" title="${folder}"><span class="ltr-run" dir="ltr">${folder}</span></span>` +
    `<span class="history-time">${escapeHtml(formatEntryTime(entry.uploadedAt))}</span>${expiryHtml(entry)}</div>` +
    `<div class="history-line ltr-text">${lineHtml(task)}</div>` +
    `</div><div class="history-item-actions">` +
    `<button type="button" class="btn btn-secondary" data-history-copy="${id}">${escapeHtml(t("copy"))}</button>` +
    `<button type="button" class="btn btn-ghost" data-history-delete="${id}">${escapeHtml(t("delete"))}</button>` +
    (canDeleteFromHost(task) && !isExpired(entry)
      ? `<button type="button" class="btn btn-ghost" data-history-host-delete="${id}">${escapeHtml(t("hostDelete"))}</button>`
      : "") +
    `</div></li>`
  );
}

function renderStatus() {
  const { status, count } = els;
  count.textContent = entries.length > 0 ? t("historyShownCount", { count: entries.length }) : "";
  for (const button of els.actionButtons) button.disabled = entries.length === 0;
  let text = "";
  if (failure !== null) text = t("historyLoadFailed", { err: failure });
  else if (entries.length === 0 && !loading) text = searchText ? t("historyNoMatch") : t("historyEmpty");
  status.textContent = text;
  status.classList.toggle("history-error", failure !== null);
  status.classList.toggle("hidden", text === "");
}

// Draws every loaded entry again: a change of format, size, thumbnails or language.
export function renderHistory() {
  if (!els) return;
  const thumbs = getShowThumbs();
  els.list.innerHTML = entries.map((entry) => entryHtml(entry, thumbs)).join("");
  renderStatus();
}

function appendEntries(more) {
  const thumbs = getShowThumbs();
  els.list.insertAdjacentHTML("beforeend", more.map((entry) => entryHtml(entry, thumbs)).join(""));
}

function nearEnd() {
  const { list } = els;
  return list.scrollTop + list.clientHeight >= list.scrollHeight - LOAD_MORE_PX;
}

async function loadPage(append) {
  const mine = generation;
  const args = { limit: HISTORY_PAGE_SIZE };
  if (searchText) args.text = searchText;
  if (append) args.before = nextBefore;
  loading = true;
  if (!append) renderStatus();
  let answer;
  try {
    answer = await invoke("history_query", args);
  } catch (err) {
    if (mine !== generation) return;
    loading = false;
    failure = errorText(err);
    renderStatus();
    return;
  }
  if (mine !== generation) return;
  loading = false;
  const page = Array.isArray(answer?.entries) ? answer.entries : [];
  nextBefore = Number.isInteger(answer?.nextBefore) ? answer.nextBefore : null;
  failure = null;
  if (append) {
    entries = entries.concat(page);
    appendEntries(page);
    renderStatus();
  } else {
    entries = page;
    els.list.scrollTop = 0;
    renderHistory();
  }
  // A first page too short to scroll would never ask for the next one.
  maybeLoadMore();
}

function maybeLoadMore() {
  if (loading || failure !== null || nextBefore === null || !isShown(els.modal)) return;
  if (nearEnd()) loadPage(true);
}

// Starts the list again from the newest entry matching the search.
export function reloadHistory() {
  generation++;
  clearTimeout(searchTimer);
  searchText = els.search.value.trim();
  entries = [];
  nextBefore = null;
  failure = null;
  loading = false;
  els.list.innerHTML = "";
  return loadPage(false);
}

export function openHistory() {
  show(els.modal);
  els.search.focus();
  return reloadHistory();
}

function entryById(id) {
  return entries.find((entry) => String(entry.id) === id);
}

async function copyEntry(id) {
  const entry = entryById(id);
  if (!entry) return;
  if (await writeClipboard(formats.line(entryAsTask(entry)))) showToast(t("toastCopySingle"));
}

// Acts at once; the toast offers to put the entry back under its id.
async function deleteEntry(id) {
  const entry = entryById(id);
  if (!entry) return;
  const mine = generation;
  try {
    await invoke("history_delete", { ids: [entry.id] });
  } catch (err) {
    showToast(t("toastHistoryActionFailed", { err: errorText(err) }));
    return;
  }
  showToast(t("toastHistoryEntryDeleted"), { label: t("undo"), run: () => restoreEntries([entry], generation) });
  if (mine !== generation) return;
  entries = entries.filter((e) => e !== entry);
  for (const item of els.list.querySelectorAll(".history-item")) {
    if (item.getAttribute("data-id") === id) item.remove();
  }
  renderStatus();
  maybeLoadMore();
}

// `shownIn`: the list generation the entries were shown in; in a list since read again they are
// only found by reading it once more.
async function restoreEntries(removed, shownIn) {
  try {
    await invoke("history_restore", { entries: removed });
  } catch (err) {
    showToast(t("toastHistoryActionFailed", { err: errorText(err) }));
    return;
  }
  if (!isShown(els.modal)) return;
  if (shownIn !== generation) return void reloadHistory();
  // Back where its id puts it, when that is within the part of the list already loaded.
  for (const entry of removed) {
    if (entries.some((e) => e.id === entry.id)) continue;
    if (nextBefore === null || entry.id > nextBefore) entries.push(entry);
  }
  entries.sort((a, b) => b.id - a.id);
  const top = els.list.scrollTop;
  renderHistory();
  els.list.scrollTop = top;
}

async function clearHistory() {
  hide(els.clearModal);
  let removed;
  try {
    removed = await invoke("history_clear", {});
  } catch (err) {
    showToast(t("toastHistoryActionFailed", { err: errorText(err) }));
    return;
  }
  generation++;
  entries = [];
  nextBefore = null;
  failure = null;
  loading = false;
  renderHistory();
  showToast(t("toastHistoryCleared", { count: Number.isInteger(removed) ? removed : 0 }));
}

// Each kind of trouble is told once a run: a disk that stays full would otherwise toast every upload.
export function showHistoryProblem(payload) {
  const kind = payload?.kind;
  if (problemsShown.has(kind)) return;
  const detail = String(payload?.detail ?? "");
  if (kind === "moved-aside") {
    showToast(t("toastHistoryMovedAside", { name: detail }));
  } else if (kind === "write-failed" || kind === "unavailable" || kind === "link-refused") {
    // A history that cannot be opened now, or is a link, is a history that is not written.
    showToast(t("toastHistoryWriteFailed", { err: detail }));
  } else {
    return;
  }
  problemsShown.add(kind);
}

function attachList() {
  els.list.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const copy = target?.closest("[data-history-copy]");
    if (copy) return void copyEntry(copy.getAttribute("data-history-copy"));
    const del = target?.closest("[data-history-delete]");
    if (del) return void deleteEntry(del.getAttribute("data-history-delete"));
    const hostDelete = target?.closest("[data-history-host-delete]");
    if (hostDelete) {
      const entry = entryById(hostDelete.getAttribute("data-history-host-delete"));
      return void (entry && askDeleteFromHost(entryAsTask(entry)));
    }
    const thumb = target?.closest(".history-thumb[data-viewer]");
    const viewer = thumb?.getAttribute("data-viewer");
    if (viewer && isWebAddress(viewer)) invoke("opener:open", { url: viewer }).catch(() => {});
  });
  els.list.addEventListener("scroll", maybeLoadMore, { passive: true });
  // A thumbnail that cannot load is hidden inside its box; load errors do not bubble.
  els.list.addEventListener(
    "error",
    (event) => {
      if (event.target instanceof HTMLImageElement) event.target.classList.add("hidden");
    },
    true,
  );
}

export function initHistory(deps) {
  ({ formats } = deps);
  els = {
    modal: $("historyModal"),
    search: $("historySearchInput"),
    list: $("historyList"),
    status: $("historyStatus"),
    count: $("historyCount"),
    clearModal: $("historyClearModal"),
    actionButtons: [
      "historyCopyLinesBtn",
      "historyCopyTabsBtn",
      "historyCopyCustomBtn",
      "historyExportTxtBtn",
      "historyExportVerticalBtn",
      "historyExportHorizontalBtn",
      "historyClearBtn",
    ].map($),
  };
  $("historyBtn").addEventListener("click", () => openHistory());
  bindDialog(els.modal, { closers: ["closeHistoryModalBtn"], overlayCloses: true });
  bindDialog(els.clearModal, { closers: ["cancelHistoryClearBtn", "closeHistoryClearBtn"] });
  els.search.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => reloadHistory(), SEARCH_DEBOUNCE_MS);
  });
  attachList();
  $("historyCopyLinesBtn").addEventListener("click", () => copyJoined("\n", "toastCopyVertical", shownTasks));
  $("historyCopyTabsBtn").addEventListener("click", () => copyJoined("\t", "toastCopyHorizontal", shownTasks));
  $("historyCopyCustomBtn").addEventListener("click", () => openDelimiterDialog(shownTasks));
  $("historyExportTxtBtn").addEventListener("click", () => runExportTxt(shownTasks));
  $("historyExportVerticalBtn").addEventListener("click", () => runExportXlsx("vertical", 1, shownTasks));
  $("historyExportHorizontalBtn").addEventListener("click", () => openPerRowDialog(shownTasks));
  $("historyClearBtn").addEventListener("click", () => show(els.clearModal));
  $("confirmHistoryClearBtn").addEventListener("click", () => clearHistory());
  $("showThumbToggle").addEventListener("change", renderHistory);
  formats.addEventListener("change", () => renderHistory());
  languageEvents.addEventListener("applied", () => renderHistory());
  listen("history-problem", showHistoryProblem);
}
