// Failures in the real window against the fake host: a file too large for the host, one the user
// cancels while the host holds it, and one that meets the host down (connections refused) until its
// automatic retries run out. The rows, the counts, what Retry Failed takes once the host is up again,
// and what the host received.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startGuestHost } from './fake_host.mjs';
import { dropOnWindow, launchApp, runCommand, startSession, until, windowNamed, writeTemp } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const TOO_BIG = readFileSync(join(HERE, '..', 'data', 'chevereto-replies', '10-oversize-15MB-over-2MB-setting.json'), 'utf8');
const BIG_BYTES = 2_600_000;

let guest;
let host;
let session;
let app;

before(async () => {
  guest = await startGuestHost('failures');
  host = guest.host;
  session = await startSession();
  app = await launchApp(session);
  await until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
  await runCommand('xdotool', ['windowmove', await windowNamed(session, '^Corvane Uploader$'), '0', '0'], session.env);
});

after(async () => {
  await app?.quit();
  await session?.stop();
  await guest?.stop();
});

// Each row by its file name: what it reads and which button it offers.
const ROWS = `const rows = {};
  for (const tr of document.querySelectorAll('#resultBody tr')) {
    const c = tr.cells;
    rows[c[1].textContent] = {
      status: c[2].textContent,
      sentence: c[4].querySelector('.result-error')?.textContent ?? null,
      hint: c[4].querySelector('.result-hint')?.textContent ?? null,
      title: c[4].title,
      retry: !!c[5].querySelector('button[data-retry]'),
    };
  }
  return rows;`;
const rows = () => app.execute(ROWS);
const stats = () => app.execute("return document.getElementById('statsText').textContent;");
const statsRead = (text) => until(`the statistics "${text}"`, 60000, async () => (await stats()) === text);

// How many upload requests the host received for each file.
async function received() {
  const count = {};
  for (const u of await host.uploads()) count[u.source] = (count[u.source] ?? 0) + 1;
  return count;
}

test('too large, cancelled and host down: rows, counts, Retry Failed and what the host received', async () => {
  const big = writeTemp(session, 'photos/big.png', Buffer.alloc(BIG_BYTES, 7));
  const cut = writeTemp(session, 'photos/cut.png', 'bytes of cut.png');
  const fine = writeTemp(session, 'photos/fine.png', 'bytes of fine.png');
  const net = writeTemp(session, 'later/net.png', 'bytes of net.png');

  // The host refuses the large file as Chevereto does, and holds every upload until told.
  await host.send({ cmd: 'fail', name: 'big.png', reply: { status: 400, body: TOO_BIG } });
  await host.send({ cmd: 'hold', on: true });
  await dropOnWindow(session, app, [big, cut, fine]);
  await until('three uploads held at the host', 30000, async () => (await host.uploads()).length === 3);

  // The row's own Cancel, once the button takes clicks.
  const cancelled = await until('the Cancel of cut.png', 15000, () =>
    app.execute(`const tr = [...document.querySelectorAll('#resultBody tr')].find((r) => r.cells[1].textContent === 'cut.png');
      const button = tr?.querySelector('button[data-cancel]');
      if (!button || !corvanePage.table.actionSettled(button)) return false;
      button.click();
      return true;`),
  );
  assert.equal(cancelled, true);
  await until('cut.png cancelled', 15000, async () => (await rows())['cut.png']?.status === 'Cancelled');
  await host.send({ cmd: 'hold', on: false });
  await statsRead('Total 3 · Success 1 · Failed 1 · Cancelled 1');

  let r = await rows();
  assert.deepEqual(r['big.png'], {
    status: 'Failed',
    sentence: 'The host turned the image down.',
    hint: 'This file is 2.6 MB; the host takes at most 2 MB.',
    title: 'File too big - max 2 MB',
    retry: true,
  });
  assert.deepEqual(r['cut.png'], { status: 'Cancelled', sentence: 'Upload cancelled', hint: null, title: 'Upload cancelled', retry: true });
  assert.equal(r['fine.png'].status, 'Success');

  // The host goes down: every connection is refused before a byte is sent. The row is retried
  // automatically twice, which the row shows, and then fails.
  await host.send({ cmd: 'down' });
  await app.execute(`window.__retryTexts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('#resultBody .result-retrying')) {
        if (!window.__retryTexts.includes(el.textContent)) window.__retryTexts.push(el.textContent);
      }
    }).observe(document.getElementById('resultBody'), { childList: true, subtree: true, characterData: true });
    return true;`);
  await dropOnWindow(session, app, [net]);
  await statsRead('Total 4 · Success 1 · Failed 2 · Cancelled 1');
  assert.deepEqual(await app.execute('return window.__retryTexts;'), ['Retrying (1 of 2)…', 'Retrying (2 of 2)…']);
  r = await rows();
  assert.equal(r['net.png'].status, 'Failed');
  assert.equal(r['net.png'].sentence, 'The host could not be reached.');
  assert.equal(r['net.png'].hint, 'Check the network connection, then retry.');
  assert.match(r['net.png'].title, /^Network request failed: /);
  assert.deepEqual(await received(), { 'big.png': 1, 'cut.png': 1, 'fine.png': 1 }, 'nothing of net.png reached the host');

  // The host is up again. Retry Failed (awaited to its end) sends the network failure again; the
  // file the host refused for its size is unchanged and stays; the cancelled one is not taken.
  await host.send({ cmd: 'up' });
  assert.equal(await app.execute("return !document.getElementById('retryFailedBtn').disabled;"), true);
  assert.equal(await app.execute('return corvanePage.queue.retryFailed().then(() => true);'), true);
  await statsRead('Total 4 · Success 2 · Failed 1 · Cancelled 1');
  r = await rows();
  assert.equal(r['net.png'].status, 'Success');
  assert.equal(r['big.png'].status, 'Failed');
  assert.equal(r['big.png'].hint, 'This file is 2.6 MB; the host takes at most 2 MB.');
  assert.equal(r['cut.png'].status, 'Cancelled');
  assert.equal(r['fine.png'].status, 'Success');
  assert.deepEqual(await received(), { 'big.png': 1, 'cut.png': 1, 'fine.png': 1, 'net.png': 1 });
});
