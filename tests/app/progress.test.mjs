// Uploads under the user's control in the real window: progress reaches the page through
// corvane.listen, ends with the report that the body is all sent, and comes before the upload's
// answer; a copied image pasted into the page is uploaded and its file goes with Clear; closing
// during a batch asks, and Quit ends the app with nothing more sent.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeHost } from './fake_host.mjs';
import { launchApp, runCommand, startSession, until, writeTemp } from './harness.mjs';

for (const k of Object.keys(process.env)) {
  if (/^(https?|all|no|ftp)_proxy$/i.test(k)) delete process.env[k];
}

let host;
let settingsDir;
let session;
let app;

before(async () => {
  host = await startFakeHost();
  settingsDir = mkdtempSync(join(tmpdir(), 'corvane-progress-'));
  const settings = join(settingsDir, 'settings.json');
  writeFileSync(settings, JSON.stringify({ guestApiUrl: host.uploadUrl, guestApiKey: '5e2e0d1c2b3a49586776859403a2b1c0',
    allowedHosts: ['localhost'], prepareEnabled: false }));
  process.env.CORVANE_TEST_SETTINGS = settings;
  session = await startSession();
  app = await launchApp(session);
});

after(async () => {
  await app?.quit();
  await session?.stop();
  await host?.stop();
  if (settingsDir) rmSync(settingsDir, { recursive: true, force: true });
});

test('progress events for an upload with an id, in order, and none after its answer', async () => {
  const path = writeTemp(session, 'big.png', randomBytes(8 << 20));
  const got = await app.execute(`
    const seen = [];
    const order = [];
    window.corvane.listen('upload-progress', (p) => { seen.push(p); order.push('event'); });
    const args = { filePath: arguments[0], apiUrl: '', apiKey: '', isGuest: true, uploadId: 'task-1' };
    return window.corvane.invoke('upload_image', args).then(async (result) => {
      order.push('answer');
      await new Promise((r) => setTimeout(r, 500));
      const cancel = await window.corvane.invoke('cancel_upload', { uploadId: 'task-1' });
      return { result, seen, order, cancel };
    });`, [path]);
  assert.equal(got.result.success, true, JSON.stringify(got.result));
  assert.ok(got.seen.length >= 1);
  assert.ok(got.seen.every((p) => p.uploadId === 'task-1' && p.total === got.seen[0].total));
  const sent = got.seen.map((p) => p.sent);
  assert.deepEqual(sent, [...new Set(sent)].sort((a, b) => a - b));
  assert.equal(sent.at(-1), got.seen[0].total);
  assert.ok(got.seen[0].total > 8 << 20);
  assert.equal(got.order.at(-1), 'answer', 'nothing after the answer');
  assert.equal(got.cancel, false, 'a finished upload is not cancelled');
});

test('many uploads at once: every report of an upload, its last one complete, reaches the page before its answer', async () => {
  const paths = Array.from({ length: 40 }, (_, i) => writeTemp(session, `many-${i}.png`, randomBytes(64 << 10)));
  const got = await app.execute(`
    const log = [];
    const stop = window.corvane.listen('upload-progress', (p) => log.push(['event', p.uploadId, p.sent, p.total]));
    const calls = arguments[0].map((filePath, i) => {
      const args = { filePath, apiUrl: '', apiKey: '', isGuest: true, uploadId: 'many-' + i };
      return window.corvane.invoke('upload_image', args).then((r) => log.push(['answer', args.uploadId, r.success]));
    });
    return Promise.all(calls).then(() => new Promise((r) => setTimeout(r, 300))).then(() => { stop(); return log; });`,
  [paths]);
  for (let i = 0; i < paths.length; i++) {
    const id = `many-${i}`;
    const mine = got.map((entry, at) => [at, ...entry]).filter((e) => e[2] === id);
    const answers = mine.filter((e) => e[1] === 'answer');
    assert.equal(answers.length, 1, `${id} answered once`);
    assert.equal(answers[0][3], true, `${id} uploaded`);
    const events = mine.filter((e) => e[1] === 'event');
    assert.ok(events.length >= 1, `${id} reported progress`);
    assert.ok(events.every((e) => e[0] < answers[0][0]), `${id}: no report after its answer`);
    const last = events.at(-1);
    assert.equal(last[3], last[4], `${id}: its last report says all was sent`);
  }
});

const taskStates = (app) => app.execute('return corvanePage.model.tasks.map((t) => ({ status: t.status, path: t.filePath }));');

test('a copied image pasted into the page is uploaded, and Clear removes its file', async () => {
  const logo = join(session.build, 'ui', 'assets', 'corvane_logo.png');
  // xclip serves the image until the test ends it.
  const owner = spawn('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', logo], { env: session.env, stdio: 'ignore' });
  try {
    await until('xclip serving the image', 15000, async () =>
      (await runCommand('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], session.env)).stdout.includes('image/png'));
    const before = (await host.uploads()).length;
    await app.execute("document.getElementById('clearBtn').click(); document.getElementById('pasteBtn').click(); return true;");
    const done = await until('the pasted image to be uploaded', 20000, async () => {
      const list = await taskStates(app);
      return list.length === 1 && list[0].status === 'ok' ? list : null;
    });
    const path = done[0].path;
    assert.equal(dirname(path), join(session.env.XDG_CACHE_HOME, 'corvane-uploader', 'pasted'));
    assert.ok(existsSync(path), 'the pasted file stays while its task is listed');
    const uploads = (await host.uploads()).slice(before);
    assert.deepEqual(uploads.map((u) => u.source), [basename(path)]);

    await app.execute("document.getElementById('clearBtn').click(); return true;");
    await until('the pasted file to be removed', 10000, () => !existsSync(path));
    assert.deepEqual(readdirSync(dirname(path)), []);
  } finally {
    owner.kill();
  }
});

test('the overall total counts the files still waiting beside those being sent', async () => {
  const before = (await host.uploads()).length;
  const paths = Array.from({ length: 12 }, (_, i) => writeTemp(session, `total/t${i}.png`, randomBytes(1_000_000)));
  await host.send({ cmd: 'hold', on: true });
  try {
    await app.execute('corvanePage.queue.enqueueFiles(arguments[0]); return true;', [paths]);
    await until('ten uploads held by the host', 15000, async () => (await host.uploads()).length - before >= 10);
    // ten bodies sent of twelve files: the two waiting count by their sizes
    await until('the figure of all twelve files', 10000, async () =>
      (await app.execute("return document.getElementById('overallProgressText').textContent;")) === '0 of 12 files · 10 MB of 12 MB');
  } finally {
    await host.send({ cmd: 'hold', on: false });
  }
  await until('every upload to end', 20000, () =>
    app.execute("return corvanePage.model.tasks.filter((t) => t.filePath.includes('/total/')).every((t) => t.status === 'ok');"));
  await app.execute("document.getElementById('clearBtn').click(); return true;");
});

describe('closing during a batch', () => {
  let closeSession;
  before(async () => {
    await host.send({ cmd: 'hold', on: true });
    closeSession = await startSession();
  });
  after(async () => {
    await closeSession?.stop();
    await host.send({ cmd: 'hold', on: false });
  });

  const windows = async () =>
    (await runCommand('xdotool', ['search', '--onlyvisible', '--name', 'Corvane Uploader'], closeSession.env)).stdout
      .split('\n')
      .filter(Boolean);

  test('asks first, and Quit ends the app with no further upload reaching the host', async () => {
    const closing = await launchApp(closeSession);
    const [main] = await until('the window', 10000, async () => ((await windows()).length === 1 ? windows() : null));
    const pid = Number((await runCommand('xdotool', ['getwindowpid', main], closeSession.env)).stdout.trim());
    assert.ok(pid > 0, 'the window names its process');
    const before = (await host.uploads()).length;
    const paths = Array.from({ length: 14 }, (_, i) => writeTemp(closeSession, `close/c${i}.png`, `image ${i}`));
    await closing.execute('corvanePage.queue.enqueueFiles(arguments[0]); return true;', [paths]);
    await until('ten uploads held by the host', 15000, async () => (await host.uploads()).length - before >= 10);

    await closing.execute('setTimeout(() => window.close(), 0); return true;');
    const ids = await until('the question to appear', 10000, async () => {
      const ids = await windows();
      return ids.length === 2 ? ids : null;
    });
    // Enter answers the default, Cancel: the window and its uploads stay.
    await runCommand('xdotool', ['key', '--window', ids[1], 'Return'], closeSession.env);
    await until('the question to go', 10000, async () => (await windows()).length === 1);
    await sleep(300);
    assert.equal((await windows()).length, 1, 'Cancel keeps the window');

    await closing.execute('setTimeout(() => window.close(), 0); return true;');
    const again = await until('the question to appear again', 10000, async () => {
      const ids = await windows();
      return ids.length === 2 ? ids : null;
    });
    // The buttons are laid out Cancel, Quit: Tab moves from the default to Quit.
    await runCommand('xdotool', ['key', '--window', again[1], 'Tab', 'Return'], closeSession.env);
    await until('the app to end', 15000, async () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    });
    await sleep(500);
    assert.equal((await host.uploads()).length - before, 10, 'the four waiting uploads were never sent');
    await closing.quit();
  });
});
