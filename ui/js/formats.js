// Result formats: the one line of text shown, copied and exported for each uploaded image,
// and the two toolbar choices (output format, image size) that shape it, kept in page storage.
import { escapeHtml, readStorage } from "./dom.js";
import { storeSetting } from "./i18n.js";

export const FORMAT_KEY = "corvane_output_format_v1";
export const SIZE_KEY = "corvane_image_size_v1";
export const FORMATS = ["viewer", "direct", "bbcode", "markdown", "html"];
export const SIZES = ["full", "medium", "thumb"];

let currentFormat = "viewer";
let currentSize = "full";
const changeListeners = [];

function readStored(key, allowed, fallback) {
  const value = readStorage(key);
  return allowed.includes(value) ? value : fallback;
}

export function getOutputFormat() {
  return currentFormat;
}

export function getImageSize() {
  return currentSize;
}

// Registers a callback run after the user changes the format or the size.
export function onFormatChange(fn) {
  changeListeners.push(fn);
}

function announce() {
  for (const fn of changeListeners) fn();
}

export function setOutputFormat(code) {
  if (!FORMATS.includes(code) || code === currentFormat) return;
  currentFormat = code;
  storeSetting(FORMAT_KEY, code);
  announce();
}

export function setImageSize(code) {
  if (!SIZES.includes(code) || code === currentSize) return;
  currentSize = code;
  storeSetting(SIZE_KEY, code);
  announce();
}

export function stripExtension(name) {
  const text = String(name ?? "");
  const dot = text.lastIndexOf(".");
  return dot > 0 ? text.slice(0, dot) : text;
}

// The viewer page of a task, or its direct address when it has none.
export function getViewerUrl(task) {
  return task?.urlViewer || task?.url || "";
}

export function getImageUrlBySize(task, size = currentSize) {
  const direct = task?.url || "";
  if (size === "medium") return task?.mediumUrl || direct;
  if (size === "thumb") return task?.thumbUrl || direct;
  return direct;
}

export function getFormattedOutput(task, format = currentFormat, size = currentSize) {
  if (!task || task.status !== "ok") return "";
  const viewer = getViewerUrl(task);
  const image = getImageUrlBySize(task, size);
  const name = stripExtension(task.fileName || "image");
  const alt = escapeHtml(name);
  switch (format) {
    case "direct":
      return image;
    case "bbcode":
      return viewer ? `[url=${viewer}][img]${image}[/img][/url]` : `[img]${image}[/img]`;
    case "markdown":
      return viewer ? `[![${name}](${image})](${viewer})` : `![${name}](${image})`;
    case "html":
      return viewer
        ? `<a href="${viewer}"><img src="${image}" alt="${alt}" /></a>`
        : `<img src="${image}" alt="${alt}" />`;
    default:
      return viewer;
  }
}

export function initFormats() {
  currentFormat = readStored(FORMAT_KEY, FORMATS, "viewer");
  currentSize = readStored(SIZE_KEY, SIZES, "full");
  const formatSelect = document.getElementById("formatSelect");
  const sizeSelect = document.getElementById("sizeSelect");
  if (formatSelect) {
    formatSelect.value = currentFormat;
    formatSelect.addEventListener("change", () => setOutputFormat(formatSelect.value));
  }
  if (sizeSelect) {
    sizeSelect.value = currentSize;
    sizeSelect.addEventListener("change", () => setImageSize(sizeSelect.value));
  }
}
