// The task table's batched writes: a long batch attached over several frames keeps every row in
// list order, the statistics never count rows the table lacks, coalesced updates and a rebuild in
// the middle lose nothing, and a window without animation frames still catches up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { rows, waitForStats, answerWith } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const ROWS = 3000;
// Dropped in reverse so the natural sort has to reorder them.
const paths = Array.from({ length: ROWS }, (_, i) => `/big/shot_${ROWS - i}.png`);

/** Records, at every change of the statistics line, its text and the rows then in the table. */
function watchStats(app) {
  return app.page.evaluate(() => {
    window.__statsSeen = [];
    const stats = document.getElementById('statsText');
    const body = document.getElementById('resultBody');
    new MutationObserver(() => window.__statsSeen.push([stats.textContent, body.childElementCount])).observe(stats, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
}

test('a long batch attaches every row in order and the statistics wait for the rows', async () => {
  const app = await h.open();
  try {
    await answerWith(app, 'upload_image', '(a) => defaultUpload(a)', { viaTask: true });
    await watchStats(app);
    const firstAttach = await app.page.evaluate((p) => {
      window.__corvaneFake.emit('drag-drop', { paths: p });
      // The fake answers the expansion at once: the drop's own task already shows the first rows.
      return new Promise((r) => queueMicrotask(() => setTimeout(() => r(document.getElementById('resultBody').childElementCount), 0)));
    }, paths);
    assert.ok(firstAttach > 0, 'the first rows are attached with the batch');
    await waitForStats(app, `Total ${ROWS} · Success ${ROWS} · Failed 0`, 30000);

    const seen = await app.page.evaluate(() => window.__statsSeen);
    for (const [text, count] of seen) {
      const total = /^Total (\d+)/.exec(text);
      if (total) assert.equal(count, Number(total[1]), `"${text}" shown while the table held ${count} rows`);
    }

    const r = await rows(app);
    assert.equal(r.length, ROWS);
    assert.equal(new Set(r.map((x) => x.id)).size, ROWS, 'one row per task');
    r.forEach((x, i) => {
      assert.equal(x.pos, String(i + 1));
      assert.equal(x.name, `shot_${i + 1}.png`);
      assert.equal(x.badge, 'badge badge-ok');
      assert.equal(x.href, `https://img.corvane.example/image/shot_${i + 1}`);
    });
  } finally {
    await app.close();
  }
});

test('a rebuild in the middle of a long batch loses no update and no row', async () => {
  const app = await h.open();
  try {
    // Every fifth upload fails, so both outcomes have to survive the rebuild.
    await answerWith(
      app,
      'upload_image',
      `(a) => /_\\d*[05]\\.png$/.test(a.filePath) ? { success: false, error: 'HTTP 500 for ' + a.filePath } : defaultUpload(a)`,
      { viaTask: true },
    );
    await app.emit('drag-drop', { paths });
    await app.page.waitForFunction(() => /Success [1-9]/.test(document.getElementById('statsText').textContent), null, {
      timeout: 30000,
    });
    await app.page.selectOption('#formatSelect', 'markdown');
    const failed = ROWS / 5;
    await waitForStats(app, `Total ${ROWS} · Success ${ROWS - failed} · Failed ${failed}`, 30000);

    const r = await rows(app);
    assert.equal(r.length, ROWS);
    r.forEach((x, i) => {
      const n = i + 1;
      assert.equal(x.pos, String(n));
      if (n % 5 === 0) {
        assert.equal(x.badge, 'badge badge-err', `row ${n}`);
        assert.equal(x.result, `HTTP 500 for /big/shot_${n}.png`);
      } else {
        assert.equal(x.badge, 'badge badge-ok', `row ${n}`);
        const host = 'https://img.corvane.example';
        assert.equal(x.result, `[![shot_${n}](${host}/images/shot_${n}.png)](${host}/image/shot_${n})`);
        assert.equal(x.copy, 'Copy');
      }
    });
  } finally {
    await app.close();
  }
});

test('without animation frames (a hidden window) the table still catches up', async () => {
  const app = await h.open();
  try {
    await app.page.addInitScript(() => {
      window.requestAnimationFrame = () => 1;
      window.cancelAnimationFrame = () => {};
    });
    await app.reload();
    await app.script('upload_image', { pending: true });
    // The test driver's own waits poll on animation frames too: poll on a timer instead.
    const poll = (fn, arg) => app.page.waitForFunction(fn, arg, { polling: 50, timeout: 10000 });
    await app.emit('drag-drop', { paths: ['/h/b.png', '/h/a.png'] });
    await poll(() => window.__corvaneFake.pendingIds('upload_image').length === 2);
    const [first] = await app.pendingIds('upload_image');
    const call = (await app.calls('upload_image')).find((c) => c.id === first);
    assert.equal(call.args.filePath, '/h/a.png');
    await app.settle(first, { value: { success: false, error: 'HTTP 413' } });
    await poll((s) => document.getElementById('statsText').textContent === s, 'Total 2 · Success 0 · Failed 1');
    const r = await rows(app);
    assert.deepEqual(
      r.map((x) => [x.name, x.badge, x.result]),
      [
        ['a.png', 'badge badge-err', 'HTTP 413'],
        ['b.png', 'badge badge-ing', ''],
      ],
    );
  } finally {
    await app.close();
  }
});
