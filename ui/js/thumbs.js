// Thumbnails in the task table: the markup of a row's thumbnail box (the host's thumbnail once
// uploaded, a picture of the local file before), the loader that fetches ten at once and the rest
// as they come near the visible part of the table, and the hover preview with its placement beside the box.
import { escapeHtml, isWebAddress } from "./dom.js";
import { invoke } from "./bridge.js";
import { t } from "./i18n.js";
import { getImageUrlBySize, getViewerUrl } from "./formats.js";

const EAGER_THUMBS = 10;
const NEAR_VIEW_PX = 220;
const PREVIEW_SIZE = 192;
const PREVIEW_GAP = 8;
const PREVIEW_MARGIN = 10;
const PREVIEW_HIDE_MS = 150;

let eagerThumbsLoaded = 0;
let thumbObserver = null;
let scrollArea = null;
let previewViewer = "";
let previewHideTimer = null;
let preview = null;
let previewImg = null;

// The shell makes these pictures of local files, only of files it handed to the page.
const LOCAL_PREVIEW_PATH = "/.preview?";
// Pixels asked for on the longer side: the 50 px box is covered by the shorter one.
const LOCAL_PREVIEW_EDGE = 96;

export function localPreviewAddress(filePath, pixelRatio = 1) {
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? Math.min(pixelRatio, 4) : 1;
  const size = Math.round(LOCAL_PREVIEW_EDGE * ratio);
  return `${LOCAL_PREVIEW_PATH}path=${encodeURIComponent(filePath)}&size=${size}`;
}

// A row that has not been uploaded (waiting, preparing, uploading or failed) shows its local file.
function localThumbHtml(task) {
  if (!task.filePath) return '<div class="thumb-box thumb-empty"></div>';
  const src = localPreviewAddress(task.filePath, window.devicePixelRatio);
  return (
    '<div class="thumb-box thumb-local">' +
    `<img alt="${escapeHtml(task.fileName)}" data-src="${escapeHtml(src)}"></div>`
  );
}

export function thumbCellHtml(task) {
  if (task.status !== "ok") return localThumbHtml(task);
  const viewer = getViewerUrl(task);
  const thumb = getImageUrlBySize(task, "thumb");
  return (
    `<div class="thumb-box" title="${escapeHtml(t("thumbOpenTitle"))}"` +
    ` data-viewer="${escapeHtml(viewer)}" data-thumb="${escapeHtml(thumb)}">` +
    `<img alt="${escapeHtml(task.fileName)}" data-src="${escapeHtml(thumb)}"></div>`
  );
}

// Only web addresses and the shell's previews are fetched; anything else counts as an image that failed to load.
function loadThumb(img) {
  const src = img.getAttribute("data-src");
  img.removeAttribute("data-src");
  if (src !== null && (isWebAddress(src) || src.startsWith(LOCAL_PREVIEW_PATH))) img.src = src;
  else img.classList.add("hidden");
}

export function observeThumbImg(img) {
  // Local previews cost a decode each: only rows near the view ask, and they leave the ten to the host's.
  const local = (img.getAttribute("data-src") ?? "").startsWith(LOCAL_PREVIEW_PATH);
  if (!local && eagerThumbsLoaded < EAGER_THUMBS) {
    eagerThumbsLoaded++;
    loadThumb(img);
    return;
  }
  if (typeof IntersectionObserver !== "function") {
    loadThumb(img);
    return;
  }
  if (!thumbObserver) {
    thumbObserver = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          thumbObserver.unobserve(entry.target);
          loadThumb(entry.target);
        }
      },
      { root: scrollArea, rootMargin: `${NEAR_VIEW_PX}px 0px ${NEAR_VIEW_PX}px 0px`, threshold: 0.01 },
    );
  }
  thumbObserver.observe(img);
}

export function observeThumbsIn(root) {
  for (const img of root.querySelectorAll("img[data-src]")) observeThumbImg(img);
}

// Before a thumbnail's markup is replaced: the observer lets go of the images it held.
export function forgetThumbsIn(root) {
  if (!thumbObserver) return;
  for (const img of root.querySelectorAll("img[data-src]")) thumbObserver.unobserve(img);
}

// A full rebuild starts the count again: the next ten load at once.
export function resetThumbLoader() {
  if (thumbObserver) thumbObserver.disconnect();
  eagerThumbsLoaded = 0;
}

export function placeThumbPopover(rect, width, height, rtl) {
  let left = rtl ? rect.left - PREVIEW_SIZE - PREVIEW_GAP : rect.right + PREVIEW_GAP;
  if (left + PREVIEW_SIZE > width - PREVIEW_MARGIN) left = rect.left - PREVIEW_SIZE - PREVIEW_GAP;
  if (left < PREVIEW_MARGIN) {
    left = Math.max(PREVIEW_MARGIN, Math.min(width - PREVIEW_SIZE - PREVIEW_MARGIN, rect.left));
  }
  let top = rect.top + (rect.height - PREVIEW_SIZE) / 2;
  if (top + PREVIEW_SIZE > height - PREVIEW_MARGIN) top = height - PREVIEW_SIZE - PREVIEW_MARGIN;
  if (top < PREVIEW_MARGIN) top = PREVIEW_MARGIN;
  return { left: Math.round(left), top: Math.round(top) };
}

function cancelHideThumbPopover() {
  if (previewHideTimer !== null) {
    clearTimeout(previewHideTimer);
    previewHideTimer = null;
  }
}

export function hideThumbPopover() {
  cancelHideThumbPopover();
  previewViewer = "";
  preview?.classList.add("hidden");
}

export function scheduleHideThumbPopover() {
  cancelHideThumbPopover();
  previewHideTimer = setTimeout(hideThumbPopover, PREVIEW_HIDE_MS);
}

export function showThumbPopover(box) {
  cancelHideThumbPopover();
  const thumb = box.getAttribute("data-thumb") || "";
  previewViewer = box.getAttribute("data-viewer") || thumb;
  if (isWebAddress(thumb)) previewImg.src = thumb;
  else previewImg.removeAttribute("src");
  preview.title = t("thumbOpenTitle");
  preview.classList.remove("hidden");
  const rtl = document.documentElement.dir === "rtl";
  const { left, top } = placeThumbPopover(box.getBoundingClientRect(), window.innerWidth, window.innerHeight, rtl);
  preview.style.left = `${left}px`;
  preview.style.top = `${top}px`;
}

export function openAddress(url) {
  // The shell checks the scheme too; the page never hands it anything but a web address.
  if (!isWebAddress(url)) return;
  invoke("opener:open", { url }).catch(() => {});
}

function thumbBoxOf(node) {
  return node instanceof Element ? node.closest("[data-thumb]") : null;
}

// Wires the boxes inside `body` (the table body, scrolled by `area`) to the preview element.
export function initThumbs({ body, area, popover, popoverImg }) {
  scrollArea = area;
  preview = popover;
  previewImg = popoverImg;
  body.addEventListener("click", (event) => {
    const box = event.target instanceof Element ? event.target.closest(".thumb-box[data-viewer]") : null;
    if (box && body.contains(box)) openAddress(box.getAttribute("data-viewer"));
  });
  body.addEventListener("mouseover", (event) => {
    const box = thumbBoxOf(event.target);
    if (box) showThumbPopover(box);
  });
  body.addEventListener("mouseout", (event) => {
    const box = thumbBoxOf(event.target);
    if (!box) return;
    if (event.relatedTarget instanceof Node && box.contains(event.relatedTarget)) return;
    scheduleHideThumbPopover();
  });
  // A thumbnail that cannot load is hidden; its box stays. Load errors do not bubble.
  body.addEventListener(
    "error",
    (event) => {
      if (event.target instanceof HTMLImageElement) event.target.classList.add("hidden");
    },
    true,
  );
  preview.addEventListener("mouseenter", cancelHideThumbPopover);
  preview.addEventListener("mouseleave", scheduleHideThumbPopover);
  preview.addEventListener("click", () => openAddress(previewViewer));
  preview.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    openAddress(previewViewer);
  });
}
