// What a failed upload means to the user: a short sentence for each kind of failure the native side
// names, a hint where the user can do something about it, whether the host refused the file itself
// (so a plain retry cannot succeed), and whether the host cannot have stored it (so a retry is safe).
import { t } from "./i18n.js";
import { ALLOWED_HOSTS } from "./config.js";
import { formatBytes } from "./progress.js";
import { shrinkLimitBytes } from "./upload-options.js";

const SENTENCE = {
  "local-file": "errLocalFile",
  "prepare-failed": "errPrepareFailed",
  "not-allowed": "errNotAllowed",
  "bad-arguments": "errBadArguments",
  "network-before-send": "errNetworkBeforeSend",
  "network-after-send": "errNetworkAfterSend",
  "timed-out": "errTimedOut",
  "reply-too-large": "errReplyTooLarge",
  "host-refused": "errHostRefused",
  "host-message": "errHostMessage",
  "reply-unreadable": "errReplyUnreadable",
  cancelled: "uploadCancelled",
  "shutting-down": "errShuttingDown",
  internal: "errInternal",
};

export const ERROR_KINDS = Object.keys(SENTENCE);

// Chevereto answers every key it does not accept with this text.
const KEY_REFUSAL = "Guest API is disabled.";
// "File too big - max 2 MB": the limit as the host wrote it.
const TOO_BIG = /\btoo (?:big|large)\b/i;
const LIMIT = /\bmax(?:imum)?\.?\s*:?\s*(\d+(?:[.,]\d+)?\s*(?:[KMGT]i?B|bytes?|B))\b/i;
const NOT_IMAGE = /\b(?:invalid|unsupported|forbidden|not allowed|disallowed)\b.*\b(?:image|file|mime)[ -]?(?:type|format|extension)?\b|\bnot an? (?:valid )?image\b/i;

function isTooLarge(task) {
  if (task.errorKind === "host-refused") return task.httpStatus === 413;
  return task.errorKind === "host-message" && TOO_BIG.test(task.error);
}

function isNotImage(task) {
  if (task.errorKind === "host-refused") return task.httpStatus === 415;
  return task.errorKind === "host-message" && !isKeyRefusal(task) && NOT_IMAGE.test(task.error);
}

function isKeyRefusal(task) {
  return task.guest === false && task.errorKind === "host-message" && task.error.includes(KEY_REFUSAL);
}

// The size limit the host named in its message, or null.
export function hostLimit(error) {
  const match = LIMIT.exec(String(error ?? ""));
  return match ? match[1].replace(/\s+/g, " ") : null;
}

// The host's limit in bytes, or null; a K, M, G or T is taken as a power of 1024, as the shrink
// setting's MB is.
const UNIT_POWER = { B: 0, K: 1, M: 2, G: 3, T: 4 };
export function hostLimitBytes(error) {
  const limit = hostLimit(error);
  if (!limit) return null;
  const [, number, unit] = /^(\d+(?:[.,]\d+)?)\s*([A-Za-z])/.exec(limit);
  const bytes = Math.floor(Number(number.replace(",", ".")) * 1024 ** UNIT_POWER[unit.toUpperCase()]);
  return bytes > 0 ? bytes : null;
}

// What a too-large row's hint offers: shrinking at the host's limit, { limit (the host's text),
// bytes }, unless shrinking is already on at or under it.
export function shrinkOffer(task) {
  if (!isTooLarge(task)) return null;
  const bytes = hostLimitBytes(task.error);
  if (bytes === null) return null;
  const current = shrinkLimitBytes();
  if (current !== null && current <= bytes) return null;
  return { limit: hostLimit(task.error), bytes };
}

// Whether the host turned down this file for what it is (its size, its type): sending the same
// file the same way again would only be refused again.
export function refusedForFile(task) {
  return isTooLarge(task) || isNotImage(task);
}

// Whether the host cannot have stored the image: nothing reached it, or it turned the request away
// as busy or unreachable behind its proxy.
const BUSY_STATUSES = new Set([429, 502, 503, 504]);
export function safeToRepeat(task) {
  if (task.errorKind === "network-before-send") return true;
  return task.errorKind === "host-refused" && BUSY_STATUSES.has(task.httpStatus);
}

// The row's sentence in the user's language; without a kind (an older native answer) the native text.
export function failureSentence(task) {
  const key = SENTENCE[task.errorKind];
  return key ? t(key) : task.error || "";
}

// A hint where the user can act, or "".
export function failureHint(task) {
  if (isKeyRefusal(task)) return t("hintKeyRefused", { manageSites: t("manageSites") });
  if (isTooLarge(task)) {
    const limit = hostLimit(task.error);
    if (!limit) return "";
    const size = Number.isSafeInteger(task.size) && task.size >= 0 ? task.size : null;
    return size === null ? t("hintLimit", { limit }) : t("hintTooLarge", { size: formatBytes(size), limit });
  }
  switch (task.errorKind) {
    case "not-allowed":
      return t("hintAllowedHosts", { hosts: ALLOWED_HOSTS.join(", ") });
    case "network-before-send":
    case "network-after-send":
    case "timed-out":
      return t("hintNetwork");
    default:
      return "";
  }
}
