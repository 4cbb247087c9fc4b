#!/usr/bin/env python3
"""What recording the history adds to a burst of uploads: N guest uploads of 4 KiB files through
corvane-dispatch against corvane-bench-host, with the history on and off, alternating in one run.
Prints the median of each, to the last answer and to the process's exit (the last commit), and
their ratio; the aim is at most 1.05. Run by hand:

    python3 bench/history/run_record.py BUILD_DIR [--files 10000] [--rounds 5]
"""

import argparse
import json
import os
import pathlib
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time


def start_host(build):
    host = subprocess.Popen([str(build / "bin" / "corvane-bench-host"), "--threads", "2"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    hello = host.stdout.readline().strip()
    if not hello.startswith("listening "):
        raise SystemExit("the benchmark host did not start: %r" % hello)
    return host, int(hello.split()[1])


def run_once(build, settings, data_home, paths):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["XDG_DATA_HOME"] = str(data_home)
    proc = subprocess.Popen([str(build / "bin" / "corvane-dispatch"), "--settings", str(settings)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    calls = "".join(json.dumps({"id": i, "cmd": "upload_image",
                                "args": {"filePath": p, "apiUrl": "", "apiKey": "", "isGuest": True}}) + "\n"
                    for i, p in enumerate(paths)).encode()
    # Written from a thread of its own: the answers must be read while the calls go in.
    writer = threading.Thread(target=lambda: (proc.stdin.write(calls), proc.stdin.flush()))
    start = time.perf_counter()
    writer.start()
    ok = 0
    for _ in paths:
        if json.loads(proc.stdout.readline()).get("ok", {}).get("success"):
            ok += 1
    answered = time.perf_counter() - start
    writer.join()
    proc.stdin.close()
    proc.wait()
    ended = time.perf_counter() - start
    if ok != len(paths):
        raise SystemExit("%d of %d uploads failed" % (len(paths) - ok, len(paths)))
    return answered, ended


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=5)
    opts = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        files = tmp / "files"
        files.mkdir()
        paths = []
        for i in range(opts.files):
            p = files / ("img%05d.png" % i)
            p.write_bytes(os.urandom(4096))
            paths.append(str(p))
        host, port = start_host(opts.build)
        try:
            times = {False: [], True: []}
            for r in range(opts.rounds):
                for history in (False, True) if r % 2 == 0 else (True, False):
                    settings = tmp / "settings.json"
                    settings.write_text(json.dumps({"guestApiUrl": "http://localhost:%d/api/1/upload" % port,
                                                    "allowedHosts": ["localhost"], "historyEnabled": history}))
                    data_home = tmp / ("data-%d-%d" % (r, history))
                    times[history].append(run_once(opts.build, settings, data_home, paths))
                    if history:
                        db = data_home / "com.corvane.uploader" / "history.sqlite3"
                        rows = sqlite3.connect(db).execute("SELECT count(*) FROM entries").fetchone()[0]
                        if rows != opts.files:
                            raise SystemExit("the history holds %d rows, not %d" % (rows, opts.files))
        finally:
            host.stdin.close()
            host.wait()
    for i, label in enumerate(("to the last answer", "to the exit")):
        off = statistics.median(t[i] for t in times[False])
        on = statistics.median(t[i] for t in times[True])
        # Each round's two runs were neighbours in time: their ratio sees the least of the machine's noise.
        paired = statistics.median(a[i] / b[i] for a, b in zip(times[True], times[False]))
        print("%d uploads, %-18s history off %7.0f ms   on %7.0f ms   ratio %.3f, paired %.3f (aim <= 1.05)"
              % (opts.files, label, off * 1000, on * 1000, on / off, paired))


if __name__ == "__main__":
    main()
