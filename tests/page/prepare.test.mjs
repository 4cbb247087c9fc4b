// What each upload asks the native side to do to its image (the upload options' location, metadata
// and shrink settings), the row that says its image is being prepared, and files whose content the
// history knows: shown with their earlier upload, or that upload's link reused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { dropAndSettle, rows, waitForStats } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const MIB = 1024 * 1024;
const prepareOf = async (app, n) => (await app.calls('upload_image')).map((c) => c.args)[n].prepare;

test('location goes by default; metadata and shrinking are sent as set, kept across a restart', async () => {
  const app = await h.open();
  try {
    await dropAndSettle(app, ['/p/one.jpg']);
    assert.deepEqual(await prepareOf(app, 0), { removeLocation: true, removeMetadata: false, maxEdge: null, maxBytes: null });

    await app.page.click('#uploadOptions > summary');
    assert.equal(await app.page.isDisabled('#shrinkMb'), true, 'the limits wait for the box');
    await app.page.check('#removeMetadataToggle');
    await app.page.check('#shrinkToggle');
    await app.page.fill('#shrinkMb', '1.5');
    await app.page.fill('#shrinkPx', '1000');
    await app.page.locator('#shrinkPx').dispatchEvent('change');
    await app.page.locator('#shrinkMb').dispatchEvent('change');
    await dropAndSettle(app, ['/p/two.jpg'], { total: 2, ok: 2 });
    assert.deepEqual(await prepareOf(app, 1), {
      removeLocation: true, removeMetadata: true, maxEdge: 1000, maxBytes: Math.floor(1.5 * MIB),
    });

    // An empty field is no limit of its kind; a nonsense one keeps the last limit.
    await app.page.fill('#shrinkPx', '');
    await app.page.locator('#shrinkPx').dispatchEvent('change');
    await app.page.fill('#shrinkMb', '-3');
    await app.page.locator('#shrinkMb').dispatchEvent('change');
    await dropAndSettle(app, ['/p/three.jpg'], { total: 3, ok: 3 });
    assert.deepEqual(await prepareOf(app, 2), { removeLocation: true, removeMetadata: true, maxEdge: null, maxBytes: Math.floor(1.5 * MIB) });

    await app.reload();
    assert.equal(await app.page.isChecked('#removeLocationToggle'), true);
    assert.equal(await app.page.isChecked('#removeMetadataToggle'), true);
    assert.equal(await app.page.isChecked('#shrinkToggle'), true);
    assert.equal(await app.page.inputValue('#shrinkMb'), '1.5');
    assert.equal(await app.page.inputValue('#shrinkPx'), '');

    // Nothing asked: the file goes exactly as it is, with no prepare at all.
    await app.page.click('#uploadOptions > summary');
    for (const id of ['#removeLocationToggle', '#removeMetadataToggle', '#shrinkToggle']) await app.page.uncheck(id);
    await dropAndSettle(app, ['/p/four.jpg']);
    const [last] = (await app.calls('upload_image')).map((c) => c.args).slice(-1);
    assert.ok(!('prepare' in last), 'no prepare when nothing is asked');
  } finally {
    await app.close();
  }
});

test('the shrink fields stand where each language puts them', async () => {
  const app = await h.open({ storage: { corvane_lang_v1: 'ja' } });
  try {
    const order = () => app.page.evaluate(() =>
      [...document.getElementById('shrinkToggle').parentElement.children].map((e) => e.id || e.textContent));
    assert.deepEqual(await order(), ['shrinkToggle', 'shrinkMb', 'MB または', 'shrinkPx', 'px を超える画像を縮小']);
    await app.page.evaluate(() => corvanePage.i18n.applyLanguage('en'));
    assert.deepEqual(await order(), ['shrinkToggle', 'Shrink images larger than', 'shrinkMb', 'MB or', 'shrinkPx', 'px']);
  } finally {
    await app.close();
  }
});

test('a row says Preparing from the native notice until its first progress report', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } } });
  try {
    await app.emit('drag-drop', { paths: ['/p/big.jpg', '/p/other.jpg'] });
    const [id] = await app.waitForPending('upload_image', 2);
    const uploadId = (await app.calls('upload_image'))[0].args.uploadId;
    const statusOf = async (name) => (await rows(app)).find((r) => r.name === name).status;
    await app.page.waitForFunction(() => document.querySelectorAll('#resultBody .badge-ing').length === 2);
    assert.equal(await statusOf('big.jpg'), 'Uploading');
    await app.emit('upload-preparing', { uploadId });
    await app.page.waitForFunction(() => document.querySelector('#resultBody .badge-ing')?.textContent === 'Preparing');
    assert.equal(await statusOf('big.jpg'), 'Preparing');
    assert.equal(await statusOf('other.jpg'), 'Uploading', 'only the row named');
    await app.emit('upload-progress', { uploadId, sent: 10, total: 100 });
    await app.page.waitForFunction(() => ![...document.querySelectorAll('#resultBody .badge')].some((b) => b.textContent === 'Preparing'));
    assert.equal(await statusOf('big.jpg'), 'Uploading');
    await app.settle(id, { useDefault: true });
  } finally {
    await app.close();
  }
});

const EARLIER = {
  id: 4, filePath: '/old/cat.jpg', fileName: 'cat.jpg', folder: '/old', size: 10, uploadedAt: '2026-11-02T10:00:00Z',
  account: 'guest', apiHost: 'corvane.example', albumId: null, viewerUrl: 'https://img.corvane.example/image/old-cat',
  directUrl: 'https://img.corvane.example/images/old-cat.jpg', mediumUrl: 'https://img.corvane.example/images/old-cat.md.jpg',
  thumbUrl: 'https://img.corvane.example/images/old-cat.th.jpg', deleteUrl: null, expiresAt: null, contentHash: 'a'.repeat(64),
};
const knownCat = `(a) => a.paths.map((p) => (p.endsWith('cat.jpg') ? ${JSON.stringify(EARLIER)} : p.endsWith('gone.jpg') ? ${JSON.stringify({
  ...EARLIER, uploadedAt: '2025-01-02T10:00:00Z', expiresAt: '2025-02-02T10:00:00Z',
})} : null))`;

test('a file uploaded before shows when, linked to it; by default it goes up again', async () => {
  const app = await h.open({ scripts: { history_find_uploaded: { fn: knownCat } } });
  try {
    await dropAndSettle(app, ['/p/cat.jpg', '/p/dog.jpg', '/p/gone.jpg']);
    const [lookup] = await app.calls('history_find_uploaded');
    assert.deepEqual(lookup.args, { paths: ['/p/cat.jpg', '/p/dog.jpg', '/p/gone.jpg'], apiUrl: '', isGuest: true, accountName: 'Guest Account' });
    assert.equal((await app.calls('upload_image')).length, 3, 'every file is sent');
    await app.page.waitForSelector('#resultBody .uploaded-before');
    const notes = await app.page.evaluate(() =>
      [...document.querySelectorAll('#resultBody .uploaded-before')].map((a) => ({ text: a.textContent, href: a.getAttribute('href') })));
    assert.deepEqual(notes, [{ text: 'Uploaded before, Nov 2, 2026', href: EARLIER.viewerUrl }], 'an expired upload is no earlier link');
    const cat = (await rows(app)).find((r) => r.name === 'cat.jpg');
    assert.equal(cat.href, 'https://img.corvane.example/image/cat', 'the row keeps its own result first');
  } finally {
    await app.close();
  }
});

test('with reuse chosen, a known file is not sent and its row carries the earlier links', async () => {
  const app = await h.open({
    storage: { corvane_upload_options_v1: JSON.stringify({ duplicates: 'reuse' }) },
    scripts: { history_find_uploaded: { fn: knownCat } },
  });
  try {
    assert.equal(await app.page.inputValue('#duplicatesSelect'), 'reuse');
    await app.page.selectOption('#formatSelect', 'direct');
    await dropAndSettle(app, ['/p/cat.jpg', '/p/dog.jpg', '/p/gone.jpg']);
    assert.deepEqual((await app.calls('upload_image')).map((c) => c.args.filePath), ['/p/dog.jpg', '/p/gone.jpg']);
    const cat = (await rows(app)).find((r) => r.name === 'cat.jpg');
    assert.equal(cat.status, 'Success');
    assert.equal(cat.href, EARLIER.directUrl);
    assert.match(cat.result, /Uploaded before, Nov 2, 2026$/);

    // The history cannot answer: everything is sent, nothing is lost.
    await app.script('history_find_uploaded', { error: 'cannot open the history' });
    await app.emit('drag-drop', { paths: ['/q/cat.jpg'] });
    await waitForStats(app, 'Total 4 · Success 4 · Failed 0');
    assert.equal((await app.calls('upload_image')).length, 3);
  } finally {
    await app.close();
  }
});
