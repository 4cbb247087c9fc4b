// Pictures of local files in the real window: rows waiting for a held host show a preview made
// by the shell before any upload answers, and the page gets previews only of files it was given.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startGuestHost } from './fake_host.mjs';
import { launchApp, startSession, until } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PHOTO = join(HERE, '..', 'data', 'prepare', 'phone.jpg');

let guest;
let host;
let session;
let app;

before(async () => {
  guest = await startGuestHost('previews');
  host = guest.host;
  session = await startSession();
  app = await launchApp(session);
});

after(async () => {
  await host?.send({ cmd: 'hold', on: false });
  await app?.quit();
  await session?.stop();
  await guest?.stop();
});

// A later launch with files hands them to the running window, as Open With does.
function openWith(paths) {
  return new Promise((resolve) => {
    const child = spawn(join(session.build, 'bin', 'corvane-uploader-automation'), paths, {
      env: session.env,
      stdio: 'ignore',
    });
    child.on('exit', resolve);
  });
}

const PREVIEWS = `return Array.from(document.querySelectorAll('#resultBody tr'), (tr) => {
  const img = tr.querySelector('.thumb-box.thumb-local img');
  return {
    name: tr.cells[1].textContent.trim(),
    badge: tr.querySelector('.badge')?.className ?? '',
    src: img?.getAttribute('src') ?? null,
    width: img && img.complete ? img.naturalWidth : 0,
    height: img && img.complete ? img.naturalHeight : 0,
  };
});`;

// The status and type of a fetch of the page's own preview address for `path`.
async function fetchPreview(path) {
  const key = `preview-${Math.random()}`;
  await app.execute(
    `const [key, path] = arguments;
     fetch('/.preview?path=' + encodeURIComponent(path) + '&size=96')
       .then((r) => { window[key] = { status: r.status, type: r.headers.get('content-type') }; })
       .catch((e) => { window[key] = { status: -1, type: String(e) }; });
     return true;`,
    [key, path],
  );
  return until(`the preview fetch of ${path}`, 15000, () => app.execute('return window[arguments[0]] ?? null;', [key]));
}

test('waiting rows show previews before the host answers; other files are refused', async () => {
  const folder = join(session.env.HOME, 'previews');
  mkdirSync(folder, { recursive: true });
  const given = ['b 2.jpg', 'b 10.jpg'].map((name) => join(folder, name));
  for (const p of given) copyFileSync(PHOTO, p);
  const sibling = join(folder, 'never-given.jpg');
  copyFileSync(PHOTO, sibling);

  await app.execute(`const t = document.getElementById('showThumbToggle');
    if (!t.checked) t.click();
    return t.checked;`);
  await host.send({ cmd: 'hold', on: true });
  await openWith(given);

  // Both uploads are held at the host, so no row can have the host's thumbnail yet.
  await until('two uploads at the host', 20000, async () => (await host.uploads()).length === 2);
  const rows = await until('both previews drawn', 20000, async () => {
    const r = await app.execute(PREVIEWS);
    return r.length === 2 && r.every((row) => row.width > 0) ? r : null;
  });
  assert.deepEqual(
    rows.map((r) => r.name),
    ['b 2.jpg', 'b 10.jpg'],
  );
  for (const row of rows) {
    assert.notEqual(row.badge, 'badge badge-ok', 'no upload has answered');
    // The photo is 1600 x 1000 turned by its orientation: the preview is upright, 96 px high.
    assert.deepEqual([row.width, row.height], [60, 96], row.name);
    assert.match(row.src, /^\/\.preview\?path=.*&size=\d+$/);
  }

  assert.deepEqual(await fetchPreview(given[0]), { status: 200, type: 'image/jpeg' });
  for (const refused of [sibling, '/etc/hostname', `${folder}/../previews/never-given.jpg`]) {
    assert.equal((await fetchPreview(refused)).status, 403, refused);
  }

  await host.send({ cmd: 'hold', on: false });
  await until('both uploaded', 20000, async () => {
    const r = await app.execute(PREVIEWS);
    return r.length === 2 && r.every((row) => row.badge === 'badge badge-ok');
  });
});
