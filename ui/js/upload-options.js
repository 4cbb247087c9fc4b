// What the host is asked beside each file: when it deletes the image by itself, whether the image is
// marked sensitive, and a title taken from the file name; what is done to the image before it leaves
// (location or all metadata removed, shrinking past a size); and whether a file uploaded before is sent
// again. Kept in the settings; each host field is sent only when set.
import { $ } from "./dom.js";
import { getCurrentLang, languageEvents, t } from "./i18n.js";

const MINUTE = 60;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const WEEK = 7 * DAY;
const MONTH = 30 * DAY;
// The host keeps its own steps and rounds any other value down to one of them.
export const EXPIRY_STEPS = [
  [5, "minute", 5 * MINUTE], [15, "minute", 15 * MINUTE], [30, "minute", 30 * MINUTE],
  [1, "hour", HOUR], [3, "hour", 3 * HOUR], [6, "hour", 6 * HOUR], [12, "hour", 12 * HOUR],
  [1, "day", DAY], [2, "day", 2 * DAY], [3, "day", 3 * DAY], [4, "day", 4 * DAY], [5, "day", 5 * DAY],
  [6, "day", 6 * DAY], [1, "week", WEEK], [2, "week", 2 * WEEK], [3, "week", 3 * WEEK],
  [1, "month", MONTH], [2, "month", 2 * MONTH], [3, "month", 3 * MONTH], [4, "month", 4 * MONTH],
  [5, "month", 5 * MONTH], [6, "month", 6 * MONTH],
];
// Guest images go after three months whatever is asked, so a guest is offered no longer step.
export const GUEST_LONGEST = 3 * MONTH;

// What a host limit is usually written in: a size in MB is taken as MiB, so the image fits either reading.
const MEGABYTE = 1024 * 1024;
const DEFAULT_SHRINK_MB = 2;
const DEFAULT_SHRINK_PX = 2048;
export const DUPLICATES_UPLOAD = "upload";
export const DUPLICATES_REUSE = "reuse";

let options = {
  expiration: 0,
  nsfw: false,
  titleFromName: false,
  removeLocation: true,
  removeMetadata: false,
  shrink: false,
  shrinkMb: DEFAULT_SHRINK_MB,
  shrinkPx: DEFAULT_SHRINK_PX,
  duplicates: DUPLICATES_UPLOAD,
};
let els = null;
// Given by the page's root: where the options are kept, and the accounts (a guest gets shorter expiries).
let settings = null;
let accounts = null;
// "change" when shrinking is turned on or off or its size changes.
export const shrinkEvents = new EventTarget();

function readOptions() {
  const stored = settings.get("uploadOptions");
  const steps = new Set(EXPIRY_STEPS.map((s) => s[2]));
  return {
    expiration: steps.has(stored?.expiration) ? stored.expiration : 0,
    nsfw: stored?.nsfw === true,
    titleFromName: stored?.titleFromName === true,
    removeLocation: stored?.removeLocation !== false,
    removeMetadata: stored?.removeMetadata === true,
    shrink: stored?.shrink === true,
    shrinkMb: positiveOrNull(stored?.shrinkMb, DEFAULT_SHRINK_MB),
    shrinkPx: positiveOrNull(stored?.shrinkPx, DEFAULT_SHRINK_PX),
    duplicates: stored?.duplicates === DUPLICATES_REUSE ? DUPLICATES_REUSE : DUPLICATES_UPLOAD,
  };
}

// A stored limit: a positive number, null for one the user left empty, the default when never set.
function positiveOrNull(value, fallback) {
  if (value === null) return null;
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

// What the native side does to the image before it is sent; nothing when nothing is asked, so the
// file then goes exactly as it is.
export function prepareArgs() {
  const maxBytes = shrinkLimitBytes();
  const maxEdge = options.shrink && options.shrinkPx ? Math.max(1, Math.floor(options.shrinkPx)) : null;
  if (!options.removeLocation && !options.removeMetadata && maxBytes === null && maxEdge === null) return null;
  return { removeLocation: options.removeLocation, removeMetadata: options.removeMetadata, maxEdge, maxBytes };
}

// The size images are shrunk to, in bytes, or null when shrinking by size is off.
export function shrinkLimitBytes() {
  return options.shrink && options.shrinkMb ? Math.max(1, Math.floor(options.shrinkMb * MEGABYTE)) : null;
}

// Turns shrinking on at a size limit (a host's), the edge limit left as it is; stored and shown as
// if set in the box.
export function shrinkTo(bytes) {
  if (!Number.isSafeInteger(bytes) || bytes <= 0) return;
  options.shrink = true;
  // a power of two: the MB figure gives back exactly these bytes
  options.shrinkMb = bytes / MEGABYTE;
  if (els) {
    els.shrink.checked = true;
    els.shrinkMb.value = options.shrinkMb;
    showShrinkState();
  }
  save();
  shrinkChanged();
}

function shrinkChanged() {
  shrinkEvents.dispatchEvent(new Event("change"));
}

export function reusesEarlierLinks() {
  return options.duplicates === DUPLICATES_REUSE;
}

export function getUploadOptions() {
  return { ...options };
}

function isGuestActive() {
  return accounts.getActiveSite().isGuest === true;
}

// The expiration actually asked for: a guest's is capped by what the guest host allows.
function effectiveExpiration() {
  if (!options.expiration) return 0;
  return isGuestActive() && options.expiration > GUEST_LONGEST ? GUEST_LONGEST : options.expiration;
}

function titleOf(fileName) {
  const name = String(fileName ?? "");
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return stem.trim();
}

// The fields to add to one upload_image call; nothing for an option left at its default.
export function uploadOptionArgs(fileName) {
  const args = {};
  const prepare = prepareArgs();
  if (prepare) args.prepare = prepare;
  const expiration = effectiveExpiration();
  if (expiration > 0) args.expiration = expiration;
  if (options.nsfw) args.nsfw = true;
  if (options.titleFromName) {
    const title = titleOf(fileName);
    if (title) args.title = title;
  }
  return args;
}

export function expiryLabel(count, unit, lang = getCurrentLang()) {
  try {
    return new Intl.NumberFormat(lang, { style: "unit", unit, unitDisplay: "long" }).format(count);
  } catch {
    return new Intl.NumberFormat("en", { style: "unit", unit, unitDisplay: "long" }).format(count);
  }
}

function renderExpirySelect() {
  const select = els.expiry;
  const guest = isGuestActive();
  const shown = effectiveExpiration();
  const rows = [`<option value="0">${t("expiryNever")}</option>`];
  for (const [count, unit, seconds] of EXPIRY_STEPS) {
    if (guest && seconds > GUEST_LONGEST) continue;
    rows.push(`<option value="${seconds}">${expiryLabel(count, unit)}</option>`);
  }
  select.innerHTML = rows.join("");
  select.value = String(shown);
}

function save() {
  settings.store("uploadOptions", options);
}

// The box opens from the summary's start edge unless it would then run out of the window.
function placeBox() {
  const { details } = els;
  details.classList.remove("opens-toward-start");
  if (!details.open) return;
  const box = details.querySelector(".upload-options-body").getBoundingClientRect();
  const rtl = document.documentElement.dir === "rtl";
  if (rtl ? box.left < 0 : box.right > document.documentElement.clientWidth) {
    details.classList.add("opens-toward-start");
  }
}

// "Shrink images larger than {size} MB or {edge} px": the two fields stand where the translation puts them.
function renderShrinkRow() {
  const { shrinkRow, shrink, shrinkMb, shrinkPx } = els;
  const text = t("shrinkImages");
  const nodes = [shrink];
  for (const piece of text.split(/(\{size\}|\{edge\})/)) {
    if (piece === "{size}") nodes.push(shrinkMb);
    else if (piece === "{edge}") nodes.push(shrinkPx);
    else if (piece.trim() !== "") nodes.push(Object.assign(document.createElement("span"), { textContent: piece.trim() }));
  }
  shrinkRow.replaceChildren(...nodes);
  const blank = text.replaceAll("{size}", "…").replaceAll("{edge}", "…");
  shrink.setAttribute("aria-label", blank);
  shrinkMb.setAttribute("aria-label", blank);
  shrinkPx.setAttribute("aria-label", blank);
}

function showShrinkState() {
  els.shrinkMb.disabled = !options.shrink;
  els.shrinkPx.disabled = !options.shrink;
}

// An empty field asks for no limit of that kind; anything else not a positive number keeps the last one.
function readLimit(input, current) {
  if (input.value.trim() === "") return null;
  const value = Number(input.value);
  return Number.isFinite(value) && value > 0 ? value : current;
}

export function initUploadOptions(deps) {
  ({ settings, accounts } = deps);
  els = {
    details: $("uploadOptions"),
    expiry: $("expirySelect"),
    nsfw: $("nsfwToggle"),
    title: $("titleFromNameToggle"),
    location: $("removeLocationToggle"),
    metadata: $("removeMetadataToggle"),
    shrinkRow: $("shrinkToggle").parentElement,
    shrink: $("shrinkToggle"),
    shrinkMb: $("shrinkMb"),
    shrinkPx: $("shrinkPx"),
    duplicates: $("duplicatesSelect"),
  };
  els.details.addEventListener("toggle", placeBox);
  options = readOptions();
  els.nsfw.checked = options.nsfw;
  els.title.checked = options.titleFromName;
  renderExpirySelect();
  els.expiry.addEventListener("change", () => {
    options.expiration = Number(els.expiry.value) || 0;
    save();
  });
  els.nsfw.addEventListener("change", () => {
    options.nsfw = els.nsfw.checked;
    save();
  });
  els.title.addEventListener("change", () => {
    options.titleFromName = els.title.checked;
    save();
  });
  els.location.checked = options.removeLocation;
  els.metadata.checked = options.removeMetadata;
  els.shrink.checked = options.shrink;
  els.shrinkMb.value = options.shrinkMb ?? "";
  els.shrinkPx.value = options.shrinkPx ?? "";
  els.duplicates.value = options.duplicates;
  showShrinkState();
  renderShrinkRow();
  els.location.addEventListener("change", () => {
    options.removeLocation = els.location.checked;
    save();
  });
  els.metadata.addEventListener("change", () => {
    options.removeMetadata = els.metadata.checked;
    save();
  });
  els.shrink.addEventListener("change", () => {
    options.shrink = els.shrink.checked;
    showShrinkState();
    save();
    shrinkChanged();
  });
  for (const [input, field] of [[els.shrinkMb, "shrinkMb"], [els.shrinkPx, "shrinkPx"]]) {
    input.addEventListener("change", () => {
      options[field] = readLimit(input, options[field]);
      input.value = options[field] ?? "";
      save();
      shrinkChanged();
    });
  }
  els.duplicates.addEventListener("change", () => {
    options.duplicates = els.duplicates.value === DUPLICATES_REUSE ? DUPLICATES_REUSE : DUPLICATES_UPLOAD;
    save();
  });
  languageEvents.addEventListener("applied", renderShrinkRow);
  languageEvents.addEventListener("applied", renderExpirySelect);
  accounts.addEventListener("change", renderExpirySelect);
}
