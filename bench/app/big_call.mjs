// Big calls through the real application (WebKitGTK, the automation build under Xvfb) against
// the same work called in-process:
//
//   node bench/app/big_call.mjs --build build/dev [--items 1000000] [--files 1000000] [--runs 1]
//
// Needs corvane-uploader-automation and bridge_bench in the build folder (a build with tests and
// automation on). export: the page builds N export rows, then calls export_xlsx through the bridge;
// timed in the page from the call to its answer, against bridge_bench export of the same rows.
// expand: the page calls expand_image_paths on a folder of N empty .png files; timed until the page
// holds the N paths, against bridge_bench expand of the same folder. For each call it prints the
// time ratio, the UI process's peak resident size above what it held before the call (VmHWM after
// a reset of the peak) against the in-process command's own peak, and the longest gap between the
// ticks of a 10 ms page timer while the call ran. Never part of the tests.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { closeSync, openSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { launchApp, startSession, until } from '../../tests/app/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: process.env.CORVANE_BUILD_DIR ?? 'build/dev' },
    items: { type: 'string', default: '1000000' },
    files: { type: 'string', default: '1000000' },
    runs: { type: 'string', default: '1' },
  },
});
const BUILD = resolve(opts.build);
const ITEMS = Number(opts.items);
const FILES = Number(opts.files);
const RUNS = Number(opts.runs);
if (!Number.isInteger(ITEMS) || !Number.isInteger(FILES) || ITEMS < 0 || FILES < 0 || !(RUNS >= 1))
  throw new Error('--items and --files take whole numbers (0 skips that call), --runs at least 1');

const bin = (name) => {
  const path = join(BUILD, 'bin', name);
  if (!existsSync(path)) throw new Error(`no ${path}: build the target ${name} first`);
  return path;
};
const APP = bin('corvane-uploader-automation');
const BENCH = bin('bridge_bench');
const mib = (kib) => kib / 1024;

// The in-process side: milliseconds, peak KiB and what else bridge_bench printed.
function inProcess(...args) {
  const out = execFileSync(BENCH, args, { encoding: 'utf8' }).trim().split(/\s+/);
  return { ms: Number(out[0]), peakKib: Number(out[1]), rest: out.slice(2) };
}

// The application's own process (the UI process), started by WebKitWebDriver.
function appPid() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === APP) return Number(name);
    } catch {
      /* not ours to read, or gone */
    }
  }
  return 0;
}

const status = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);

// Writing 5 to clear_refs resets VmHWM to the current resident size.
function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

// Starts the call in the page with a 10 ms ticker running; the result appears in window.__bigCall.
const CALL_IN_PAGE = `
  const [kind, n, target] = arguments;
  const state = (window.__bigCall = { done: false, error: null, ms: 0, longest: 0, count: 0 });
  let args;
  if (kind === 'export') {
    const items = new Array(n);
    const pad = (i) => String(i).padStart(7, '0');
    for (let i = 0; i < n; i++)
      items[i] = { fileName: 'image_' + pad(i) + '.png', url: 'https://i.corvane.example/images/2024/01/' + pad(i) + '/image_' + pad(i) + '.png' };
    args = { path: target, mode: 'vertical', perRow: 1, items };
  } else {
    args = { paths: [target] };
  }
  // The rows are built; the caller resets the peak and then starts the call.
  window.__bigCallStart = () => {
    let last = performance.now();
    const tick = setInterval(() => {
      const now = performance.now();
      state.longest = Math.max(state.longest, now - last);
      last = now;
    }, 10);
    const start = performance.now();
    window.corvane.invoke(kind === 'export' ? 'export_xlsx' : 'expand_image_paths', args).then(
      (answer) => {
        state.ms = performance.now() - start;
        state.count = Array.isArray(answer) ? answer.length : -1;
        args = null;
        clearInterval(tick);
        state.longest = Math.max(state.longest, performance.now() - last);
        state.done = true;
      },
      (err) => {
        state.error = String(err);
        clearInterval(tick);
        state.done = true;
      },
    );
  };
  return true;
`;

async function throughApp(session, kind, n, target) {
  const app = await launchApp(session);
  try {
    const pid = appPid();
    if (!pid) throw new Error('could not find the application process');
    await app.execute(CALL_IN_PAGE, [kind, n, target]);
    const before = status(pid, 'VmRSS');
    resetPeak(pid);
    await app.execute('window.__bigCallStart(); return true;');
    const state = await until(`the ${kind} call`, 30 * 60000, async () => {
      const s = await app.execute('return window.__bigCall;');
      return s.done ? s : null;
    });
    if (state.error) throw new Error(`${kind} through the application failed: ${state.error}`);
    return { ms: state.ms, longest: state.longest, count: state.count, before, peak: status(pid, 'VmHWM') };
  } finally {
    await app.quit();
  }
}

function makeTree(root, n, perFolder = 1000) {
  for (let i = 0; i < n; i++) {
    const folder = join(root, `d${String(Math.floor(i / perFolder)).padStart(4, '0')}`);
    if (i % perFolder === 0) mkdirSync(folder, { recursive: true });
    closeSync(openSync(join(folder, `f${String(i).padStart(7, '0')}.png`), 'w'));
  }
}

function best(results) {
  return results.reduce((a, b) => (b.ms < a.ms ? b : a));
}

function report(name, local, app) {
  const grown = app.peak - app.before;
  console.log(
    `${name.padEnd(7)} in-process ${(local.ms / 1000).toFixed(2)} s ${mib(local.peakKib).toFixed(1)} MiB | ` +
      `application ${(app.ms / 1000).toFixed(2)} s, UI process ${mib(app.before).toFixed(0)} -> ` +
      `${mib(app.peak).toFixed(0)} MiB peak (+${mib(grown).toFixed(1)}) | time ${(app.ms / local.ms).toFixed(2)}x  ` +
      `memory ${(grown / local.peakKib).toFixed(2)}x  longest frame gap ${app.longest.toFixed(0)} ms`,
  );
}

const work = mkdtempSync(join(tmpdir(), 'corvane-bench-call-'));
const session = await startSession({ buildDir: BUILD });
try {
  if (ITEMS) {
    const local = best(Array.from({ length: RUNS }, () => inProcess('export', String(ITEMS), join(work, 'local.xlsx'))));
    const runs = [];
    for (let r = 0; r < RUNS; r++) runs.push(await throughApp(session, 'export', ITEMS, join(work, 'app.xlsx')));
    if (!existsSync(join(work, 'app.xlsx'))) throw new Error('the export through the application wrote nothing');
    console.log(`export of ${ITEMS} items`);
    report('export', local, best(runs));
  }
  if (FILES) {
    const root = join(work, 'tree');
    makeTree(root, FILES);
    inProcess('expand', root); // warms the directory cache for both sides
    const local = best(Array.from({ length: RUNS }, () => inProcess('expand', root)));
    const runs = [];
    for (let r = 0; r < RUNS; r++) runs.push(await throughApp(session, 'expand', FILES, root));
    const got = best(runs);
    if (got.count !== FILES || Number(local.rest[0]) !== FILES)
      throw new Error(`expected ${FILES} files, the application found ${got.count}, the walk ${local.rest[0]}`);
    console.log(`expansion of ${FILES} files`);
    report('expand', local, got);
  }
} finally {
  await session.stop();
  rmSync(work, { recursive: true, force: true });
}
