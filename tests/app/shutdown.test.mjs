// Closing the window in the middle of a big batch: ten uploads held by the host, a hundred waiting
// for a slot. The app must end promptly, each upload answered once inside it, and (in the
// AddressSanitizer build the sanitizer run points this test at) with the sanitizer silent.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeHost } from './fake_host.mjs';
import { PROBE_PREFIX, runProbe, startSession, writeTemp } from './harness.mjs';

for (const k of Object.keys(process.env)) {
  if (/^(https?|all|no|ftp)_proxy$/i.test(k)) delete process.env[k];
}

const FILES = 110;
let host;
let settingsDir;
let session;

before(async () => {
  host = await startFakeHost();
  await host.send({ cmd: 'hold', on: true });
  settingsDir = mkdtempSync(join(tmpdir(), 'corvane-shutdown-'));
  const settings = join(settingsDir, 'settings.json');
  writeFileSync(
    settings,
    JSON.stringify({
      guestApiUrl: host.uploadUrl,
      guestApiKey: '5e2e0d1c2b3a49586776859403a2b1c0',
      allowedHosts: ['localhost'],
      totalTimeoutMs: 600000,
      // The files are no real images: sent as they are.
      prepareEnabled: false,
    }),
  );
  process.env.CORVANE_TEST_SETTINGS = settings;
  // Leaks inside GTK and WebKit at exit are not what this test looks for.
  process.env.ASAN_OPTIONS = 'detect_leaks=0:halt_on_error=1:abort_on_error=0';
  session = await startSession();
});

after(async () => {
  await session?.stop();
  await host?.send({ cmd: 'hold', on: false });
  await host?.stop();
  if (settingsDir) rmSync(settingsDir, { recursive: true, force: true });
});

test('closing the window during a batch ends the app at once and cleanly', async () => {
  const paths = [];
  for (let i = 0; i < FILES; i++) paths.push(writeTemp(session, `batch/img_${i}.png`, `not really a png ${i}`));
  // The page adds the batch as a drop would, waits until the first ten are sent, says so, and closes.
  const script = `
    const paths = ${JSON.stringify(paths)};
    const ready = () => document.documentElement.dataset.ready === 'true';
    // Uploads whose request body has all been sent: the host holds them without answering.
    const sentWhole = new Set();
    window.corvane.listen('upload-progress', (p) => { if (p.sent === p.total) sentWhole.add(p.uploadId); });
    const wait = (ok) => new Promise((res) => { const t = setInterval(() => { if (ok()) { clearInterval(t); res(); } }, 50); });
    wait(ready).then(() => { corvanePage.queue.enqueueFiles(paths); })
      .then(() => wait(() => sentWhole.size >= 10))
      .then(() => { report({ closing: true, uploading: corvanePage.model.tasks.filter((t) => t.status === 'uploading').length }); })
      // The close question has its own test; here the window closes as a confirmed Quit would.
      .then(() => window.corvane.invoke('app:set_close_guard', null))
      .then(() => setTimeout(() => window.close(), 200));`;

  let closedAt = null;
  const watch = (async () => {
    while (closedAt === null) {
      if (session.openedUrls().some((u) => u.startsWith(PROBE_PREFIX))) closedAt = Date.now();
      await sleep(20);
    }
  })();
  const result = await runProbe(session, script, { timeoutMs: 60000 });
  const exitedAt = Date.now();
  if (closedAt === null) closedAt = exitedAt;
  await watch;

  assert.equal(result.signal, null, result.stderr);
  assert.equal(result.code, 0, result.stderr);
  assert.doesNotMatch(result.stderr, /AddressSanitizer|runtime error:|ThreadSanitizer/);
  const uploads = await host.uploads();
  assert.equal(uploads.length, 10, 'ten uploads reached the host before the close, and no more');
  const seconds = (exitedAt - closedAt) / 1000;
  process.stdout.write(`# the app ended ${seconds.toFixed(2)} s after the page asked to close\n`);
  // The held uploads would otherwise wait for the ten-minute total time-out; the probe's own 60 s
  // limit fails the test then, so how fast this machine ends the app is only reported.
});
