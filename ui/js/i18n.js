// Localisation mechanics: text lookup with English and key fallbacks, applying a language to the
// document, choosing the start language from the stored one or the system's preferences, and the
// event "applied" (detail: { lang }) on `languageEvents` after each language is applied.
import { invoke } from "./bridge.js";

const FALLBACK_META = Object.freeze({ code: "en", nativeName: "English", englishName: "English", rtl: false });

// Tags whose locale lives under another code.
const ALIASES = {
  "zh-hans": "zh-CN",
  "zh-sg": "zh-CN",
  "zh-cn": "zh-CN",
  zh: "zh-CN",
  "zh-hant": "zh-TW",
  "zh-hk": "zh-TW",
  "zh-mo": "zh-TW",
  "zh-tw": "zh-TW",
  no: "nb",
  iw: "he",
  in: "id",
  bg: "bg-BG",
  et: "et-EE",
  lt: "lt-LT",
  sr: "sr-RS",
};

let currentLang = "en";
let languageStored = true;
// Where the chosen language is kept; given by the page's root before the first language applies.
let settings = null;
export const languageEvents = new EventTarget();

export function initI18n(options) {
  settings = options.settings;
}

function locales() {
  const all = globalThis.I18N_LOCALES;
  return typeof all === "object" && all ? all : {};
}

export function languages() {
  return Array.isArray(globalThis.I18N_LANGUAGES) ? globalThis.I18N_LANGUAGES : [];
}

export function hasLocale(code) {
  return typeof code === "string" && Object.prototype.hasOwnProperty.call(locales(), code);
}

export function getCurrentLang() {
  return currentLang;
}

export function t(key, vars) {
  const all = locales();
  const current = all[currentLang] || all.en || {};
  const english = all.en || {};
  let text;
  if (Object.prototype.hasOwnProperty.call(current, key)) text = current[key];
  else if (Object.prototype.hasOwnProperty.call(english, key)) text = english[key];
  else text = key;
  text = String(text);
  if (vars) {
    // split/join inserts the value literally: no "$&" patterns, no escaping.
    for (const [name, value] of Object.entries(vars)) text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

export function getLangMeta(code) {
  return languages().find((l) => l.code === code) || { ...FALLBACK_META };
}

function localeByLowerCode(tag) {
  return Object.keys(locales()).find((c) => c.toLowerCase() === tag) || null;
}

function aliasOf(tag) {
  const target = Object.prototype.hasOwnProperty.call(ALIASES, tag) ? ALIASES[tag] : null;
  return target && hasLocale(target) ? target : null;
}

export function matchLanguageTag(raw) {
  const tag = String(raw ?? "").trim().toLowerCase().replaceAll("_", "-");
  if (!tag) return null;
  const base = tag.split("-")[0];
  return localeByLowerCode(tag) || aliasOf(tag) || localeByLowerCode(base) || aliasOf(base);
}

export function detectSystemLanguage() {
  let candidates = Array.isArray(navigator.languages) ? [...navigator.languages] : [];
  if (candidates.length === 0) candidates = [navigator.language || "en"];
  for (const c of candidates) {
    const hit = matchLanguageTag(c);
    if (hit) return hit;
  }
  return "en";
}

export function readStoredLanguage() {
  return settings ? settings.get("language") : null;
}

// The stored language when it has a locale, otherwise the system's.
export function chooseStartLanguage() {
  const stored = readStoredLanguage();
  return hasLocale(stored) ? stored : detectSystemLanguage();
}

// Whether the last applied language was stored for the next start.
export function isLanguageStored() {
  return languageStored;
}

export function applyLanguage(code) {
  currentLang = hasLocale(code) ? code : "en";
  languageStored = settings ? settings.write("language", currentLang) : false;
  const meta = getLangMeta(currentLang);
  const root = document.documentElement;
  root.lang = currentLang;
  root.dir = meta.rtl ? "rtl" : "ltr";
  document.title = t("windowTitle");
  const nameEl = document.getElementById("currentLangName");
  if (nameEl) nameEl.textContent = meta.nativeName;
  for (const el of document.querySelectorAll("[data-i18n]")) el.textContent = t(el.dataset.i18n);
  for (const el of document.querySelectorAll("[data-i18n-placeholder]")) {
    el.setAttribute("placeholder", t(el.dataset.i18nPlaceholder));
  }
  // The shell refuses this operation; a failure changes nothing.
  invoke("window:set_title", { title: t("windowTitle") }).catch(() => {});
  // A listener that throws is reported and the others still run.
  languageEvents.dispatchEvent(new CustomEvent("applied", { detail: { lang: currentLang } }));
  return currentLang;
}
