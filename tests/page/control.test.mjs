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

test('cancel stops a waiting task in the page and a running one through the shell; Retry Failed leaves them', async () => {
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
    await waitForStats(app, 'Total 12 · Success 0 · Failed 0 · Cancelled 2 · Uploading 10');
    const cancels = await app.calls('cancel_upload');
    assert.deepEqual(cancels.map((c) => c.args), [{ uploadId: r[0].id.replace(/^row-/, '') }], 'only the running one reaches the shell');
    r = await rows(app);
    assert.deepEqual([r[0].badge, r[0].status, r[0].result], ['badge badge-cancelled', 'Cancelled', 'Upload cancelled']);
    assert.deepEqual([r[11].badge, r[11].status, r[11].result], ['badge badge-cancelled', 'Cancelled', 'Upload cancelled']);
    // The freed worker took row 11, never the cancelled row 12.
    const started = (await app.calls('upload_image')).map((c) => c.args.filePath);
    assert.deepEqual(started, paths.slice(0, 11));

    await app.script('upload_image', null);
    for (const id of await app.pendingIds('upload_image')) await app.settle(id, { value: { success: false, error: 'HTTP 500' } });
    await waitForStats(app, 'Total 12 · Success 0 · Failed 10 · Cancelled 2');
    await app.page.click('#retryFailedBtn');
    await waitForStats(app, 'Total 12 · Success 10 · Failed 0 · Cancelled 2');
    const retried = (await app.calls('upload_image')).slice(11).map((c) => c.args.filePath);
    assert.deepEqual(retried, paths.slice(1, 11), 'the cancelled tasks are left to their own Retry');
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
    await waitForStats(app, 'Total 14 · Success 0 · Failed 0 · Cancelled 14');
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

const overallText = (app) => app.page.evaluate(() => document.getElementById('overallProgressText').textContent);
const waitForOverall = (app, text) =>
  app.page.waitForFunction((want) => document.getElementById('overallProgressText').textContent === want, text);

test('the overall total is every file of the running pools, known before any upload starts', async () => {
  // 40 files, 21.7 MB in all; ten start at once
  const paths = Array.from({ length: 40 }, (_, i) => `/big/img${i + 1}.jpg`);
  const fileSizes = Object.fromEntries(paths.map((p, i) => [p, i === 0 ? 2_200_000 : 500_000]));
  const app = await h.open({ scripts: { upload_image: { pending: true } }, fileSizes });
  try {
    await app.emit('drag-drop', { paths });
    const ids = await app.waitForPending('upload_image', 10);
    assert.deepEqual((await app.calls('expand_image_paths')).map((c) => c.args.withSizes), [true]);
    await waitForOverall(app, '0 of 40 files · 0 kB of 21.7 MB');
    const uploadIds = (await app.calls('upload_image')).map((c) => c.args.uploadId);
    // The body of img1 is a little larger than the file: from its first report it stands in for it.
    await app.emit('upload-progress', { uploadId: uploadIds[0], sent: 1_200_000, total: 2_300_000 });
    await waitForOverall(app, '0 of 40 files · 1.2 MB of 21.8 MB');
    // An upload that ends with nothing sent takes its file out of what is still to send.
    await app.settle(ids[1], { value: { success: false, error: 'HTTP 500' } });
    await waitForOverall(app, '1 of 40 files · 1.2 MB of 21.3 MB');
    // A waiting file that is cancelled is not sent either.
    await app.page.evaluate(() => corvanePage.queue.cancelTask(corvanePage.model.tasks.find((t) => t.filePath === '/big/img40.jpg')));
    await waitForOverall(app, '2 of 40 files · 1.2 MB of 20.8 MB');
  } finally {
    await app.close();
  }
});

test('while any size is unknown only the files are counted, never a made-up total', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } }, fileSizes: { '/u/a.png': 3_000_000 } });
  try {
    await app.emit('drag-drop', { paths: ['/u/a.png', '/u/b.png'] });
    const [first] = await app.waitForPending('upload_image', 2);
    const uploadIds = (await app.calls('upload_image')).map((c) => c.args.uploadId);
    await app.emit('upload-progress', { uploadId: uploadIds[0], sent: 1_000_000, total: 3_000_000 });
    await app.page.waitForFunction(() => document.querySelector('#resultBody progress') !== null);
    await waitForOverall(app, '0 of 2 files');
    // Once b reports, its body's size is known and the total is whole again.
    await app.emit('upload-progress', { uploadId: uploadIds[1], sent: 500_000, total: 2_000_000 });
    await waitForOverall(app, '0 of 2 files · 1.5 MB of 5 MB');
    await app.settle(first, { value: { success: true, url: 'https://img.corvane.example/images/a.png' } });
    assert.match(await overallText(app), /of 2 files/);
  } finally {
    await app.close();
  }
});

// The status cell's bar and the toolbar's overall bar, as the page draws them.
const progressView = (app) =>
  app.page.evaluate(() => {
    const box = document.getElementById('overallProgress');
    const bar = document.getElementById('overallProgressBar');
    const rowsBars = [...document.querySelectorAll('#resultBody > tr')].map((tr) => {
      const p = tr.cells[2].querySelector('progress');
      return p ? { value: p.value, title: p.title, badge: tr.cells[2].querySelector('.badge').textContent } : null;
    });
    return {
      shown: !box.classList.contains('hidden'),
      value: bar.value,
      max: bar.max,
      text: document.getElementById('overallProgressText').textContent,
      rows: rowsBars,
    };
  });

test('progress reports move one row\'s bar and the overall bar, and stop counting after the answer', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } }, fileSizes: { '/q/a.png': 4_000_000, '/q/b.png': 4_000_000 } });
  try {
    assert.equal((await progressView(app)).shown, false, 'no bar while idle');
    await app.emit('drag-drop', { paths: ['/q/a.png', '/q/b.png'] });
    const [first, second] = await app.waitForPending('upload_image', 2);
    const ids = (await app.calls('upload_image')).map((c) => c.args.uploadId);
    const report = (i, sent, total) => app.emit('upload-progress', { uploadId: ids[i], sent, total });

    await report(0, 1_000_000, 4_000_000);
    await app.page.waitForFunction(() => document.querySelector('#resultBody progress') !== null);
    let v = await progressView(app);
    assert.deepEqual(v.rows, [{ value: 25, title: '25%', badge: 'Uploading' }, null], 'only the reporting row moves');
    await app.page.waitForFunction(() => document.getElementById('overallProgressText').textContent === '0 of 2 files · 1 MB of 8 MB');
    v = await progressView(app);
    assert.equal(v.shown, true);
    assert.equal(v.max, 2);
    assert.ok(Math.abs(v.value - 0.25) < 1e-9, `overall bar at ${v.value}`);
    assert.equal(v.text, '0 of 2 files · 1 MB of 8 MB', 'the file not started yet counts in the total');

    // A report that goes backwards, or one for an id the page never sent, changes nothing.
    await report(0, 500_000, 4_000_000);
    await app.emit('upload-progress', { uploadId: 'someone-else', sent: 9, total: 10 });
    await report(1, 3_000_000, 4_000_000);
    await app.page.waitForFunction(() => document.getElementById('overallProgressText').textContent.endsWith('4 MB of 8 MB'));
    await app.page.waitForFunction(() => document.querySelectorAll('#resultBody progress').length === 2);
    v = await progressView(app);
    assert.deepEqual(v.rows.map((r) => r && r.value), [25, 75]);
    assert.ok(Math.abs(v.value - 1) < 1e-9);

    await report(0, 4_000_000, 4_000_000);
    await app.settle(first, { value: { success: true, url: 'https://img.corvane.example/images/a.png' } });
    await waitForStats(app, 'Total 2 · Success 1 · Failed 0 · Uploading 1');
    // Late reports for the answered upload are not counted.
    await report(0, 4_000_000, 4_000_000);
    await app.page.waitForFunction(() => document.getElementById('overallProgressText').textContent === '1 of 2 files · 7 MB of 8 MB');
    await app.page.waitForFunction(() => document.querySelectorAll('#resultBody progress').length === 1);
    v = await progressView(app);
    assert.deepEqual(v.rows.map((r) => r && r.value), [null, 75], 'a finished row has no bar');
    assert.equal(v.text, '1 of 2 files · 7 MB of 8 MB');
    assert.ok(Math.abs(v.value - 1.75) < 1e-9);

    await app.settle(second, { value: { success: false, error: 'HTTP 500' } });
    await waitForStats(app, 'Total 2 · Success 1 · Failed 1');
    await app.page.waitForFunction(() => document.getElementById('overallProgress').classList.contains('hidden'));
    assert.deepEqual((await progressView(app)).rows, [null, null]);
  } finally {
    await app.close();
  }
});

const PASTED = '/home/u/.cache/corvane-uploader/pasted/Pasted image 2026-12-19 10-00-00.png';

test('Ctrl+V outside a text field adds copied files as a drop of them; inside one it does nothing of ours', async () => {
  const app = await h.open({
    scripts: { 'clipboard:read': { value: { kind: 'files', paths: ['/v/p10.png', '/v/p9.png', '/v/notes.txt', '/v/p1.png'] } } },
  });
  try {
    await dropAndSettle(app, ['/v/p1.png'], { total: 1 });
    await app.page.click('#statsText');
    await app.page.keyboard.press('Control+V');
    await waitForStats(app, 'Total 3 · Success 3 · Failed 0');
    const expands = await app.calls('expand_image_paths');
    assert.deepEqual(expands.at(-1).args, { paths: ['/v/p10.png', '/v/p9.png', '/v/notes.txt', '/v/p1.png'], withSizes: true });
    assert.deepEqual((await rows(app)).map((r) => r.name), ['p1.png', 'p9.png', 'p10.png'], 'natural order, no double');

    // In a text field Ctrl+V is the field's own paste.
    await app.page.click('#manageSitesBtn');
    await app.page.focus('#siteName');
    await app.page.keyboard.press('Control+V');
    await new Promise((r) => setTimeout(r, 200));
    assert.equal((await app.calls('clipboard:read')).length, 1);

    await app.script('clipboard:read', { value: { kind: 'none' } });
    await app.page.click('#closeModalBtn');
    await app.page.click('#pasteBtn');
    await app.page.waitForFunction(() => document.getElementById('toast').textContent === 'Nothing usable was on the clipboard');
    assert.equal((await app.calls('upload_image')).length, 3);
  } finally {
    await app.close();
  }
});

test('a pasted image is one task, and Clear removes its file, once its upload has answered', async () => {
  const app = await h.open({ scripts: { 'clipboard:read': { value: { kind: 'image', path: PASTED, size: 2_500_000 } } } });
  try {
    await dropAndSettle(app, ['/w/dropped.png']);
    await app.script('upload_image', { pending: true });
    await app.page.click('#pasteBtn');
    const [pending] = await app.waitForPending('upload_image', 1);
    const calls = await app.calls('upload_image');
    assert.equal(calls.at(-1).args.filePath, PASTED);
    assert.equal((await app.calls('expand_image_paths')).length, 1, 'the saved image is not expanded again');
    assert.equal((await rows(app)).at(-1).name, 'Pasted image 2026-12-19 10-00-00.png');
    // the size the shell told counts in the total before the upload reports
    await waitForOverall(app, '0 of 1 files · 0 kB of 2.5 MB');

    // Cleared while it is still being sent: the file stays until the upload answers.
    await app.page.click('#clearBtn');
    await new Promise((r) => setTimeout(r, 150));
    assert.deepEqual(await app.calls('clipboard:remove_pasted'), []);
    await app.settle(pending, { value: { success: true, url: 'https://img.corvane.example/images/p.png' } });
    await app.waitForCalls('clipboard:remove_pasted', 1);
    assert.deepEqual((await app.calls('clipboard:remove_pasted')).map((c) => c.args), [{ path: PASTED }]);

    // A finished one goes at the Clear; a dropped file is never removed.
    await app.script('upload_image', null);
    const again = PASTED.replace('.png', ' (2).png');
    await app.script('clipboard:read', { value: { kind: 'image', path: again } });
    await app.page.click('#statsText');
    await app.page.keyboard.press('Control+v');
    await waitForStats(app, 'Total 1 · Success 1 · Failed 0');
    await app.page.click('#clearBtn');
    await app.waitForCalls('clipboard:remove_pasted', 2);
    await new Promise((r) => setTimeout(r, 150));
    assert.deepEqual((await app.calls('clipboard:remove_pasted')).map((c) => c.args.path), [PASTED, again]);
  } finally {
    await app.close();
  }
});

test('a paste takes the account chosen when it was made', async () => {
  const API = 'https://corvane.example/api/1/upload';
  const sites = JSON.stringify([{ id: 'acc-1', name: 'One', apiUrl: API, albumId: '' }]);
  const app = await h.open({
    storage: { corvane_sites_v1: sites, corvane_active_site_v1: 'acc-1' },
    keystore: { 'acc-1': 'key-one' },
    scripts: { 'clipboard:read': { pending: true } },
  });
  try {
    await app.page.click('#pasteBtn');
    const [read] = await app.waitForPending('clipboard:read', 1);
    await app.page.selectOption('#siteSelect', { index: 0 });
    assert.notEqual(await app.page.inputValue('#siteSelect'), 'acc-1');
    await app.settle(read, { value: { kind: 'files', paths: ['/acc/x.png'] } });
    const [call] = await app.waitForCalls('upload_image', 1);
    assert.equal(call.args.apiKey, 'key-one');
    assert.equal(call.args.isGuest, false);
  } finally {
    await app.close();
  }
});

const setFocused = (app, focused) => app.page.evaluate((f) => (document.hasFocus = () => f), focused);

test('the end of the last running batch is told only while the window is in the background, unless turned off', async () => {
  const app = await h.open({ scripts: { upload_image: { pending: true } } });
  try {
    assert.equal(await app.page.isChecked('#notifyWhenDoneToggle'), true, 'on by default');
    const finishAll = async (outcomes) => {
      const ids = await app.pendingIds('upload_image');
      for (const [i, id] of ids.entries()) await app.settle(id, outcomes[i % outcomes.length]);
    };
    const OK = { value: { success: true, url: 'https://img.corvane.example/images/n.png' } };

    // In front: nothing is asked.
    await setFocused(app, true);
    await app.emit('drag-drop', { paths: ['/n/a1.png', '/n/a2.png'] });
    await app.waitForPending('upload_image', 2);
    await finishAll([OK]);
    await waitForStats(app, 'Total 2 · Success 2 · Failed 0');
    await new Promise((r) => setTimeout(r, 150));
    assert.deepEqual(await app.calls('notify:send'), []);

    // In the background, two batches at once: one notice, when the second ends, counting both.
    await setFocused(app, false);
    await app.emit('drag-drop', { paths: ['/n/b1.png', '/n/b2.png'] });
    await app.waitForPending('upload_image', 2);
    await app.emit('drag-drop', { paths: ['/n/c1.png'] });
    await app.waitForPending('upload_image', 3);
    const [b1, b2, c1] = await app.pendingIds('upload_image');
    await app.settle(b1, OK);
    await app.settle(b2, FAIL);
    await waitForStats(app, 'Total 5 · Success 3 · Failed 1 · Uploading 1');
    await new Promise((r) => setTimeout(r, 150));
    assert.deepEqual(await app.calls('notify:send'), [], 'another batch still runs');
    await app.settle(c1, FAIL);
    const [sent] = await app.waitForCalls('notify:send', 1);
    assert.deepEqual(sent.args, { body: '1 uploaded, 2 failed' });

    // Turned off, and stored as off.
    await app.page.click('#notifyWhenDoneToggle');
    assert.equal((await app.storage()).corvane_notify_when_done_v1, 'false');
    await app.emit('drag-drop', { paths: ['/n/d1.png'] });
    await app.waitForPending('upload_image', 1);
    await finishAll([OK]);
    await waitForStats(app, 'Total 6 · Success 4 · Failed 2');
    await new Promise((r) => setTimeout(r, 150));
    assert.equal((await app.calls('notify:send')).length, 1);
    await app.reload();
    assert.equal(await app.page.isChecked('#notifyWhenDoneToggle'), false, 'the choice survives a restart');
  } finally {
    await app.close();
  }
});
