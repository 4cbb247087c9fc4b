"""What a workbook export must contain, worked out independently of the native
writer, and a runner that asks a command process (the test driver or
corvane-dispatch: JSON calls on stdin, one answer a line) to write workbooks."""

import json
import subprocess

DEFAULT_LABELS = {
    "fileName": "Original Filename",
    "fileStem": "Filename (No Ext)",
    "result": "Link / Embed Code",
    "imagePrefix": "Image ",
}

HEADER, HIGHLIGHT, BOLD, PLAIN = "header", "highlight", "bold", "plain"


def stem(name):
    """The file name without folder and extension."""
    rest = name
    while True:
        rest = rest.rstrip("/")
        if rest == ".":
            rest = ""
        elif rest.endswith("/."):
            rest = rest[:-2]
            continue
        break
    last = rest.rsplit("/", 1)[-1]
    if last in ("", ".."):
        return name
    dot = last.rfind(".")
    return last if dot <= 0 else last[:dot]


def expected_cells(mode, per_row, items, labels):
    """{(row, col): (text, style)} with rows and columns counted from 0."""
    labels = labels if labels is not None else DEFAULT_LABELS
    cells = {}
    if mode != "horizontal":
        cells[(0, 0)] = (labels["fileName"], HEADER)
        cells[(0, 1)] = (labels["fileStem"], HEADER)
        cells[(0, 2)] = (labels["result"], HEADER)
        for i, item in enumerate(items, start=1):
            cells[(i, 0)] = (item["fileName"], PLAIN)
            cells[(i, 1)] = (stem(item["fileName"]), PLAIN)
            cells[(i, 2)] = (item["url"], PLAIN)
        return cells
    size = 1 if per_row == 0 else min(per_row, 20)
    for b, first in enumerate(range(0, len(items), size)):
        block = items[first:first + size]
        t = 5 * b
        cells[(t, 0)] = ("", PLAIN)
        cells[(t + 1, 0)] = (labels["fileName"], HEADER)
        cells[(t + 2, 0)] = (labels["fileStem"], HEADER)
        cells[(t + 3, 0)] = (labels["result"], BOLD)
        for k, item in enumerate(block, start=1):
            cells[(t, k)] = (labels["imagePrefix"] + str(k), HEADER)
            cells[(t + 1, k)] = (item["fileName"], HIGHLIGHT)
            cells[(t + 2, k)] = (stem(item["fileName"]), HIGHLIGHT)
            cells[(t + 3, k)] = (item["url"], PLAIN)
    return cells


def run_calls(command, calls):
    """Sends every call to one process; returns {id: ("ok", value) or ("err", text)}."""
    lines = "".join(json.dumps({"id": i, "cmd": cmd, "args": args}) + "\n" for i, (cmd, args) in enumerate(calls))
    proc = subprocess.run([command], input=lines, capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (command, proc.returncode, proc.stderr))
    answers = {}
    for line in proc.stdout.splitlines():
        if not line.strip():
            continue
        a = json.loads(line)
        answers[a["id"]] = ("err", a["err"]) if "err" in a else ("ok", a.get("ok"))
    missing = set(range(len(calls))) - set(answers)
    if missing:
        raise RuntimeError("no answer for calls %s" % sorted(missing))
    return answers
