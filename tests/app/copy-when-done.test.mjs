// The copy at the end of a batch in the real window: no click starts it, so the web view must let
// the page write to the system clipboard without a user's gesture, and the uploads that carry the
// account's name must still be accepted by the native side.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { GUEST_KEY, startGuestHost } from './fake_host.mjs';
import { launchApp, runCommand, startSession, until, writeTemp } from './harness.mjs';

let host;
let guest;
let session;

before(async () => {
  guest = await startGuestHost('copydone');
  host = guest.host;
  session = await startSession();
});

after(async () => {
  await session?.stop();
  await guest?.stop();
});

test('a finished batch puts its successful links on the system clipboard when the setting is on', async () => {
  const paths = ['b.png', 'a.png', 'c.png'].map((n) => writeTemp(session, `batch/${n}`, `bytes of ${n}`));
  const refusal = { status_code: 500, error: { message: 'nope' } };
  await host.send({ cmd: 'fail', name: 'c.png', reply: { status: 500, body: refusal } });
  const app = await launchApp(session);
  try {
    await until('the page start-up', 15000, () =>
      app.execute("return document.documentElement.dataset.ready === 'true';"),
    );
    await app.execute("document.getElementById('copyWhenDoneToggle').click(); return true;");
    assert.equal(await app.execute("return localStorage.getItem('corvane_copy_when_done_v1');"), 'true');
    await app.execute(`const s = document.getElementById('formatSelect');
      s.value = 'direct'; s.dispatchEvent(new Event('change')); return true;`);
    await app.execute('corvanePage.queue.enqueueFiles(arguments[0]); return true;', [paths]);

    const state = await until('the batch settled', 20000, async () => {
      const s = await app.execute(`return { stats: document.getElementById('statsText').textContent,
        lines: corvanePage.model.tasks.filter((t) => t.status === 'ok').map((t) => corvanePage.formats.line(t)) };`);
      return s.stats === 'Total 3 · Success 2 · Failed 1' ? s : null;
    });
    assert.equal(state.lines.length, 2);
    const clip = await until('the batch on the clipboard', 15000, async () => {
      const r = await runCommand('xclip', ['-o', '-selection', 'clipboard'], session.env);
      return r.stdout.includes('\n') ? r.stdout : null;
    });
    assert.equal(clip, state.lines.join('\n'));
    const toast = await app.execute("return document.getElementById('toast').textContent;");
    assert.equal(toast, 'Batch finished: copied 2 links');
  } finally {
    await app.quit();
  }
});
