// A file the host turned down as too large, with the host's limit named, offers shrinking at that
// limit from its row: the button turns shrinking on (the edge limit kept), the box shows it, and
// Retry Failed and the row's Retry then send the file to be shrunk within the limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { answerWith, waitForRowActions, waitForStats } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const MIB = 1024 * 1024;
const FSI = '\u2068';
const PDI = '\u2069';
const OPTIONS = 'corvane_upload_options_v1';

// The row's button text for each failure, with shrinking as stored; '' for no button.
const OFFERS = [
  // native text, kind, status, shrink options stored, the button in English
  ['File too big - max 2 MB', 'host-message', 400, null, 'Shrink to 2 MB'],
  ['File too big - max 500 KB', 'host-message', 400, null, 'Shrink to 500 KB'],
  ['Image too large. Maximum: 1.5 MiB', 'host-message', 400, null, 'Shrink to 1.5 MiB'],
  // too large without a limit named, or no size refusal at all
  ['Request Entity Too Large', 'host-refused', 413, null, ''],
  ['File too big', 'host-message', 400, null, ''],
  ['Invalid image type', 'host-message', 400, null, ''],
  ['Failed to send request: Couldn\'t connect to server', 'network-before-send', null, null, ''],
  // shrinking already on at or under the limit: nothing to offer; above it, or by edge only: offered
  ['File too big - max 2 MB', 'host-message', 400, { shrink: true, shrinkMb: 2, shrinkPx: 2048 }, ''],
  ['File too big - max 2 MB', 'host-message', 400, { shrink: true, shrinkMb: 1, shrinkPx: 2048 }, ''],
  ['File too big - max 2 MB', 'host-message', 400, { shrink: true, shrinkMb: 3, shrinkPx: 2048 }, 'Shrink to 2 MB'],
  ['File too big - max 2 MB', 'host-message', 400, { shrink: true, shrinkMb: null, shrinkPx: 2048 }, 'Shrink to 2 MB'],
  ['File too big - max 2 MB', 'host-message', 400, { shrink: false, shrinkMb: 1, shrinkPx: 2048 }, 'Shrink to 2 MB'],
];

test('the shrink button shows for a too-large refusal that names a limit, not otherwise', async () => {
  for (const [error, errorKind, httpStatus, stored, want] of OFFERS) {
    const storage = { corvane_auto_retry_v1: 'false', ...(stored ? { [OPTIONS]: JSON.stringify(stored) } : {}) };
    const app = await h.open({ storage });
    try {
      const answer = { success: false, error, errorKind, ...(httpStatus === null ? {} : { httpStatus }) };
      await app.script('upload_image', { value: answer });
      await app.emit('drag-drop', { paths: ['/s/big.jpg'] });
      await waitForStats(app, 'Total 1 · Success 0 · Failed 1');
      const buttons = await app.page.$$eval('#resultBody [data-shrink-to]', (b) => b.map((x) => x.textContent));
      assert.deepEqual(buttons, want ? [want] : [], `${error} (${JSON.stringify(stored)})`);
    } finally {
      await app.close();
    }
  }
});

const TOO_BIG = { success: false, error: 'File too big - max 2 MB', errorKind: 'host-message', httpStatus: 400 };

for (const [lang, label] of [['en', 'Shrink to 2 MB'], ['ar', `تصغير إلى ${FSI}2 MB${PDI}`]]) {
  test(`the button turns shrinking on at the host's limit; both retries then send it shrunk (${lang})`, async () => {
    const stored = { shrink: false, shrinkMb: 5, shrinkPx: 1000 };
    const app = await h.open({
      storage: { corvane_lang_v1: lang, corvane_auto_retry_v1: 'false', [OPTIONS]: JSON.stringify(stored) },
      fileSizes: { '/s/one.jpg': 5_770_000, '/s/two.jpg': 5_770_000 },
    });
    try {
      // the host takes a file only when it is to be shrunk within its 2 MB
      await answerWith(app, 'upload_image', `(a) => a.prepare && a.prepare.maxBytes !== null && a.prepare.maxBytes <= ${2 * MIB}
        ? defaultUpload(a) : ${JSON.stringify(TOO_BIG)}`);
      await app.emit('drag-drop', { paths: ['/s/one.jpg', '/s/two.jpg'] });
      await app.page.waitForFunction(() => corvanePage.model.tasks.length === 2 && corvanePage.model.tasks.every((t) => t.status === 'err'));
      await waitForRowActions(app);
      const offered = await app.page.$$eval('#resultBody [data-shrink-to]', (b) => b.map((x) => x.textContent));
      assert.deepEqual(offered, [label, label]);
      assert.equal(await app.page.isChecked('#shrinkToggle'), false);

      await app.page.click('#resultBody [data-shrink-to] >> nth=0');
      // the box shows the change, the edge limit as it was; kept as the box keeps it
      assert.equal(await app.page.isChecked('#shrinkToggle'), true);
      assert.equal(await app.page.inputValue('#shrinkMb'), '2');
      assert.equal(await app.page.inputValue('#shrinkPx'), '1000');
      assert.equal(await app.page.isDisabled('#shrinkMb'), false);
      const kept = JSON.parse((await app.storage())[OPTIONS]);
      assert.deepEqual([kept.shrink, kept.shrinkMb, kept.shrinkPx], [true, 2, 1000]);
      // nothing left to offer once shrinking is on at the limit
      await app.page.waitForFunction(() => document.querySelectorAll('#resultBody [data-shrink-to]').length === 0);
      const uploads = async () => (await app.calls('upload_image')).map((c) => [c.args.filePath, c.args.prepare?.maxBytes ?? null, c.args.prepare?.maxEdge ?? null]);
      assert.deepEqual(await uploads(), [['/s/one.jpg', null, null], ['/s/two.jpg', null, null]], 'the click itself sends nothing');

      // the row's own Retry
      const firstId = await app.page.evaluate(() => corvanePage.model.tasks[0].id);
      await app.page.click(`#resultBody [data-retry="${firstId}"]`);
      await app.page.waitForFunction(() => corvanePage.model.tasks.map((t) => t.status).join() === 'ok,err');
      // Retry Failed takes the other refused file: it is now prepared where it was not
      await waitForRowActions(app);
      await app.page.click('#retryFailedBtn');
      await app.page.waitForFunction(() => corvanePage.model.tasks.map((t) => t.status).join() === 'ok,ok');
      assert.deepEqual((await uploads()).slice(2), [['/s/one.jpg', 2 * MIB, 1000], ['/s/two.jpg', 2 * MIB, 1000]]);

      await app.reload();
      assert.equal(await app.page.isChecked('#shrinkToggle'), true);
      assert.equal(await app.page.inputValue('#shrinkMb'), '2');
      assert.deepEqual(app.errors, []);
    } finally {
      await app.close();
    }
  });
}
