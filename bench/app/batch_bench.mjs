// A dropped folder in the real application (WebKit, the test build under Xvfb) against the fake
// image host on loopback: the time from handing the folder to the page until every upload has
// finished, and the longest stretch the page was blocked, each beside two baselines measured in
// the same run: the same uploads through corvane-dispatch (the native side alone), and putting
// the same number of plain rows into a table in the same page with one assignment.
//
//   CORVANE_BUILD_DIR=BUILD node bench/app/batch_bench.mjs [--files 500] [--runs 3] [--kib 100]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startFakeHost } from '../../tests/app/fake_host.mjs';
import { launchApp, startSession, until, writeTemp } from '../../tests/app/harness.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const FILES = arg('files', 500);
const RUNS = arg('runs', 3);
const KIB = arg('kib', 100);

for (const k of Object.keys(process.env)) if (/^(https?|all|no|ftp)_proxy$/i.test(k)) delete process.env[k];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The same uploads through the dispatcher tool: all calls written at once, timed until the last answer.
async function dispatchUploads(build, settings, paths) {
  const child = spawn(join(build, 'bin', 'corvane-dispatch'), ['--settings', settings], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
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
      .map((filePath, id) =>
        JSON.stringify({ id, cmd: 'upload_image', args: { filePath, apiUrl: '', apiKey: '', albumId: null, isGuest: true } }),
      )
      .join('\n') + '\n',
  );
  await done;
  const ms = performance.now() - start;
  child.stdin.end();
  await new Promise((res) => child.once('exit', res));
  if (failed) throw new Error(`${failed} dispatcher uploads failed`);
  return ms;
}

// Runs in the page: clears the list, adds the folder and waits for the batch; the longest gap
// between 10 ms timer ticks is how long the page was blocked at a stretch.
const BATCH_IN_PAGE = `
  return (async () => {
    const tasks = await import('./js/tasks.js');
    tasks.clearTasks();
    await new Promise((r) => setTimeout(r, 50));
    let last = performance.now(), longest = 0;
    const tick = setInterval(() => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; }, 10);
    const start = performance.now();
    await tasks.enqueueFiles([arguments[0]]);
    const ms = performance.now() - start;
    clearInterval(tick);
    const ok = tasks.getTasks().filter((t) => t.status === 'ok').length;
    return { ms, longest, ok };
  })();`;

// Runs in the page: the same number of plain six-cell rows put into a table at once, laid out.
const BASELINE_IN_PAGE = `
  const n = arguments[0];
  const table = document.createElement('table');
  table.style.cssText = 'position:fixed;left:0;top:0;width:100%;table-layout:fixed;visibility:hidden';
  document.body.append(table);
  let html = '';
  for (let i = 0; i < n; i++)
    html += '<tr><td>' + (i + 1) + '</td><td>photo_' + i + '.jpg</td><td>Success</td><td></td><td>http://localhost/image/id' + i + '</td><td>Copy</td></tr>';
  const start = performance.now();
  table.innerHTML = '<tbody>' + html + '</tbody>';
  table.offsetHeight;
  const ms = performance.now() - start;
  table.remove();
  return ms;`;

const host = await startFakeHost();
const settingsDir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
const settings = join(settingsDir, 'settings.json');
writeFileSync(settings, JSON.stringify({ guestApiUrl: host.uploadUrl, guestApiKey: '0'.repeat(32), allowedHosts: ['localhost'] }));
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

  const batch = [];
  const blocked = [];
  const plain = [];
  const native = [];
  for (let run = 0; run < RUNS; run++) {
    native.push(await dispatchUploads(session.build, settings, paths));
    const got = await app.execute(BATCH_IN_PAGE, [folder]);
    if (got.ok !== FILES) throw new Error(`only ${got.ok} of ${FILES} uploads succeeded`);
    batch.push(got.ms);
    blocked.push(got.longest);
    plain.push(await app.execute(BASELINE_IN_PAGE, [FILES]));
  }
  const b = median(batch);
  const n = median(native);
  const p = median(plain);
  console.log(`files ${FILES} x ${KIB} KiB, ${RUNS} runs (medians)`);
  console.log(`app batch (drop to last upload)   ${b.toFixed(0)} ms`);
  console.log(`dispatcher, same uploads          ${n.toFixed(0)} ms   ratio app/dispatcher ${(b / n).toFixed(2)}`);
  console.log(`plain rows into a table, laid out ${p.toFixed(0)} ms   ratio app/plain rows ${(b / p).toFixed(2)}`);
  console.log(`longest blocked stretch           ${median(blocked).toFixed(0)} ms   ratio to plain rows ${(median(blocked) / p).toFixed(2)}`);
} finally {
  await app?.quit();
  await session.stop().catch(() => {});
  await host.stop();
  rmSync(settingsDir, { recursive: true, force: true });
}
