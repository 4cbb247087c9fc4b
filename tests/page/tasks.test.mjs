// The task list in the real page with the fake bridge: ordering, de-duplication, the worker pools,
// row states and statistics, outcomes of an upload, clear during a batch, drops and the dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { rows, statsText, buttons, waitForStats, dropAndSettle, answerWith } from './task-helpers.mjs';

const ACTION_SETTLE = 400;

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// What every upload is asked to do to its image by default: only the location goes.
const DEFAULT_PREPARE = { removeLocation: true, removeMetadata: false, maxEdge: null, maxBytes: null };
const GUEST_ARGS = { apiUrl: '', apiKey: '', albumId: null, isGuest: true, accountName: 'Guest Account', prepare: DEFAULT_PREPARE };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function okResult(filePath) {
  const stem = filePath.split(/[\\/]/).pop().replace(/\.[^.]*$/, '');
  return {
    filePath,
    fileName: filePath.split(/[\\/]/).pop(),
    success: true,
    url: `https://i.corvane.example/${stem}.png`,
    urlViewer: `https://corvane.example/image/${stem}`,
    mediumUrl: `https://i.corvane.example/${stem}.md.png`,
    thumbUrl: `https://i.corvane.example/${stem}.th.png`,
    error: null,
  };
}

/** Settles the pending upload calls with the given ids as successes. */
async function settleOk(app, ids) {
  const calls = await app.calls('upload_image');
  for (const id of ids) {
    const call = calls.find((c) => c.id === id);
    await app.settle(id, { value: okResult(call.args.filePath) });
  }
}

test('a batch is sorted naturally by file name and duplicates of listed files are dropped', async () => {
  const app = await h.open();
  try {
    const raw = ['/d/img10.png', '/d/IMG1.png', '/d/img2.png'];
    await dropAndSettle(app, raw);
    const expand = await app.calls('expand_image_paths');
    assert.deepEqual(expand[0].args, { paths: raw, withSizes: true }, 'the raw paths go to the expansion unsorted');
    assert.deepEqual(
      (await rows(app)).map((r) => [r.pos, r.name]),
      [
        ['1', 'IMG1.png'],
        ['2', 'img2.png'],
        ['3', 'img10.png'],
      ],
    );

    // The same folder again: nothing new.
    await app.emit('drag-drop', { paths: raw });
    await app.page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
    assert.equal(await app.toast(), 'No new valid images found (JPG/PNG/GIF/WebP)');
    assert.equal((await rows(app)).length, 3);

    // Only the last path component is the key; equal keys (case, accents) keep the expansion's order;
    // duplicates inside one expansion stay; BMP comes through a drop.
    await app.scriptOnce('expand_image_paths', {
      value: ['/zz/b.png', '/f/x9.gif', '/aa/\u00e1.png', 'C:\\w\\A.png', '/q/a.png', '/d/img2.png', '/f/pic.bmp', '/f/x9.gif'],
    });
    await app.emit('drag-drop', { paths: ['/whatever'] });
    await waitForStats(app, 'Total 10 · Success 10 · Failed 0');
    assert.deepEqual(
      (await rows(app)).slice(3).map((r) => [r.pos, r.name]),
      [
        ['4', '\u00e1.png'],
        ['5', 'A.png'],
        ['6', 'a.png'],
        ['7', 'b.png'],
        ['8', 'pic.bmp'],
        ['9', 'x9.gif'],
        ['10', 'x9.gif'],
      ],
    );
    const uploaded = (await app.calls('upload_image')).map((c) => c.args.filePath);
    assert.equal(uploaded.filter((p) => p === '/f/x9.gif').length, 2, 'both copies are uploaded');
    assert.equal(uploaded.filter((p) => p === '/d/img2.png').length, 1, 'a listed file is not uploaded again');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('two drops of the same files at the same moment list each file once', async () => {
  const app = await h.open();
  try {
    const raw = ['/d/b.png', '/d/a.png', '/d/c.png'];
    // Both expansions answer before either batch has made its tasks.
    await app.page.evaluate((paths) => {
      corvanePage.queue.enqueueFiles(paths);
      corvanePage.queue.enqueueFiles([...paths, '/d/d.png']);
    }, raw);
    await waitForStats(app, 'Total 4 · Success 4 · Failed 0');
    assert.deepEqual(
      (await rows(app)).map((r) => [r.pos, r.name]),
      [
        ['1', 'a.png'],
        ['2', 'b.png'],
        ['3', 'c.png'],
        ['4', 'd.png'],
      ],
    );
    const uploaded = (await app.calls('upload_image')).map((c) => c.args.filePath).sort();
    assert.deepEqual(uploaded, ['/d/a.png', '/d/b.png', '/d/c.png', '/d/d.png']);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('at most ten uploads of a batch are in flight; a second batch runs its own pool beside it', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } } });
  try {
    const first = Array.from({ length: 25 }, (_, i) => `/b1/f${String(i + 1).padStart(2, '0')}.png`);
    await app.emit('drag-drop', { paths: first });
    await app.waitForPending('upload_image', 10);
    await sleep(150);
    let calls = await app.calls('upload_image');
    assert.equal(calls.length, 10, 'ten calls start at once, no more');
    assert.deepEqual(
      calls.map(({ args: { uploadId, ...rest } }) => rest),
      first.slice(0, 10).map((filePath) => ({ filePath, ...GUEST_ARGS })),
    );
    const ids = (await rows(app)).slice(0, 10).map((r) => r.id.replace(/^row-/, ''));
    assert.deepEqual(calls.map((c) => c.args.uploadId), ids, 'each upload carries its task id');
    let r = await rows(app);
    assert.deepEqual(
      r.map((x) => x.badge),
      [...Array(10).fill('badge badge-ing'), ...Array(15).fill('badge badge-wait')],
    );
    assert.equal(r[0].status, 'Uploading');
    assert.equal(r[10].status, 'Queued');
    assert.equal(await statsText(app), 'Total 25 · Success 0 · Failed 0 · Uploading 10', 'starting uploads leaves the finished counts');
    assert.deepEqual(await buttons(app), {
      retryFailedBtn: false,
      clearBtn: true,
      copyVerticalBtn: false,
      copyHorizontalBtn: false,
      copyCustomBtn: false,
      exportTxtBtn: false,
      exportVerticalXlsxBtn: false,
      exportHorizontalXlsxBtn: false,
    });

    // Finishing one lets the next file start.
    await settleOk(app, [calls[3].id]);
    await app.waitForCalls('upload_image', 11);
    calls = await app.calls('upload_image');
    assert.equal(calls[10].args.filePath, '/b1/f11.png');
    await waitForStats(app, 'Total 25 · Success 1 · Failed 0 · Uploading 10');
    r = await rows(app);
    assert.equal(r[3].badge, 'badge badge-ok');
    assert.equal(r[3].status, 'Success');
    assert.equal(r[3].copy, 'Copy');
    assert.equal(r[10].badge, 'badge badge-ing');
    const b = await buttons(app);
    assert.equal(b.copyVerticalBtn && b.exportHorizontalXlsxBtn && !b.retryFailedBtn, true);

    // A second drop starts at once, without waiting for the first batch.
    const second = Array.from({ length: 12 }, (_, i) => `/b2/g${i + 1}.png`);
    await app.emit('drag-drop', { paths: second });
    await app.waitForCalls('upload_image', 21);
    await sleep(150);
    assert.equal(await app.inFlight('upload_image'), 20);
    assert.equal((await app.calls('upload_image')).length, 21);

    // Drain everything; each pool keeps at most ten of its own in flight. A worker starts its next
    // upload after the answer, so wait for new calls until the page says nothing is left to run.
    for (;;) {
      await app.page.waitForFunction(
        () => window.__corvaneFake.pendingIds('upload_image').length > 0 || window.__corvaneFake.state.closeGuard === null,
      );
      const pending = await app.pendingIds('upload_image');
      if (pending.length === 0) break;
      await settleOk(app, pending);
    }
    await waitForStats(app, 'Total 37 · Success 37 · Failed 0');
    assert.equal(await app.maxInFlight('upload_image'), 20);
    assert.equal((await app.calls('upload_image')).length, 37);
  } finally {
    await app.close();
  }
});

test('every outcome of an upload lands in its row with the right badge, text and counts', async () => {
  const outcomes = {
    '/o/1-ok.png': 'ok',
    '/o/2-empty-url.png': { success: true, url: '', urlViewer: 'https://corvane.example/image/x', error: null },
    '/o/3-no-error.png': { success: false, url: null, error: null },
    '/o/4-host.png': { success: false, url: null, error: 'Upload failed: HTTP 500 - Internal Server Error' },
    '/o/5-reject.png': 'reject',
    '/o/6-missing-fields.png': { success: true, url: 'https://i.corvane.example/six.png' },
  };
  const fn = `(a) => {
    const o = ${JSON.stringify(outcomes)}[a.filePath];
    if (o === 'ok') return defaultUpload(a);
    if (o === 'reject') throw 'invalid args \`filePath\` for command \`upload_image\`: boom';
    return o;
  }`;
  const app = await h.open();
  try {
    await answerWith(app, 'upload_image', fn);
    await dropAndSettle(app, Object.keys(outcomes), { total: 6, ok: 2, err: 4 });
    const r = await rows(app);
    assert.deepEqual(
      r.map((x) => [x.name, x.badge, x.status, x.copy]),
      [
        ['1-ok.png', 'badge badge-ok', 'Success', 'Copy'],
        ['2-empty-url.png', 'badge badge-err', 'Failed', null],
        ['3-no-error.png', 'badge badge-err', 'Failed', null],
        ['4-host.png', 'badge badge-err', 'Failed', null],
        ['5-reject.png', 'badge badge-err', 'Failed', null],
        ['6-missing-fields.png', 'badge badge-ok', 'Success', 'Copy'],
      ],
    );
    assert.deepEqual(
      r.slice(1, 5).map((x) => [x.result, x.resultTitle]),
      [
        ['Unknown error', 'Unknown error'],
        ['Unknown error', 'Unknown error'],
        ['Upload failed: HTTP 500 - Internal Server Error', 'Upload failed: HTTP 500 - Internal Server Error'],
        [
          'invalid args `filePath` for command `upload_image`: boom',
          'invalid args `filePath` for command `upload_image`: boom',
        ],
      ],
    );
    // Viewer format: the line is a link; missing addresses fall back to the direct one.
    assert.equal(r[0].href, 'https://img.corvane.example/image/1-ok');
    assert.equal(r[0].resultTitle, 'https://img.corvane.example/image/1-ok');
    assert.equal(r[5].href, 'https://i.corvane.example/six.png');
    const six = await app.page.evaluate(async () => {
      return corvanePage.model.getTasks()[5];
    });
    assert.deepEqual(
      [six.url, six.urlViewer, six.mediumUrl, six.thumbUrl, six.error],
      Array(4).fill('https://i.corvane.example/six.png').concat(''),
    );
    assert.equal(await statsText(app), 'Total 6 · Success 2 · Failed 4');
    const b = await buttons(app);
    assert.equal(b.retryFailedBtn && b.clearBtn && b.copyVerticalBtn && b.exportTxtBtn, true);
    for (const call of await app.calls('upload_image')) {
      assert.deepEqual(Object.keys(call.args).sort(), ['accountName', 'albumId', 'apiKey', 'apiUrl', 'filePath', 'isGuest', 'prepare', 'uploadId']);
      assert.deepEqual({ ...call.args, filePath: undefined, uploadId: undefined }, { ...GUEST_ARGS, filePath: undefined, uploadId: undefined });
    }
  } finally {
    await app.close();
  }
});

test('retry uploads only the failed tasks, in list order, in their own rows', async () => {
  const app = await h.open({ scripts: { upload_image: { value: { success: false, error: 'HTTP 503' } } } });
  try {
    await app.scriptOnce('upload_image', { useDefault: true });
    await dropAndSettle(app, ['/r/c.png', '/r/a.png', '/r/b.png'], { total: 3, ok: 1, err: 2 });
    assert.deepEqual(
      (await rows(app)).map((x) => x.badge),
      ['badge badge-ok', 'badge badge-err', 'badge badge-err'],
    );
    await app.script('upload_image', { pending: true });
    await app.page.click('#retryFailedBtn');
    const pending = await app.waitForPending('upload_image', 2);
    const calls = await app.calls('upload_image');
    assert.deepEqual(
      calls.slice(3).map((c) => c.args.filePath),
      ['/r/b.png', '/r/c.png'],
    );
    // Results are drawn a few times a second, not at each change.
    await app.page.waitForFunction(() => document.querySelectorAll('#resultBody .badge-ing').length === 2);
    let r = await rows(app);
    assert.deepEqual(
      r.map((x) => [x.pos, x.name, x.badge, x.result]),
      [
        ['1', 'a.png', 'badge badge-ok', 'https://img.corvane.example/image/a'],
        ['2', 'b.png', 'badge badge-ing', ''],
        ['3', 'c.png', 'badge badge-ing', ''],
      ],
      'a retried task clears its old error while it uploads',
    );
    assert.equal(await statsText(app), 'Total 3 · Success 1 · Failed 0 · Uploading 2', 'retried tasks no longer count as failed');
    await settleOk(app, pending);
    await waitForStats(app, 'Total 3 · Success 3 · Failed 0');
    assert.equal((await buttons(app)).retryFailedBtn, false);
  } finally {
    await app.close();
  }
});

test('clearing during a batch empties the table; the rest still uploads without touching the list', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } } });
  try {
    const batch = Array.from({ length: 12 }, (_, i) => `/c/p${i + 1}.png`);
    await app.emit('drag-drop', { paths: batch });
    let pending = await app.waitForPending('upload_image', 10);
    await settleOk(app, pending.slice(0, 2));
    await waitForStats(app, 'Total 12 · Success 2 · Failed 0 · Uploading 10');

    await app.page.click('#clearBtn');
    assert.equal((await rows(app)).length, 0);
    assert.equal(await statsText(app), 'Ready to upload');
    assert.deepEqual(Object.values(await buttons(app)), Array(8).fill(false));

    // The cleared pool goes on with the files its workers already took.
    await app.waitForCalls('upload_image', 12);
    for (;;) {
      pending = await app.pendingIds('upload_image');
      if (pending.length === 0) break;
      await settleOk(app, pending);
      await sleep(20);
    }
    assert.equal((await app.calls('upload_image')).length, 12);
    await sleep(50);
    assert.equal((await rows(app)).length, 0);
    assert.equal(await statsText(app), 'Ready to upload');

    // A cleared file may be added again; positions start at 1.
    await app.script('upload_image', null);
    await dropAndSettle(app, ['/c/p3.png', '/c/new.png']);
    assert.deepEqual(
      (await rows(app)).map((x) => [x.pos, x.name]),
      [
        ['1', 'new.png'],
        ['2', 'p3.png'],
      ],
    );
  } finally {
    await app.close();
  }
});

test('drag events highlight the drop zone; the selection dialog adds what was picked', async () => {
  const app = await h.open();
  try {
    const zone = () => app.page.evaluate(() => document.getElementById('dropZone').classList.contains('drag-over'));
    await app.emit('drag-enter', {});
    assert.equal(await zone(), true);
    await app.emit('drag-leave', {});
    assert.equal(await zone(), false);
    await app.emit('drag-over', {});
    assert.equal(await zone(), true);
    await app.emit('drag-drop', { paths: [] });
    assert.equal(await zone(), false);

    // A cancelled dialog does nothing.
    await app.page.click('#selectFilesBtn');
    await app.waitForCalls('dialog:open', 1);
    await sleep(50);
    assert.equal((await app.calls('expand_image_paths')).length, 0);
    assert.deepEqual((await app.calls('dialog:open'))[0].args, {
      multiple: true,
      filters: [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp'] }],
    });

    // A list of paths, then a single path.
    await app.scriptOnce('dialog:open', { value: ['/s/b.png', '/s/a.bmp'] });
    await app.page.click('#selectFilesBtn');
    await waitForStats(app, 'Total 2 · Success 2 · Failed 0');
    await app.scriptOnce('dialog:open', { value: '/s/c.jpg' });
    await app.page.click('#selectFilesBtn');
    await waitForStats(app, 'Total 3 · Success 3 · Failed 0');
    assert.deepEqual(
      (await rows(app)).map((x) => x.name),
      ['a.bmp', 'b.png', 'c.jpg'],
    );
    assert.deepEqual(
      (await app.calls('expand_image_paths')).map((c) => c.args.paths),
      [['/s/b.png', '/s/a.bmp'], ['/s/c.jpg']],
    );

    // A failing expansion adds nothing and says nothing.
    await app.scriptOnce('expand_image_paths', { error: 'walk failed' });
    await app.emit('drag-drop', { paths: ['/s/d.png'] });
    await app.waitForCalls('expand_image_paths', 3);
    await sleep(50);
    assert.equal((await rows(app)).length, 3);
    assert.equal(await app.toast(), null);
  } finally {
    await app.close();
  }
});

test('a row copy button copies that line; a failed clipboard write shows nothing', async () => {
  const app = await h.open();
  try {
    await dropAndSettle(app, ['/k/one.png', '/k/two.png']);
    await app.page.click('#resultBody tr:nth-child(2) [data-copy]');
    await app.page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
    assert.deepEqual(await app.clipboard(), ['https://img.corvane.example/image/two']);
    assert.equal(await app.toast(), 'Copied to clipboard');

    await app.page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
    await app.failClipboard(true);
    await app.page.click('#resultBody tr:nth-child(1) [data-copy]');
    await sleep(100);
    assert.equal(await app.toast(), null);
  } finally {
    await app.close();
  }
});

test('a batch keeps the account it started with; a retry takes the one active at the click', async () => {
  const sites = [
    { id: 'acc-1', name: 'One', apiUrl: 'https://corvane.example/api/1/upload', albumId: 'Alb1' },
    { id: 'acc-2', name: 'Two', apiUrl: 'https://api.corvane.example/api/1/upload', albumId: '' },
  ];
  const app = await h.open({
    storage: { corvane_sites_v1: JSON.stringify(sites), corvane_active_site_v1: 'acc-1' },
    keystore: { 'acc-1': 'key-one', 'acc-2': 'key-two' },
    scripts: { upload_image: { pending: true } },
  });
  const ONE = { apiUrl: sites[0].apiUrl, apiKey: 'key-one', albumId: 'Alb1', isGuest: false, accountName: 'One', prepare: DEFAULT_PREPARE };
  const TWO = { apiUrl: sites[1].apiUrl, apiKey: 'key-two', albumId: null, isGuest: false, accountName: 'Two', prepare: DEFAULT_PREPARE };
  const strip = (calls) => calls.map(({ args: { filePath, uploadId, ...rest } }) => rest);
  try {
    const batch = Array.from({ length: 12 }, (_, i) => `/a/n${i + 1}.png`);
    await app.emit('drag-drop', { paths: batch });
    const first = await app.waitForPending('upload_image', 10);
    await app.page.selectOption('#siteSelect', 'acc-2');
    await app.script('upload_image', { value: { success: false, error: 'HTTP 401' } });
    for (const id of first) await app.settle(id, { value: { success: false, error: 'HTTP 401' } });
    await waitForStats(app, 'Total 12 · Success 0 · Failed 12');
    assert.deepEqual(strip(await app.calls('upload_image')), Array(12).fill(ONE));

    await app.page.click('#retryFailedBtn');
    await waitForStats(app, 'Total 12 · Success 0 · Failed 12');
    await app.waitForCalls('upload_image', 24);
    assert.deepEqual(strip(await app.calls('upload_image')).slice(12), Array(12).fill(TWO));

    await app.page.selectOption('#siteSelect', '__builtin_guest__');
    await app.script('upload_image', null);
    await app.page.click('#retryFailedBtn');
    await waitForStats(app, 'Total 12 · Success 12 · Failed 0');
    assert.deepEqual(strip(await app.calls('upload_image')).slice(24), Array(12).fill(GUEST_ARGS));
  } finally {
    await app.close();
  }
});

test("a row's Cancel that has just become Copy takes no click for 400 ms", async () => {
  const app = await h.open({ clock: true, scripts: { upload_image: { pending: true } } });
  try {
    const { page } = app;
    await app.emit('drag-drop', { paths: ['/g/a.png'] });
    const [id] = await app.waitForPending('upload_image', 1);
    await page.waitForSelector('#resultBody [data-cancel]');
    // Time stands still from here: only runFor moves it.
    await page.clock.pauseAt(Date.now() + 1000);
    const [call] = await app.calls('upload_image');
    await app.settle(id, { value: okResult(call.args.filePath) });
    await page.waitForSelector('#resultBody [data-copy]');
    const click = () => page.evaluate(() => document.querySelector('#resultBody [data-copy]').click());
    await click();
    await page.clock.runFor(ACTION_SETTLE);
    // by now a copy the click had started would have been written
    assert.deepEqual(await app.clipboard(), [], 'a click aimed at Cancel copies nothing');
    assert.deepEqual(await app.calls('cancel_upload'), []);
    await click();
    await page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 1);
    assert.deepEqual(await app.clipboard(), ['https://corvane.example/image/a']);
  } finally {
    await app.close();
  }
});
