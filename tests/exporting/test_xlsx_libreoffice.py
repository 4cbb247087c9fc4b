"""Workbook exports opened by LibreOffice (converted to CSV headless): the same texts,
every one still text. Exits 77 (skipped) when LibreOffice is not installed.

Usage: test_xlsx_libreoffice.py COMMAND   (a program answering export_xlsx calls on stdin)
"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xlsx_model  # noqa: E402

SKIP = 77

ITEMS = [
    {"fileName": "archive.tar.gz", "url": "https://img.example/a.png"},
    {"fileName": "a/b.png", "url": "=1+2"},
    {"fileName": "photo.", "url": "0042"},
    {"fileName": "\u56fe\u7247.jpg", "url": "![\u56fe\u7247](https://img.example/c.png)"},
    {"fileName": "  spaced  .png", "url": "TRUE"},
    {"fileName": "", "url": "3.14"},
    {"fileName": "quote\"and,comma.gif", "url": "<img src=\"https://img.example/d.png\">"},
]

CASES = [
    ("vertical.xlsx", "vertical", 1, ITEMS, None),
    ("horizontal.xlsx", "horizontal", 3, ITEMS, {"fileName": "Nom", "fileStem": "", "result": "R", "imagePrefix": "Bild "}),
]


def grid(cells):
    rows = max(r for r, _ in cells) + 1
    cols = max(c for _, c in cells) + 1
    out = [["" for _ in range(cols)] for _ in range(rows)]
    for (r, c), (text, _) in cells.items():
        out[r][c] = text
    return out


def trimmed(rows):
    rows = [list(r) for r in rows]
    for r in rows:
        while r and r[-1] == "":
            r.pop()
    while rows and not rows[-1]:
        rows.pop()
    return rows


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command = os.path.abspath(sys.argv[1])
    office = shutil.which("libreoffice") or shutil.which("soffice")
    if not office:
        print("SKIP: LibreOffice is not installed")
        return SKIP

    with tempfile.TemporaryDirectory(prefix="corvane-lo-") as tmp:
        calls = [("export_xlsx", {"path": os.path.join(tmp, name), "mode": mode, "perRow": per_row,
                                  "items": items, "labels": labels, "isRtl": mode == "horizontal"})
                 for name, mode, per_row, items, labels in CASES]
        answers = xlsx_model.run_calls(command, calls)
        for i, (name, *_rest) in enumerate(CASES):
            if answers[i] != ("ok", None):
                print("FAIL: export of %s answered %r" % (name, answers[i]))
                return 1

        profile = os.path.join(tmp, "profile")
        outdir = os.path.join(tmp, "csv")
        env = dict(os.environ, HOME=tmp)
        # 76: UTF-8; the last field asks for cell texts exactly as stored, quoted when text.
        cmd = [office, "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
               "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true",
               "--outdir", outdir] + [os.path.join(tmp, name) for name, *_ in CASES]
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=150, env=env)
        failed = False
        for name, mode, per_row, items, labels in CASES:
            csv_path = os.path.join(outdir, name[:-len(".xlsx")] + ".csv")
            if not os.path.exists(csv_path):
                print("FAIL: LibreOffice made no CSV of %s\n%s\n%s" % (name, proc.stdout, proc.stderr))
                return 1
            with open(csv_path, newline="", encoding="utf-8") as f:
                got = trimmed(csv.reader(f))
            want = trimmed(grid(xlsx_model.expected_cells(mode, per_row, items, labels)))
            if got != want:
                failed = True
                print("FAIL: %s read by LibreOffice differs" % name)
                for r in range(max(len(got), len(want))):
                    g = got[r] if r < len(got) else None
                    w = want[r] if r < len(want) else None
                    if g != w:
                        print("  row %d: got %r, want %r" % (r + 1, g, w))
            else:
                print("ok: %s (%d rows) reads back the same in LibreOffice" % (name, len(got)))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
