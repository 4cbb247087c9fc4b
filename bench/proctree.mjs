// What one process tree costs, read from /proc: resident and proportional set sizes (PSS shares a
// library's pages among the processes that map it, so a tree's sum counts them once), CPU time,
// and a sampler that keeps the peak of the tree's sums while something runs. The tree is found
// from a PID the benchmark started, by walking children, never by a program's name.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

// The clock of utime and stime in /proc/PID/stat (USER_HZ, 100 on every Linux build we run on).
const TICK_MS = 10;

// Every process with its parent: one look at /proc.
function parents() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // After the command name (which may hold spaces and parentheses) in parentheses.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), Number(fields[1]));
    } catch {
      /* ended while being read */
    }
  }
  return table;
}

// The PIDs of `root`'s tree: root itself (unless `withRoot` is false) and every descendant.
export function treePids(root, { withRoot = true } = {}) {
  const children = new Map();
  for (const [pid, ppid] of parents()) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const found = withRoot ? [root] : [];
  const stack = [...(children.get(root) ?? [])];
  while (stack.length) {
    const pid = stack.pop();
    found.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return found;
}

const kib = (text, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);

// One process: name, RSS and PSS in KiB, and CPU milliseconds of its own threads and of the
// children it has reaped (so a helper that came and went while measured still counts). Null once gone.
export function readProcess(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // utime, stime, cutime, cstime are fields 14 to 17 of stat, 12 to 15 after the name.
    const cpuMs = (Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14])) * TICK_MS;
    let rss = 0;
    let pss = 0;
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss = kib(rollup, 'Rss');
      pss = kib(rollup, 'Pss');
    } catch {
      // A process we may not read the maps of (or a zombie): its RSS still shows, its PSS counts as its RSS.
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      rss = kib(status, 'VmRSS');
      pss = rss;
    }
    return { pid, comm, rss, pss, cpuMs };
  } catch {
    return null;
  }
}

// The sums over a tree, and the same by process name.
export function sampleTree(root, options) {
  const procs = treePids(root, options).map(readProcess).filter(Boolean);
  const sum = (key) => procs.reduce((s, p) => s + p[key], 0);
  const byName = {};
  for (const p of procs) {
    const n = (byName[p.comm] ??= { rss: 0, pss: 0, cpuMs: 0, count: 0 });
    n.rss += p.rss;
    n.pss += p.pss;
    n.cpuMs += p.cpuMs;
    n.count++;
  }
  return { rss: sum('rss'), pss: sum('pss'), cpuMs: sum('cpuMs'), count: procs.length, byName };
}

// Samples the tree every `everyMs` until stop(); stop() takes one last sample and gives the first
// sample, the last, and the peaks of the sums (with the by-name figures of the PSS peak's sample).
// A peak that comes and goes between two samples is missed: the interval bounds what it can see.
export function startSampler(root, { everyMs = 100, ...options } = {}) {
  const first = sampleTree(root, options);
  let last = first;
  let peakRss = first.rss;
  let peakPss = first;
  let samples = 1;
  const take = () => {
    const s = sampleTree(root, options);
    if (s.count === 0) return;
    samples++;
    last = s;
    peakRss = Math.max(peakRss, s.rss);
    if (s.pss > peakPss.pss) peakPss = s;
  };
  const timer = setInterval(take, everyMs);
  // A run that fails before stop() must not keep the script alive.
  timer.unref();
  return {
    take,
    stop() {
      clearInterval(timer);
      take();
      return { first, last, peakRss, peakPss: peakPss.pss, peakByName: peakPss.byName, samples };
    },
  };
}

// The median of numbers (the mean of the middle two for an even count).
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// Runs `rounds` rounds of the named sides, A B then B A and so on, so that neither always goes
// first: `sides` maps a name to an async function of the round; gives each side's results in order.
export async function interleave(rounds, sides) {
  const names = Object.keys(sides);
  const results = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? names : [...names].reverse();
    for (const n of order) results[n].push(await sides[n](r));
  }
  return results;
}

export const mib = (k) => k / 1024;

// Runs a command to its end and gives its standard output, wall and CPU milliseconds and its tree's
// peaks. The CPU is what the shell's `times` reports for its waited-for children (the command and
// whatever it reaped), the same as getrusage(RUSAGE_CHILDREN) in the shell that started it.
export function runCommand(argv, { everyMs = 50, env = process.env } = {}) {
  return new Promise((res, rej) => {
    const start = performance.now();
    const child = spawn('/bin/sh', ['-c', '"$@"; s=$?; times >&3; exit $s', 'sh', ...argv], {
      stdio: ['ignore', 'pipe', 'inherit', 'pipe'],
      env,
    });
    // The command alone, below the shell.
    const sampler = startSampler(child.pid, { everyMs, withRoot: false });
    let out = '';
    let times = '';
    child.stdout.on('data', (c) => (out += c));
    child.stdio[3].on('data', (c) => (times += c));
    child.on('error', rej);
    child.on('close', (code) => {
      const wallMs = performance.now() - start;
      const mem = sampler.stop();
      if (code !== 0) return rej(new Error(`${argv[0]} ended with status ${code}`));
      // Two lines: the shell's own user and system time, then its children's.
      const secs = [...(times.trim().split('\n')[1] ?? '').matchAll(/(\d+)m([\d.]+)s/g)].map((m) => Number(m[1]) * 60 + Number(m[2]));
      if (secs.length !== 2) return rej(new Error(`no CPU times for ${argv[0]}: ${times}`));
      res({ stdout: out, wallMs, cpuMs: (secs[0] + secs[1]) * 1000, peakRss: mem.peakRss, peakPss: mem.peakPss });
    });
  });
}
