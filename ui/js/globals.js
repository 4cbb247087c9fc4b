// The page's named functions and state, also reachable from the window's global scope, so that the
// console and outside test tools can call them as they would in a single classic script.
import * as dom from "./dom.js";
import * as i18n from "./i18n.js";
import * as accounts from "./accounts.js";
import * as languageDialog from "./language-dialog.js";
import * as formats from "./formats.js";
import * as taskModel from "./task-model.js";
import * as taskQueue from "./task-queue.js";
import * as taskTable from "./task-table.js";
import * as thumbs from "./thumbs.js";
import * as tasks from "./tasks.js";
import * as actions from "./actions.js";
import * as focus from "./focus.js";
import * as historyDialog from "./history.js";
import * as copyWhenDone from "./copy-when-done.js";
import * as progress from "./progress.js";

export function exposeGlobals(target = window) {
  const modules = [dom, i18n, accounts, languageDialog, formats, taskModel, taskQueue, taskTable, thumbs, tasks, actions, focus, historyDialog, copyWhenDone, progress];
  for (const mod of modules) {
    for (const [name, value] of Object.entries(mod)) {
      if (typeof value === "function" && !(name in target)) target[name] = value;
    }
  }
  // the older name of the full rebuild, still used by tools
  if (!("renderTasks" in target)) target.renderTasks = taskTable.renderTasksFull;
  const live = { tasks: taskModel.getTasks, sites: accounts.getSites, currentLang: i18n.getCurrentLang };
  for (const [name, get] of Object.entries(live)) {
    if (!(name in target)) Object.defineProperty(target, name, { get, configurable: true });
  }
}
