// The overall progress of the running pools in the toolbar, and the desktop notification when the
// last of them ends while the window is in the background.
import { invoke } from "./bridge.js";
import { getCurrentLang, languageEvents, t } from "./i18n.js";

// Reports arrive up to ten a second for each of ten uploads; the bar is drawn at most this often,
// which keeps a big batch's repaints to what the table itself needs.
const DRAW_MS = 250;

let els = null;
// Given by the page's root: the queue whose running pools are shown.
let queue = null;
let timer = 0;
let lastDraw = -Infinity;
let notifyWhenDone = true;
let sizeFormat = null;
// The forms last drawn, so an unchanged text is not measured again.
let lastForms = "";

export function formatBytes(bytes) {
  const lang = getCurrentLang();
  if (!sizeFormat || sizeFormat.lang !== lang) {
    const make = (tag) => ({
      kb: new Intl.NumberFormat(tag, { style: "unit", unit: "kilobyte", maximumFractionDigits: 0 }),
      mb: new Intl.NumberFormat(tag, { style: "unit", unit: "megabyte", maximumFractionDigits: 1 }),
      gb: new Intl.NumberFormat(tag, { style: "unit", unit: "gigabyte", maximumFractionDigits: 2 }),
    });
    let formats;
    try {
      formats = make(lang);
    } catch {
      formats = make("en");
    }
    sizeFormat = { lang, ...formats };
  }
  if (bytes >= 1e9) return sizeFormat.gb.format(bytes / 1e9);
  if (bytes >= 1e6) return sizeFormat.mb.format(bytes / 1e6);
  return sizeFormat.kb.format(bytes / 1e3);
}

// What the text may say, longest first: files and bytes, the files alone, the two counts. Every
// language's text puts its files part before " · "; bytes are told only when the total is known.
export function overallProgressTexts({ files, done, bytesSent, bytesTotal }) {
  const forms = [];
  if (bytesTotal !== null) {
    forms.push(t("progressOverall", { done, total: files, sent: formatBytes(bytesSent), size: formatBytes(bytesTotal) }));
  }
  const filesOnly = t("progressOverall", { done, total: files, sent: "", size: "" }).split(" · ")[0];
  forms.push(filesOnly, `${done}/${files}`);
  return forms;
}

// The longest form that fits the box whole: a number is never cut.
function fitText(forms) {
  const el = els.text;
  for (const text of forms) {
    if (el.textContent !== text) el.textContent = text;
    if (el.scrollWidth <= el.clientWidth) break;
  }
  const cut = el.textContent !== forms[0];
  if (cut) el.title = forms[0];
  else el.removeAttribute("title");
}

// Draws the given figures (those of getPoolProgress); files 0 hides the box.
export function showOverallProgress({ files, done, sending, bytesSent, bytesTotal }) {
  const idle = files === 0;
  els.box.classList.toggle("hidden", idle);
  if (idle) return;
  // Finished files count whole; the share sent of the ones in flight moves the bar between them.
  els.bar.max = files;
  els.bar.value = Math.min(files, done + sending);
  const forms = overallProgressTexts({ files, done, bytesSent, bytesTotal });
  if (forms.join("\n") === lastForms) return;
  lastForms = forms.join("\n");
  fitText(forms);
}

export function drawOverallProgress() {
  clearTimeout(timer);
  timer = 0;
  lastDraw = performance.now();
  showOverallProgress(queue.getPoolProgress());
}

function scheduleDraw() {
  if (timer) return;
  const wait = lastDraw + DRAW_MS - performance.now();
  if (wait <= 0) drawOverallProgress();
  else timer = setTimeout(drawOverallProgress, wait);
}

// Nothing is asked for while the window is in front: the table already says it.
function tellBatchDone({ ok, err }) {
  if (!notifyWhenDone || ok + err === 0 || document.hasFocus()) return;
  invoke("notify:send", { body: t("notifyBatchDone", { ok, err }) }).catch(() => {});
}

export function initProgress(deps) {
  const { settings } = deps;
  ({ queue } = deps);
  const byId = (id) => document.getElementById(id);
  els = { box: byId("overallProgress"), bar: byId("overallProgressBar"), text: byId("overallProgressText") };
  const toggle = byId("notifyWhenDoneToggle");
  notifyWhenDone = settings.get("notifyWhenDone");
  toggle.checked = notifyWhenDone;
  toggle.addEventListener("change", () => {
    notifyWhenDone = toggle.checked;
    settings.store("notifyWhenDone", notifyWhenDone);
  });
  queue.addEventListener("progress", () => scheduleDraw());
  queue.addEventListener("activity", () => scheduleDraw());
  queue.addEventListener("idle", ({ detail: outcome }) => {
    drawOverallProgress();
    tellBatchDone(outcome);
  });
  languageEvents.addEventListener("applied", () => {
    lastForms = "";
    drawOverallProgress();
  });
  // The box may be given another width: the text is fitted again.
  window.addEventListener("resize", () => {
    lastForms = "";
    scheduleDraw();
  });
}
