#!/usr/bin/env python3
"""Peak resident memory of corvane-dispatch for large replies and large files (run by hand, not a test).

Each scenario runs one dispatcher under /usr/bin/time -v and reads its maximum resident set size
and its CPU time; the dispatcher's PSS is sampled from /proc meanwhile and its peak printed beside:
  small    one 2 KiB upload with a small reply (the baseline of the ratios)
  reply    one upload answered by a host that streams a 2 GiB reply
  files    ten uploads of 200 MiB sparse files at once, read by a host that discards them

Prints each peak in MiB and its ratio to the baseline of the same run.

Usage: bench/upload/bench_memory.py BUILD_DIR [--dispatch PATH] [--only small,reply,files]
"""

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from tests.fixtures.raw_host import RawHost  # noqa: E402
from bench.proctree import Sampler  # noqa: E402

MiB = 1024 * 1024
REPLY = b'{"image":{"url":"http://localhost/x.png"}}'


def answer_small(host, sock, head, read_body):
    read_body()
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(REPLY) + REPLY)


def answer_huge(host, sock, head, read_body):
    read_body()
    size = 2 * 1024 * MiB
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size + REPLY)
    block = b" " * MiB
    left = size - len(REPLY)
    while left > 0:
        n = min(left, len(block))
        sock.sendall(block[:n])
        left -= n


def peak_rss(dispatch, settings, calls):
    lines = "".join(json.dumps({"id": i, "cmd": "upload_image", "args": a}) + "\n" for i, a in enumerate(calls))
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    proc = subprocess.Popen(["/usr/bin/time", "-v", dispatch, "--settings", settings], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    # The dispatcher alone, below time.
    with Sampler(proc.pid, every=0.02, with_root=False) as sampler:
        stdout, stderr = proc.communicate(lines.encode(), timeout=600)
    answers = [json.loads(line) for line in stdout.splitlines()]
    kib = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", stderr).group(1))
    cpu = sum(float(re.search(rb"%s time \(seconds\): ([\d.]+)" % k, stderr).group(1)) for k in (b"User", b"System"))
    return kib / 1024, sampler.peak_pss / 1024, cpu, answers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--dispatch", help="another corvane-dispatch to measure instead")
    parser.add_argument("--only", default="small,reply,files")
    args = parser.parse_args()
    dispatch = args.dispatch or str(pathlib.Path(args.build_dir) / "bin" / "corvane-dispatch")
    wanted = args.only.split(",")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        settings = tmp / "settings.json"
        settings.write_text(json.dumps({"allowedHosts": ["localhost"]}))
        small = tmp / "small.png"
        small.write_bytes(os.urandom(2048))
        big = []
        for i in range(10):
            p = tmp / ("big%d.png" % i)
            with open(p, "wb") as f:
                f.truncate(200 * MiB)
            big.append(p)

        def call(path, host):
            return {"filePath": str(path), "apiUrl": "http://localhost:%d/api/1/upload" % host.port, "apiKey": "k",
                    "isGuest": False}

        results = {}
        for name in ["small"] + [w for w in wanted if w != "small"]:
            host = RawHost(answer_huge if name == "reply" else answer_small).start()
            try:
                paths = {"small": [small], "reply": [small], "files": big}[name]
                rss, pss, cpu, answers = peak_rss(dispatch, str(settings), [call(p, host) for p in paths])
            finally:
                host.stop()
            outcome = [a.get("ok", {}).get("success") or a.get("ok", {}).get("error") or a for a in answers]
            results[name] = rss
            # A run shorter than the sampling has no PSS to show.
            pss_text = "%8.1f MiB" % pss if pss else "  (too short)"
            print("%-6s peak RSS %8.1f MiB  ratio to small %6.2f  peak PSS %s  CPU %6.2f s  answers: %s" %
                  (name, rss, rss / results["small"], pss_text, cpu, sorted(set(map(str, outcome)))))


if __name__ == "__main__":
    main()
