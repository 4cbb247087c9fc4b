#!/usr/bin/env python3
"""Workbook export benchmark: export_xlsx against a minimal libxlsxwriter writer of
the same cells, in the same script, on this machine, right now.

    bench/xlsx/run_bench.py [--build BUILD_DIR] [--items N] [--big N] [--repeat R]

Builds the target bench_xlsx in BUILD_DIR (the project's flags), then for
each layout runs both writers R times (alternating, and alternating which goes first) and
prints the median time of each and their ratio, the median CPU time of each process (wait4)
and its sampled peak PSS, and the most peak resident memory each export added on top of its
input (the tool's own VmHWM against its RSS before). Finally it exports
the --big count of items vertically to show that memory does not grow with the items.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, ROOT)
from bench.proctree import interleave, median, run_measured  # noqa: E402


def build_tool(build):
    subprocess.run(["cmake", "--build", build, "--target", "bench_xlsx", "-j4"], check=True,
                   stdout=subprocess.DEVNULL)
    tool = os.path.join(build, "bin", "bench_xlsx")
    if not os.path.exists(tool):
        sys.exit("no %s after building the target bench_xlsx" % tool)
    return tool


def run(tool, which, layout, n, path):
    answer = path + ".json"
    with open(answer, "wb") as out:
        try:
            measured = run_measured([tool, which, layout, str(n), path], stdout=out)
        except subprocess.CalledProcessError:
            sys.exit("%s %s %d failed" % (which, layout, n))
    os.unlink(path)
    with open(answer) as f:
        result = json.load(f)
    os.unlink(answer)
    result.update(cpu=measured["cpu"], peak_pss_kib=measured["peak_pss"])
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--items", type=int, default=100000)
    ap.add_argument("--big", type=int, default=1000000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="corvane-bench-") as tmp:
        tool = build_tool(os.path.abspath(args.build))
        out = os.path.join(tmp, "out.xlsx")
        print("items: %d, runs per writer: %d, output in %s" % (args.items, args.repeat, tmp))
        for layout in ("vertical", "horizontal"):
            results = interleave(args.repeat, [(w, lambda r, w=w: run(tool, w, layout, args.items, out))
                                               for w in ("minimal", "ours")])
            mid = {w: {k: median(r[k] for r in rs) for k in ("seconds", "cpu", "peak_pss_kib")}
                   for w, rs in results.items()}
            added = {w: max(r["peak_rss_kib"] - r["rss_before_kib"] for r in rs) for w, rs in results.items()}
            print("%-10s  minimal %.3f s, ours %.3f s, ratio %.3f (medians);  CPU minimal %.3f s, ours %.3f s, ratio %.3f;"
                  "  peak PSS minimal %d KiB, ours %d KiB;  memory added: minimal %d KiB, ours %d KiB"
                  % (layout, mid["minimal"]["seconds"], mid["ours"]["seconds"],
                     mid["ours"]["seconds"] / mid["minimal"]["seconds"], mid["minimal"]["cpu"], mid["ours"]["cpu"],
                     mid["ours"]["cpu"] / mid["minimal"]["cpu"], mid["minimal"]["peak_pss_kib"],
                     mid["ours"]["peak_pss_kib"], added["minimal"], added["ours"]))
        small = run(tool, "ours", "vertical", args.items, out)
        big = run(tool, "ours", "vertical", args.big, out)
        print("vertical %d items: %.2f s, memory added %d KiB (input %d KiB); %d items: memory added %d KiB"
              % (args.big, big["seconds"], big["peak_rss_kib"] - big["rss_before_kib"], big["rss_before_kib"],
                 args.items, small["peak_rss_kib"] - small["rss_before_kib"]))


if __name__ == "__main__":
    main()
