#!/usr/bin/env python3
"""Times expand_image_paths through corvane-dispatch on a chain of folders in
which every folder holds two links to the next one, against a chain of the
same depth with one link per folder, and prints the ratio.

Usage: python3 bench/expand/link_chain.py DISPATCH [DEPTH]
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def make_chain(root, depth, links):
    """root/L0 .. root/L{depth}: an image in each, `links` links to the next."""
    for i in range(depth + 1):
        os.makedirs(os.path.join(root, f"L{i}"))
        with open(os.path.join(root, f"L{i}", f"img{i}.png"), "wb"):
            pass
    for i in range(depth):
        for n in range(links):
            os.symlink(f"../L{i + 1}", os.path.join(root, f"L{i}", f"next{n}"))
    return os.path.join(root, "L0")


def timed_expand(dispatch, folder):
    """Seconds from sending the call to its answer, paths listed, peak RSS in KiB."""
    proc = subprocess.Popen([dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = json.dumps({"id": 1, "cmd": "expand_image_paths", "args": {"paths": [folder]}}) + "\n"
    start = time.monotonic()
    proc.stdin.write(line.encode())
    proc.stdin.flush()
    answer = proc.stdout.readline()
    took = time.monotonic() - start
    with open(f"/proc/{proc.pid}/status") as status:
        hwm = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
    proc.stdin.close()
    proc.stdout.read()
    proc.wait()
    return took, len(json.loads(answer)["ok"]), hwm


def main():
    dispatch = sys.argv[1]
    depth = int(sys.argv[2]) if len(sys.argv) > 2 else 22
    with tempfile.TemporaryDirectory() as work:
        single = make_chain(os.path.join(work, "single"), depth, 1)
        double = make_chain(os.path.join(work, "double"), depth, 2)
        t1, n1, m1 = timed_expand(dispatch, single)
        t2, n2, m2 = timed_expand(dispatch, double)
    print(f"depth {depth}")
    print(f"one link a level:  {n1} paths, {t1 * 1000:.1f} ms, peak RSS {m1 / 1024:.1f} MiB")
    print(f"two links a level: {n2} paths, {t2 * 1000:.1f} ms, peak RSS {m2 / 1024:.1f} MiB")
    print(f"ratio two/one: time {t2 / t1:.2f}, paths {n2 / n1:.2f}, peak RSS {m2 / m1:.2f}")


if __name__ == "__main__":
    main()
