// Uploads answered long after they were asked, in the real window. WebKit drops the JavaScript
// context its script messages came in once ten seconds pass without one; the window crashed when
// an answer came later than that, after newer messages had made a new context. Each round drops a
// photo whose upload the host holds past that time, makes a call and drops a second photo while it
// is held, lets both answer (the first with addresses that cannot be reached, thumbnails shown)
// and clears the list.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startGuestHost } from './fake_host.mjs';
import { launchApp, startSession, until, writeTemp } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
// EXIF orientation 6 and an ICC profile, as a phone's photo has.
const PHOTO = join(HERE, '..', 'data', 'photos', 'rotated-with-profile.jpg');
const ROUNDS = 4;
// WebKit drops a message context ten seconds after its last use, looked at every ten seconds: after
// 21 s without a message it is surely gone. WebKit's own timer, with nothing the test could wait on.
const PAST_IDLE_MS = 21000;
// A user's pace between dropping the second photo and the first one's answer.
const USER_PAUSE_MS = 500;
const UNREACHABLE = 'http://localhost:9/unreachable';

const ROWS = `
  return [...document.querySelectorAll('#resultBody tr')].map((tr) => ({
    name: tr.cells[1].textContent,
    badge: tr.cells[2].querySelector('.badge')?.className ?? '',
    thumb: tr.querySelector('.thumb-box img')?.getAttribute('src') ?? null,
  }));`;

let guest;
let session;
let app;

before(async () => {
  guest = await startGuestHost('late-answers');
  session = await startSession();
  app = await launchApp(session);
});

after(async () => {
  await app?.quit();
  await session?.stop();
  await guest?.stop();
});

const drop = (path) => app.execute("window.__corvaneEmit('drag-drop', { paths: [arguments[0]] }); return true;", [path]);

test(`the window lives through ${ROUNDS} rounds of answers that come after WebKit dropped the message context`, async () => {
  const { host } = guest;
  const version = (await app.invoke('app:version', {})).ok;
  assert.equal(typeof version, 'string');
  await app.execute("const t = document.getElementById('showThumbToggle'); if (!t.checked) t.click(); return t.checked;");
  const first = writeTemp(session, 'p/photo.png', '');
  copyFileSync(PHOTO, first);
  const seen = [];
  for (let round = 0; round < ROUNDS; round++) {
    const image = {
      url: `${UNREACHABLE}/${round}.jpg`,
      url_viewer: `${UNREACHABLE}/viewer/${round}`,
      medium: { url: `${UNREACHABLE}/medium/${round}.jpg` },
      thumb: { url: `${UNREACHABLE}/thumb/${round}.jpg` },
    };
    await host.send({ cmd: 'fail', name: 'photo.png', reply: { status: 200, body: { status_code: 200, image } } });
    await host.send({ cmd: 'hold', on: true });
    await drop(first);
    await sleep(PAST_IDLE_MS);
    assert.deepEqual(await app.invoke('app:version', {}), { ok: version }, `round ${round}: a call while the upload is held`);
    await drop(writeTemp(session, `p/second-${round}.png`, 'y'));
    await sleep(USER_PAUSE_MS);
    await host.send({ cmd: 'hold', on: false });
    // The window is still there as the held answer lands (here it died).
    assert.equal(await app.execute('return document.title;'), 'Corvane Uploader');
    // Calls one by one while the answers land, as a page in use makes them.
    for (let i = 0; i < 50; i++) assert.deepEqual(await app.invoke('app:version', {}), { ok: version });
    // What the rows show, read as the list is cleared.
    seen.push(JSON.parse(await app.execute(`const rows = (() => { ${ROWS} })();
      document.getElementById('clearBtn').click();
      return JSON.stringify(rows);`)));
  }
  for (const [round, rows] of seen.entries()) {
    assert.deepEqual(rows.map((r) => r.name).sort(), ['photo.png', `second-${round}.png`], `round ${round}`);
    assert.ok(rows.every((r) => /badge-ok/.test(r.badge)), `round ${round}: ${JSON.stringify(rows)}`);
    assert.equal(rows.find((r) => r.name === 'photo.png').thumb, `${UNREACHABLE}/thumb/${round}.jpg`,
      `round ${round}: the held photo asks for its thumbnail where its host said`);
  }
  assert.equal((await host.uploads()).length, 2 * ROUNDS, 'every photo reached the host once');
});
