// Uploads under the user's control: a retry that takes each failed task once, cancelling waiting and
// running uploads, Clear leaving unreached tasks alone, the close question, progress, paste and the
// notification at the end of a batch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { rows, statsText, buttons, waitForStats, dropAndSettle } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const FAIL = { value: { success: false, error: 'HTTP 503' } };

test('two quick retries upload each failed task once', async () => {
  const app = await h.open({ scripts: { upload_image: FAIL } });
  try {
    await dropAndSettle(app, ['/r/a.png', '/r/b.png', '/r/c.png'], { total: 3, ok: 0, err: 3 });
    assert.equal((await buttons(app)).retryFailedBtn, true);
    await app.script('upload_image', { pending: true });
    // Both clicks land before the table redraws the button.
    await app.page.evaluate(() => {
      const b = document.getElementById('retryFailedBtn');
      b.click();
      b.click();
    });
    const pending = await app.waitForPending('upload_image', 3);
    await new Promise((r) => setTimeout(r, 200));
    const retried = (await app.calls('upload_image')).slice(3).map((c) => c.args.filePath);
    assert.deepEqual(retried, ['/r/a.png', '/r/b.png', '/r/c.png']);
    assert.equal((await buttons(app)).retryFailedBtn, false, 'nothing is failed while the retry runs');
    for (const id of pending) await app.settle(id, FAIL);
    await waitForStats(app, 'Total 3 · Success 0 · Failed 3');
    assert.equal((await buttons(app)).retryFailedBtn, true);
    assert.equal((await app.calls('upload_image')).length, 6);
  } finally {
    await app.close();
  }
});

const guard = (app) => app.page.evaluate(() => window.__corvaneFake.state.closeGuard);
const visible = (app, sel) => app.page.$eval(sel, (el) => !el.classList.contains('hidden'));

test('cancel stops a waiting task in the page and a running one through the shell; Retry Failed takes both', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } } });
  try {
    const paths = Array.from({ length: 12 }, (_, i) => `/c/f${String(i + 1).padStart(2, '0')}.png`);
    await app.emit('drag-drop', { paths });
    await app.waitForPending('upload_image', 10);
    let r = await rows(app);
    // Row 1 uploads, row 12 waits for a worker: both carry a localised cancel button.
    const cancelBtn = (pos) => `#resultBody tr:nth-child(${pos}) [data-cancel]`;
    assert.equal(await app.page.textContent(cancelBtn(12)), 'Cancel');
    assert.equal(await app.page.getAttribute(cancelBtn(1), 'title'), 'Cancel this upload');
    await app.page.click(cancelBtn(12));
    await app.page.click(cancelBtn(1));
    await waitForStats(app, 'Total 12 · Success 0 · Failed 2 · Uploading 10');
    const cancels = await app.calls('cancel_upload');
    assert.deepEqual(cancels.map((c) => c.args), [{ uploadId: r[0].id.replace(/^row-/, '') }], 'only the running one reaches the shell');
    r = await rows(app);
    assert.deepEqual([r[0].badge, r[0].result], ['badge badge-err', 'Upload cancelled']);
    assert.deepEqual([r[11].badge, r[11].result], ['badge badge-err', 'Upload cancelled']);
    // The freed worker took row 11, never the cancelled row 12.
    const started = (await app.calls('upload_image')).map((c) => c.args.filePath);
    assert.deepEqual(started, paths.slice(0, 11));

    await app.script('upload_image', null);
    for (const id of await app.pendingIds('upload_image')) await app.settle(id, { value: { success: false, error: 'HTTP 500' } });
    await waitForStats(app, 'Total 12 · Success 0 · Failed 12');
    await app.page.click('#retryFailedBtn');
    await waitForStats(app, 'Total 12 · Success 12 · Failed 0');
    const retried = (await app.calls('upload_image')).slice(11).map((c) => c.args.filePath);
    assert.deepEqual(retried, paths, 'the cancelled tasks are retried with the others');
  } finally {
    await app.close();
  }
});

test('Cancel All shows while uploads run, stops everything, and the close question follows the work', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } } });
  try {
    assert.equal(await visible(app, '#cancelAllBtn'), false);
    assert.equal(await guard(app), null);
    const paths = Array.from({ length: 14 }, (_, i) => `/a/g${i + 10}.png`);
    await app.emit('drag-drop', { paths });
    await app.waitForPending('upload_image', 10);
    assert.equal(await visible(app, '#cancelAllBtn'), true);
    await app.page.waitForFunction(() => window.__corvaneFake.state.closeGuard !== null);
    assert.deepEqual(await guard(app), {
      message: '14 uploads are still running. Quit anyway?',
      quit: 'Quit',
      cancel: 'Cancel',
    });
    await app.page.click('#cancelAllBtn');
    await waitForStats(app, 'Total 14 · Success 0 · Failed 14');
    assert.equal((await app.calls('cancel_upload')).length, 10, 'one cancel per running upload');
    assert.equal((await app.calls('upload_image')).length, 10, 'no waiting task starts after Cancel All');
    assert.ok((await rows(app)).every((x) => x.result === 'Upload cancelled'));
    assert.equal(await visible(app, '#cancelAllBtn'), false);
    await app.page.waitForFunction(() => window.__corvaneFake.state.closeGuard === null);
    const last = (await app.calls('app:set_close_guard')).pop();
    assert.equal(last.args, null, 'the question is cleared when idle');
  } finally {
    await app.close();
  }
});

test('after Clear, tasks that no worker reached are not uploaded and running ones change no row', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } } });
  try {
    const paths = Array.from({ length: 15 }, (_, i) => `/k/h${i + 10}.png`);
    await app.emit('drag-drop', { paths });
    const first = await app.waitForPending('upload_image', 10);
    await app.page.click('#clearBtn');
    await waitForStats(app, 'Ready to upload');
    await app.script('upload_image', null);
    for (const id of first) await app.settle(id, { value: { success: false, error: 'HTTP 500' } });
    await app.page.waitForFunction(() => window.__corvaneFake.state.closeGuard === null);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal((await app.calls('upload_image')).length, 10, 'the five unreached files are not uploaded');
    assert.equal(await statsText(app), 'Ready to upload');
    assert.deepEqual(await rows(app), []);
    assert.equal(await visible(app, '#cancelAllBtn'), false);
  } finally {
    await app.close();
  }
});
