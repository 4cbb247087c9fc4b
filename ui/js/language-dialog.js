// The language dialog: a searchable grid of the language list; choosing an item applies it.
import { $, escapeHtml, show, hide, bindDialog, showToast } from "./dom.js";
import { applyLanguage, getCurrentLang, isLanguageStored, languages, t } from "./i18n.js";

export function matchLanguages(search) {
  const q = String(search ?? "").trim().toLowerCase();
  const all = languages();
  if (!q) return all.slice();
  return all.filter(
    (l) => l.code.toLowerCase().includes(q) || l.nativeName.toLowerCase().includes(q) || l.englishName.toLowerCase().includes(q),
  );
}

export function renderLangGrid(search) {
  const grid = $("langGrid");
  const empty = $("langEmpty");
  if (!grid) return;
  const matches = matchLanguages(search);
  if (matches.length === 0) {
    grid.innerHTML = "";
    show(empty);
    return;
  }
  hide(empty);
  const current = getCurrentLang();
  grid.innerHTML = matches
    .map(
      (l) =>
        `<button type="button" class="lang-item${l.code === current ? " active" : ""}" data-lang="${escapeHtml(l.code)}">` +
        `<span class="lang-native">${escapeHtml(l.nativeName)}</span>` +
        `<span class="lang-sub">${escapeHtml(`${l.englishName} (${l.code})`)}</span></button>`,
    )
    .join("");
}

export function initLanguageDialog() {
  const modal = $("langModal");
  const search = $("langSearchInput");
  $("langBtn").addEventListener("click", () => {
    search.value = "";
    renderLangGrid("");
    show(modal);
    setTimeout(() => search.focus(), 50);
  });
  search.addEventListener("input", () => renderLangGrid(search.value));
  $("langGrid").addEventListener("click", (e) => {
    const item = e.target.closest("[data-lang]");
    if (!item) return;
    applyLanguage(item.dataset.lang);
    hide(modal);
    if (!isLanguageStored()) showToast(t("toastSettingNotStored"));
  });
  bindDialog(modal, { closers: ["closeLangModalBtn"], overlayCloses: true });
}

// Runs after every applied language, last of the re-renders.
export function refreshLangGrid() {
  const search = $("langSearchInput");
  renderLangGrid(search ? search.value : "");
}
