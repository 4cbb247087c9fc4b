// A big drop in the real application (WebKitGTK, the automation build under Xvfb) against a
// loopback image host written in C that is never the bottleneck:
//
//   node bench/app/big_batch.mjs --build build/dev --files 1000,10000 [--kib 4] [--runs 3]
//                                [--thumbs] [--timeout-min 15] [--host-threads 2]
//                                [--no-compositing] [--history on|off|both] [--no-bare]
//
// Needs the targets corvane-uploader-automation, corvane-dispatch, corvane-bench-host and
// corvane-bench-host-load in the build folder (a build with tests and automation on).
//
// First the host alone: its upload rate at ten keep-alive connections. Then, for each size N,
// --runs rounds of: the same N uploads through corvane-dispatch (the floor: the native side with
// nothing above it), the bare calls (below), and a fresh application handed the N paths as a drop
// hands them (the page's enqueueFiles); the rounds alternate the order (floor, bare, window, then
// window, bare, floor, ...) and every figure printed for a size is the median of its runs. The window is timed
// from the drop until every task is in a final state AND the table shows it: the statistics line
// shows the final counts, every drawn row carries its task's final badge, and, once scrolled to the
// end of the table, the last task's row is drawn too. This holds for a table that keeps all its
// rows and for one that draws only those near the visible part. Also measured: the longest gap
// between the ticks of a 10 ms timer on the page during the batch (how long the window froze at a
// stretch); the memory of the application's whole process tree (the app, WebKitWebProcess,
// WebKitNetworkProcess and their helpers, found below the WebKitWebDriver this script started),
// sampled every 200 ms from /proc during the batch: PSS (shared pages counted once) and RSS before
// the drop, at their peaks and at the end; the tree's CPU time during the batch, by process; and
// the time of one full rebuild of the finished table. The floor's dispatcher is sampled the same
// way, its CPU read when its last answer is in.
//
// Beside the floor, the bridge's own share (left out with --no-bare): the same N upload_image calls
// made straight from the page through window.corvane.invoke, ten at a time with each chain waiting
// for its answer (the page's pool without its tasks, table or progress), in a fresh application.
// What the window adds beyond that is the page's own work.
//
// --history says whether the application keeps its upload history (the settings' historyEnabled;
// on by default, as for a user); `both` makes --runs runs with it on and as many with it off,
// alternating within the rounds (on, off, off, on, ...) after one uncounted run (a session's first start is slower),
// and prints the ratio of the two, of the time and of the application process's CPU time.
//
// --no-compositing starts the application with WebKit's accelerated compositing off
// (WEBKIT_DISABLE_COMPOSITING_MODE=1): under Xvfb every composited frame is drawn by software GL,
// and the run without it shows how much of the web process's time that takes.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { launchApp, startSession, until } from '../../tests/app/harness.mjs';
import { interleave, median, mib, readProcess, startSampler, treePids } from '../proctree.mjs';

const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: process.env.CORVANE_BUILD_DIR ?? 'build/dev' },
    files: { type: 'string', default: '1000,10000' },
    kib: { type: 'string', default: '4' },
    runs: { type: 'string', default: '3' },
    'timeout-min': { type: 'string', default: '15' },
    'host-threads': { type: 'string', default: '2' },
    thumbs: { type: 'boolean', default: false },
    'no-compositing': { type: 'boolean', default: false },
    history: { type: 'string', default: 'on' },
    'no-bare': { type: 'boolean', default: false },
  },
});
const BUILD = resolve(opts.build);
const SIZES = opts.files.split(',').map((s) => Number(s.trim()));
const KIB = Number(opts.kib);
const RUNS = Number(opts.runs);
const TIMEOUT_MS = Number(opts['timeout-min']) * 60000;
if (SIZES.some((n) => !Number.isInteger(n) || n < 1) || !(RUNS >= 1) || !(KIB >= 0))
  throw new Error('--files takes whole numbers above 0, separated by commas; --runs at least 1');
if (!['on', 'off', 'both'].includes(opts.history)) throw new Error('--history takes on, off or both');
// The history settings of each round's app runs.
const historyOfRound = (r) => (opts.history !== 'both' ? [opts.history === 'on'] : r % 2 === 0 ? [true, false] : [false, true]);
const WARM_UP = opts.history === 'both' ? 1 : 0;

for (const k of Object.keys(process.env)) if (/^(https?|all|no|ftp)_proxy$/i.test(k)) delete process.env[k];

const bin = (name) => {
  const path = join(BUILD, 'bin', name);
  if (!existsSync(path)) throw new Error(`no ${path}: build the target ${name} first`);
  return path;
};
const APP = bin('corvane-uploader-automation');
const DISPATCH = bin('corvane-dispatch');
const HOST = bin('corvane-bench-host');
const HOST_LOAD = bin('corvane-bench-host-load');


// ---- the host ---------------------------------------------------------------------------------

async function startHost() {
  const child = spawn(HOST, ['--threads', opts['host-threads']], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const next = () => new Promise((res) => waiting.push(res));
  const hello = await Promise.race([next(), sleep(5000).then(() => '')]);
  const port = Number(/^listening (\d+)$/.exec(hello)?.[1]);
  if (!port) throw new Error(`the benchmark host did not start (${hello})`);
  return {
    port,
    uploadUrl: `http://localhost:${port}/api/1/upload`,
    stats: async () => {
      const answer = next();
      child.stdin.write('stats\n');
      return JSON.parse(await answer);
    },
    stop: async () => {
      if (child.exitCode !== null) return;
      const gone = new Promise((res) => child.once('exit', res));
      child.stdin.end();
      await gone;
    },
  };
}

function runLoad(port, requests) {
  return new Promise((res, rej) => {
    const args = ['--port', String(port), '--requests', String(requests), '--connections', '10', '--kib', String(KIB)];
    const child = spawn(HOST_LOAD, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.on('exit', (code) => (code === 0 ? res(JSON.parse(out)) : rej(new Error(`host load client failed (${code})`))));
  });
}

// ---- the floor --------------------------------------------------------------------------------

// All calls written at once, timed from the first write to the last answer.
async function dispatchUploads(settings, paths, dataHome) {
  // Its history (when on) goes to a scratch folder, not the user's.
  const env = { ...process.env, XDG_DATA_HOME: dataHome };
  const child = spawn(DISPATCH, ['--settings', settings], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = createInterface({ input: child.stdout });
  let answered = 0;
  let failed = 0;
  const done = new Promise((res) =>
    lines.on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.ok?.success !== true) failed++;
      if (++answered === paths.length) res();
    }),
  );
  const calls = paths
    .map((filePath, id) =>
      JSON.stringify({ id, cmd: 'upload_image', args: { filePath, apiUrl: '', apiKey: '', albumId: null, isGuest: true } }),
    )
    .join('\n');
  const sampler = startSampler(child.pid, { everyMs: 200 });
  const start = performance.now();
  child.stdin.write(calls + '\n');
  await done;
  const ms = performance.now() - start;
  // Read before its stdin closes: the process is still there, with every upload behind it.
  const cpuMs = readProcess(child.pid)?.cpuMs ?? NaN;
  const mem = sampler.stop();
  child.stdin.end();
  await new Promise((res) => child.once('exit', res));
  if (failed) throw new Error(`${failed} of ${paths.length} dispatcher uploads failed`);
  return { ms, cpuMs, peakPss: mem.peakPss, peakRss: mem.peakRss };
}

// ---- the application's process tree ------------------------------------------------------------

// WebKitWebDriver starts the application, which starts WebKit's processes: everything below the
// driver is the app.
const appTree = (driverPid) => treePids(driverPid, { withRoot: false });

// ---- the drop, in the page --------------------------------------------------------------------

// Installs the 10 ms ticker, hands the paths to the page as a drop does, and watches for the end.
// The result appears in window.__bigBatch.result; nothing here waits for the batch.
const DROP_IN_PAGE = `
  const paths = arguments[0];
  const n = paths.length;
  const state = (window.__bigBatch = { result: null, error: null });
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const wrap = document.getElementById('tableWrap') || document.body;
  const statsNumbers = () => (document.getElementById('statsText')?.textContent.match(/\\d+/g) ?? []).map(Number);
  const scrollerOf = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const y = getComputedStyle(e).overflowY;
      if ((y === 'auto' || y === 'scroll') && e.scrollHeight > e.clientHeight) return e;
    }
    return document.scrollingElement;
  };
  // Every drawn row is a task of the list, carrying the badge of its task's final state.
  const drawnRowsMatch = (byId) => {
    const rows = wrap.querySelectorAll('[id^="row-"]');
    if (rows.length === 0) return false;
    for (const row of rows) {
      const task = byId.get(row.id.slice(4));
      if (!task || !row.querySelector('.badge-' + task.status)) return false;
    }
    return true;
  };
  let last = performance.now();
  let longest = 0;
  let longAt = 0;
  let over100 = 0;
  let start = 0;
  const tick = setInterval(() => {
    const now = performance.now();
    const gap = now - last;
    last = now;
    if (!start) return;
    if (gap > longest) { longest = gap; longAt = now - start; }
    if (gap >= 100) over100++;
  }, 10);
  let checks = 0;
  // When the list first held the whole batch, and when every task first stood in a final state.
  let listedAt = 0;
  let uploadsDoneAt = 0;
  const phases = () => {
    const list = corvanePage.model.tasks;
    if (!listedAt && list.length === n) listedAt = performance.now() - start;
    if (listedAt && !uploadsDoneAt && list.every((t) => t.status === 'ok' || t.status === 'err'))
      uploadsDoneAt = performance.now() - start;
  };
  const finished = async () => {
    phases();
    const numbers = statsNumbers();
    if (numbers[0] !== n || numbers[1] + numbers[2] !== n) return false;
    const list = corvanePage.model.tasks;
    if (list.length !== n) return false;
    let ok = 0, err = 0;
    for (const t of list) {
      if (t.status === 'ok') ok++;
      else if (t.status === 'err') err++;
      else return false;
    }
    if (numbers[1] !== ok || numbers[2] !== err) return false;
    checks++;
    await frames();
    const byId = new Map(list.map((t) => [t.id, t]));
    if (!drawnRowsMatch(byId)) return false;
    // The end of the list is drawn once the user scrolls there.
    const firstRow = wrap.querySelector('[id^="row-"]');
    const scroller = scrollerOf(firstRow.parentElement);
    const top = scroller.scrollTop;
    scroller.scrollTop = scroller.scrollHeight;
    await frames();
    const endDrawn = document.getElementById('row-' + list[n - 1].id) !== null && drawnRowsMatch(byId);
    scroller.scrollTop = top;
    if (!endDrawn) return false;
    return { ok, err };
  };
  const watch = async () => {
    try {
      const done = await finished();
      if (!done) { setTimeout(watch, 50); return; }
      const ms = performance.now() - start;
      clearInterval(tick);
      state.result = { ms, listedAt, uploadsDoneAt, longest, longAt, over100, checks, ...done };
    } catch (e) {
      clearInterval(tick);
      state.error = String(e && e.stack || e);
    }
  };
  // A moment of ticks first, so that the first gap measured is a real one.
  setTimeout(() => {
    start = performance.now();
    last = start;
    corvanePage.queue.enqueueFiles(paths);
    setTimeout(watch, 50);
  }, 200);
  return true;`;

// Read once a second; counting the rows is left to a rarer look, so that the reading costs the page nothing.
const RESULT_IN_PAGE = `
  const b = window.__bigBatch;
  return b.result || b.error ? b : null;`;

const PROGRESS_IN_PAGE = `
  const counts = { wait: 0, uploading: 0, ok: 0, err: 0 };
  for (const t of corvanePage.model.tasks) counts[t.status] = (counts[t.status] ?? 0) + 1;
  return { tasks: corvanePage.model.tasks.length, ...counts,
    rows: document.querySelectorAll('#tableWrap [id^="row-"]').length,
    stats: document.getElementById('statsText')?.textContent };`;

const TWO_FRAMES = `
  return new Promise((res) => {
    const t0 = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => res(performance.now() - t0)));
  });`;

// One full rebuild of the finished table (as a format change makes), timed until it is drawn.
const REBUILD_IN_PAGE = `
  return new Promise((res) => {
    const t0 = performance.now();
    corvanePage.table.renderTasksFull();
    requestAnimationFrame(() => requestAnimationFrame(() => res(performance.now() - t0)));
  });`;

const THUMBS_ON = `
  const box = document.getElementById('showThumbToggle');
  if (box && !box.checked) { box.checked = true; box.dispatchEvent(new Event('change', { bubbles: true })); }
  return box ? box.checked : null;`;

// CPU seconds of each process of the tree (by name) during the batch.
const cpuByName = (run) =>
  Object.entries(run.end.byName)
    .filter(([k]) => k in run.before.byName)
    .map(([k, v]) => [k, (v.cpuMs - run.before.byName[k].cpuMs) / 1000]);

// CPU seconds of the application's own process (not WebKit's) during the batch.
const appCpu = (run) => cpuByName(run).find(([k]) => k.startsWith('corvane-upload'))?.[1] ?? NaN;

// Ten chains of bare calls, each sending its next call when its answer is in.
const BARE_IN_PAGE = `
  const [paths] = arguments;
  const b = (window.__bare = { result: null, error: null });
  const invoke = window.corvane.invoke;
  let cursor = 0;
  let failed = 0;
  const chain = async () => {
    while (cursor < paths.length) {
      const filePath = paths[cursor++];
      const r = await invoke('upload_image', { filePath, apiUrl: '', apiKey: '', albumId: null, isGuest: true });
      if (!r || r.success !== true) failed++;
    }
  };
  const start = performance.now();
  Promise.all(Array.from({ length: Math.min(10, paths.length) }, chain)).then(
    () => { b.result = { ms: performance.now() - start, failed }; },
    (e) => { b.error = String(e); });
  return true;`;

async function bareRun(session, driverPid, paths) {
  const app = await launchApp(session);
  try {
    await until('the page start-up', 20000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
    await sleep(1000);
    const sampler = startSampler(driverPid, { withRoot: false, everyMs: 200 });
    await app.execute(BARE_IN_PAGE, [paths]);
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
      await sleep(200);
      const b = await app.execute('return window.__bare;');
      if (b.error) throw new Error(`bare calls failed: ${b.error}`);
      if (b.result) {
        const mem = sampler.stop();
        if (b.result.failed) throw new Error(`${b.result.failed} of ${paths.length} bare uploads failed`);
        return { ms: b.result.ms, cpuMs: mem.last.cpuMs - mem.first.cpuMs };
      }
      if (Date.now() > deadline) throw new Error(`the bare calls did not end within ${opts['timeout-min']} min`);
    }
  } finally {
    await app.quit();
    await until('the application to end', 20000, async () => appTree(driverPid).length === 0).catch(() => {});
  }
}

async function appRun(session, driverPid, paths) {
  const app = await launchApp(session);
  try {
    await until('the page start-up', 20000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
    if (opts.thumbs && (await app.execute(THUMBS_ON)) !== true) throw new Error('could not turn thumbnails on');
    // The window draws its first frames a few seconds after the page is ready: the batch starts
    // once animation frames come at their normal pace, and start-up has settled.
    await until('animation frames at a normal pace', 30000, async () => (await app.execute(TWO_FRAMES)) < 100);
    await sleep(1000);
    const sampler = startSampler(driverPid, { withRoot: false, everyMs: 200 });
    await app.execute(DROP_IN_PAGE, [paths]);
    const deadline = Date.now() + TIMEOUT_MS;
    let got;
    const dropped = Date.now();
    let shown = dropped;
    for (;;) {
      await sleep(1000);
      got = await app.execute(RESULT_IN_PAGE);
      if (got) break;
      if (Date.now() > deadline) {
        const progress = await app.execute(PROGRESS_IN_PAGE);
        throw new Error(`the batch of ${paths.length} did not end within ${opts['timeout-min']} min: ${JSON.stringify(progress)}`);
      }
      // A busy page answers late: the time shown is the clock's, not a count of readings.
      if (Date.now() - shown >= 30000) {
        shown = Date.now();
        const progress = JSON.stringify(await app.execute(PROGRESS_IN_PAGE));
        process.stderr.write(`  ... ${((shown - dropped) / 1000).toFixed(0)} s: ${progress}\n`);
      }
    }
    const mem = sampler.stop();
    if (got.error) throw new Error(`the page's watch failed: ${got.error}`);
    if (got.result.err) throw new Error(`${got.result.err} of ${paths.length} uploads failed in the app`);
    const rebuild = await app.execute(REBUILD_IN_PAGE);
    const { first: before, last: end, peakPss, peakRss } = mem;
    return { ...got.result, before, end, peakPss, peakRss, cpuMs: end.cpuMs - before.cpuMs, rebuild };
  } finally {
    await app.quit();
    // The next run measures a fresh process tree.
    await until('the application to end', 20000, async () => appTree(driverPid).length === 0).catch(() => {});
  }
}

// ---- the run ----------------------------------------------------------------------------------

const host = await startHost();
const settingsDir = mkdtempSync(join(tmpdir(), 'corvane-big-batch-'));
let session;
// An interrupted run still stops Xvfb, the driver, the application and the host.
for (const signal of ['SIGINT', 'SIGTERM'])
  process.once(signal, async () => {
    await session?.stop().catch(() => {});
    await host.stop();
    rmSync(settingsDir, { recursive: true, force: true });
    process.exit(130);
  });
try {
  const load = await runLoad(host.port, Math.max(20000, Math.min(100000, Math.max(...SIZES))));
  console.log(
    `host alone: ${load.requests} uploads of ${KIB} KiB over ${load.connections} keep-alive connections in ` +
      `${(load.seconds * 1000).toFixed(0)} ms = ${load.rate.toFixed(0)} uploads/s`,
  );

  const settings = join(settingsDir, 'settings.json');
  // Read by each process at its start: rewritten before each run.
  const writeSettings = (history) =>
    writeFileSync(
      settings,
      JSON.stringify({
        guestApiUrl: host.uploadUrl,
        guestApiKey: '0'.repeat(32),
        allowedHosts: ['localhost'],
        historyEnabled: history,
        // The batch's files are no real images: sent as they are.
        prepareEnabled: false,
      }),
    );
  writeSettings(opts.history !== 'off');
  process.env.CORVANE_TEST_SETTINGS = settings;
  if (opts['no-compositing']) process.env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
  session = await startSession({ buildDir: BUILD });
  const driver = session.children.find((c) => c.spawnfile === 'WebKitWebDriver');
  if (!driver) throw new Error('no WebKitWebDriver in the session');

  const folder = join(session.root, 'drop');
  mkdirSync(folder, { recursive: true });
  const bytes = Buffer.alloc(KIB * 1024, 0x5a);
  const allPaths = [];
  for (let i = 1; i <= Math.max(...SIZES); i++) {
    const path = join(folder, `photo_${i}.jpg`);
    writeFileSync(path, bytes);
    allPaths.push(path);
  }

  const results = [];
  for (const n of SIZES) {
    const paths = allPaths.slice(0, n);
    if (WARM_UP) {
      writeSettings(true);
      const warm = await appRun(session, driver.pid, paths);
      console.log(`  ${n} files, warm-up run (not counted): rows done ${warm.ms.toFixed(0)} ms`);
    }
    const sides = {
      floor: async (r) => {
        writeSettings(opts.history !== 'off');
        const run = await dispatchUploads(settings, paths, join(settingsDir, 'data'));
        console.log(
          `  ${n} files, round ${r + 1}, floor: ${run.ms.toFixed(0)} ms, CPU ${(run.cpuMs / 1000).toFixed(2)} s, ` +
            `peak PSS ${mib(run.peakPss).toFixed(0)} MiB, RSS ${mib(run.peakRss).toFixed(0)} MiB`,
        );
        return run;
      },
    };
    if (!opts['no-bare'])
      sides.bare = async (r) => {
        writeSettings(opts.history !== 'off');
        const before = (await host.stats()).uploads;
        const run = await bareRun(session, driver.pid, paths);
        const reached = (await host.stats()).uploads - before;
        if (reached !== n) throw new Error(`the host saw ${reached} bare uploads from the app, not ${n}`);
        console.log(`  ${n} files, round ${r + 1}, bare calls: ${run.ms.toFixed(0)} ms, tree CPU ${(run.cpuMs / 1000).toFixed(2)} s`);
        return run;
      };
    sides.window = async (r) => {
      const runs = [];
      for (const history of historyOfRound(r)) {
        writeSettings(history);
        const before = (await host.stats()).uploads;
        const run = { ...(await appRun(session, driver.pid, paths)), history };
        const reached = (await host.stats()).uploads - before;
        if (reached !== n) throw new Error(`the host saw ${reached} uploads from the app, not ${n}`);
        runs.push(run);
        console.log(
          `  ${n} files, round ${r + 1}, window (history ${run.history ? 'on' : 'off'}): listed ${run.listedAt.toFixed(0)} ms, uploads done ${run.uploadsDoneAt.toFixed(0)} ms, ` +
            `rows done ${run.ms.toFixed(0)} ms, rebuild ${run.rebuild.toFixed(0)} ms, longest stall ${run.longest.toFixed(0)} ms ` +
            `(at ${(run.longAt / 1000).toFixed(1)} s; ${run.over100} gaps >= 100 ms), PSS ${mib(run.before.pss).toFixed(0)} -> ` +
            `peak ${mib(run.peakPss).toFixed(0)} (+${mib(run.peakPss - run.before.pss).toFixed(0)}) -> end ${mib(run.end.pss).toFixed(0)} MiB, ` +
            `RSS ${mib(run.before.rss).toFixed(0)} -> peak ${mib(run.peakRss).toFixed(0)} -> end ${mib(run.end.rss).toFixed(0)} MiB, ` +
            `PSS at the end by process: ${Object.entries(run.end.byName).map(([k, v]) => `${k} ${mib(v.pss).toFixed(0)}`).join(', ')}; ` +
            `CPU s during the batch: tree ${(run.cpuMs / 1000).toFixed(2)} (${cpuByName(run).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ')})`,
        );
      }
      return runs;
    };
    const rounds = await interleave(RUNS, sides);
    const floors = rounds.floor;
    const bares = rounds.bare ?? [];
    const runs = rounds.window.flat();
    const onRuns = runs.filter((r) => r.history);
    const offRuns = runs.filter((r) => !r.history);
    // The table's figures: the runs as a user has them (history on) unless all are off.
    const shown = onRuns.length ? onRuns : offRuns;
    const pick = (f) => median(shown.map(f));
    const compared =
      onRuns.length && offRuns.length
        ? {
            uploadsOn: median(onRuns.map((r) => r.uploadsDoneAt)),
            uploadsOff: median(offRuns.map((r) => r.uploadsDoneAt)),
            rowsOn: median(onRuns.map((r) => r.ms)),
            rowsOff: median(offRuns.map((r) => r.ms)),
            cpuOn: median(onRuns.map(appCpu)),
            cpuOff: median(offRuns.map(appCpu)),
          }
        : null;
    results.push({
      n,
      compared,
      floor: median(floors.map((f) => f.ms)),
      floorCpu: median(floors.map((f) => f.cpuMs / 1000)),
      floorPss: median(floors.map((f) => mib(f.peakPss))),
      bare: bares.length ? median(bares.map((b) => b.ms)) : NaN,
      bareCpu: bares.length ? median(bares.map((b) => b.cpuMs / 1000)) : NaN,
      app: pick((r) => r.ms),
      cpu: pick((r) => r.cpuMs / 1000),
      uploads: pick((r) => r.uploadsDoneAt),
      stall: pick((r) => r.longest),
      pssStart: pick((r) => mib(r.before.pss)),
      pssPeak: pick((r) => mib(r.peakPss)),
      growth: pick((r) => mib(r.peakPss - r.before.pss)),
      pssEnd: pick((r) => mib(r.end.pss)),
      rssPeak: pick((r) => mib(r.peakRss)),
      rebuild: pick((r) => r.rebuild),
    });
  }

  console.log(
    `\n${RUNS} round(s) per size, alternating (medians), ${KIB} KiB files, thumbnails ${opts.thumbs ? 'on' : 'off'}, ` +
      `compositing ${opts['no-compositing'] ? 'off' : 'on'}, history ${opts.history}; load average at the end ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`,
  );
  console.log(
    'files    floor ms   uploads done ms   rows done ms   ratio   ms/row   floor ms/row   longest stall ms   ' +
      'floor CPU s   tree CPU s   CPU ratio   PSS start MiB   PSS peak MiB   peak growth MiB   PSS end MiB   RSS peak MiB   rebuild ms',
  );
  for (const r of results) {
    console.log(
      [
        String(r.n).padStart(6),
        r.floor.toFixed(0).padStart(10),
        r.uploads.toFixed(0).padStart(17),
        r.app.toFixed(0).padStart(14),
        (r.app / r.floor).toFixed(2).padStart(7),
        (r.app / r.n).toFixed(3).padStart(8),
        (r.floor / r.n).toFixed(3).padStart(14),
        r.stall.toFixed(0).padStart(18),
        r.floorCpu.toFixed(2).padStart(13),
        r.cpu.toFixed(2).padStart(12),
        (r.cpu / r.floorCpu).toFixed(2).padStart(11),
        r.pssStart.toFixed(0).padStart(15),
        r.pssPeak.toFixed(0).padStart(14),
        r.growth.toFixed(0).padStart(17),
        r.pssEnd.toFixed(0).padStart(13),
        r.rssPeak.toFixed(0).padStart(14),
        r.rebuild.toFixed(0).padStart(12),
      ].join(' '),
    );
  }
  for (const r of results) {
    const dispatchRate = r.n / (r.floor / 1000);
    console.log(
      `host alone ${load.rate.toFixed(0)} uploads/s = ${(load.rate / dispatchRate).toFixed(1)} x the dispatcher's ` +
        `${dispatchRate.toFixed(0)}/s at ${r.n} files`,
    );
  }
  for (const r of results) {
    if (!Number.isFinite(r.bare)) continue;
    console.log(
      `bare calls from the page at ${r.n} files: ${r.bare.toFixed(0)} ms = ${(r.bare / r.floor).toFixed(2)} x the floor ` +
        `(tree CPU ${r.bareCpu.toFixed(2)} s = ${(r.bareCpu / r.floorCpu).toFixed(2)} x the floor's); ` +
        `the window's rows done = ${(r.app / r.bare).toFixed(2)} x the bare calls`,
    );
  }
  for (const r of results) {
    if (!r.compared) continue;
    const c = r.compared;
    console.log(
      `history on / off at ${r.n} files (medians of ${RUNS} each, alternating): uploads done ${c.uploadsOn.toFixed(0)} / ` +
        `${c.uploadsOff.toFixed(0)} ms = ${(c.uploadsOn / c.uploadsOff).toFixed(3)}, rows done ${c.rowsOn.toFixed(0)} / ` +
        `${c.rowsOff.toFixed(0)} ms = ${(c.rowsOn / c.rowsOff).toFixed(3)}, application process CPU ` +
        `${c.cpuOn.toFixed(2)} / ${c.cpuOff.toFixed(2)} s = ${(c.cpuOn / c.cpuOff).toFixed(3)}`,
    );
  }
  if (results.length > 1) {
    const first = results[0];
    const lastR = results[results.length - 1];
    console.log(
      `per-row cost ${lastR.n} vs ${first.n} files: ${(lastR.app / lastR.n / (first.app / first.n)).toFixed(2)} x`,
    );
  }
  console.log('result ' + JSON.stringify({ host: load, results }));
} finally {
  await session?.stop().catch(() => {});
  await host.stop();
  rmSync(settingsDir, { recursive: true, force: true });
}
