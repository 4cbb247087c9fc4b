#!/usr/bin/env python3
"""A process that holds memory until told, for the benchmark helpers' tests.

    holder.py MIB [--child] [--burn SECONDS]

Fills MIB MiB (every page written), with --child starts one more holder of the same size below
itself, with --burn first runs a child that spends SECONDS of CPU and reaps it (printing
"burned S", the child's own user and system seconds). Prints "ready" when all of that is done.
On the line "free" it drops its memory and prints "freed"; at the end of its input it ends.
"""

import os
import subprocess
import sys
import time

mib = int(sys.argv[1])
child = None
if "--burn" in sys.argv:
    seconds = float(sys.argv[sys.argv.index("--burn") + 1])
    code = ("import os, time\n"
            "while time.process_time() < %r: pass\n"
            "t = os.times(); print(t.user + t.system)" % seconds)
    burned = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    print("burned", burned.strip(), flush=True)
if "--child" in sys.argv:
    child = subprocess.Popen([sys.executable, __file__, str(mib)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    assert child.stdout.readline().strip() == "ready"
held = b"\x01" * (mib * 1024 * 1024)
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "free":
        held = None
        print("freed", flush=True)
if child:
    child.stdin.close()
    child.wait()
