"""Workbook exports read back cell by cell with openpyxl, an independent reader.

Usage: test_xlsx_openpyxl.py COMMAND   (a program answering export_xlsx calls on stdin)
"""

import os
import re
import sys
import tempfile
import unittest

import openpyxl
from openpyxl.utils import get_column_letter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xlsx_model  # noqa: E402
from xlsx_model import BOLD, DEFAULT_LABELS, HEADER, HIGHLIGHT, PLAIN  # noqa: E402

COMMAND = None
TOO_LONG = "String exceeds Excel's limit of 32,767 characters."

ITEMS = [
    {"fileName": "archive.tar.gz", "url": "https://img.example/a.png"},
    {"fileName": ".env", "url": "[img]https://img.example/b.png[/img]"},
    {"fileName": "README", "url": "![README](https://img.example/c.png)"},
    {"fileName": "photo.", "url": "0042"},
    {"fileName": "a/b.png", "url": "=1+2"},
    {"fileName": "\u56fe\u7247 \u0635\u0648\u0631\u0629.jpg", "url": "<img src=\"https://img.example/d.png\">"},
    {"fileName": "", "url": ""},
    {"fileName": "  spaced  .webp", "url": "TRUE"},
    {"fileName": "IMG_0010.JPG", "url": "2024-03-05"},
]


def decode_escapes(text):
    """The format's own decoding of a cell text: _xHHHH_ is the character U+HHHH."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text or "")


def many(n):
    return [{"fileName": "IMG_%04d.jpg" % i, "url": "https://img.example/i/%d.jpg" % i} for i in range(1, n + 1)]


def style_of(cell):
    """The style name a cell carries, or None when it carries the default style."""
    if not cell.has_style:
        return None
    thin = all(getattr(cell.border, side).style == "thin" for side in ("left", "right", "top", "bottom"))
    yellow = cell.fill.fill_type == "solid" and cell.fill.fgColor.rgb == "FFFFFF00"
    none = cell.fill.fill_type is None
    if not thin or not (yellow or none):
        return "unknown(bold=%s fill=%s/%s border=%s)" % (cell.font.b, cell.fill.fill_type, cell.fill.fgColor.rgb, thin)
    return {(True, True): HEADER, (False, True): HIGHLIGHT, (True, False): BOLD, (False, False): PLAIN}[
        (bool(cell.font.b), yellow)]


class WorkbookExport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvane-xlsx-")
        cls.dir = cls.tmp.name

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def export(self, name, mode, per_row, items, **extra):
        args = {"path": self.path(name), "mode": mode, "perRow": per_row, "items": items}
        args.update(extra)
        return xlsx_model.run_calls(COMMAND, [("export_xlsx", args)])[0]

    def load(self, name):
        wb = openpyxl.load_workbook(self.path(name))
        self.assertEqual(wb.sheetnames, ["Sheet1"])
        return wb["Sheet1"]

    def assert_cells(self, ws, expected):
        rows = max([r for r, _ in expected], default=-1) + 1
        cols = max([c for _, c in expected], default=-1) + 1
        if expected:
            self.assertEqual((ws.max_row, ws.max_column), (rows, cols))
        for r in range(max(rows, ws.max_row)):
            for c in range(max(cols, ws.max_column)):
                cell = ws.cell(row=r + 1, column=c + 1)
                where = "%s%d" % (get_column_letter(c + 1), r + 1)
                if (r, c) not in expected:
                    self.assertIsNone(cell.value, where)
                    self.assertIsNone(style_of(cell), where)
                    continue
                text, style = expected[(r, c)]
                if text == "":
                    self.assertIsNone(cell.value, where)
                else:
                    self.assertEqual(cell.value, text, where)
                    self.assertEqual(cell.data_type, "s", where)
                self.assertEqual(style_of(cell), style, where)

    def check_layout(self, name, mode, per_row, items, labels=None, **extra):
        args = dict(extra)
        if labels is not None:
            args["labels"] = labels
        self.assertEqual(self.export(name, mode, per_row, items, **args), ("ok", None))
        ws = self.load(name)
        self.assert_cells(ws, xlsx_model.expected_cells(mode, per_row, items, labels))
        return ws

    def test_vertical_with_default_captions(self):
        ws = self.check_layout("v.xlsx", "vertical", 1, ITEMS, labels=None)
        self.assertEqual(ws["A1"].value, "Original Filename")
        self.assertEqual([ws.cell(row=r, column=2).value for r in range(2, 7)],
                         ["archive.tar", ".env", "README", "photo", "b"])
        self.assertEqual(ws["A6"].value, "a/b.png")
        self.assertFalse(ws.sheet_view.rightToLeft)

    def test_mode_other_than_exactly_horizontal_is_vertical(self):
        for mode in ("HORIZONTAL", "Horizontal", "", "vertical", "horizontal "):
            with self.subTest(mode=mode):
                ws = self.check_layout("m.xlsx", mode, 4, ITEMS[:3])
                self.assertEqual(ws["C1"].value, "Link / Embed Code")

    def test_horizontal_blocks(self):
        cases = [(0, 3, [1, 1, 1]), (4, 11, [4, 4, 3]), (9, 25, [9, 9, 7]), (100, 25, [20, 5]), (20, 40, [20, 20])]
        for per_row, n, sizes in cases:
            with self.subTest(per_row=per_row, items=n):
                ws = self.check_layout("h.xlsx", "horizontal", per_row, many(n))
                for b, size in enumerate(sizes):
                    top = 5 * b + 1
                    captions = [ws.cell(row=top, column=k + 2).value for k in range(size)]
                    self.assertEqual(captions, ["Image %d" % (k + 1) for k in range(size)])
                    self.assertIsNone(ws.cell(row=top, column=size + 2).value)
                self.assertEqual(ws.max_row, 5 * (len(sizes) - 1) + 4)

    def test_horizontal_with_every_kind_of_name(self):
        self.check_layout("hx.xlsx", "horizontal", 4, ITEMS)

    def test_custom_captions_including_empty_ones(self):
        labels = {"fileName": "", "fileStem": "Name", "result": "", "imagePrefix": "#"}
        ws = self.check_layout("cv.xlsx", "vertical", 1, ITEMS[:2], labels=labels)
        self.assertIsNone(ws["A1"].value)
        self.assertEqual(style_of(ws["A1"]), HEADER)
        ws = self.check_layout("ch.xlsx", "horizontal", 2, ITEMS[:3], labels=labels)
        self.assertEqual([ws["B1"].value, ws["C1"].value, ws["B6"].value], ["#1", "#2", "#1"])
        self.assertEqual(style_of(ws["A4"]), BOLD)
        self.assertIsNone(ws["A4"].value)

    def test_null_labels_give_the_defaults(self):
        ws = self.check_layout("nl.xlsx", "horizontal", 2, ITEMS[:2], labels=None, isRtl=None)
        self.assertEqual([ws["A2"].value, ws["A3"].value, ws["A4"].value, ws["B1"].value],
                         [DEFAULT_LABELS["fileName"], DEFAULT_LABELS["fileStem"], DEFAULT_LABELS["result"], "Image 1"])

    def test_incomplete_labels_fail_and_write_nothing(self):
        labels = {"fileName": "a", "fileStem": "b", "imagePrefix": "d"}
        kind, _ = self.export("bad.xlsx", "vertical", 1, ITEMS, labels=labels)
        self.assertEqual(kind, "err")
        self.assertFalse(os.path.exists(self.path("bad.xlsx")))

    def test_no_items(self):
        ws = self.check_layout("ev.xlsx", "vertical", 1, [])
        self.assertEqual((ws.max_row, ws.max_column), (1, 3))
        self.assertEqual(self.export("eh.xlsx", "horizontal", 9, []), ("ok", None))
        ws = self.load("eh.xlsx")
        self.assertIsNone(ws["A1"].value)
        self.assertIsNone(style_of(ws["A1"]))
        self.assertEqual((ws.max_row, ws.max_column), (1, 1))

    def test_right_to_left(self):
        for value, expected in ((True, True), (False, False), (None, False)):
            with self.subTest(isRtl=value):
                extra = {} if value is None else {"isRtl": value}
                ws = self.check_layout("rtl.xlsx", "horizontal", 3, ITEMS[:4], **extra)
                self.assertEqual(bool(ws.sheet_view.rightToLeft), expected)

    def test_columns_fit_their_texts(self):
        items = [{"fileName": "x.png", "url": "https://img.example/" + "p" * 60},
                 {"fileName": "a-much-longer-file-name-than-the-other.png", "url": "s"}]
        self.check_layout("w.xlsx", "vertical", 1, items)
        ws = self.load("w.xlsx")
        widths = [ws.column_dimensions[get_column_letter(c)].width for c in (1, 2, 3)]
        # The longest text of column A is longer than that of column B, and C's is longer still.
        self.assertLess(widths[1], widths[0])
        self.assertLess(widths[0], widths[2])
        # Wide enough for the text in Calibri 11: at least 5 px a character, in 7 px units.
        self.assertGreater(widths[2], len(items[0]["url"]) * 5 / 7)
        self.check_layout("cap.xlsx", "vertical", 1, [{"fileName": "f", "url": "W" * 32767}])
        cap = self.load("cap.xlsx").column_dimensions["C"].width
        self.assertGreaterEqual(cap, 255)
        self.assertLess(cap, 256)

    def test_texts_xml_cannot_carry_read_back_as_given(self):
        texts = ["nul\u0000inside", "\ufffe\uffff", "ctl\u0001\u001f\r\n\t", "_x0041_", "_x005F_x0041_", "_xABCD\u0001"]
        items = [{"fileName": t + ".png", "url": t} for t in texts]
        self.assertEqual(self.export("esc.xlsx", "vertical", 1, items), ("ok", None))
        ws = self.load("esc.xlsx")  # openpyxl loads it, though it does not decode the escapes
        for i, t in enumerate(texts, start=2):
            self.assertEqual(decode_escapes(ws.cell(row=i, column=3).value), t)
            self.assertEqual(decode_escapes(ws.cell(row=i, column=1).value), t + ".png")

    def test_column_fit_measures_the_text_not_its_escapes(self):
        self.assertEqual(self.export("w1.xlsx", "vertical", 1, [{"fileName": "f", "url": "link" * 10}]), ("ok", None))
        self.assertEqual(self.export("w2.xlsx", "vertical", 1, [{"fileName": "f", "url": "link" * 10 + "\u0000" * 30}]), ("ok", None))
        self.assertEqual(self.load("w1.xlsx").column_dimensions["C"].width,
                         self.load("w2.xlsx").column_dimensions["C"].width)

    def test_refused_text_touches_no_file(self):
        items = [{"fileName": "f.png", "url": "x" * 32768}]
        self.assertEqual(self.export("new.xlsx", "vertical", 1, items), ("err", TOO_LONG))
        self.assertFalse(os.path.exists(self.path("new.xlsx")))
        with open(self.path("old.xlsx"), "wb") as f:
            f.write(b"previous workbook")
        labels = dict(DEFAULT_LABELS, imagePrefix="p" * 32767)
        self.assertEqual(self.export("old.xlsx", "horizontal", 1, ITEMS[:1], labels=labels), ("err", TOO_LONG))
        with open(self.path("old.xlsx"), "rb") as f:
            self.assertEqual(f.read(), b"previous workbook")
        self.assertEqual(sorted(os.listdir(self.dir)).count("old.xlsx"), 1)
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith(".")])

    def test_many_exports_at_once(self):
        # One batch of calls: a dispatcher may run them side by side on its worker threads.
        jobs = [("batch%d.xlsx" % i, "horizontal" if i % 2 else "vertical", i, many(50 + 37 * i)) for i in range(6)]
        calls = [("export_xlsx", {"path": self.path(name), "mode": mode, "perRow": per_row, "items": items,
                                  "isRtl": bool(i % 3 == 0)})
                 for i, (name, mode, per_row, items) in enumerate(jobs)]
        answers = xlsx_model.run_calls(COMMAND, calls)
        for i, (name, mode, per_row, items) in enumerate(jobs):
            with self.subTest(name=name):
                self.assertEqual(answers[i], ("ok", None))
                ws = self.load(name)
                self.assert_cells(ws, xlsx_model.expected_cells(mode, per_row, items, None))
                self.assertEqual(bool(ws.sheet_view.rightToLeft), i % 3 == 0)

    def test_save_failure_is_prefixed(self):
        kind, text = self.export("missing/out.xlsx", "vertical", 1, ITEMS)
        self.assertEqual((kind, text), ("err", "Failed to save Excel: No such file or directory (os error 2)"))
        self.assertFalse(os.path.exists(self.path("missing")))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    COMMAND = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
