// Widths of the table's narrow fixed columns in the current language: each keeps its layout width
// unless its header, a status badge or a row button needs more, in which case it grows to that text
// and the result column, the only flexible one, gives way.
import { t } from "./i18n.js";
import { HOST_DELETE_BUTTON_CLASS, HOST_DELETE_ICON } from "./host-delete.js";

// Layout width and horizontal padding (both sides) of each fitted column, with what it must show.
const COLUMNS = [
  {
    variable: "--col-status-width",
    base: 96,
    padding: 20,
    header: "colStatus",
    badges: ["statusWait", "statusUploading", "statusPreparing", "statusOk", "statusErr", "statusCancelled"],
    buttons: [],
  },
  { variable: "--col-thumb-width", base: 76, padding: 16, header: "colThumbnail", badges: [], buttons: [] },
  {
    variable: "--col-action-width",
    base: 90,
    padding: 20,
    header: "colAction",
    badges: [],
    buttons: [
      ["btn btn-secondary", "copy"],
      ["btn btn-ghost btn-cancel", "cancel"],
      ["btn btn-secondary btn-retry", "retry"],
    ],
    // A finished row may show Copy with the delete-from-host button beside it.
    withHostDelete: "copy",
  },
];

function probeItem(tag, className, text) {
  const el = document.createElement(tag);
  el.className = className;
  el.textContent = text;
  return el;
}

// Measures every text of every column in one hidden box, attached once, so the fit costs one layout.
export function fitTableColumns() {
  const table = document.querySelector(".task-table");
  if (!table) return;
  const probe = document.createElement("div");
  probe.className = "col-fit-probe";
  probe.setAttribute("aria-hidden", "true");
  const items = COLUMNS.map((col) => {
    const els = [probeItem("span", "col-fit-head", t(col.header))];
    for (const key of col.badges) els.push(probeItem("span", "badge", t(key)));
    for (const [cls, key] of col.buttons) els.push(probeItem("button", cls, t(key)));
    if (col.withHostDelete) {
      const pair = probeItem("span", "col-fit-pair", "");
      pair.append(
        probeItem("button", "btn btn-secondary", t(col.withHostDelete)),
        probeItem("button", HOST_DELETE_BUTTON_CLASS, HOST_DELETE_ICON),
      );
      els.push(pair);
    }
    probe.append(...els);
    return els;
  });
  // Inside the table, so header and cell rules (font, weight) are those of the real cells.
  table.append(probe);
  COLUMNS.forEach((col, i) => {
    const widest = Math.max(...items[i].map((el) => el.getBoundingClientRect().width));
    // One pixel over the rounded-up text keeps sub-pixel layout from cutting its last glyph.
    const needed = Math.ceil(widest) + 1 + col.padding;
    if (needed > col.base) table.style.setProperty(col.variable, `${needed}px`);
    else table.style.removeProperty(col.variable);
  });
  probe.remove();
}
