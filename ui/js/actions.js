// The toolbar's bulk actions over the successful tasks: three clipboard copies (lines, tabs,
// custom delimiter with its dialog) and three exports (text file, vertical and horizontal
// workbook, the latter with its links-per-row dialog), each behind a native save dialog. Each action
// takes the records it works on from a source (the table's successful tasks unless told otherwise).
import { bindDialog, hide, show, showToast, writeClipboard } from "./dom.js";
import { errorText, invoke } from "./bridge.js";
import { t, getCurrentLang, getLangMeta } from "./i18n.js";

export const DEFAULT_PER_ROW = 9;
const FOCUS_DELAY_MS = 50;

let els = null;
// Given by the page's root: the task list and the format choice of the lines.
let model = null;
let formats = null;
// Where the open delimiter or links-per-row dialog takes its records from.
let delimSource = null;
let perRowSource = null;

function pad2(n) {
  return String(n).padStart(2, "0");
}

export function buildTimeStamp(now = new Date()) {
  return (
    `${now.getFullYear()}${pad2(now.getMonth() + 1)}${pad2(now.getDate())}` +
    `_${pad2(now.getHours())}${pad2(now.getMinutes())}`
  );
}

// Reads the links-per-row field as a base-10 integer prefix; unreadable gives the default.
export function readPerRow(text) {
  const n = parseInt(String(text ?? ""), 10);
  if (Number.isNaN(n)) return DEFAULT_PER_ROW;
  return Math.min(20, Math.max(1, n));
}

export function successfulTasks() {
  return model.getTasks().filter((task) => task.status === "ok");
}

function linesOf(source) {
  return source().map((task) => formats.line(task));
}

export async function copyJoined(separator, toastKey, source = successfulTasks) {
  const lines = linesOf(source);
  if (lines.length === 0) return;
  if (await writeClipboard(lines.join(separator))) showToast(t(toastKey, { count: lines.length }));
}

export async function executeCustomCopy() {
  const lines = linesOf(delimSource || successfulTasks);
  if (lines.length === 0) return;
  const delim = els.delimInput.value;
  if (!(await writeClipboard(lines.join(delim)))) return;
  hide(els.delimModal);
  showToast(t("toastCopyCustom", { count: lines.length, delim }));
}

async function saveDialog(defaultPath, filterKey, extension) {
  return invoke("dialog:save", {
    defaultPath,
    filters: [{ name: t(filterKey), extensions: [extension] }],
  });
}

export async function runExportTxt(source = successfulTasks) {
  const collected = source();
  if (collected.length === 0) return;
  const defaultPath = `${t("txtFilePrefix")}${buildTimeStamp()}.txt`;
  try {
    const path = await saveDialog(defaultPath, "txtFileFilterName", "txt");
    if (typeof path !== "string" || path === "") return;
    // Lines follow the format chosen now, not the one in force at upload time.
    const content = collected.map((task) => formats.line(task)).join("\n");
    await invoke("export_txt", { path, content });
    showToast(t("toastTxtExportSuccess"));
  } catch (err) {
    showToast(t("toastExportFailed", { err: errorText(err) }));
  }
}

export async function runExportXlsx(mode, perRow = DEFAULT_PER_ROW, source = successfulTasks) {
  const collected = source();
  if (collected.length === 0) return;
  const prefix = mode === "vertical" ? t("xlsxVerticalPrefix") : t("xlsxHorizontalPrefix");
  const defaultPath = `${prefix}${buildTimeStamp()}.xlsx`;
  try {
    const path = await saveDialog(defaultPath, "xlsxFileFilterName", "xlsx");
    if (typeof path !== "string" || path === "") return;
    const items = collected.map((task) => ({ fileName: task.fileName, url: formats.line(task) }));
    const labels = {
      fileName: t("xlsxColFileName"),
      fileStem: t("xlsxColFileStem"),
      result: t("xlsxColResult"),
      imagePrefix: t("xlsxColImagePrefix"),
    };
    const isRtl = getLangMeta(getCurrentLang())?.rtl === true;
    await invoke("export_xlsx", { path, mode, perRow, items, labels, isRtl });
    showToast(t("toastXlsxExportSuccess"));
  } catch (err) {
    showToast(t("toastExportFailed", { err: errorText(err) }));
  }
}

export function openDelimiterDialog(source = successfulTasks) {
  const { delimModal, delimInput } = els;
  delimSource = source;
  show(delimModal);
  setTimeout(() => {
    delimInput.focus();
    delimInput.select();
  }, FOCUS_DELAY_MS);
}

export function openPerRowDialog(source = successfulTasks) {
  perRowSource = source;
  show(els.perRowModal);
}

function attachDelimiterDialog() {
  const { delimModal, delimInput } = els;
  els.copyCustomBtn.addEventListener("click", () => openDelimiterDialog());
  for (const button of delimModal.querySelectorAll(".preset-delim-btn")) {
    button.addEventListener("click", () => {
      delimInput.value = button.getAttribute("data-delim") ?? "";
      delimInput.focus();
    });
  }
  els.confirmDelimBtn.addEventListener("click", () => executeCustomCopy());
  delimInput.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    executeCustomCopy();
  });
  bindDialog(delimModal, { closers: [els.cancelDelimBtn, els.closeDelimBtn], overlayCloses: true });
}

function attachPerRowDialog() {
  const { perRowModal, perRowInput } = els;
  els.exportHorizontalBtn.addEventListener("click", () => openPerRowDialog());
  els.confirmPerRowBtn.addEventListener("click", () => {
    const perRow = readPerRow(perRowInput.value);
    hide(perRowModal);
    runExportXlsx("horizontal", perRow, perRowSource || successfulTasks);
  });
  bindDialog(perRowModal, { closers: [els.cancelPerRowBtn, els.closePerRowBtn] });
  perRowInput.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    els.confirmPerRowBtn.click();
  });
  // WebKit lets a number field hold any text; typed, pasted or dropped text other than digits is refused.
  perRowInput.addEventListener("beforeinput", (event) => {
    const text = event.data ?? event.dataTransfer?.getData("text/plain") ?? null;
    if (text !== null && /[^0-9]/.test(text)) event.preventDefault();
  });
}

export function initActions(deps) {
  ({ model, formats } = deps);
  const byId = (id) => document.getElementById(id);
  els = {
    copyVerticalBtn: byId("copyVerticalBtn"),
    copyHorizontalBtn: byId("copyHorizontalBtn"),
    copyCustomBtn: byId("copyCustomBtn"),
    exportTxtBtn: byId("exportTxtBtn"),
    exportVerticalBtn: byId("exportVerticalXlsxBtn"),
    exportHorizontalBtn: byId("exportHorizontalXlsxBtn"),
    delimModal: byId("customDelimModal"),
    delimInput: byId("customDelimInput"),
    confirmDelimBtn: byId("confirmCustomDelimBtn"),
    cancelDelimBtn: byId("cancelCustomDelimBtn"),
    closeDelimBtn: byId("closeCustomDelimModalBtn"),
    perRowModal: byId("horizontalModal"),
    perRowInput: byId("perRowInput"),
    confirmPerRowBtn: byId("confirmHorizontalBtn"),
    cancelPerRowBtn: byId("cancelHorizontalBtn"),
    closePerRowBtn: byId("closeHorizontalModalBtn"),
  };
  els.copyVerticalBtn.addEventListener("click", () => copyJoined("\n", "toastCopyVertical"));
  els.copyHorizontalBtn.addEventListener("click", () => copyJoined("\t", "toastCopyHorizontal"));
  els.exportTxtBtn.addEventListener("click", () => runExportTxt());
  els.exportVerticalBtn.addEventListener("click", () => runExportXlsx("vertical", 1));
  attachDelimiterDialog();
  attachPerRowDialog();
}
