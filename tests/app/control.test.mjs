// The shell's operations for uploads under the user's control, in the built app under Xvfb:
// reading the X clipboard (an image, copied files, text naming files), removing pasted images,
// the start-up sweep of old ones, the question before closing, and desktop notifications.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, runCommand, startSession, until, writeTemp } from './harness.mjs';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

async function visibleWindows(session) {
  const r = await runCommand('xdotool', ['search', '--onlyvisible', '--name', 'Corvane Uploader'], session.env);
  return r.stdout.split('\n').filter(Boolean);
}

async function geometry(session, id) {
  const r = await runCommand('xdotool', ['getwindowgeometry', '--shell', id], session.env);
  const v = Object.fromEntries(r.stdout.split('\n').filter(Boolean).map((l) => l.split('=')));
  return { width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

describe('uploads under the user\'s control: the shell side', () => {
  let session;
  let app;
  let pasted;
  let clipboardOwner = null;
  const stale = [];
  let fresh;

  // Puts `data` on the X clipboard as `target`; xclip stays to serve it until the next offer.
  async function offer(target, data) {
    if (clipboardOwner && clipboardOwner.exitCode === null && clipboardOwner.signalCode === null) {
      // The last owner must be gone, or it could still answer the check below with its own data.
      const gone = new Promise((res) => clipboardOwner.once('exit', res));
      clipboardOwner.kill();
      await gone;
    }
    const file = typeof data === 'string' && existsSync(data) ? data : writeTemp(session, `offer-${Date.now()}`, data);
    clipboardOwner = spawn('xclip', ['-selection', 'clipboard', '-t', target, '-i', file], {
      env: session.env,
      stdio: 'ignore',
    });
    const want = readFileSync(file);
    await until(`xclip serving ${target}`, 15000, async () => {
      const r = await runCommand('xclip', ['-selection', 'clipboard', '-t', target, '-o'], session.env);
      return r.code === 0 && (target.startsWith('image/') || Buffer.from(r.stdout).equals(want));
    });
  }

  before(async () => {
    session = await startSession();
    pasted = join(session.env.XDG_CACHE_HOME, 'corvane-uploader', 'pasted');
    mkdirSync(pasted, { recursive: true, mode: 0o755 });
    // Left over from earlier runs: two days old goes at start-up, an hour old stays.
    const twoDaysAgo = (Date.now() - 2 * 86400_000) / 1000;
    for (const name of ['Pasted image 2020-01-01 10-00-00.png', 'Pasted image 2020-01-01 10-00-00 (2).png']) {
      const p = join(pasted, name);
      writeFileSync(p, 'old');
      utimesSync(p, twoDaysAgo, twoDaysAgo);
      stale.push(p);
    }
    fresh = join(pasted, 'Pasted image recent.png');
    writeFileSync(fresh, 'recent');
    const anHourAgo = (Date.now() - 3600_000) / 1000;
    utimesSync(fresh, anHourAgo, anHourAgo);
    app = await launchApp(session);
  });

  after(async () => {
    clipboardOwner?.kill();
    await app?.quit();
    await session?.stop();
  });

  test('at start-up, pasted images older than a day are removed and the folder is made private', async () => {
    await until('the stale pasted images to go', 10000, () => stale.every((p) => !existsSync(p)));
    assert.ok(existsSync(fresh), 'a recent one stays');
    const got = await app.invoke('clipboard:remove_pasted', { path: fresh });
    assert.deepEqual(got, { ok: true });
  });

  test('a copied image becomes a private PNG file in the pasted folder, which only it may remove', async () => {
    const logo = join(session.build, 'ui', 'assets', 'corvane_logo.png');
    await offer('image/png', logo);
    const got = await app.invoke('clipboard:read');
    assert.equal(got.ok?.kind, 'image', JSON.stringify(got));
    const path = got.ok.path;
    assert.equal(dirname(path), pasted);
    assert.match(basename(path), /^Pasted image \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \(\d+\))?\.png$/);
    assert.equal(statSync(path).mode & 0o777, 0o600);
    assert.equal(statSync(pasted).mode & 0o777, 0o700);
    assert.ok(readFileSync(path).subarray(0, 8).equals(PNG_SIGNATURE), 'a PNG file');
    assert.equal(got.ok.size, statSync(path).size, 'the answer tells the size of the file written');

    // Two pastes in one second get two files.
    const again = await app.invoke('clipboard:read');
    assert.equal(again.ok?.kind, 'image');
    assert.notEqual(again.ok.path, path);

    for (const outside of [logo, join(pasted, '..', 'other.png'), join(pasted, 'sub', 'x.png'), pasted, 'relative.png']) {
      const refused = await app.invoke('clipboard:remove_pasted', { path: outside });
      assert.match(refused.err ?? '', /^only pasted images can be removed/, `${outside}: ${JSON.stringify(refused)}`);
    }
    assert.ok(existsSync(logo));
    assert.deepEqual(await app.invoke('clipboard:remove_pasted', { path }), { ok: true });
    assert.ok(!existsSync(path));
    assert.deepEqual(await app.invoke('clipboard:remove_pasted', { path }), { ok: false });
    assert.deepEqual(await app.invoke('clipboard:remove_pasted', { path: again.ok.path }), { ok: true });
  });

  test('copied files and text naming files become paths; anything else is nothing', async () => {
    const a = writeTemp(session, 'copied/a.png', 'a');
    const b = writeTemp(session, 'copied/b c.png', 'b');
    const uri = (p) => 'file://' + p.split('/').map(encodeURIComponent).join('/');

    await offer('x-special/gnome-copied-files', `copy\n${uri(a)}\n${uri(b)}`);
    assert.deepEqual(await app.invoke('clipboard:read'), { ok: { kind: 'files', paths: [a, b] } });

    await offer('text/uri-list', `# a comment\r\n${uri(b)}\r\n${uri(a)}\r\n`);
    assert.deepEqual(await app.invoke('clipboard:read'), { ok: { kind: 'files', paths: [b, a] } });

    await offer('UTF8_STRING', `  ${a}\n\n${uri(b)}\n`);
    assert.deepEqual(await app.invoke('clipboard:read'), { ok: { kind: 'files', paths: [a, b] } });

    const cases = [
      ['UTF8_STRING', 'just some words'],
      ['UTF8_STRING', `${a}\n/no/such/file.png`],  // one line that names nothing: not paths
      ['UTF8_STRING', 'https://example.invalid/a.png'],
      ['application/x-unknown', 'bytes'],
    ];
    for (const [target, text] of cases) {
      await offer(target, text);
      assert.deepEqual(await app.invoke('clipboard:read'), { ok: { kind: 'none' } }, `${target}: ${text}`);
    }
  });

  test('a notification is sent only when the window is not in front', async () => {
    const got = await app.invoke('notify:send', { body: '3 uploaded, 1 failed' });
    assert.equal(typeof got.ok, 'boolean', JSON.stringify(got));
    const active = await app.execute('return document.hasFocus();');
    if (active) assert.equal(got.ok, false, 'the window is in front: nothing is sent');
  });

  test('with a close guard the window asks first; Cancel keeps it, and without one it closes at once', async () => {
    const guard = { message: '3 uploads are still running. Quit anyway?', quit: 'Quit anyway', cancel: 'Keep running' };
    assert.deepEqual(await app.invoke('app:set_close_guard', guard), { ok: null });
    assert.equal((await visibleWindows(session)).length, 1);

    await app.execute('window.close(); return true;');
    const windows = await until('the question to appear', 10000, async () => {
      const ids = await visibleWindows(session);
      return ids.length === 2 ? ids : null;
    });
    assert.equal(await app.execute('return document.readyState;'), 'complete', 'the page still runs');
    // A second request does not stack a second question.
    await app.execute('window.close(); return true;');
    await sleep(300);
    assert.equal((await visibleWindows(session)).length, 2);

    // The dialog's buttons are laid out Cancel, Quit: click the first.
    const dialog = windows[1];
    const { width, height } = await geometry(session, dialog);
    await runCommand('xdotool', ['mousemove', '--window', dialog, String(Math.round(width / 4)), String(height - 16),
      'click', '1'], session.env);
    await until('the question to go', 10000, async () => (await visibleWindows(session)).length === 1);
    await sleep(300);
    assert.equal((await visibleWindows(session)).length, 1, 'the window stays');
    assert.equal((await app.invoke('app:version')).ok !== undefined, true);

    // Cleared: the window closes at once, and the app with it.
    assert.deepEqual(await app.invoke('app:set_close_guard', null), { ok: null });
    await app.execute('window.close(); return true;');
    await until('the window to close', 10000, async () => (await visibleWindows(session)).length === 0);
  });
});

describe('the close question', () => {
  test('Quit ends the app', async () => {
    const session = await startSession();
    try {
      const app = await launchApp(session);
      const guard = { message: '1 uploads are still running. Quit anyway?', quit: 'Quit', cancel: 'Cancel' };
      assert.deepEqual(await app.invoke('app:set_close_guard', guard), { ok: null });
      await app.execute('window.close(); return true;');
      const windows = await until('the question to appear', 10000, async () => {
        const ids = await visibleWindows(session);
        return ids.length === 2 ? ids : null;
      });
      const { width, height } = await geometry(session, windows[1]);
      await runCommand('xdotool', ['mousemove', '--window', windows[1], String(Math.round((3 * width) / 4)),
        String(height - 16), 'click', '1'], session.env);
      await until('the app to end', 10000, async () => (await visibleWindows(session)).length === 0);
      await app.quit();
    } finally {
      await session.stop();
    }
  });
});
