// The built application under Xvfb, driven through WebKitWebDriver: what the
// page is served, what the bridge answers, what the shell refuses, and what
// survives a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, probeReports, runCommand, runProbe, startSession, until, writeTemp } from './harness.mjs';

function stagedFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else out.push('/' + relative(root, full).split('\\').join('/'));
    }
  };
  walk(root);
  return out.sort();
}

// What the page gets for `path` from its own origin: status, headers, bytes as base64.
const FETCH_IN_PAGE = `
  return fetch(arguments[0]).then(async (r) => {
    const bytes = new Uint8Array(await r.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), b64: btoa(bin) };
  }, (e) => ({ error: String(e) }));`;

async function windowIds(session, name) {
  const r = await runCommand('xdotool', ['search', '--onlyvisible', '--name', name], session.env);
  return r.stdout.split('\n').filter(Boolean);
}

describe('the application', () => {
  let session;
  let app;

  before(async () => {
    session = await startSession();
    app = await launchApp(session);
  });

  after(async () => {
    await app?.quit();
    await session?.stop();
  });

  test('serves every staged page file byte for byte, with its type and the security policy', async () => {
    const uiDir = join(session.build, 'ui');
    const files = stagedFiles(uiDir);
    assert.ok(files.includes('/index.html'), 'the page is staged');
    // The policy file the page tests serve under is the policy the app sends.
    const policy = readFileSync(join(session.build, 'generated', 'content-security-policy.txt'), 'utf8');
    for (const path of files) {
      const got = await app.execute(FETCH_IN_PAGE, [path]);
      assert.equal(got.status, 200, `${path}: ${JSON.stringify(got.error ?? got.status)}`);
      assert.ok(Buffer.from(got.b64, 'base64').equals(readFileSync(join(uiDir, path))), `${path} differs`);
      assert.equal(got.csp, policy, `${path} carries the policy`);
      assert.match(got.csp, /script-src 'self'/);
      assert.match(got.csp, /object-src 'none'/);
      if (path.endsWith('.js')) assert.match(got.type, /^text\/javascript/);
      if (path.endsWith('.html')) assert.match(got.type, /^text\/html/);
      if (path.endsWith('.png')) assert.equal(got.type, 'image/png');
    }
  });

  test('answers not found for paths outside the table', async () => {
    for (const path of ['/missing.html', '/INDEX.HTML', '/%2e%2e/%2e%2e/etc/passwd', '/index.html%00', '/js/']) {
      const got = await app.execute(FETCH_IN_PAGE, [path]);
      assert.equal(got.status, 404, `${path}: ${JSON.stringify(got)}`);
    }
  });

  test('loads module scripts from its own origin and refuses inline script', async () => {
    const page = stagedFiles(join(session.build, 'ui')).find((p) => p.startsWith('/js/') && p.endsWith('.js'));
    if (page) {
      const loaded = await app.execute(
        'return import(arguments[0]).then((m) => Object.keys(m).length >= 0, (e) => String(e));',
        [page],
      );
      assert.equal(loaded, true);
    }
    const inline = await app.execute(`
      return new Promise((resolve) => {
        let violated = false;
        document.addEventListener('securitypolicyviolation', () => { violated = true; }, { once: true });
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        // The report comes in a later task; the timer only keeps a missing one from hanging the test.
        document.addEventListener('securitypolicyviolation', () => setTimeout(() => resolve({ ran: window.__inlineRan === true, violated }), 0), { once: true });
        document.body.appendChild(s);
        setTimeout(() => resolve({ ran: window.__inlineRan === true, violated }), 10000);
      });`);
    assert.deepEqual(inline, { ran: false, violated: true });
  });

  test('expand_image_paths answers through window.corvane', async () => {
    const dir = join(session.root, 'photos');
    const png = writeTemp(session, 'photos/a.png', 'x');
    const jpg = writeTemp(session, 'photos/sub/b.JPG', 'x');
    writeTemp(session, 'photos/notes.txt', 'x');
    const got = await app.invoke('expand_image_paths', { paths: [dir] });
    assert.ok(Array.isArray(got.ok), JSON.stringify(got));
    assert.deepEqual([...got.ok].sort(), [png, jpg].sort());
    assert.deepEqual(await app.invoke('expand_image_paths', { paths: [] }), { ok: [] });
    const sized = await app.invoke('expand_image_paths', { paths: [png, dir + '/notes.txt', jpg], withSizes: true });
    const mtimes = [png, jpg].map((p) => Math.floor(statSync(p).mtimeMs));
    assert.deepEqual(sized, { ok: { paths: [png, jpg], sizes: [1, 1], mtimes } });
  });

  test('refuses malformed arguments, unknown commands and shell operations off the list', async () => {
    const bad = await app.invoke('expand_image_paths', { paths: 'not an array' });
    assert.ok(bad.err?.startsWith('invalid args `paths` for command `expand_image_paths`: '), JSON.stringify(bad));
    for (const name of ['Expand_Image_Paths', 'no_such_command', 'window:close', '']) {
      const got = await app.invoke(name, {});
      assert.equal(typeof got.err, 'string', `${name}: ${JSON.stringify(got)}`);
      assert.ok(got.err.includes(name), `the refusal names ${name}: ${got.err}`);
    }
    assert.deepEqual(await app.invoke('app:version'), { ok: '0.1.3' });
  });

  test('the window carries the 32 x 32 icon', async () => {
    const [id] = await windowIds(session, '^Corvane Uploader$');
    const r = await runCommand('xprop', ['-id', id, '_NET_WM_ICON', 'WM_CLASS'], session.env);
    assert.match(r.stdout, /Icon \(32 x 32\)/);
    assert.match(r.stdout, /WM_CLASS\(STRING\) = "com\.corvane\.uploader"/);
  });

  test('window:set_title is refused and the title stays', async () => {
    assert.equal((await windowIds(session, '^Corvane Uploader$')).length, 1);
    const got = await app.invoke('window:set_title', { title: 'Hijacked' });
    assert.deepEqual(got, { err: 'window:set_title is not allowed on window main' });
    await sleep(200);
    assert.equal((await windowIds(session, '^Corvane Uploader$')).length, 1);
    assert.equal((await windowIds(session, 'Hijacked')).length, 0);
  });

  test('window.corvane cannot be replaced by the page', async () => {
    const same = await app.execute(`
      const before = window.corvane;
      try { window.corvane = { invoke: () => Promise.resolve('fake') }; } catch (e) {}
      try { window.corvane.invoke = () => Promise.resolve('fake'); } catch (e) {}
      return window.corvane === before && Object.isFrozen(before);`);
    assert.equal(same, true);
  });

  test('opens web, mail and telephone addresses in the default browser, nothing else', async () => {
    assert.deepEqual(await app.invoke('opener:open', { url: 'https://example.org/a?b=1' }), { ok: null });
    const refused = await app.invoke('opener:open', { url: 'file:///etc/passwd' });
    assert.equal(typeof refused.err, 'string');
    assert.equal(typeof (await app.invoke('opener:open', { url: 'javascript:alert(1)' })).err, 'string');
    assert.equal(typeof (await app.invoke('opener:open', {})).err, 'string');

    // A click on a new-window link goes to the browser; a file link is left alone.
    await app.execute(`
      for (const [id, href] of [['web', 'https://example.org/clicked'], ['file', 'file:///etc/hosts'], ['mail', 'mailto:a@example.org']]) {
        const a = document.createElement('a');
        a.id = 'probe-' + id; a.href = href; a.target = '_blank'; a.textContent = id;
        document.body.appendChild(a);
      }
      for (const id of ['web', 'file', 'mail']) document.getElementById('probe-' + id).click();
      const plain = document.createElement('a');
      plain.href = 'https://example.org/plain';
      document.body.appendChild(plain);
      plain.click();   // not a new-window link: no browser, and the view stays on the page
    `);
    await until('the browser to be asked', 15000, () => session.openedUrls().length >= 3);
    await sleep(300);
    assert.deepEqual(session.openedUrls().sort(), [
      'https://example.org/a?b=1',
      'https://example.org/clicked',
      'mailto:a@example.org',
    ]);
    assert.equal(await app.execute('return location.href'), 'corvane://app/index.html');
  });

  test('refuses top-level navigation away from its own origin', async () => {
    await app.execute("location.href = 'https://example.org/elsewhere'; return true;");
    await sleep(500);
    assert.equal(await app.execute('return location.href'), 'corvane://app/index.html');
    assert.equal(await app.execute("return typeof window.corvane.invoke"), 'function');
  });
});

describe('what survives a restart', () => {
  let session;

  before(async () => {
    session = await startSession();
  });

  after(async () => {
    await session?.stop();
  });

  test('keys written to the key store are read back after a restart', async () => {
    const first = await launchApp(session);
    assert.deepEqual(await first.invoke('keystore:get', { name: 'account-1' }), { ok: null });
    assert.deepEqual(await first.invoke('keystore:set', { name: 'account-1', secret: 's3cr3t-ключ' }), { ok: null });
    assert.deepEqual(await first.invoke('keystore:set', { name: 'account-2', secret: 'other' }), { ok: null });
    assert.deepEqual(await first.invoke('keystore:get', { name: 'account-1' }), { ok: 's3cr3t-ключ' });
    assert.equal(typeof (await first.invoke('keystore:set', { name: 'account-3' })).err, 'string');
    const [windowId] = await windowIds(session, '^Corvane Uploader$');
    const pid = Number((await runCommand('xdotool', ['getwindowpid', windowId], session.env)).stdout.trim());
    assert.ok(pid > 0, 'the window names its process');
    await first.quit();
    // The second start comes once the first app has ended and flushed what it stores.
    await until('the first app to end', 30000, async () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    });

    // A web address on the command line is refused: the window shows its own page.
    const second = await launchApp(session, { args: ['https://example.org/'] });
    assert.equal(await second.execute('return location.href'), 'corvane://app/index.html');
    assert.deepEqual(await second.invoke('keystore:get', { name: 'account-1' }), { ok: 's3cr3t-ключ' });
    assert.deepEqual(await second.invoke('keystore:get', { name: 'account-2' }), { ok: 'other' });
    assert.deepEqual(await second.invoke('keystore:remove', { name: 'account-1' }), { ok: null });
    assert.deepEqual(await second.invoke('keystore:get', { name: 'account-1' }), { ok: null });
    assert.deepEqual(await second.invoke('keystore:remove', { name: 'account-1' }), { ok: null });
    await second.quit();
  });

  test('local storage survives a restart', async () => {
    const closeSoon = '.then(() => setTimeout(() => window.close(), 300));';
    const first = await runProbe(
      session,
      `const before = localStorage.getItem('corvane_probe_v1');
       localStorage.setItem('corvane_probe_v1', 'kept ✓');
       report({ run: 1, before, now: localStorage.getItem('corvane_probe_v1') })${closeSoon}`,
    );
    assert.equal(first.code, 0, first.stderr);
    const second = await runProbe(
      session,
      `report({ run: 2, before: localStorage.getItem('corvane_probe_v1'), href: location.href })${closeSoon}`,
    );
    assert.equal(second.code, 0, second.stderr);
    assert.deepEqual(probeReports(session), [
      { run: 1, before: null, now: 'kept ✓' },
      { run: 2, before: 'kept ✓', href: 'corvane://app/index.html' },
    ]);
  });
});

test('without a display the app says so and exits with status 101', async () => {
  const { buildDir } = await import('./harness.mjs');
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(join(buildDir(), 'bin', 'corvane-uploader'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  const code = await new Promise((res) => child.on('exit', res));
  assert.equal(code, 101);
  assert.match(stderr, /error while running the application: no display/);
});
