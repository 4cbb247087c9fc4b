#!/usr/bin/env python3
"""How long a small upload takes while another upload's slow reply is being read (run by hand, not a test).

The slow reply is 1 MiB (just under the cap) of malformed UTF-8 inside a JSON string, so its repair
and reading take the longest any reply can. Small uploads run back to back meanwhile; their worst time is
printed against the median of the same small uploads with nothing else going on.

Usage: bench/upload/bench_reply_latency.py BUILD_DIR [--dispatch PATH] [--rounds N]
"""

import argparse
import json
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from tests.fixtures.raw_host import RawHost  # noqa: E402
from tests.upload.dispatch_client import Dispatch  # noqa: E402

SLOW = b'{"image":{"url":"u"},"pad":"' + b"\xff" * (1024 * 1024 - 40) + b'"}'
SMALL = b'{"image":{"url":"u"}}'


def replying(body):
    def answer(host, sock, head, read_body):
        read_body()
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    return answer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--dispatch")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    dispatch = args.dispatch or str(pathlib.Path(args.build_dir) / "bin" / "corvane-dispatch")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "s.json").write_text(json.dumps({"allowedHosts": ["localhost"]}))
        (tmp / "p.png").write_bytes(b"x" * 100)
        slow, small = RawHost(replying(SLOW)).start(), RawHost(replying(SMALL)).start()
        disp = Dispatch(dispatch, tmp / "s.json")

        def call(host):
            return {"filePath": str(tmp / "p.png"), "apiUrl": "http://localhost:%d/api/1/upload" % host.port,
                    "apiKey": "k", "isGuest": False}

        def timed_small():
            started = time.monotonic()
            disp.call("upload_image", call(small))
            return (time.monotonic() - started) * 1000

        try:
            idle = statistics.median(timed_small() for _ in range(20))
            worst = []
            for _ in range(args.rounds):
                slow_id = disp.start("upload_image", call(slow))
                time.sleep(0.3)  # its body is in; reading it has begun
                times = []
                while slow_id not in disp.answers:
                    times.append(timed_small())
                worst.append(max(times))
        finally:
            disp.close()
            slow.stop()
            small.stop()
        print("small upload alone: median %.1f ms" % idle)
        for w in worst:
            print("worst small upload beside a slow reply: %7.1f ms  ratio %6.1f" % (w, w / idle))


if __name__ == "__main__":
    main()
