#!/usr/bin/env python3
"""Sets a call through corvane-dispatch against the same work done in-process.

Usage: bench/bridge/run.py BUILD_DIR [--items N] [--files N] [--runs R]

export: an export_xlsx of N items (default 1,000,000) sent as one line to the tool,
        against export_xlsx called directly on the same rows (bridge_bench export).
expand: expand_image_paths of a folder of N empty .png files (default 1,000,000)
        through the tool, against the walk called directly (bridge_bench expand).
Each side runs in its own process, so the memory figures are each one's own: peak PSS and RSS
sampled from /proc every 50 ms, CPU from wait4 (the
whole process). The time in-process is the work's own, through the tool the process's wall time.
The sides alternate (A B, B A, ...); prints each run, then the medians of R runs and the ratios
tool / in-process. Never part of the tests.
"""

import argparse
import json
import os
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from bench.proctree import interleave, median, run_measured  # noqa: E402


def through_tool(tool, line, answer):
    with open(line, "rb") as fin, open(answer, "wb") as fout:
        return run_measured([tool], stdin=fin, stdout=fout)


def inproc(bench, out_path, *args):
    with open(out_path, "wb") as fout:
        run = run_measured([bench, *args], stdout=fout)
    with open(out_path) as f:
        out = f.read().split()
    # The work's own time. Its own getrusage peak is left out: Linux counts in it the forked copy
    # of this Python process from before the exec.
    run.update(wall=float(out[0]) / 1000.0, rest=out[2:])
    return run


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


def show(name, side, r, run):
    print("  %s run %d %-10s %8.2f s, CPU %8.2f s, peak PSS %8.1f MiB, RSS %8.1f MiB"
          % (name, r + 1, side, run["wall"], run["cpu"], run["peak_pss"] / 1024, run["peak_rss"] / 1024))
    return run


def alternate(name, runs, local_fn, tool_fn):
    got = interleave(runs, [("in-process", lambda r: show(name, "in-process", r, local_fn())),
                            ("tool", lambda r: show(name, "tool", r, tool_fn()))])
    return got["in-process"], got["tool"]


def report(name, local_runs, tool_runs):
    local = {k: median(r[k] for r in local_runs) for k in ("wall", "cpu", "peak_pss", "peak_rss")}
    tool = {k: median(r[k] for r in tool_runs) for k in ("wall", "cpu", "peak_pss", "peak_rss")}
    print("%-7s in-process %8.2f s CPU %8.2f s PSS %8.1f MiB RSS %8.1f MiB | tool %8.2f s CPU %8.2f s PSS %8.1f MiB "
          "RSS %8.1f MiB | time %.2fx  CPU %.2fx  memory (PSS) %.2fx  (RSS) %.2fx  (medians of %d, alternating)"
          % (name, local["wall"], local["cpu"], local["peak_pss"] / 1024, local["peak_rss"] / 1024, tool["wall"],
             tool["cpu"], tool["peak_pss"] / 1024, tool["peak_rss"] / 1024, tool["wall"] / local["wall"],
             tool["cpu"] / local["cpu"], tool["peak_pss"] / local["peak_pss"], tool["peak_rss"] / local["peak_rss"],
             len(local_runs)))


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
        out = os.path.join(work, "bench.out")
        if a.items:
            line = os.path.join(work, "export.jsonl")
            write_export_line(line, os.path.join(work, "tool.xlsx"), a.items)
            answer = os.path.join(work, "export.out")
            local, through = alternate(
                "export", a.runs, lambda: inproc(bench, out, "export", str(a.items), os.path.join(work, "local.xlsx")),
                lambda: through_tool(tool, line, answer))
            with open(answer) as f:
                got = f.read().strip()
            if got != '{"id":1,"ok":null}':
                sys.exit("the export through the tool answered " + got[:200])
            print("export of %d items (call line %.1f MiB)" % (a.items, os.path.getsize(line) / 2**20))
            report("export", local, through)
        if a.files:
            root = os.path.join(work, "tree")
            os.makedirs(root)
            make_tree(root, a.files)
            line = os.path.join(work, "expand.jsonl")
            with open(line, "w") as f:
                f.write(json.dumps({"id": 1, "cmd": "expand_image_paths", "args": {"paths": [root]}}) + "\n")
            answer = os.path.join(work, "expand.out")
            inproc(bench, out, "expand", root)  # warms the directory cache for both sides
            local, through = alternate("expand", a.runs, lambda: inproc(bench, out, "expand", root),
                                       lambda: through_tool(tool, line, answer))
            with open(answer) as f:
                found = len(json.load(f)["ok"])
            walked = {int(r["rest"][0]) for r in local}
            if found != a.files or walked != {a.files}:
                sys.exit("expected %d files, the tool found %d, the walk %s" % (a.files, found, sorted(walked)))
            print("expansion of %d files" % a.files)
            report("expand", local, through)


if __name__ == "__main__":
    main()
