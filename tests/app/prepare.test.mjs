// Images prepared in the real window: with the default settings a dropped phone photo reaches the
// host without its location, the original file untouched; dropped again after a Clear, the same
// photos are known as uploaded before and link to their earlier upload. A photo the host refuses as
// too large is shrunk within the host's limit once its row's button turns shrinking on.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startGuestHost } from './fake_host.mjs';
import { clickOnScreen, dropOnWindow, launchApp, runCommand, startSession, until, windowNamed } from './harness.mjs';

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

// A 4000 x 2500 photo of noise, stored on its side (orientation 6), with a white square in the
// stored picture's top-left corner: upright, that corner is the top right.
async function sidewaysPhoto(path) {
  const dir = dirname(path);
  mkdirSync(dir, { recursive: true });
  const v = (name) => join(session.root, `photo-${name}.v`);
  const vips = async (...args) => assert.equal((await runCommand('vips', args, session.env)).code, 0, `vips ${args[0]}`);
  await vips('gaussnoise', v('noise'), '4000', '2500', '--mean', '110', '--sigma', '45');
  await vips('black', v('black'), '800', '800');
  await vips('linear', v('black'), v('white'), '1', '255');
  await vips('insert', v('noise'), v('white'), v('marked'), '0', '0');
  await vips('colourspace', v('marked'), v('colour'), 'srgb', '--source-space', 'b-w');
  await vips('jpegsave', v('colour'), path, '--Q', '92');
  assert.equal((await runCommand('exiv2', ['-M', 'set Exif.Image.Orientation Short 6', path], session.env)).code, 0);
}

async function header(path) {
  const r = await runCommand('vipsheader', ['-a', path], session.env);
  const field = (name) => new RegExp(`^${name}: (.*)$`, 'm').exec(r.stdout)?.[1] ?? null;
  return { loader: /, (\w+load)\s*$/m.exec(r.stdout)?.[1] ?? null, width: Number(field('width')), height: Number(field('height')),
    orientation: field('orientation') };
}

async function meanOf(path, left, top, size) {
  const crop = join(session.root, 'received', 'crop.v');
  await runCommand('vips', ['crop', path, crop, String(left), String(top), String(size), String(size)], session.env);
  return Number((await runCommand('vips', ['avg', crop], session.env)).stdout.trim());
}

test('a photo the host refuses as too large reaches it within the limit once the row turns shrinking on', async () => {
  await app.execute("document.getElementById('clearBtn').click(); return true;");
  await until('the cleared list', 10000, async () => (await app.execute(ROWS)).length === 0);
  const limit = 1024 * 1024;
  await guest.host.send({ cmd: 'limit', bytes: limit, shown: '1 MB' });
  const folder = join(session.root, 'large');
  const path = join(folder, 'sideways.jpg');
  await sidewaysPhoto(path);
  const original = readFileSync(path);
  assert.ok(original.length > 3 * limit, `the photo is well over the limit (${original.length} bytes)`);
  const sent = async () => (await guest.host.uploads()).filter((u) => u.source === 'sideways.jpg');

  await dropOnWindow(session, app, [folder]);
  const offer = await until('the refusal with its offer', 30000, async () => {
    const text = await app.execute("return document.querySelector('#resultBody [data-shrink-to]')?.textContent ?? null;");
    return text;
  });
  assert.equal(offer, 'Shrink to 1 MB');
  const refused = await sent();
  assert.equal(refused.length, 1);
  assert.ok(refused[0].size > limit, 'the first upload went over the limit');

  await clickOnScreen(session, app, '#resultBody [data-shrink-to]');
  await until('shrinking on in the box', 10000, () =>
    app.execute("return document.getElementById('shrinkToggle').checked && document.getElementById('shrinkMb').value === '1';"));
  await until('Retry Failed ready', 10000, () =>
    app.execute("return !document.getElementById('retryFailedBtn').disabled && !document.querySelector('#resultBody [data-shrink-to]');"));
  await clickOnScreen(session, app, '#retryFailedBtn');
  await until('the row uploaded', 60000, async () => (await app.execute(ROWS))[0]?.badge === 'badge badge-ok');

  const uploads = await sent();
  assert.equal(uploads.length, 2, 'sent again exactly once');
  assert.ok(uploads[1].size <= limit, `the shrunk photo is within the limit (${uploads[1].size} bytes)`);
  const bytes = Buffer.from(await guest.host.send({ cmd: 'source', seq: uploads[1].seq }), 'base64');
  assert.equal(bytes.length, uploads[1].size);
  const received = join(session.root, 'received', 'shrunk.jpg');
  writeFileSync(received, bytes);
  const got = await header(received);
  assert.equal(got.loader, 'jpegload', 'a JPEG reached the host');
  // upright: the stored 4000 x 2500 stands 2500 x 4000, at most 2,048 px on its long edge
  assert.ok(got.width < got.height && got.height <= 2048, `${got.width} x ${got.height}`);
  assert.ok(got.orientation === null || got.orientation.startsWith('1'), `orientation ${got.orientation}`);
  // the white corner turned with it
  assert.ok(await meanOf(received, got.width - 250, 50, 200) > 235, 'the white square is at the top right');
  assert.ok(await meanOf(received, 50, 50, 200) < 160, 'the top left is the noise');
  assert.deepEqual(readFileSync(path), original, 'the original is unchanged');
  await guest.host.send({ cmd: 'limit', bytes: null, shown: null });
});
