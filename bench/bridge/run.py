#!/usr/bin/env python3
"""Sets a call through corvane-dispatch against the same work done in-process.

Usage: bench/bridge/run.py BUILD_DIR [--items N] [--files N] [--runs R]

export: an export_xlsx of N items (default 1,000,000) sent as one line to the tool,
        against export_xlsx called directly on the same rows (bridge_bench export).
expand: expand_image_paths of a folder of N empty .png files (default 1,000,000)
        through the tool, against the walk called directly (bridge_bench expand).
Each side runs in its own process, so the peak resident sizes are each one's own.
Prints the best of R runs and the ratios tool / in-process. Never part of the tests.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time


def run_measured(argv, stdin_path=None, stdout_path=os.devnull):
    """Runs argv; returns (wall seconds, peak RSS in KiB, stdout text or None)."""
    with open(stdin_path or os.devnull, "rb") as fin, open(stdout_path, "wb") as fout:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdin=fin, stdout=fout)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s ended with status %d" % (argv[0], proc.returncode))
    return wall, usage.ru_maxrss


def inproc(bench, *args):
    out = subprocess.run([bench, *args], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]) / 1000.0, int(out[1]), out[2:]


def write_export_line(path, target, n):
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"id":1,"cmd":"export_xlsx","args":{"path":%s,"mode":"vertical","perRow":1,"items":['
                % json.dumps(target))
        for i in range(n):
            if i:
                f.write(",")
            f.write('{"fileName":"image_%07d.png","url":"https://i.corvane.example/images/2024/01/%07d/image_%07d.png"}'
                    % (i, i, i))
        f.write("]}}\n")


def make_tree(root, n, per_folder=1000):
    for i in range(n):
        folder = os.path.join(root, "d%04d" % (i // per_folder))
        if i % per_folder == 0:
            os.makedirs(folder)
        os.close(os.open(os.path.join(folder, "f%07d.png" % i), os.O_CREAT | os.O_WRONLY, 0o644))


def best(runs, fn):
    results = [fn() for _ in range(runs)]
    return min(results, key=lambda r: r[0])


def report(name, tool, local):
    print("%-7s in-process %8.2f s %8.1f MiB | tool %8.2f s %8.1f MiB | time %.2fx  memory %.2fx"
          % (name, local[0], local[1] / 1024, tool[0], tool[1] / 1024, tool[0] / local[0], tool[1] / local[1]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--items", type=int, default=1_000_000)
    ap.add_argument("--files", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    tool = os.path.join(a.build, "bin", "corvane-dispatch")
    bench = os.path.join(a.build, "bin", "bridge_bench")
    with tempfile.TemporaryDirectory(prefix="corvane-bench-bridge-") as work:
        if a.items:
            line = os.path.join(work, "export.jsonl")
            write_export_line(line, os.path.join(work, "tool.xlsx"), a.items)
            answer = os.path.join(work, "export.out")
            local = best(a.runs, lambda: inproc(bench, "export", str(a.items), os.path.join(work, "local.xlsx")))
            through = best(a.runs, lambda: run_measured([tool], line, answer))
            with open(answer) as f:
                got = f.read().strip()
            if got != '{"id":1,"ok":null}':
                sys.exit("the export through the tool answered " + got[:200])
            print("export of %d items (call line %.1f MiB)" % (a.items, os.path.getsize(line) / 2**20))
            report("export", through, local)
        if a.files:
            root = os.path.join(work, "tree")
            os.makedirs(root)
            make_tree(root, a.files)
            line = os.path.join(work, "expand.jsonl")
            with open(line, "w") as f:
                f.write(json.dumps({"id": 1, "cmd": "expand_image_paths", "args": {"paths": [root]}}) + "\n")
            answer = os.path.join(work, "expand.out")
            inproc(bench, "expand", root)  # warms the directory cache for both sides
            local = best(a.runs, lambda: inproc(bench, "expand", root))
            through = best(a.runs, lambda: run_measured([tool], line, answer))
            with open(answer) as f:
                found = len(json.load(f)["ok"])
            if found != a.files or int(local[2][0]) != a.files:
                sys.exit("expected %d files, the tool found %d, the walk %s" % (a.files, found, local[2][0]))
            print("expansion of %d files" % a.files)
            report("expand", through, local)


if __name__ == "__main__":
    main()
