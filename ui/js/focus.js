// Keyboard focus: Tab and Shift+Tab go round the page (or round the open dialog) instead of
// leaving the web view; a dialog takes focus when it opens and hands it back when it closes.
// Works for every `.modal` in the page, also those added later.

const FOCUSABLE =
  'a[href], button, details > summary, input:not([type="hidden"]), select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

// Dialog -> the element that had focus when it opened.
const openers = new Map();
const watched = new WeakSet();
let modalObserver = null;
// The control last clicked: engines that do not focus a button on a click still know who opened a dialog.
let lastClicked = null;

function isShownModal(modal) {
  return !modal.classList.contains("hidden");
}

// The open dialog that is on top (the last one in the document), or null.
export function activeDialog() {
  const open = [...document.querySelectorAll(".modal")].filter(isShownModal);
  return open.length ? open[open.length - 1] : null;
}

function canTakeFocus(el) {
  if (el.disabled || el.closest("[inert]")) return false;
  if (el.tabIndex < 0) return false;
  // Hidden by `hidden`, display:none or an ancestor of either: no boxes.
  if (!el.getClientRects().length) return false;
  return getComputedStyle(el).visibility !== "hidden";
}

// Controls Tab reaches inside `scope`, in document order; outside a dialog, closed dialogs do not count.
export function focusableIn(scope) {
  return [...scope.querySelectorAll(FOCUSABLE)].filter(
    (el) => canTakeFocus(el) && (scope !== document.body || !el.closest(".modal.hidden")),
  );
}

function focusScope() {
  const dialog = activeDialog();
  return dialog ? dialog.querySelector(".modal-card") || dialog : document.body;
}

function onKeyDown(event) {
  if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
  const scope = focusScope();
  const items = focusableIn(scope);
  if (!items.length) {
    event.preventDefault();
    return;
  }
  const current = document.activeElement;
  const first = items[0];
  const last = items[items.length - 1];
  const inside = current && current !== document.body && scope.contains(current);
  let target = null;
  if (!inside) target = event.shiftKey ? last : first;
  else if (!event.shiftKey && current === last) target = first;
  else if (event.shiftKey && current === first) target = last;
  if (!target) return;
  // The engine would otherwise hand focus to the window around the page.
  event.preventDefault();
  target.focus();
}

// First field of the dialog, else its first control that is not the close button, else anything.
function firstControl(modal) {
  const items = focusableIn(modal.querySelector(".modal-card") || modal);
  const field = items.find((el) => el.matches("input, select, textarea"));
  if (field) return field;
  const body = items.find((el) => !el.closest(".modal-header"));
  return body || items[0] || null;
}

function dialogOpened(modal) {
  let opener = document.activeElement;
  if (!opener || opener === document.body) opener = lastClicked;
  openers.set(modal, opener && opener.isConnected && !modal.contains(opener) ? opener : null);
  const target = firstControl(modal);
  if (target) target.focus();
  else {
    const card = modal.querySelector(".modal-card") || modal;
    if (!card.hasAttribute("tabindex")) card.setAttribute("tabindex", "-1");
    card.focus();
  }
}

function dialogClosed(modal) {
  const opener = openers.get(modal);
  openers.delete(modal);
  // Focus still inside the closed dialog (or nowhere) goes back where it came from.
  const current = document.activeElement;
  if (current && current !== document.body && !modal.contains(current)) return;
  const under = activeDialog();
  if (opener && opener.isConnected && canTakeFocus(opener) && (!under || under.contains(opener))) {
    opener.focus();
    return;
  }
  if (under) {
    const fallback = focusableIn(under.querySelector(".modal-card") || under)[0];
    if (fallback) fallback.focus();
  } else if (current && current !== document.body) {
    // no opener to return to: the page starts again from its first control on the next Tab
    current.blur();
  }
}

function watchModal(modal) {
  if (watched.has(modal)) return;
  watched.add(modal);
  modal.dataset.wasOpen = isShownModal(modal) ? "true" : "false";
  modalObserver.observe(modal, { attributes: true, attributeFilter: ["class"] });
}

function onModalClassChange(records) {
  for (const { target: modal } of records) {
    const open = isShownModal(modal);
    const was = modal.dataset.wasOpen === "true";
    if (open === was) continue;
    modal.dataset.wasOpen = open ? "true" : "false";
    if (open) dialogOpened(modal);
    else dialogClosed(modal);
  }
}

export function initFocus() {
  modalObserver = new MutationObserver(onModalClassChange);
  for (const modal of document.querySelectorAll(".modal")) watchModal(modal);
  // Dialogs added to the page later (top-level children of body) are watched too.
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        if (node.matches(".modal")) watchModal(node);
        for (const modal of node.querySelectorAll(".modal")) watchModal(modal);
      }
    }
  }).observe(document.body, { childList: true });
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener(
    "click",
    (event) => {
      const control = event.target instanceof Element ? event.target.closest(FOCUSABLE) : null;
      if (control) lastClicked = control;
    },
    true,
  );
}
