// Result formats: the one table of formats (each one's code, the key of its name, whether its line
// is an address shown as a link, and how its line is made) that the task table, the History dialog,
// copying, exporting and command-line uploads all read; and the two toolbar choices (output format,
// image size) that shape the line, kept in the settings.
import { escapeHtml } from "./dom.js";

// `render(viewer, image, name)`: the line, from the viewer page (may be empty), the image address at
// the chosen size and the file name without its extension.
export const FORMAT_TABLE = Object.freeze([
  { code: "viewer", labelKey: "formatViewer", isLink: true, render: (viewer) => viewer },
  { code: "direct", labelKey: "formatDirect", isLink: true, render: (viewer, image) => image },
  {
    code: "bbcode",
    labelKey: "formatBbcode",
    isLink: false,
    render: (viewer, image) => (viewer ? `[url=${viewer}][img]${image}[/img][/url]` : `[img]${image}[/img]`),
  },
  {
    code: "markdown",
    labelKey: "formatMarkdown",
    isLink: false,
    render: (viewer, image, name) => (viewer ? `[![${name}](${image})](${viewer})` : `![${name}](${image})`),
  },
  {
    code: "html",
    labelKey: "formatHtml",
    isLink: false,
    render: (viewer, image, name) => {
      const alt = escapeHtml(name);
      return viewer ? `<a href="${viewer}"><img src="${image}" alt="${alt}" /></a>` : `<img src="${image}" alt="${alt}" />`;
    },
  },
]);

export const FORMATS = FORMAT_TABLE.map((f) => f.code);
export const SIZES = ["full", "medium", "thumb"];
const DEFAULT_FORMAT = "viewer";
const DEFAULT_SIZE = "full";

// The table's row for a code; an unknown code is the default format, as its line is.
export function formatOf(code) {
  return FORMAT_TABLE.find((f) => f.code === code) ?? FORMAT_TABLE[0];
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

export function getImageUrlBySize(task, size = DEFAULT_SIZE) {
  const direct = task?.url || "";
  if (size === "medium") return task?.mediumUrl || direct;
  if (size === "thumb") return task?.thumbUrl || direct;
  return direct;
}

export function getFormattedOutput(task, format = DEFAULT_FORMAT, size = DEFAULT_SIZE) {
  if (!task || task.status !== "ok") return "";
  return formatOf(format).render(getViewerUrl(task), getImageUrlBySize(task, size), stripExtension(task.fileName || "image"));
}

// The format and size chosen in the toolbar; event "change" after the user changes either.
export class FormatChoice extends EventTarget {
  constructor({ settings }) {
    super();
    this.settings = settings;
    const format = settings.get("outputFormat");
    const size = settings.get("imageSize");
    this.format = FORMATS.includes(format) ? format : DEFAULT_FORMAT;
    this.size = SIZES.includes(size) ? size : DEFAULT_SIZE;
  }

  getOutputFormat() {
    return this.format;
  }

  getImageSize() {
    return this.size;
  }

  // Whether the chosen format's line is an address, shown as a link where it is a web address.
  showsLink() {
    return formatOf(this.format).isLink;
  }

  // A task's line in the chosen format and size.
  line(task) {
    return getFormattedOutput(task, this.format, this.size);
  }

  setOutputFormat(code) {
    if (!FORMATS.includes(code) || code === this.format) return;
    this.format = code;
    this.settings.store("outputFormat", code);
    this.dispatchEvent(new CustomEvent("change", { detail: { format: this.format, size: this.size } }));
  }

  setImageSize(code) {
    if (!SIZES.includes(code) || code === this.size) return;
    this.size = code;
    this.settings.store("imageSize", code);
    this.dispatchEvent(new CustomEvent("change", { detail: { format: this.format, size: this.size } }));
  }

  // Wires the two toolbar selectors to the choice.
  attach(formatSelect, sizeSelect) {
    if (formatSelect) {
      formatSelect.value = this.format;
      formatSelect.addEventListener("change", () => this.setOutputFormat(formatSelect.value));
    }
    if (sizeSelect) {
      sizeSelect.value = this.size;
      sizeSelect.addEventListener("change", () => this.setImageSize(sizeSelect.value));
    }
  }
}
