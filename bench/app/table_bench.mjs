// The task table in the real application (WebKit, the test build under Xvfb): the time to draw N
// finished rows with one full rebuild, and a drop of N small files against a loopback host that
// answers at once, timed until the table stopped changing and the last change was drawn; beside
// it the same uploads through corvane-dispatch in the same run. Both report the longest gap
// between 10 ms timer ticks on the page (how long the window was frozen at a stretch).
//
//   CORVANE_BUILD_DIR=BUILD node bench/app/table_bench.mjs [--files 10000] [--kib 4] [--runs 1]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launchApp, startSession, until, writeTemp } from '../../tests/app/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const FILES = arg('files', 10000);
const KIB = arg('kib', 4);
const RUNS = arg('runs', 1);
const HERE = dirname(fileURLToPath(import.meta.url));

for (const k of Object.keys(process.env)) if (/^(https?|all|no|ftp)_proxy$/i.test(k)) delete process.env[k];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startHost() {
  const child = spawn(process.execPath, [join(HERE, 'fast_host.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((res) => createInterface({ input: child.stdout }).once('line', (l) => res(Number(l))));
  return { url: `http://localhost:${port}/api/1/upload`, stop: () => child.kill('SIGTERM') };
}

async function dispatchUploads(build, settings, paths) {
  const child = spawn(join(build, 'bin', 'corvane-dispatch'), ['--settings', settings], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  let answered = 0;
  let failed = 0;
  const start = performance.now();
  const done = new Promise((res) =>
    lines.on('line', (line) => {
      const msg = JSON.parse(line);
      if (!msg.ok || msg.ok.success !== true) failed++;
      if (++answered === paths.length) res();
    }),
  );
  child.stdin.write(
    paths
      .map((filePath, id) => JSON.stringify({ id, cmd: 'upload_image', args: { filePath, apiUrl: '', apiKey: '', albumId: null, isGuest: true } }))
      .join('\n') + '\n',
  );
  await done;
  const ms = performance.now() - start;
  child.stdin.end();
  await new Promise((res) => child.once('exit', res));
  if (failed) throw new Error(`${failed} dispatcher uploads failed`);
  return ms;
}

// Installed in the page: window.__bench.run(kind, arg) starts a measurement, window.__bench.result
// holds its outcome. Done = the table has not changed for 400 ms; the time is that of the frame
// drawn after its last change. Only the page's global names are used.
const INSTALL = `
  const b = (window.__bench = { result: null });
  b.run = (kind, arg) => {
    b.result = null;
    window.clearTasks();
    setTimeout(() => {
      const body = document.getElementById('resultBody');
      const stats = document.getElementById('statsText');
      let last = performance.now(), longest = 0, drawnAt = 0, changedAt = 0;
      const tick = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 10);
      const mo = new MutationObserver(() => {
        changedAt = performance.now();
        requestAnimationFrame(() => setTimeout(() => { drawnAt = Math.max(drawnAt, performance.now()); }, 0));
      });
      mo.observe(body, { childList: true, subtree: true, characterData: true, attributes: true });
      const start = performance.now();
      if (kind === 'rebuild') {
        const list = window.tasks;
        for (let i = 0; i < arg.n; i++) {
          const url = 'http://localhost/images/id' + i + '.jpg';
          list.push({ id: 'bench-' + i, filePath: '/bench/photo_' + i + '.jpg', fileName: 'photo_' + i + '.jpg', status: 'ok',
            url, urlViewer: 'http://localhost/image/id' + i, mediumUrl: url, thumbUrl: url, error: '' });
        }
        window.renderTasks();
      } else {
        window.enqueueFiles([arg.folder]);
      }
      const want = 'Total ' + arg.n + ' · Success ' + arg.n + ' · Failed 0';
      const check = setInterval(() => {
        const now = performance.now();
        if (stats.textContent !== want || now - changedAt < 400 || drawnAt < changedAt) return;
        clearInterval(check);
        clearInterval(tick);
        mo.disconnect();
        b.result = { ms: drawnAt - start, longest, drawn: body.querySelectorAll('tr').length, stats: stats.textContent, ok: window.tasks.filter((t) => t.status === 'ok').length };
      }, 50);
    }, 100);
    return true;
  };
  return true;`;

async function measure(app, kind, arg) {
  await app.execute(INSTALL);
  await app.execute('return window.__bench.run(arguments[0], arguments[1]);', [kind, arg]);
  const got = await until(`the ${kind} measurement`, 600000, () => app.execute('return window.__bench.result;'));
  if (got.ok !== arg.n) throw new Error(`${kind}: ${got.ok} of ${arg.n} tasks ok (${got.stats})`);
  return got;
}

const host = await startHost();
const settingsDir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
const settings = join(settingsDir, 'settings.json');
writeFileSync(settings, JSON.stringify({ guestApiUrl: host.url, guestApiKey: '0'.repeat(32), allowedHosts: ['localhost'] }));
process.env.CORVANE_TEST_SETTINGS = settings;
const session = await startSession();
let app;
try {
  const bytes = Buffer.alloc(KIB * 1024, 0x5a);
  const paths = [];
  for (let i = 1; i <= FILES; i++) paths.push(writeTemp(session, `photos/photo_${i}.jpg`, bytes));
  const folder = join(session.root, 'photos');
  app = await launchApp(session);
  await until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));

  const rebuild = [];
  const batch = [];
  const native = [];
  for (let run = 0; run < RUNS; run++) {
    rebuild.push(await measure(app, 'rebuild', { n: FILES }));
    native.push(await dispatchUploads(session.build, settings, paths));
    batch.push(await measure(app, 'batch', { n: FILES, folder }));
  }
  const r = median(rebuild.map((x) => x.ms));
  const b = median(batch.map((x) => x.ms));
  const n = median(native);
  console.log(`files ${FILES} x ${KIB} KiB, ${RUNS} run(s), medians; rows in the document at the end: ${batch.at(-1).drawn}`);
  console.log(`rebuild of ${FILES} finished rows     ${r.toFixed(0)} ms   longest stall ${median(rebuild.map((x) => x.longest)).toFixed(0)} ms`);
  console.log(`drop to every row drawn             ${b.toFixed(0)} ms   longest stall ${median(batch.map((x) => x.longest)).toFixed(0)} ms`);
  console.log(`dispatcher, same uploads            ${n.toFixed(0)} ms   ratio app/dispatcher ${(b / n).toFixed(2)}`);
} finally {
  await app?.quit();
  await session.stop().catch(() => {});
  host.stop();
  rmSync(settingsDir, { recursive: true, force: true });
}
