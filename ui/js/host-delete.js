// Removing an uploaded image from the host: its delete address removes the image the moment it is
// opened, with no page of the host's own to confirm, so the question asked here is the only guard
// and nothing but the user's confirmation ever opens it.
import { $, bindDialog, hide, isWebAddress, show } from "./dom.js";
import { invoke } from "./bridge.js";
import { t } from "./i18n.js";

export const HOST_DELETE_BUTTON_CLASS = "btn btn-ghost btn-host-delete";
// A picture, not a word: it sits beside the row's Copy button in the narrow action column.
export const HOST_DELETE_ICON = "\u{1F5D1}";

let els = null;
let pending = null;

export function canDeleteFromHost(record) {
  return isWebAddress(record?.deleteUrl ?? "");
}

// Asks first; the address goes to the browser only on the user's yes.
export function askDeleteFromHost(record) {
  if (!els || !canDeleteFromHost(record)) return;
  pending = String(record.deleteUrl);
  els.desc.textContent = t("hostDeleteDesc", { name: String(record.fileName ?? "") });
  show(els.modal);
}

function confirmDelete() {
  const url = pending;
  pending = null;
  hide(els.modal);
  if (url) invoke("opener:open", { url }).catch(() => {});
}

export function initHostDelete() {
  els = { modal: $("hostDeleteModal"), desc: $("hostDeleteDesc") };
  bindDialog(els.modal, { closers: ["cancelHostDeleteBtn", "closeHostDeleteBtn"] });
  for (const id of ["cancelHostDeleteBtn", "closeHostDeleteBtn"]) {
    $(id).addEventListener("click", () => {
      pending = null;
    });
  }
  $("confirmHostDeleteBtn").addEventListener("click", confirmDelete);
}
