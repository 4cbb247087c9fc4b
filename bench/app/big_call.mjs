// Big calls through the real application (WebKitGTK, the automation build under Xvfb) against
// the same work called in-process:
//
//   node bench/app/big_call.mjs --build build/dev [--items 1000000] [--files 1000000] [--runs 3]
//
// Needs corvane-uploader-automation and bridge_bench in the build folder (a build with tests and
// automation on). export: the page builds N export rows, then calls export_xlsx through the bridge;
// timed in the page from the call to its answer, against bridge_bench export of the same rows.
// expand: the page calls expand_image_paths on a folder of N empty .png files; timed until the page
// holds the N paths, against bridge_bench expand of the same folder. The two sides run in turns
// (in-process, application, then application, in-process, ...) and each figure is the median of
// the runs. The application's memory and CPU are its whole process tree (the UI process and
// WebKit's web and network processes), found below the WebKitWebDriver this script started and
// sampled every 100 ms from /proc during the call: PSS and RSS before the call and at their peaks,
// and the tree's CPU time during it; the in-process side's are its own process's, sampled the same
// way, with its CPU from the shell's `times`. Also printed: the longest gap between the ticks of a
// 10 ms page timer while the call ran. Never part of the tests.
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { launchApp, startSession, until } from '../../tests/app/harness.mjs';
import { interleave, median, mib, runCommand, startSampler, treePids } from '../proctree.mjs';

const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: process.env.CORVANE_BUILD_DIR ?? 'build/dev' },
    items: { type: 'string', default: '1000000' },
    files: { type: 'string', default: '1000000' },
    runs: { type: 'string', default: '3' },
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

// The in-process side: its milliseconds, what else bridge_bench printed, and its own process's
// CPU and peaks as measured from outside.
async function inProcess(...args) {
  const run = await runCommand([BENCH, ...args]);
  const out = run.stdout.trim().split(/\s+/);
  // Its own peak RSS (getrusage) holds even where the call was shorter than the sampling.
  const peakRss = Math.max(run.peakRss, Number(out[1]));
  return { ms: Number(out[0]), rest: out.slice(2), cpuMs: run.cpuMs, peakRss, peakPss: run.peakPss };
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

// Everything below the driver is the application: it has no other children.
async function throughApp(session, driverPid, kind, n, target) {
  const app = await launchApp(session);
  try {
    if (treePids(driverPid, { withRoot: false }).length === 0) throw new Error('the application has no process below the driver');
    await app.execute(CALL_IN_PAGE, [kind, n, target]);
    const sampler = startSampler(driverPid, { withRoot: false, everyMs: 100 });
    await app.execute('window.__bigCallStart(); return true;');
    const state = await until(`the ${kind} call`, 30 * 60000, async () => {
      const s = await app.execute('return window.__bigCall;');
      return s.done ? s : null;
    });
    const mem = sampler.stop();
    if (state.error) throw new Error(`${kind} through the application failed: ${state.error}`);
    const grownByName = Object.entries(mem.peakByName).map(([name, p]) => [name, p.pss - (mem.first.byName[name]?.pss ?? 0)]);
    return {
      ms: state.ms,
      longest: state.longest,
      count: state.count,
      cpuMs: mem.last.cpuMs - mem.first.cpuMs,
      rssBefore: mem.first.rss,
      peakRss: mem.peakRss,
      pssBefore: mem.first.pss,
      peakPss: mem.peakPss,
      grownByName,
    };
  } finally {
    await app.quit();
    // The next run measures a fresh process tree.
    await until('the application to end', 20000, async () => treePids(driverPid, { withRoot: false }).length === 0).catch(() => {});
  }
}

function makeTree(root, n, perFolder = 1000) {
  for (let i = 0; i < n; i++) {
    const folder = join(root, `d${String(Math.floor(i / perFolder)).padStart(4, '0')}`);
    if (i % perFolder === 0) mkdirSync(folder, { recursive: true });
    closeSync(openSync(join(folder, `f${String(i).padStart(7, '0')}.png`), 'w'));
  }
}

// The median of each figure over the runs.
function medians(runs) {
  const out = {};
  for (const key of Object.keys(runs[0])) if (typeof runs[0][key] === 'number') out[key] = median(runs.map((r) => r[key]));
  // The growth by process of the median run by time.
  out.grownByName = [...runs].sort((a, b) => a.ms - b.ms)[Math.floor((runs.length - 1) / 2)].grownByName;
  return out;
}

function report(name, localRuns, appRuns) {
  const local = medians(localRuns);
  const app = medians(appRuns);
  const pssGrown = app.peakPss - app.pssBefore;
  const rssGrown = app.peakRss - app.rssBefore;
  console.log(
    `${name.padEnd(7)} in-process ${(local.ms / 1000).toFixed(2)} s, CPU ${(local.cpuMs / 1000).toFixed(2)} s, peak PSS ` +
      `${mib(local.peakPss).toFixed(1)} MiB, RSS ${mib(local.peakRss).toFixed(1)} MiB | application ${(app.ms / 1000).toFixed(2)} s, ` +
      `tree CPU ${(app.cpuMs / 1000).toFixed(2)} s, tree PSS ${mib(app.pssBefore).toFixed(0)} -> ${mib(app.peakPss).toFixed(0)} MiB peak ` +
      `(+${mib(pssGrown).toFixed(1)}), RSS ${mib(app.rssBefore).toFixed(0)} -> ${mib(app.peakRss).toFixed(0)} MiB peak ` +
      `(+${mib(rssGrown).toFixed(1)})`,
  );
  console.log(
    `${''.padEnd(7)} time ${(app.ms / local.ms).toFixed(2)}x  CPU ${(app.cpuMs / local.cpuMs).toFixed(2)}x  memory ` +
      `(PSS growth / in-process peak PSS) ${(pssGrown / local.peakPss).toFixed(2)}x  longest frame gap ${app.longest.toFixed(0)} ms; ` +
      `PSS growth at the peak by process: ${app.grownByName.filter(([, v]) => Math.abs(v) >= 100).map(([k, v]) => `${k} ${mib(v).toFixed(1)}`).join(', ')} MiB ` +
      `(medians of ${localRuns.length} runs each, alternating)`,
  );
}

function showRun(kind, side, r, run) {
  const extra = 'pssBefore' in run ? `, tree PSS +${mib(run.peakPss - run.pssBefore).toFixed(1)} MiB` : `, peak PSS ${mib(run.peakPss).toFixed(1)} MiB`;
  console.log(`  ${kind} run ${r + 1} ${side}: ${(run.ms / 1000).toFixed(2)} s, CPU ${(run.cpuMs / 1000).toFixed(2)} s${extra}`);
}

const work = mkdtempSync(join(tmpdir(), 'corvane-bench-call-'));
const session = await startSession({ buildDir: BUILD });
const driver = session.children.find((c) => c.spawnfile === 'WebKitWebDriver');
try {
  if (!driver) throw new Error('no WebKitWebDriver in the session');
  if (ITEMS) {
    const runs = await interleave(RUNS, {
      'in-process': async (r) => {
        const run = await inProcess('export', String(ITEMS), join(work, 'local.xlsx'));
        showRun('export', 'in-process', r, run);
        return run;
      },
      application: async (r) => {
        const run = await throughApp(session, driver.pid, 'export', ITEMS, join(work, 'app.xlsx'));
        showRun('export', 'application', r, run);
        return run;
      },
    });
    if (!existsSync(join(work, 'app.xlsx'))) throw new Error('the export through the application wrote nothing');
    console.log(`export of ${ITEMS} items`);
    report('export', runs['in-process'], runs.application);
  }
  if (FILES) {
    const root = join(work, 'tree');
    makeTree(root, FILES);
    await inProcess('expand', root); // warms the directory cache for both sides
    const runs = await interleave(RUNS, {
      'in-process': async (r) => {
        const run = await inProcess('expand', root);
        showRun('expand', 'in-process', r, run);
        if (Number(run.rest[0]) !== FILES) throw new Error(`expected ${FILES} files, the walk found ${run.rest[0]}`);
        return run;
      },
      application: async (r) => {
        const run = await throughApp(session, driver.pid, 'expand', FILES, root);
        showRun('expand', 'application', r, run);
        if (run.count !== FILES) throw new Error(`expected ${FILES} files, the application found ${run.count}`);
        return run;
      },
    });
    console.log(`expansion of ${FILES} files`);
    report('expand', runs['in-process'], runs.application);
  }
  console.log(`load average at the end ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await session.stop();
  rmSync(work, { recursive: true, force: true });
}
