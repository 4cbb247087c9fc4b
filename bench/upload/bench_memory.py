#!/usr/bin/env python3
"""Peak resident memory of corvane-dispatch for large replies and large files (run by hand, not a test).

Each scenario runs one dispatcher under /usr/bin/time -v and reads its maximum resident set size
and its CPU time; the dispatcher's PSS is sampled from /proc meanwhile and its peak printed beside:
  small    one 2 KiB upload with a small reply (the baseline of the ratios)
  reply    one upload answered by a host that streams a 2 GiB reply
  files    ten uploads of 200 MiB sparse files at once, read by a host that discards them
  long     one upload answered with a 15 MiB `image.url` (also the medium and thumbnail address)
  long10   ten such uploads at once

Prints each peak in MiB and its ratio to the baseline of the same run. `--history on` keeps the history
(in a scratch data folder) for every scenario, `off` turns it off, `both` runs each scenario twice.

Usage: bench/upload/bench_memory.py BUILD_DIR [--dispatch PATH] [--only small,reply,files,long,long10]
                                   [--history off|on|both]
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


def long_values_reply():
    url = "http://localhost/" + "a" * (15 * MiB) + ".png"
    body = json.dumps({"image": {"url": url}}).encode()

    def answer(host, sock, head, read_body):
        read_body()
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    return answer


def peak_rss(dispatch, settings, calls, data_home):
    lines = "".join(json.dumps({"id": i, "cmd": "upload_image", "args": a}) + "\n" for i, a in enumerate(calls))
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["XDG_DATA_HOME"] = str(data_home)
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
    parser.add_argument("--only", default="small,reply,files,long,long10")
    parser.add_argument("--history", choices=["off", "on", "both"], default="off")
    args = parser.parse_args()
    dispatch = args.dispatch or str(pathlib.Path(args.build_dir) / "bin" / "corvane-dispatch")
    wanted = args.only.split(",")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        settings_of = {}
        for history in ("off", "on"):
            settings_of[history] = tmp / ("settings-%s.json" % history)
            settings_of[history].write_text(json.dumps({"allowedHosts": ["localhost"],
                                                        "historyEnabled": history == "on"}))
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

        answers_of = {"reply": answer_huge, "long": long_values_reply(), "long10": long_values_reply()}
        histories = ["off", "on"] if args.history == "both" else [args.history]
        results = {}
        for history in histories:
            for name in ["small"] + [w for w in wanted if w != "small"]:
                host = RawHost(answers_of.get(name, answer_small)).start()
                data_home = tmp / ("data-%s-%s" % (history, name))
                data_home.mkdir()
                try:
                    paths = {"small": [small], "reply": [small], "files": big, "long": [small],
                             "long10": [small] * 10}[name]
                    rss, pss, cpu, answers = peak_rss(dispatch, str(settings_of[history]),
                                                      [call(p, host) for p in paths], data_home)
                finally:
                    host.stop()
                outcome = [a.get("ok", {}).get("success") or a.get("ok", {}).get("error") or a for a in answers]
                outcome = [o[:160] if isinstance(o, str) else o for o in outcome]
                results[(history, name)] = rss
                # A run shorter than the sampling has no PSS to show.
                pss_text = "%8.1f MiB" % pss if pss else "  (too short)"
                print("history %-3s %-6s peak RSS %8.1f MiB  ratio to small %6.2f  peak PSS %s  CPU %6.2f s  "
                      "answers: %s" % (history, name, rss, rss / results[(history, "small")], pss_text, cpu,
                                       sorted(set(map(str, outcome)))))


if __name__ == "__main__":
    main()
