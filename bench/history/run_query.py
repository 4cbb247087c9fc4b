#!/usr/bin/env python3
"""The history dialog's reads through corvane-dispatch against the same reads in-process, on a
history of ENTRIES entries (filled once by corvane-bench-history). Each round runs one pass of
each side in a fresh process, the two alternating and which goes first alternating too: one
uncounted first page (the store opening), then for each search its first three pages of 200, each
timed from the call to its whole JSON answer (in-process: the query and the answer's text, as the
call makes them; through the tool: from writing the call line to reading the answer line). Prints
the median of each page on each side, their ratio and the 50 ms aim, and each side's CPU time, peak
PSS and RSS per pass (wait4 and /proc). Run by hand:

    python3 bench/history/run_query.py BUILD_DIR [--entries 100000] [--rounds 7]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from bench.proctree import Sampler, interleave, median, run_measured  # noqa: E402

AIM_MS = 50.0
PAGES = 3
# The searches of corvane-bench-history's report, by what the user types.
TEXTS = ["", "img_", "ÄGYPTEN", "10999", "photo 163333", "zzzz", "ß", "zq"]


def in_process(build, folder, out_path):
    with open(out_path, "wb") as out:
        run = run_measured([str(build / "bin" / "corvane-bench-history"), "--pass", str(folder), *TEXTS], stdout=out)
    pages = {}
    for line in pathlib.Path(out_path).read_text(encoding="utf-8").splitlines():
        p = json.loads(line)
        pages[(p["text"], p["page"])] = {"ms": p["ms"], "rows": p["rows"]}
    return {"pages": pages, "cpu": run["cpu"], "peak_pss": run["peak_pss"], "peak_rss": run["peak_rss"]}


def through_tool(build, settings, data_home):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["XDG_DATA_HOME"] = str(data_home)
    proc = subprocess.Popen([str(build / "bin" / "corvane-dispatch"), "--settings", str(settings)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    sampler = Sampler(proc.pid, every=0.02).start()
    next_id = [0]

    def call(args):
        next_id[0] += 1
        line = (json.dumps({"id": next_id[0], "cmd": "history_query", "args": args}) + "\n").encode()
        start = time.perf_counter()
        proc.stdin.write(line)
        proc.stdin.flush()
        answer = proc.stdout.readline()
        ms = (time.perf_counter() - start) * 1000
        msg = json.loads(answer)
        if "ok" not in msg:
            raise SystemExit("history_query failed: %s" % answer[:200])
        return ms, msg["ok"]

    call({"limit": 200})
    pages = {}
    for text in TEXTS:
        before = None
        for page in range(1, PAGES + 1):
            args = {"text": text, "limit": 200}
            if before is not None:
                args["before"] = before
            ms, ok = call(args)
            pages[(text, page)] = {"ms": ms, "rows": len(ok["entries"])}
            before = ok["nextBefore"]
            if before is None:
                break
    proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    sampler.stop()
    if proc.returncode != 0:
        raise SystemExit("corvane-dispatch ended with status %d" % proc.returncode)
    return {"pages": pages, "cpu": usage.ru_utime + usage.ru_stime, "peak_pss": sampler.peak_pss,
            "peak_rss": sampler.peak_rss}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=7)
    opts = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="corvane-bench-query-") as tmp:
        tmp = pathlib.Path(tmp)
        data_home = tmp / "data"
        folder = data_home / "com.corvane.uploader"
        folder.mkdir(parents=True)
        subprocess.run([str(opts.build / "bin" / "corvane-bench-history"), "--fill", str(opts.entries), str(folder)],
                       check=True, stdout=subprocess.DEVNULL)
        settings = tmp / "settings.json"
        settings.write_text(json.dumps({"guestApiUrl": "http://localhost:9/api/1/upload",
                                        "allowedHosts": ["localhost"], "historyEnabled": True}))
        runs = interleave(opts.rounds, [
            ("in-process", lambda r: in_process(opts.build, folder, tmp / "pass.jsonl")),
            ("dispatch", lambda r: through_tool(opts.build, settings, data_home)),
        ])
    local, tool = runs["in-process"], runs["dispatch"]
    keys = list(local[0]["pages"])
    if list(tool[0]["pages"]) != keys:
        raise SystemExit("the two sides read different pages")
    print("%d entries, %d rounds, alternating; medians; each page with its JSON answer" % (opts.entries, opts.rounds))
    print("%-28s %5s %6s %13s %11s %7s %7s" % ("search", "page", "rows", "in-process ms", "through ms", "ratio",
                                               "x aim"))
    for key in keys:
        rows = {r["pages"][key]["rows"] for r in local + tool}
        if len(rows) != 1:
            raise SystemExit("the sides found different rows for %r page %d: %s" % (key[0], key[1], sorted(rows)))
        a = median(r["pages"][key]["ms"] for r in local)
        b = median(r["pages"][key]["ms"] for r in tool)
        print("%-28s %5d %6d %13.2f %11.2f %7.2f %7.2f" % (json.dumps(key[0], ensure_ascii=False), key[1], rows.pop(),
                                                           a, b, b / a, b / AIM_MS))
    for name, rs in (("in-process", local), ("dispatch", tool)):
        print("%-10s a pass: CPU %.3f s, peak PSS %.1f MiB, RSS %.1f MiB (medians)"
              % (name, median(r["cpu"] for r in rs), median(r["peak_pss"] for r in rs) / 1024,
                 median(r["peak_rss"] for r in rs) / 1024))
    print("CPU of a pass, dispatch / in-process: %.2f" % (median(r["cpu"] for r in tool) /
                                                          median(r["cpu"] for r in local)))


if __name__ == "__main__":
    main()
