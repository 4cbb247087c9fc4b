// Images prepared in the real window: with the default settings a dropped phone photo reaches the
// host without its location, the original file untouched; dropped again after a Clear, the same
// photos are known as uploaded before and link to their earlier upload.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startGuestHost } from './fake_host.mjs';
import { dropOnWindow, launchApp, runCommand, startSession, until, windowNamed } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PHONE = join(HERE, '..', 'data', 'prepare', 'phone.jpg');

let guest;
let session;
let app;

before(async () => {
  guest = await startGuestHost('prepare', { prepareImages: true });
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

// The metadata keys exiv2 reads in `bytes`.
async function gpsTags(bytes, name) {
  const path = join(session.root, 'received', name);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  const r = await runCommand('exiv2', ['-q', '-pa', '-P', 'k', path], session.env);
  return r.stdout.split('\n').filter((k) => k.startsWith('Exif.GPSInfo.'));
}

const ROWS = `return [...document.querySelectorAll('#resultBody tr')].map((tr) => ({
  name: tr.cells[1].textContent, badge: tr.cells[2].querySelector('.badge')?.className,
  before: tr.cells[4].querySelector('.uploaded-before')?.textContent ?? null,
  beforeHref: tr.cells[4].querySelector('.uploaded-before')?.getAttribute('href') ?? null,
  link: tr.cells[4].querySelector('a.result-link')?.getAttribute('href') ?? null }));`;

const settledRows = (count) =>
  until(`${count} settled rows`, 30000, async () => {
    const rows = await app.execute(ROWS);
    return rows.length === count && rows.every((r) => /badge-(ok|err)/.test(r.badge)) ? rows : null;
  });

test('a dropped photo goes without its location by default; dropped again it is known as uploaded before', async () => {
  const folder = join(session.root, 'photos');
  mkdirSync(folder, { recursive: true });
  const original = readFileSync(PHONE);
  for (const name of ['phone.jpg', 'phone 2.jpg']) copyFileSync(PHONE, join(folder, name));
  assert.notDeepEqual(await gpsTags(original, 'original.jpg'), [], 'the fixture carries a position');

  await dropOnWindow(session, app, [folder]);
  const first = await settledRows(2);
  assert.deepEqual(first.map((r) => [r.name, r.badge, r.before]).sort(), [
    ['phone 2.jpg', 'badge badge-ok', null],
    ['phone.jpg', 'badge badge-ok', null],
  ]);
  const uploads = await guest.host.uploads();
  assert.equal(uploads.length, 2);
  for (const upload of uploads) {
    const sent = Buffer.from(await guest.host.send({ cmd: 'source', seq: upload.seq }), 'base64');
    assert.ok(sent.length > 0);
    assert.notDeepEqual(sent, original, 'a prepared copy went');
    assert.deepEqual(await gpsTags(sent, `sent-${upload.seq}.jpg`), [], `${upload.source} reached the host without GPS`);
  }
  for (const name of ['phone.jpg', 'phone 2.jpg']) assert.deepEqual(readFileSync(join(folder, name)), original, 'the original is unchanged');

  await app.execute("document.getElementById('clearBtn').click(); return true;");
  await until('the cleared list', 10000, async () => (await app.execute(ROWS)).length === 0);
  await dropOnWindow(session, app, [folder]);
  const second = await until('the earlier uploads shown', 30000, async () => {
    const rows = await settledRows(2);
    return rows.every((r) => r.before) ? rows : null;
  });
  // Both have the same content: each is linked to the newest upload of it.
  const newest = first.map((r) => r.link);
  for (const row of second) {
    assert.match(row.before, /^Uploaded before, /);
    assert.ok(newest.includes(row.beforeHref), `${row.name} links to an earlier upload`);
  }
  // The default is to upload again.
  assert.equal((await guest.host.uploads()).length, 4);
});
