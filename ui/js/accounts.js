// Accounts: the built-in guest and the user's accounts, the selector and guest notice, the accounts
// dialog with its form and configuration tokens, and the page-side allowed-host rule.
// API keys live in the platform key store (one entry per account id) and in memory, never in page storage.
// `createAccounts` makes the page's one store of them; its event "change" follows each drawing of the
// account selector, which follows every change of the active account.
import {
  $,
  escapeHtml,
  show,
  hide,
  showToast,
  bindDialog,
  randomUUID,
  writeClipboard,
} from "./dom.js";
import { invoke, errorText } from "./bridge.js";
import { t } from "./i18n.js";
import { ALLOWED_HOSTS } from "./config.js";

export const BUILTIN_GUEST_ID = "__builtin_guest__";

export function isAllowedApiUrl(text) {
  let url;
  try {
    url = new URL(String(text));
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  const host = url.hostname.toLowerCase();
  return ALLOWED_HOSTS.some((entry) => {
    const h = String(entry).toLowerCase();
    return host === h || host.endsWith(`.${h}`);
  });
}

// ---- configuration tokens ----

export function encodeToken(site) {
  const json = JSON.stringify({
    name: String(site.name ?? ""),
    apiUrl: String(site.apiUrl ?? ""),
    apiKey: String(site.apiKey ?? ""),
    albumId: String(site.albumId ?? ""),
  });
  const bytes = new TextEncoder().encode(json);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Standard alphabet only; white space skipped; padding complete or absent, never partial.
export function decodeBase64Strict(text) {
  const s = String(text).replace(/[\t\n\f\r ]+/g, "");
  const m = /^([A-Za-z0-9+/]*)(=*)$/.exec(s);
  if (!m) return null;
  const data = m[1];
  const pad = m[2].length;
  const rem = data.length % 4;
  if (rem === 1) return null;
  const needed = rem === 0 ? 0 : 4 - rem;
  if (pad !== 0 && pad !== needed) return null;
  let binary;
  try {
    binary = atob(data + "=".repeat(needed));
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The account a token carries, or null when it is not a valid token.
export function decodeToken(text) {
  const bytes = decodeBase64Strict(text);
  if (!bytes) return null;
  let value;
  try {
    value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const { apiUrl, apiKey } = value;
  if (typeof apiUrl !== "string" || apiUrl === "" || typeof apiKey !== "string" || apiKey === "") return null;
  const textOf = (v) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
  return { name: textOf(value.name), apiUrl, apiKey, albumId: textOf(value.albumId) };
}

// ---- the store ----

export function createAccounts({ settings }) {
  const events = new EventTarget();
  let sites = []; // { id, name, apiUrl, albumId }
  const apiKeys = new Map(); // account id -> API key, read from the key store at start
  const keyReads = new Map(); // account id -> settles once that account's key is known
  let activeSiteId = BUILTIN_GUEST_ID;

  function getSites() {
    return sites.map((s) => ({ ...s, apiKey: apiKeys.get(s.id) ?? "" }));
  }

  function getActiveSiteId() {
    return activeSiteId;
  }

  function guestAccount() {
    return { id: BUILTIN_GUEST_ID, name: t("guestAccountName"), isGuest: true };
  }

  function getActiveSite() {
    const site = sites.find((s) => s.id === activeSiteId);
    if (!site) return guestAccount();
    return { ...site, apiKey: apiKeys.get(site.id) ?? "", isGuest: false };
  }

  // The upload_image arguments for the account active now; the name is what the history records.
  function getUploadArgs() {
    const site = getActiveSite();
    const accountName = String(site.name ?? "");
    if (site.isGuest || site.id === BUILTIN_GUEST_ID) {
      return { apiUrl: "", apiKey: "", albumId: null, isGuest: true, accountName: t("guestAccountName") };
    }
    const albumId = site.albumId ? site.albumId : null;
    return { apiUrl: site.apiUrl, apiKey: site.apiKey, albumId, isGuest: false, accountName };
  }

  // The key of an account once the key store has answered for it (empty when it has none).
  async function keyFor(id) {
    if (!apiKeys.has(id) && keyReads.has(id)) await keyReads.get(id);
    return apiKeys.get(id) ?? "";
  }

  // The upload_image arguments for the account active now, with its key read first: the account is
  // taken at the call, the promise settles when the key store has answered.
  async function getUploadArgsReady() {
    const args = getUploadArgs();
    if (args.isGuest) return args;
    const id = activeSiteId;
    return { ...args, apiKey: await keyFor(id) };
  }

  // ---- storage ----

  function readStoredSites() {
    const list = settings.get("accounts");
    if (!Array.isArray(list)) return [];
    return list.filter((s) => s && typeof s === "object" && typeof s.id === "string" && s.id !== "");
  }

  function storedForm(site) {
    return { id: site.id, name: site.name, apiUrl: site.apiUrl, albumId: site.albumId };
  }

  // Entries still carrying a key keep it in storage until the key store has taken it.
  let unmigrated = new Map(); // id -> apiKey

  function storedList() {
    return sites.map((s) => (unmigrated.has(s.id) ? { ...storedForm(s), apiKey: unmigrated.get(s.id) } : storedForm(s)));
  }

  // The list and the active id are stored together: when storage refuses either, both keep what
  // they held, so a restart reads the same pair as before the attempt.
  function storeAccounts() {
    const before = [settings.text("accounts"), settings.text("activeAccount")];
    if (settings.write("accounts", storedList()) && settings.write("activeAccount", activeSiteId)) return true;
    settings.restoreText("accounts", before[0]);
    settings.restoreText("activeAccount", before[1]);
    return false;
  }

  // Stores the list and the active id, then renders both again; false when storage refused them.
  function saveSites() {
    const stored = storeAccounts();
    renderSiteSelect();
    renderSiteList();
    return stored;
  }

  // Applies a change to the accounts in memory and stores it. When storage refuses, the change is
  // undone, so the page shows what a restart would read, and the toast says so. True when stored.
  function commitAccounts(change) {
    const before = { sites: sites.slice(), activeSiteId, apiKeys: new Map(apiKeys), unmigrated: new Map(unmigrated) };
    change();
    if (saveSites()) return true;
    sites = before.sites;
    activeSiteId = before.activeSiteId;
    replaceMap(apiKeys, before.apiKeys);
    unmigrated = before.unmigrated;
    renderSiteSelect();
    renderSiteList();
    showToast(t("toastAccountNotStored"));
    return false;
  }

  function replaceMap(target, source) {
    target.clear();
    for (const [k, v] of source) target.set(k, v);
  }

  // Writes an account's key; on refusal the toast names the reason and the promise settles false.
  async function storeKey(id, secret) {
    try {
      await invoke("keystore:set", { name: id, secret });
      return true;
    } catch (e) {
      showToast(t("toastKeyNotStored", { err: errorText(e) }));
      return false;
    }
  }

  // Puts the key store back as it was before storeKey, for an account whose record was not stored.
  function undoStoreKey(id, previousKey) {
    const undo = previousKey
      ? invoke("keystore:set", { name: id, secret: previousKey })
      : invoke("keystore:remove", { name: id });
    undo.catch(() => {});
  }

  // Reads the account list and the active id from page storage (keys come later, from the key store).
  function readAccounts() {
    const stored = readStoredSites();
    unmigrated = new Map();
    sites = stored.map((s) => {
      if (typeof s.apiKey === "string") unmigrated.set(s.id, s.apiKey);
      return {
        id: s.id,
        name: typeof s.name === "string" ? s.name : "",
        apiUrl: typeof s.apiUrl === "string" ? s.apiUrl : "",
        albumId: typeof s.albumId === "string" ? s.albumId : "",
      };
    });
    activeSiteId = settings.get("activeAccount") || BUILTIN_GUEST_ID;
    return stored.some((s) => "apiKey" in s);
  }

  // Reads every account's key; moves keys still kept in page storage into the key store.
  async function loadAccountKeys(hadStoredKeys = unmigrated.size > 0) {
    const reads = sites.map((s) => {
      const read = readOneKey(s);
      keyReads.set(s.id, read);
      return read;
    });
    await Promise.all(reads);
    if (hadStoredKeys) {
      // Rewrite the list without the moved keys; the active id is left as stored.
      // A failed write leaves them for the next start.
      settings.write("accounts", storedList());
    }
  }

  async function readOneKey(s) {
    // A key saved meanwhile is newer than anything the store may hold.
    if (apiKeys.has(s.id)) return;
    if (unmigrated.has(s.id)) {
      const secret = unmigrated.get(s.id);
      apiKeys.set(s.id, secret);
      try {
        await invoke("keystore:set", { name: s.id, secret });
        unmigrated.delete(s.id);
      } catch {
        // kept in storage: the next start tries again
      }
      return;
    }
    try {
      const secret = await invoke("keystore:get", { name: s.id });
      if (!apiKeys.has(s.id)) apiKeys.set(s.id, typeof secret === "string" ? secret : "");
    } catch {
      if (!apiKeys.has(s.id)) apiKeys.set(s.id, "");
    }
  }

  // ---- rendering ----

  function renderSiteSelect() {
    const select = $("siteSelect");
    if (!select) return;
    if (!sites.some((s) => s.id === activeSiteId)) activeSiteId = BUILTIN_GUEST_ID;
    const options = [guestAccount(), ...sites].map((s) => {
      const o = document.createElement("option");
      o.value = s.id;
      o.textContent = s.name;
      o.selected = s.id === activeSiteId;
      return o;
    });
    select.replaceChildren(...options);
    select.value = activeSiteId;
    if (activeSiteId === BUILTIN_GUEST_ID) show("guestNoticeBar");
    else hide("guestNoticeBar");
    events.dispatchEvent(new CustomEvent("change", { detail: { activeId: activeSiteId } }));
  }

  function renderSiteList() {
    const list = $("siteList");
    if (!list) return;
    const guest =
      `<div class="site-item site-item-builtin"><div class="site-item-main">` +
      `<strong>${escapeHtml(t("guestAccountName"))}</strong>` +
      `<div class="site-item-sub">${escapeHtml(t("guestReadonlyHint"))}</div></div></div>`;
    const items = sites.map(
      (s) =>
        `<div class="site-item"><div class="site-item-main">` +
        `<strong>${escapeHtml(s.name)}</strong>` +
        `<div class="site-item-sub ltr-text"><span class="ltr-run" dir="ltr">${escapeHtml(s.apiUrl)}</span></div></div>` +
        `<div class="site-item-actions">` +
        `<button type="button" class="btn btn-secondary" data-edit="${escapeHtml(s.id)}">${escapeHtml(t("edit"))}</button>` +
        `<button type="button" class="btn btn-ghost" data-del="${escapeHtml(s.id)}">${escapeHtml(t("delete"))}</button>` +
        `</div></div>`,
    );
    list.innerHTML = guest + items.join("");
  }

  // ---- dialog actions ----

  function clearForm() {
    $("siteForm").reset();
    // A hidden field's value is its default, so reset() keeps it.
    $("editSiteId").value = "";
  }

  function alertBox(message) {
    return invoke("dialog:message", { message }).catch(() => {});
  }

  const FORM_FIELDS = ["editSiteId", "siteName", "siteApiUrl", "siteApiKey", "siteAlbumId"];

  function formValues() {
    return FORM_FIELDS.map((f) => $(f).value);
  }

  // The account is listed only once both its key and its record are stored; until then, and after
  // a refusal, the form keeps everything typed.
  async function saveForm() {
    const typed = formValues();
    const apiUrl = $("siteApiUrl").value.trim();
    if (!isAllowedApiUrl(apiUrl)) {
      alertBox(t("alertInvalidApiUrl"));
      return;
    }
    const id = $("editSiteId").value || randomUUID();
    const record = {
      id,
      name: $("siteName").value.trim(),
      apiUrl,
      albumId: $("siteAlbumId").value.trim(),
    };
    const apiKey = $("siteApiKey").value.trim();
    // An edited account's old key is what the key store must hold again if the record is refused.
    const previousKey = sites.some((s) => s.id === id) ? await keyFor(id) : "";
    if (!(await storeKey(id, apiKey))) return;
    const stored = commitAccounts(() => {
      const at = sites.findIndex((s) => s.id === id);
      if (at >= 0) sites[at] = record;
      else sites.push(record);
      apiKeys.set(id, apiKey);
      unmigrated.delete(id);
      activeSiteId = id;
    });
    if (!stored) {
      undoStoreKey(id, previousKey);
      return;
    }
    // What was typed while the key store answered is not thrown away.
    if (formValues().every((v, i) => v === typed[i])) clearForm();
    showToast(t("toastSiteSaved"));
  }

  function editSite(id) {
    const site = sites.find((s) => s.id === id);
    if (!site) return;
    $("siteName").value = site.name;
    $("siteApiUrl").value = site.apiUrl;
    $("siteAlbumId").value = site.albumId || "";
    $("editSiteId").value = id;
    const keyField = $("siteApiKey");
    if (apiKeys.has(id)) {
      keyField.value = apiKeys.get(id);
      return;
    }
    // The key store has not answered yet: the key follows unless the form moved on meanwhile.
    keyField.value = "";
    keyFor(id).then((key) => {
      if ($("editSiteId").value === id && keyField.value === "") keyField.value = key;
    });
  }

  // Key store writes for one account go in the order they were asked for: a key put back by Undo
  // is never removed by the delete's removal answering later.
  let keyStoreChain = Promise.resolve();

  function keyStoreInOrder(step) {
    const next = keyStoreChain.then(step, step);
    keyStoreChain = next.catch(() => {});
    return next;
  }

  // Acts at once; the toast offers to put the account back, key and place included.
  function deleteSite(id) {
    const at = sites.findIndex((s) => s.id === id);
    if (at < 0) return;
    const record = sites[at];
    const wasActive = activeSiteId === id;
    // The key as the key store holds it; one still being read is waited for.
    const key = apiKeys.has(id) ? Promise.resolve(apiKeys.get(id)) : keyFor(id);
    const stored = commitAccounts(() => {
      sites.splice(at, 1);
      apiKeys.delete(id);
      unmigrated.delete(id);
      if (activeSiteId === id) activeSiteId = BUILTIN_GUEST_ID;
    });
    if (!stored) return;
    // The key goes only with a record that is gone from storage too.
    keyStoreInOrder(async () => {
      await key;
      // a read that answered after the delete must not bring the key back into memory
      if (!sites.some((s) => s.id === id)) apiKeys.delete(id);
      await invoke("keystore:remove", { name: id });
    }).catch(() => {});
    showToast(t("toastAccountDeleted"), { label: t("undo"), run: () => undoDeleteSite(record, at, wasActive, key) });
  }

  async function undoDeleteSite(record, at, wasActive, keyRead) {
    if (sites.some((s) => s.id === record.id)) return;
    const key = await keyRead;
    if (key && !(await keyStoreInOrder(() => storeKey(record.id, key)))) return;
    const stored = commitAccounts(() => {
      if (sites.some((s) => s.id === record.id)) return;
      sites.splice(Math.min(at, sites.length), 0, record);
      apiKeys.set(record.id, key);
      if (wasActive) activeSiteId = record.id;
    });
    if (!stored && key) keyStoreInOrder(() => invoke("keystore:remove", { name: record.id })).catch(() => {});
  }

  function exportToken() {
    const site = getActiveSite();
    if (site.isGuest) {
      showToast(t("toastGuestNoExport"));
      return;
    }
    if (apiKeys.has(site.id)) {
      copyToken(site);
      return;
    }
    // A token without its key would be useless: wait for the key store first.
    keyFor(site.id).then((apiKey) => copyToken({ ...site, apiKey }));
  }

  async function copyToken(site) {
    if (await writeClipboard(encodeToken(site))) showToast(t("toastTokenCopied"));
  }

  async function importToken() {
    const field = $("configTokenInput");
    const text = field.value.trim();
    if (!text) return;
    const parsed = decodeToken(text);
    if (!parsed) {
      showToast(t("toastTokenInvalid"));
      return;
    }
    if (!isAllowedApiUrl(parsed.apiUrl)) {
      alertBox(t("alertInvalidApiUrl"));
      return;
    }
    const id = randomUUID();
    const record = {
      id,
      name: parsed.name || t("importedSiteDefaultName"),
      apiUrl: parsed.apiUrl,
      albumId: parsed.albumId || "",
    };
    if (!(await storeKey(id, parsed.apiKey))) return;
    const stored = commitAccounts(() => {
      sites.push(record);
      apiKeys.set(id, parsed.apiKey);
      activeSiteId = id;
    });
    if (!stored) {
      undoStoreKey(id, "");
      return;
    }
    if (field.value.trim() === text) field.value = "";
    showToast(t("toastTokenImported"));
  }

  function initAccounts() {
    $("siteSelect").addEventListener("change", (e) => {
      const chosen = e.target.value;
      commitAccounts(() => {
        activeSiteId = chosen;
      });
    });
    $("manageSitesBtn").addEventListener("click", () => show("siteModal"));
    bindDialog("siteModal", { closers: ["closeModalBtn"], overlayCloses: false });
    $("siteForm").addEventListener("submit", (e) => {
      e.preventDefault();
      saveForm();
    });
    $("resetFormBtn").addEventListener("click", clearForm);
    $("siteList").addEventListener("click", (e) => {
      const btn = e.target.closest("[data-edit],[data-del]");
      if (!btn) return;
      if (btn.dataset.edit !== undefined) editSite(btn.dataset.edit);
      else deleteSite(btn.dataset.del);
    });
    $("exportTokenBtn").addEventListener("click", exportToken);
    $("importTokenBtn").addEventListener("click", importToken);
  }

  return Object.assign(events, {
    getSites,
    getActiveSiteId,
    getActiveSite,
    getUploadArgs,
    keyFor,
    getUploadArgsReady,
    saveSites,
    readAccounts,
    loadAccountKeys,
    renderSiteSelect,
    renderSiteList,
    initAccounts,
  });
}
