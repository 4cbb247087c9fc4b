// Uploads answered long after they were asked, in the real window. WebKit drops the JavaScript
// context its script messages came in once ten seconds pass without one; the window crashed when
// an answer came later than that, after a newer message had made a new context. Each round holds
// a photo's upload at the host past that time, drops a second photo, lets both answer (thumbnails
// shown, at addresses that cannot be reached) and clears the list.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startGuestHost } from './fake_host.mjs';
import { launchApp, startSession, until } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
// EXIF orientation 6 and an ICC profile, as a phone's photo has.
const PHOTO = join(HERE, '..', 'data', 'photos', 'rotated-with-profile.jpg');
const ROUNDS = 3;
// WebKit drops a message context ten seconds after its last use, looked at every ten seconds: after
// 21 s without a message it is surely gone. WebKit's own timer, with nothing the test could wait on.
const PAST_IDLE_MS = 21000;

// Answers of every form, so that the context holds strings and objects: values, failures `{err}`.
const SMALL_CALLS = `
  const calls = [['app:version', {}], ['keystore:get', {}], ['no_such_call', {}], ['history_query', { limit: 1 }]];
  const got = [];
  for (let i = 0; i < 10; i++)
    for (const [name, args] of calls) got.push(await window.corvane.invoke(name, args).then(() => 'ok', () => 'err'));
  return got.filter((g) => g === 'err').length;`;

const ROWS = `
  return [...document.querySelectorAll('#resultBody tr')].map((tr) => ({
    name: tr.cells[1].textContent,
    badge: tr.cells[2].querySelector('.badge')?.className ?? '',
    href: tr.cells[4].querySelector('a')?.getAttribute('href') ?? null,
    thumb: tr.querySelector('.thumb-box img')?.getAttribute('src') ?? null,
  }));`;

describe('answers that come after WebKit dropped the message context', () => {
  let guest;
  let session;
  let app;

  before(async () => {
    guest = await startGuestHost('late-answers');
    session = await startSession();
    app = await launchApp(session);
    await until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
  });

  after(async () => {
    await app?.quit();
    await session?.stop();
    await guest?.stop();
  });

  const drop = (path) =>
    app.execute("window.__corvaneEmit('drag-drop', { paths: [arguments[0]] }); return true;", [path]);
  const rowsSettled = (count) =>
    until(`${count} settled row(s)`, 20000, async () => {
      const rows = await app.execute(ROWS);
      return rows.length === count && rows.every((r) => /badge-(ok|err)/.test(r.badge)) ? rows : null;
    });

  test(`the window lives through ${ROUNDS} rounds of late answers`, async () => {
    const { host } = guest;
    const closed = `http://localhost:9/unreachable`;
    await app.execute("const t = document.getElementById('showThumbToggle'); if (!t.checked) t.click(); return t.checked;");
    const dir = join(session.root, 'photos');
    mkdirSync(dir, { recursive: true });
    for (let round = 0; round < ROUNDS; round++) {
      const first = join(dir, `first-${round}.jpg`);
      const second = join(dir, `second-${round}.jpg`);
      copyFileSync(PHOTO, first);
      copyFileSync(PHOTO, second);
      const image = {
        url: `${host.uploadUrl.replace('/api/1/upload', '')}/images/${round}/first.jpg`,
        url_viewer: `${closed}/viewer/${round}`,
        medium: { url: `${closed}/medium/${round}.jpg` },
        thumb: { url: `${closed}/thumb/${round}.jpg` },
      };
      await host.send({ cmd: 'fail', name: `first-${round}.jpg`, reply: { status: 200, body: { status_code: 200, image } } });
      assert.equal(await app.execute(SMALL_CALLS), 20, 'two of the four calls fail, ten times');
      await host.send({ cmd: 'hold', on: true });
      await drop(first);
      await until('the upload held at the host', 15000, async () =>
        (await host.uploads()).some((u) => u.source === `first-${round}.jpg`),
      );
      await sleep(PAST_IDLE_MS);
      // A second photo while the first is still held: its calls come in a context WebKit makes anew.
      await drop(second);
      await until('the second upload at the host', 15000, async () =>
        (await host.uploads()).some((u) => u.source === `second-${round}.jpg`),
      );
      await host.send({ cmd: 'hold', on: false });
      const rows = await rowsSettled(2);
      assert.deepEqual(rows.map((r) => r.name).sort(), [`first-${round}.jpg`, `second-${round}.jpg`]);
      assert.ok(rows.every((r) => /badge-ok/.test(r.badge)), `round ${round}: ${JSON.stringify(rows)}`);
      const held = rows.find((r) => r.name === `first-${round}.jpg`);
      assert.equal(held.thumb, image.thumb.url, `round ${round}: its thumbnail is asked for where the host said`);

      await app.execute("document.getElementById('clearBtn').click(); return true;");
      await until('the cleared list', 5000, async () => (await app.execute(ROWS)).length === 0);
    }
    assert.equal(await app.execute("return typeof window.corvane === 'object';"), true, 'the window is still there');
  });
});
