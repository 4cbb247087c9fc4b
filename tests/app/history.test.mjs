// The upload history in the built app: an upload through the window is in the history after a
// restart, with its link; an upload that finishes after the task list was cleared is kept too.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, startSession, until, writeTemp } from './harness.mjs';
import { startGuestHost } from './fake_host.mjs';

const GUEST_KEY = 'history-test-guest-key-7d41';

describe('the upload history in the window', () => {
  let host;
  let guest;
  let session;
  let app;

  before(async () => {
    guest = await startGuestHost('history', { key: GUEST_KEY });
    host = guest.host;
    session = await startSession();
  });

  after(async () => {
    await app?.quit();
    await session?.stop();
    await guest?.stop();
    delete process.env.CORVANE_TEST_SETTINGS;
  });

  const ready = () =>
    until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
  const query = async (args) => {
    const answer = await app.invoke('history_query', args);
    assert.ok('ok' in answer, JSON.stringify(answer));
    return answer.ok;
  };
  const taskOf = (path) =>
    app.execute('const t = corvanePage.model.tasks.find((t) => t.filePath === arguments[0]); return t ? { ...t } : null;', [path]);

  test('an upload through the window is in the history after a restart, with its link', async () => {
    const photo = writeTemp(session, 'Holiday Pictures/Beach Day.png', 'image bytes of the beach');
    app = await launchApp(session);
    await ready();
    await app.execute('corvanePage.queue.enqueueFiles(arguments[0]); return true;', [[photo]]);
    const task = await until('the upload to succeed', 15000, async () => {
      const t = await taskOf(photo);
      return t && t.status === 'ok' ? t : null;
    });
    await app.quit();
    app = null;

    app = await launchApp(session);
    await ready();
    const page = await query({ limit: 200 });
    assert.equal(page.entries.length, 1);
    assert.equal(page.nextBefore, null);
    const entry = page.entries[0];
    assert.equal(entry.filePath, photo);
    assert.equal(entry.fileName, 'Beach Day.png');
    assert.equal(entry.folder, join(session.root, 'Holiday Pictures'));
    assert.equal(entry.size, 'image bytes of the beach'.length);
    assert.equal(entry.account, 'guest');
    assert.equal(entry.apiHost, 'localhost');
    assert.equal(entry.directUrl, task.url);
    assert.equal(entry.viewerUrl, task.urlViewer);
    assert.ok(entry.directUrl.startsWith(host.uploadUrl.replace('/api/1/upload', '/')), entry.directUrl);
    assert.deepEqual((await query({ limit: 10, text: 'holiday' })).entries.map((e) => e.id), [entry.id]);
    assert.deepEqual((await query({ limit: 10, text: 'mountain' })).entries, []);
    // The file under the data folder holds the link but never the key the upload carried.
    assert.equal((await host.uploads())[0].key, GUEST_KEY);
    const db = readFileSync(join(session.env.XDG_DATA_HOME, 'com.corvane.uploader', 'history.sqlite3'));
    assert.equal(db.includes(GUEST_KEY), false);
  });

  test('an upload that finishes after Clear is in the history', async () => {
    const late = writeTemp(session, 'later/late.png', 'image bytes that arrive late');
    await host.send({ cmd: 'hold', on: true });
    await app.execute('corvanePage.queue.enqueueFiles(arguments[0]); return true;', [[late]]);
    await until('the upload at the host', 15000, async () =>
      (await host.uploads()).some((u) => u.source === 'late.png'),
    );
    await app.execute("document.getElementById('clearBtn').click(); return true;");
    assert.equal(await app.execute('return corvanePage.model.tasks.length;'), 0, 'the list is empty');
    await host.send({ cmd: 'hold', on: false });
    const entry = await until('the late upload in the history', 15000, async () => {
      const page = await query({ limit: 10, text: 'late' });
      return page.entries[0] ?? null;
    });
    assert.equal(entry.filePath, late);
    assert.match(entry.directUrl, /late\.png$/);
    assert.equal((await query({ limit: 200 })).entries.length, 2);
  });
});
