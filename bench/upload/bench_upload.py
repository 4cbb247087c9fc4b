#!/usr/bin/env python3
"""Upload throughput and memory against the fake image host (run by hand, not a test).

1. 1,000 files of 64 KiB through corvane-dispatch, and the same files as the same
   multipart form with `curl --parallel --parallel-max 10`: wall and CPU time (user and
   system, from wait4) and their ratios, each side's peak PSS and RSS (sampled from /proc),
   and the TCP connections each opened. Medians of the rounds; the two sides alternate,
   and which goes first alternates too.
2. Ten concurrent uploads of 20 MiB files, all held by the host at once: growth of the
   dispatcher's peak resident memory (VmHWM) and of its sampled peak PSS, against the
   bytes of the ten files.

Usage: bench/upload/bench_upload.py BUILD_DIR [--rounds N]
"""

import argparse
import json
import os
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from tests.fixtures.fake_image_host import FakeImageHost  # noqa: E402
from tests.upload.dispatch_client import Dispatch  # noqa: E402
from bench.proctree import Sampler, interleave, median, run_measured  # noqa: E402

KEY = "0f0e0d0c0b0a09080706050403020100"
FILES = 1000
SMALL = 64 * 1024
BIG = 20 * 1024 * 1024
NO_PROXY_ENV = {k: v for k, v in os.environ.items()
                if k.lower() not in {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}}


def settings_file(tmp, host):
    path = tmp / "settings.json"
    path.write_text(json.dumps({"guestApiUrl": host.upload_url, "guestApiKey": KEY, "allowedHosts": ["localhost"]}))
    return path


def args_for(path):
    return {"filePath": str(path), "apiUrl": "", "apiKey": "", "albumId": None, "isGuest": True}


def run_dispatch(binary, settings, host, files, tmp):
    # Like curl, the dispatcher runs on its own: calls from a file, answers to a file.
    calls = "".join(json.dumps({"id": i, "cmd": "upload_image", "args": args_for(p)}) + "\n"
                    for i, p in enumerate(files))
    (tmp / "calls.jsonl").write_text(calls)
    before = host.connections
    with open(tmp / "calls.jsonl", "rb") as stdin, open(tmp / "answers.jsonl", "wb") as stdout:
        run = run_measured([binary, "--settings", str(settings)], stdin=stdin, stdout=stdout, env=NO_PROXY_ENV)
    answers = [json.loads(line) for line in (tmp / "answers.jsonl").read_text().splitlines()]
    assert len(answers) == len(files) and all(a["ok"]["success"] for a in answers), "an upload failed"
    run["connections"] = host.connections - before
    return run


def run_curl(tmp, host, files):
    config = tmp / "curl.config"
    entries = ['url = "%s"\nform = "key=%s"\nform = "format=json"\nform = "source=@%s"\noutput = "/dev/null"\n'
               % (host.upload_url, KEY, p) for p in files]
    config.write_text("next\n".join(entries))
    before = host.connections
    run = run_measured(["curl", "--parallel", "--parallel-max", "10", "--no-progress-meter", "--config", str(config)],
                       env=NO_PROXY_ENV)
    run["connections"] = host.connections - before
    return run


def status_kib(pid, field):
    for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


def peak_memory(binary, settings, host, tmp):
    big = []
    for i in range(10):
        p = tmp / ("big%02d.jpg" % i)
        p.write_bytes(os.urandom(BIG))
        big.append(p)
    warm = tmp / "warm.png"
    warm.write_bytes(os.urandom(SMALL))
    d = Dispatch(binary, settings)
    assert d.call("upload_image", args_for(warm))["ok"]["success"]
    pid = d.proc.pid
    baseline = status_kib(pid, "VmRSS")
    sampler = Sampler(pid, every=0.02).start()
    host.push(*[{"hold": True}] * 10)
    ids = [d.start("upload_image", args_for(p)) for p in big]
    assert host.wait_until(lambda: host.in_flight == 10, 120), "ten uploads were not in flight together"
    peak = status_kib(pid, "VmHWM")
    host.release(10)
    for i in ids:
        assert d.wait(i, timeout=120)["ok"]["success"]
    peak = max(peak, status_kib(pid, "VmHWM"))
    sampler.stop()
    assert d.close() == 0
    return (peak - baseline) * 1024, (sampler.peak_pss - sampler.first["pss"]) * 1024, 10 * BIG


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--rounds", type=int, default=3)
    opts = parser.parse_args()
    binary = str(pathlib.Path(opts.build_dir) / "bin" / "corvane-dispatch")
    with tempfile.TemporaryDirectory() as t, FakeImageHost() as host:
        tmp = pathlib.Path(t)
        settings = settings_file(tmp, host)
        files = []
        for i in range(FILES):
            p = tmp / ("f%04d.jpg" % i)
            p.write_bytes(os.urandom(SMALL))
            files.append(p)
        runs = interleave(opts.rounds, [("dispatch", lambda r: run_dispatch(binary, settings, host, files, tmp)),
                                        ("curl", lambda r: run_curl(tmp, host, files))])
        print("uploads: %d files of %d KiB, %d rounds, alternating" % (FILES, SMALL // 1024, opts.rounds))
        figures = {}
        for name, label in (("dispatch", "corvane-dispatch"), ("curl", "curl --parallel ")):
            rs = runs[name]
            f = figures[name] = {k: median(r[k] for r in rs) for k in ("wall", "cpu", "peak_pss", "peak_rss")}
            f["connections"] = max(r["connections"] for r in rs)
            print("  %s  wall %.3f s, CPU %.3f s, peak PSS %.1f MiB, RSS %.1f MiB (medians), connections %d"
                  % (label, f["wall"], f["cpu"], f["peak_pss"] / 1024, f["peak_rss"] / 1024, f["connections"]))
        ours, theirs = figures["dispatch"], figures["curl"]
        print("  time ratio (dispatch / curl): %.2f  (aim <= 1.10)" % (ours["wall"] / theirs["wall"]))
        print("  CPU ratio (dispatch / curl): %.2f, per round: %s"
              % (ours["cpu"] / theirs["cpu"],
                 " ".join("%.2f" % (a["cpu"] / b["cpu"]) for a, b in zip(runs["dispatch"], runs["curl"]))))
        print("  connections: %d vs %d  (aim: no more than curl)" % (ours["connections"], theirs["connections"]))
        growth, pss_growth, files_bytes = peak_memory(binary, settings, host, tmp)
        print("memory: ten concurrent uploads of %d MiB" % (BIG // (1024 * 1024)))
        print("  peak RSS growth %.1f MiB for %.1f MiB of files: ratio %.2f  (aim <= 1.20)"
              % (growth / 2**20, files_bytes / 2**20, growth / files_bytes))
        print("  peak PSS growth %.1f MiB (sampled every 20 ms): ratio %.2f" % (pss_growth / 2**20, pss_growth / files_bytes))


if __name__ == "__main__":
    main()
