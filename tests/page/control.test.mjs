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
