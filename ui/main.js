// The page's root: makes the settings, the stores and the task list with its queue once, hands
// each view what it works on, then applies the language, which renders the accounts, the task
// table and the language grid.
import * as dom from "./js/dom.js";
import { Settings } from "./js/settings.js";
import { initTopbar } from "./js/topbar.js";
import * as i18n from "./js/i18n.js";
import { initLanguageDialog, refreshLangGrid } from "./js/language-dialog.js";
import { createAccounts } from "./js/accounts.js";
import { FormatChoice } from "./js/formats.js";
import { TaskModel } from "./js/task-model.js";
import { createTaskQueue } from "./js/task-queue.js";
import * as uploadOptions from "./js/upload-options.js";
import * as tasks from "./js/tasks.js";
import * as progress from "./js/progress.js";
import * as table from "./js/task-table.js";
import { fitTableColumns } from "./js/column-fit.js";
import * as actions from "./js/actions.js";
import * as history from "./js/history.js";
import { initCopyWhenDone } from "./js/copy-when-done.js";
import { initHostDelete } from "./js/host-delete.js";
import * as focus from "./js/focus.js";
import * as desktop from "./js/desktop.js";

async function start() {
  const settings = new Settings();
  // A preference storage refused holds for this run only, and the user is told.
  settings.addEventListener("not-stored", () => dom.showToast(i18n.t("toastSettingNotStored")));
  i18n.initI18n({ settings });
  const lang = i18n.chooseStartLanguage();
  const accounts = createAccounts({ settings });
  const hadStoredKeys = accounts.readAccounts();
  const formats = new FormatChoice({ settings });
  formats.attach(document.getElementById("formatSelect"), document.getElementById("sizeSelect"));
  const model = new TaskModel();
  const queue = createTaskQueue({ model, accounts, uploadOptions, settings });
  tasks.initTasks({ model, queue, formats, settings });
  actions.initActions({ model, formats });
  history.initHistory({ formats });
  initCopyWhenDone({ model, queue, formats, settings });
  initHostDelete();
  accounts.initAccounts();
  uploadOptions.initUploadOptions({ settings, accounts });
  initLanguageDialog();
  initTopbar();
  focus.initFocus();
  desktop.initDesktop({ queue, formats });
  // The one handle on the page's parts, for the console and outside test tools: the objects made
  // here and the modules of the views they were handed to.
  window.corvanePage = Object.freeze({
    settings, accounts, formats, model, queue,
    dom, i18n, table, tasks, progress, actions, history, desktop, uploadOptions, focus,
  });
  i18n.languageEvents.addEventListener("applied", () => {
    accounts.renderSiteSelect();
    accounts.renderSiteList();
  });
  i18n.languageEvents.addEventListener("applied", () => fitTableColumns());
  i18n.languageEvents.addEventListener("applied", () => table.renderTasksFull());
  i18n.languageEvents.addEventListener("applied", () => refreshLangGrid());
  i18n.applyLanguage(lang);
  // The window is usable at once; keys arrive from the key store (which may prompt) afterwards.
  await accounts.loadAccountKeys(hadStoredKeys);
  document.documentElement.dataset.ready = "true";
}

start().catch((e) => {
  console.error("page start-up failed:", e);
});
