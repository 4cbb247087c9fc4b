// Page start-up: read stored settings, wire every handler, then apply the language, which renders
// the accounts, the task table and the language grid.
import { initTopbar } from "./js/topbar.js";
import { applyLanguage, chooseStartLanguage, onLanguageApplied } from "./js/i18n.js";
import { initLanguageDialog, refreshLangGrid } from "./js/language-dialog.js";
import { initAccounts, loadAccountKeys, readAccounts, renderSiteList, renderSiteSelect } from "./js/accounts.js";
import { initFormats } from "./js/formats.js";
import { initTasks } from "./js/tasks.js";
import { renderTasksFull } from "./js/task-table.js";
import { fitTableColumns } from "./js/column-fit.js";
import { initActions } from "./js/actions.js";
import { initHistory } from "./js/history.js";
import { initCopyWhenDone } from "./js/copy-when-done.js";
import { initHostDelete } from "./js/host-delete.js";
import { initUploadOptions } from "./js/upload-options.js";
import { exposeGlobals } from "./js/globals.js";
import { initFocus } from "./js/focus.js";
import { initDesktop } from "./js/desktop.js";

async function start() {
  const lang = chooseStartLanguage();
  const hadStoredKeys = readAccounts();
  initFormats();
  initTasks();
  initActions();
  initHistory();
  initCopyWhenDone();
  initHostDelete();
  initAccounts();
  initUploadOptions();
  initLanguageDialog();
  initTopbar();
  initFocus();
  initDesktop();
  exposeGlobals();
  onLanguageApplied(() => {
    renderSiteSelect();
    renderSiteList();
  });
  onLanguageApplied(fitTableColumns);
  onLanguageApplied(() => renderTasksFull());
  onLanguageApplied(refreshLangGrid);
  applyLanguage(lang);
  // The window is usable at once; keys arrive from the key store (which may prompt) afterwards.
  await loadAccountKeys(hadStoredKeys);
  document.documentElement.dataset.ready = "true";
}

start().catch((e) => {
  console.error("page start-up failed:", e);
});
