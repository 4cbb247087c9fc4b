"""The benchmarks' process-tree helper: its own tree only, PSS and peaks, CPU of reaped children."""

import pathlib
import subprocess
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from bench.proctree import Sampler, interleave, read_process, run_measured, sample_tree  # noqa: E402

HOLDER = str(ROOT / "tests" / "bench" / "holder.py")
MiB = 1024


def holder(*args):
    proc = subprocess.Popen([sys.executable, HOLDER, *map(str, args)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    lines = []
    while True:
        line = proc.stdout.readline().strip()
        lines.append(line)
        if line == "ready":
            return proc, lines


def say(proc, text):
    proc.stdin.write(text + "\n")
    proc.stdin.flush()
    return proc.stdout.readline().strip()


def end(proc):
    proc.stdin.close()
    proc.wait(30)


class TreeTests(unittest.TestCase):
    def test_a_tree_is_its_own_processes_and_not_another_copy_of_the_same_program(self):
        ours, _ = holder(40, "--child")
        other, _ = holder(160, "--child")
        try:
            s = sample_tree(ours.pid)
            self.assertEqual(s["count"], 2)  # the holder and its child, nothing of the other copy
            self.assertGreaterEqual(s["pss"], 80 * MiB)
            self.assertLess(s["pss"], 160 * MiB)
            self.assertGreaterEqual(s["rss"], s["pss"])
            below = sample_tree(ours.pid, with_root=False)
            self.assertEqual(below["count"], 1)
            self.assertLess(below["pss"], s["pss"])
        finally:
            end(ours)
            end(other)

    def test_the_peak_stays_when_the_memory_goes(self):
        held, _ = holder(64)
        # Samples only when started and stopped: nothing here depends on timing.
        sampler = Sampler(held.pid, every=3600).start()
        try:
            self.assertEqual(say(held, "free"), "freed")
            sampler.stop()
        finally:
            end(held)
        self.assertGreaterEqual(sampler.peak_pss, 64 * MiB)
        self.assertLess(sampler.last["pss"], sampler.peak_pss - 32 * MiB)

    def test_cpu_counts_the_children_a_process_has_reaped(self):
        proc, lines = holder(1, "--burn", 0.3)
        try:
            burned = float(lines[0].split()[1])
            self.assertGreaterEqual(burned, 0.28)  # os.times counts whole ticks
            # Its own start-up comes on top; the tick of /proc is 1/100 s.
            self.assertGreaterEqual(read_process(proc.pid)["cpu"], burned - 0.02)
        finally:
            end(proc)

    def test_a_command_run_to_its_end_has_its_cpu_from_wait4(self):
        run = run_measured([sys.executable, "-c", "import time\nwhile time.process_time() < 0.3: pass"])
        self.assertGreaterEqual(run["cpu"], 0.3)
        with self.assertRaises(subprocess.CalledProcessError):
            run_measured([sys.executable, "-c", "raise SystemExit(3)"])

    def test_rounds_alternate_which_side_goes_first(self):
        order = []
        got = interleave(3, [("a", lambda r: order.append("a%d" % r) or r), ("b", lambda r: order.append("b%d" % r))])
        self.assertEqual(order, ["a0", "b0", "b1", "a1", "a2", "b2"])
        self.assertEqual(got["a"], [0, 1, 2])


if __name__ == "__main__":
    unittest.main()
