// Page-wide helpers shared by every page module: markup escaping, the clipboard that may refuse,
// the single toast, and the convention that the class `hidden` shows and hides elements and dialogs.

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(value) {
  return String(value ?? "").replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function $(id) {
  return document.getElementById(id);
}

export function show(el) {
  (typeof el === "string" ? $(el) : el)?.classList.remove("hidden");
}

export function hide(el) {
  (typeof el === "string" ? $(el) : el)?.classList.add("hidden");
}

export function isShown(el) {
  const node = typeof el === "string" ? $(el) : el;
  return !!node && !node.classList.contains("hidden");
}

export const TOAST_MS = 2600;
// A toast that offers to undo what was just done stays this long; the offer goes with it.
export const UNDO_MS = 8000;
let toastTimer = null;

function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = null;
  $("toast")?.classList.add("hidden");
}

// `action` ({ label, run }) adds a button that hides the toast and runs once; a newer message
// replaces the toast and its offer.
export function showToast(message, action = null) {
  const toast = $("toast");
  if (!toast) return;
  toast.textContent = String(message ?? "");
  if (action) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "toast-action";
    button.textContent = action.label;
    button.addEventListener(
      "click",
      () => {
        hideToast();
        action.run();
      },
      { once: true },
    );
    toast.append(" ", button);
  }
  toast.classList.remove("hidden");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, action ? UNDO_MS : TOAST_MS);
}

// Writes text to the clipboard; true when it was written. A refused write is no error to report.
export async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

// An address becomes a link only when it is http or https; anything else stays text.
export function isWebAddress(value) {
  if (typeof value !== "string" || value === "") return false;
  try {
    const { protocol } = new URL(value);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

// Wires a dialog: each closer hides it, and optionally a click on the overlay outside the card.
export function bindDialog(modal, { closers = [], overlayCloses = false } = {}) {
  const node = typeof modal === "string" ? $(modal) : modal;
  for (const c of closers) {
    const btn = typeof c === "string" ? $(c) : c;
    btn?.addEventListener("click", () => hide(node));
  }
  if (overlayCloses) {
    node.addEventListener("click", (e) => {
      if (e.target === node) hide(node);
    });
  }
}

// A version-4 UUID; randomUUID needs a secure context, getRandomValues does not.
export function randomUUID() {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
