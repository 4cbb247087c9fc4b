// Every preference the page keeps in page storage: each one's key, its default and how its text is
// read and written. Storage may be blocked or full: a read then finds the default, and a write
// answers false (`store` also tells its listeners, event "not-stored", so the page can say so).

const flagOn = (text) => text === "true";
const flagNotOff = (text) => text !== "false";
const flagText = (on) => (on ? "true" : "false");
const asIs = (text) => text;

function jsonOrNull(text) {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// name -> { key, read(text or null), write(value) -> text }
export const SETTINGS = Object.freeze({
  language: { key: "corvane_lang_v1", read: asIs, write: String },
  outputFormat: { key: "corvane_output_format_v1", read: asIs, write: String },
  imageSize: { key: "corvane_image_size_v1", read: asIs, write: String },
  showThumbs: { key: "corvane_show_thumb_v1", read: flagOn, write: flagText },
  autoRetry: { key: "corvane_auto_retry_v1", read: flagNotOff, write: flagText },
  notifyWhenDone: { key: "corvane_notify_when_done_v1", read: flagNotOff, write: flagText },
  copyWhenDone: { key: "corvane_copy_when_done_v1", read: flagOn, write: flagText },
  uploadOptions: { key: "corvane_upload_options_v1", read: jsonOrNull, write: JSON.stringify },
  // the accounts without their keys, and the active one: written as a pair by the accounts store
  accounts: { key: "corvane_sites_v1", read: jsonOrNull, write: JSON.stringify },
  activeAccount: { key: "corvane_active_site_v1", read: asIs, write: String },
});

function definition(name) {
  const def = SETTINGS[name];
  if (!def) throw new Error(`unknown setting ${name}`);
  return def;
}

export function readStorage(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key, value) {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// Puts back a text read earlier with readStorage (null: the key was absent).
export function restoreStorage(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // nothing more can be done: the read that follows shows what storage holds
  }
}

export class Settings extends EventTarget {
  // The stored value, as its setting reads it (an absent key reads as null text).
  get(name) {
    const def = definition(name);
    return def.read(readStorage(def.key));
  }

  // The stored text itself, or null.
  text(name) {
    return readStorage(definition(name).key);
  }

  // Writes quietly; true when stored.
  write(name, value) {
    const def = definition(name);
    return writeStorage(def.key, def.write(value));
  }

  // Writes a preference the user just chose; a refusal holds it for this run only and is announced.
  store(name, value) {
    if (this.write(name, value)) return true;
    this.dispatchEvent(new CustomEvent("not-stored", { detail: { name } }));
    return false;
  }

  // Puts back a text read with `text` (null: the key was absent).
  restoreText(name, text) {
    restoreStorage(definition(name).key, text);
  }
}
