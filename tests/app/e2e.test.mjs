// The whole application at work: a folder dropped on the real window (X11 drag and drop), every
// image uploaded to a fake image host on loopback, rows settling with the host's links, a failed
// file retried, and the results copied to the system clipboard by a real click.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { GUEST_KEY, startGuestHost } from './fake_host.mjs';
import { clickOnScreen, dropOnWindow, launchApp, pageOrigin, runCommand, startSession, until, windowNamed, writeTemp } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const TESTDATA = join(HERE, '..', 'data', 'chevereto-replies');

let host;
let guest;
let session;

before(async () => {
  guest = await startGuestHost('e2e');
  host = guest.host;
  session = await startSession();
});

after(async () => {
  await session?.stop();
  await guest?.stop();
});

const xdo = (...args) => runCommand('xdotool', args.map(String), session.env);

const windowOf = (name) => windowNamed(session, name);
const dropPaths = (app, paths, whileOver) => dropOnWindow(session, app, paths, whileOver);

async function screenshot(name) {
  const dir = process.env.CORVANE_E2E_SCREENSHOTS;
  if (dir) await runCommand('import', ['-window', 'root', join(dir, `${name}.png`)], session.env);
}

// Everything a test needs to see of the task table and the toolbar, read in one call.
const PAGE_STATE = `
  const rows = [...document.querySelectorAll('#resultBody tr')].map((tr) => {
    const c = tr.cells;
    const link = c[4].querySelector('a');
    return {
      pos: c[0].textContent, name: c[1].textContent, nameTitle: c[1].title,
      badge: c[2].querySelector('.badge')?.className, status: c[2].textContent,
      result: c[4].textContent, resultTitle: c[4].title, href: link ? link.getAttribute('href') : null,
      error: c[4].querySelector('.result-error')?.textContent ?? null,
      copy: !!c[5].querySelector('button[data-copy]'),
    };
  });
  const enabled = {};
  for (const id of ['retryFailedBtn', 'clearBtn', 'copyVerticalBtn', 'copyHorizontalBtn', 'copyCustomBtn',
                    'exportTxtBtn', 'exportVerticalXlsxBtn', 'exportHorizontalXlsxBtn'])
    enabled[id] = !document.getElementById(id).disabled;
  const toast = document.getElementById('toast');
  return { rows, stats: document.getElementById('statsText').textContent, enabled,
           toast: toast.classList.contains('hidden') ? null : toast.textContent,
           dragOver: document.getElementById('dropZone').classList.contains('drag-over'),
           pageErrors: window.__e2eErrors };`;

const settled = (state) => state.rows.every((r) => /badge-(ok|err)/.test(r.badge));

describe('a dropped folder uploaded end to end', () => {
  let app;
  let folder;
  const files = {};

  before(async () => {
    folder = join(session.root, 'photos');
    for (const rel of ['img10.png', 'img2.png', 'img1.png', 'sub/img3.png']) {
      files[rel.split('/').pop()] = writeTemp(session, `photos/${rel}`, `image bytes of ${rel}`);
    }
    writeTemp(session, 'photos/notes.txt', 'not an image');
    app = await launchApp(session);
    await until('the page start-up', 15000, () =>
      app.execute("return document.documentElement.dataset.ready === 'true';"),
    );
    // Script errors and rejected promises from here on fail the test at its end.
    await app.execute(`
      window.__e2eErrors = [];
      addEventListener('error', (e) => window.__e2eErrors.push(String(e.message || e)));
      addEventListener('unhandledrejection', (e) => window.__e2eErrors.push('unhandled: ' + String(e.reason)));
      const original = console.error;
      console.error = (...a) => { window.__e2eErrors.push(a.map(String).join(' ')); original.apply(console, a); };
      return true;`);
    await xdo('windowmove', await windowOf('^Corvane Uploader$'), 0, 0);
  });

  after(async () => {
    await app?.quit();
  });

  test('rows in natural order, uploads with the guest key, one failure retried, lines on the clipboard', async () => {
    const wrongKey = JSON.parse(readFileSync(join(TESTDATA, '05-wrong-key.json'), 'utf8'));
    await host.send({ cmd: 'fail', name: 'img2.png', reply: { status: 400, body: wrongKey } });
    await host.send({ cmd: 'hold', on: true });

    let highlighted = null;
    await dropPaths(app, [folder], async () => {
      highlighted = await until('the drag highlight', 15000, () =>
        app.execute("return document.getElementById('dropZone').classList.contains('drag-over');"),
      ).catch(() => false);
    });
    assert.equal(highlighted, true, 'files dragged over the window light up the drop zone');

    // All four are in flight at the host while their rows wait: held there, uploading here.
    await until('four uploads at the host', 15000, async () => (await host.uploads()).length === 4);
    const during = await until('every row uploading', 15000, async () => {
      const s = await app.execute(PAGE_STATE);
      return s.rows.length === 4 && s.rows.every((r) => r.badge === 'badge badge-ing') ? s : null;
    });
    assert.deepEqual(
      during.rows.map((r) => [r.pos, r.name, r.nameTitle, r.status]),
      [
        ['1', 'img1.png', 'img1.png', 'Uploading'],
        ['2', 'img2.png', 'img2.png', 'Uploading'],
        ['3', 'img3.png', 'img3.png', 'Uploading'],
        ['4', 'img10.png', 'img10.png', 'Uploading'],
      ],
    );
    assert.equal(during.stats, 'Total 4 · Success 0 · Failed 0 · Uploading 4');
    assert.equal(during.dragOver, false, 'the drop ends the drag highlight');
    assert.deepEqual(during.enabled, {
      retryFailedBtn: false,
      clearBtn: true,
      copyVerticalBtn: false,
      copyHorizontalBtn: false,
      copyCustomBtn: false,
      exportTxtBtn: false,
      exportVerticalXlsxBtn: false,
      exportHorizontalXlsxBtn: false,
    });
    await screenshot('during-batch');

    await host.send({ cmd: 'hold', on: false });
    const done = await until('every row settled', 15000, async () => {
      const s = await app.execute(PAGE_STATE);
      return settled(s) ? s : null;
    });

    const uploads = await host.uploads();
    assert.equal(uploads.length, 4);
    assert.deepEqual(uploads.map((u) => u.source).sort(), ['img1.png', 'img10.png', 'img2.png', 'img3.png']);
    for (const u of uploads) {
      assert.equal(u.path, '/api/1/upload');
      assert.equal(u.key, GUEST_KEY, 'the guest key of the test settings');
      assert.equal(u.format, 'json');
      assert.deepEqual(u.fields, ['key', 'format', 'source'], 'a guest upload names no album');
      assert.equal(u.userAgent, 'CorvaneDesktopUploader/1.0');
      const sent = createHash('sha256').update(readFileSync(files[u.source])).digest('hex');
      assert.equal(u.sha256, sent, `${u.source} arrived byte for byte`);
    }
    // The fake host's viewer page of each upload is /image/id<N>, N its request number.
    const viewer = (name) => `${host.uploadUrl.replace('/api/1/upload', '')}/image/id${uploads.find((u) => u.source === name).seq}`;

    assert.deepEqual(
      done.rows.map((r) => [r.pos, r.name, r.status]),
      [
        ['1', 'img1.png', 'Success'],
        ['2', 'img2.png', 'Failed'],
        ['3', 'img3.png', 'Success'],
        ['4', 'img10.png', 'Success'],
      ],
    );
    for (const i of [0, 2, 3]) {
      const r = done.rows[i];
      assert.equal(r.href, viewer(r.name), `${r.name}: the link from the host's reply`);
      assert.equal(r.result, viewer(r.name));
      assert.equal(r.resultTitle, viewer(r.name));
      assert.equal(r.copy, true);
    }
    assert.equal(done.rows[1].badge, 'badge badge-err');
    // The row explains the failure in the user's language; the host's own words are its tooltip.
    assert.equal(done.rows[1].error, 'The host turned the image down.');
    assert.equal(done.rows[1].resultTitle, wrongKey.error.message);
    assert.equal(done.rows[1].copy, false);
    assert.equal(done.stats, 'Total 4 · Success 3 · Failed 1');
    assert.ok(Object.values(done.enabled).every(Boolean), JSON.stringify(done.enabled));
    await screenshot('after-batch');

    // Retry with a real click: only the failed file goes again, and now succeeds in its own row.
    await clickOnScreen(session, app, '#retryFailedBtn', { center: true });
    const retried = await until('the retried row', 15000, async () => {
      const s = await app.execute(PAGE_STATE);
      return s.rows[1]?.badge === 'badge badge-ok' ? s : null;
    });
    const again = await host.uploads();
    assert.equal(again.length, 5);
    assert.equal(again[4].source, 'img2.png');
    assert.equal(again[4].key, GUEST_KEY);
    assert.deepEqual(
      retried.rows.map((r) => [r.pos, r.name, r.status]),
      [
        ['1', 'img1.png', 'Success'],
        ['2', 'img2.png', 'Success'],
        ['3', 'img3.png', 'Success'],
        ['4', 'img10.png', 'Success'],
      ],
    );
    assert.equal(retried.rows[1].href, `${host.uploadUrl.replace('/api/1/upload', '')}/image/id${again[4].seq}`);
    assert.equal(retried.stats, 'Total 4 · Success 4 · Failed 0');
    assert.equal(retried.enabled.retryFailedBtn, false);

    // Copy Lines: exactly the four links, one a line, no line feed after the last.
    await clickOnScreen(session, app, '#copyVerticalBtn', { center: true });
    const expected = retried.rows.map((r) => r.href).join('\n');
    let clip = '';
    await until('the lines on the clipboard', 15000, async () => {
      const r = await runCommand('xclip', ['-o', '-selection', 'clipboard'], session.env);
      clip = r.stdout;
      return r.code === 0 && clip === expected;
    }).catch(() => {});
    assert.equal(clip, expected);
    assert.equal((await app.execute(PAGE_STATE)).toast, 'Copied 4 lines');

    // The same folder again adds nothing and uploads nothing.
    await dropPaths(app, [folder]);
    const repeat = await until('the notice', 10000, async () => {
      const s = await app.execute(PAGE_STATE);
      return s.toast === 'No new valid images found (JPG/PNG/GIF/WebP)' ? s : null;
    });
    assert.equal(repeat.rows.length, 4);
    await sleep(300);
    assert.equal((await host.uploads()).length, 5);

    assert.deepEqual((await app.execute(PAGE_STATE)).pageErrors, []);
  });

  // What WebKit draws differently from Chromium, measured on the real window after the batch.
  test('selectors look like fields, badges are centred pills, copy buttons are not cut off', async () => {
    const m = await app.execute(`
      const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; };
      const probe = document.createElement('input');
      probe.type = 'text';
      probe.value = 'Image Link';
      document.querySelector('.format-bar').append(probe);
      const field = box(probe);
      probe.remove();
      const rows = [...document.querySelectorAll('#resultBody tr')];
      return {
        field,
        selects: ['siteSelect', 'formatSelect', 'sizeSelect'].map((id) => box(document.getElementById(id))),
        rows: rows.map((tr) => {
          const copy = tr.querySelector('button[data-copy]');
          return { row: box(tr), badge: box(tr.querySelector('.badge')), copy: copy && box(copy), holder: copy && box(copy.parentElement) };
        }),
      };`);
    for (const s of m.selects) assert.ok(Math.abs(s.height - m.field.height) <= 1, `selector ${s.height} px, field ${m.field.height} px`);
    assert.ok(m.rows.length >= 1, 'the batch left rows to measure');
    for (const { row, badge } of m.rows) {
      assert.ok(badge.height <= 20, `badge ${badge.height} px tall`);
      const offCentre = badge.top + badge.height / 2 - (row.top + row.height / 2);
      assert.ok(Math.abs(offCentre) <= 1, `badge ${offCentre} px off its row's centre`);
    }
    // The copy buttons sit wholly inside the box that clips their cell.
    const buttons = m.rows.filter((r) => r.copy);
    assert.ok(buttons.length >= 1, 'rows with a copy button');
    for (const { copy, holder } of buttons) {
      assert.ok(copy.top >= holder.top && copy.top + copy.height <= holder.top + holder.height,
        `button ${copy.top}..${copy.top + copy.height} in box ${holder.top}..${holder.top + holder.height}`);
    }

    // The selector's own fill is the page's white, not the theme's.
    const [cx, cy] = await pageOrigin(session, app);
    const s = m.selects[1];
    const shot = join(session.root, 'window.png');
    await runCommand('import', ['-window', 'root', shot], session.env);
    const px = await runCommand('convert', [shot, '-crop', `1x1+${Math.round(s.left + 4 + cx)}+${Math.round(s.top + s.height / 2 + cy)}`, 'txt:-'], session.env);
    assert.match(px.stdout, /#FFFFFF/i, px.stdout);
  });

  test("thumbnails load from the host's addresses and one row's copy button copies its link", async () => {
    const rows = (await app.execute(PAGE_STATE)).rows;
    assert.ok(rows.length >= 1 && rows.every((r) => r.badge === 'badge badge-ok'), 'the batch left successful rows');
    await app.execute("document.getElementById('showThumbToggle').click(); return true;");
    const thumbs = await until('the thumbnails', 10000, async () => {
      const got = await app.execute(`return [...document.querySelectorAll('#resultBody .thumb-box img')]
        .map((img) => ({ src: img.getAttribute('src'), width: img.naturalWidth, hidden: img.classList.contains('hidden') }));`);
      return got.length === rows.length && got.every((t) => t.width > 0) ? got : null;
    });
    for (const t of thumbs) {
      assert.match(t.src, /^http:\/\/localhost:\d+\/images\/id\d+\//);
      assert.equal(t.width, 48, 'the PNG the host serves');
      assert.equal(t.hidden, false);
    }

    await clickOnScreen(session, app, '#resultBody tr:nth-child(3) button[data-copy]', { center: true });
    let clip = '';
    await until('the row link on the clipboard', 15000, async () => {
      clip = (await runCommand('xclip', ['-o', '-selection', 'clipboard'], session.env)).stdout;
      return clip === rows[2].href;
    }).catch(() => {});
    assert.equal(clip, rows[2].href);
    assert.equal((await app.execute(PAGE_STATE)).toast, 'Copied to clipboard');
  });
});

describe('the test settings file', () => {
  // Starts `binary` undriven with CORVANE_TEST_SETTINGS naming a file it must refuse.
  function startWithBadSettings(binary) {
    const bad = writeTemp(session, 'bad-settings.json', '{"noSuchSetting": 1}');
    const env = { ...session.env, CORVANE_TEST_SETTINGS: bad };
    delete env.WEBKIT_INSPECTOR_SERVER;
    const child = spawn(join(session.build, 'bin', binary), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => (stderr += c.toString()));
    const exited = new Promise((res) => child.on('exit', (code) => res({ code, stderr })));
    return { child, exited };
  }

  test('the test build refuses a settings file it cannot apply', async () => {
    const { exited } = startWithBadSettings('corvane-uploader-automation');
    const result = await Promise.race([exited, sleep(15000).then(() => null)]);
    assert.ok(result, 'the test build exits');
    assert.equal(result.code, 101);
    assert.match(result.stderr, /invalid test settings file: .*noSuchSetting/);
  });

  test('the shipped build never reads it', async () => {
    const binary = join(session.build, 'bin', 'corvane-uploader');
    assert.equal(readFileSync(binary).includes('CORVANE_TEST_SETTINGS'), false);
    const { child, exited } = startWithBadSettings('corvane-uploader');
    try {
      const win = await until('the shipped window', 15000, async () => {
        if (child.exitCode !== null) throw new Error(`exited with ${child.exitCode}`);
        const r = await runCommand('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)], session.env);
        return r.stdout.split('\n').filter(Boolean)[0];
      });
      assert.ok(win);
      assert.equal(child.exitCode, null, 'still running');
    } finally {
      child.kill('SIGTERM');
      await exited;
    }
  });
});
