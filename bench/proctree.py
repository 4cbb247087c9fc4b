"""What one process tree costs, read from /proc: resident and proportional set sizes (PSS shares a
library's pages among the processes that map it, so a tree's sum counts them once), CPU time, a
sampler that keeps the peak of the tree's sums while something runs, and a command runner that
adds the command's own CPU time from wait4. The tree is found from a PID the benchmark started, by
walking children, never by a program's name."""

import os
import re
import statistics
import subprocess
import threading
import time

_TICK = os.sysconf("SC_CLK_TCK")


def _parents():
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue  # ended while being read
        # After the command name (which may hold spaces and parentheses) in parentheses.
        table[int(name)] = int(stat[stat.rindex(")") + 2:].split()[1])
    return table


def tree_pids(root, with_root=True):
    """The PIDs of root's tree: root itself (unless with_root is false) and every descendant."""
    children = {}
    for pid, ppid in _parents().items():
        children.setdefault(ppid, []).append(pid)
    found = [root] if with_root else []
    stack = list(children.get(root, []))
    while stack:
        pid = stack.pop()
        found.append(pid)
        stack.extend(children.get(pid, []))
    return found


def _kib(text, field):
    m = re.search(r"^%s:\s+(\d+) kB" % field, text, re.M)
    return int(m.group(1)) if m else 0


def read_process(pid):
    """Name, RSS and PSS in KiB, and CPU seconds of its own threads and of the children it has
    reaped; None once gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        # utime, stime, cutime, cstime are fields 14 to 17 of stat, 12 to 15 after the name.
        cpu = sum(int(x) for x in fields[11:15]) / _TICK
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                rollup = f.read()
            rss, pss = _kib(rollup, "Rss"), _kib(rollup, "Pss")
        except OSError:
            # Maps we may not read (or a zombie): its RSS still shows, its PSS counts as its RSS.
            with open("/proc/%d/status" % pid) as f:
                rss = pss = _kib(f.read(), "VmRSS")
        return {"pid": pid, "comm": comm, "rss": rss, "pss": pss, "cpu": cpu}
    except (OSError, ValueError, IndexError):
        return None


def sample_tree(root, with_root=True):
    """The sums over a tree: rss and pss in KiB, cpu in seconds, and how many processes."""
    procs = [p for p in map(read_process, tree_pids(root, with_root)) if p]
    return {"rss": sum(p["rss"] for p in procs), "pss": sum(p["pss"] for p in procs),
            "cpu": sum(p["cpu"] for p in procs), "count": len(procs)}


class Sampler:
    """Samples a tree every `every` seconds on a thread of its own, from start to stop (or the
    with-block); keeps the first and last samples and the peaks of the sums. A peak that comes and
    goes between two samples is missed: the interval bounds what it can see."""

    def __init__(self, root, every=0.05, with_root=True):
        self.root, self.every, self.with_root = root, every, with_root
        self.first = self.last = None
        self.peak_rss = self.peak_pss = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def take(self):
        s = sample_tree(self.root, self.with_root)
        if s["count"] == 0:
            return
        if self.first is None:
            self.first = s
        self.last = s
        self.peak_rss = max(self.peak_rss, s["rss"])
        self.peak_pss = max(self.peak_pss, s["pss"])

    def _run(self):
        while not self._stop.wait(self.every):
            self.take()

    def start(self):
        self.take()
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.take()
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def run_measured(argv, stdin=None, stdout=None, env=None, every=0.05):
    """Runs argv to its end (stdin and stdout: open files or None) and gives wall and CPU seconds
    (wait4's user and system time: the command's and its reaped children's) and the sampled peaks
    of the tree's RSS and PSS sums in KiB. wait4's ru_maxrss is left out: Linux counts in it the
    forked copy of this process from before the exec."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, env=env)
    sampler = Sampler(proc.pid, every).start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - started
    # Reaped by hand: tell Popen, so that it does not wait for it again.
    proc.returncode = os.waitstatus_to_exitcode(status)
    sampler.stop()
    if proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, argv)
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "peak_rss": sampler.peak_rss,
            "peak_pss": sampler.peak_pss}


def interleave(rounds, sides):
    """Runs `rounds` rounds of the sides (a list of (name, function of the round)), in order on
    even rounds and reversed on odd ones, so that none always goes first; gives each side's results."""
    results = {name: [] for name, _ in sides}
    for r in range(rounds):
        for name, fn in (sides if r % 2 == 0 else list(reversed(sides))):
            results[name].append(fn(r))
    return results


median = statistics.median
