// The application as users get it: installed with `cmake --install` into a
// throwaway DESTDIR, and unpacked from the Debian package into a throwaway
// root. Each copy is started under its own Xvfb and D-Bus session and must
// show the same window as the build's own copy, named and iconed so that a
// dock matches it with its desktop entry.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { buildDir, PROBE_PREFIX, probeReports, runCommand, startSession, until } from '../app/harness.mjs';

const build = buildDir();
const APP_ID = 'com.corvane.uploader';

function desktopEntry(root) {
  const text = readFileSync(join(root, 'usr/share/applications', `${APP_ID}.desktop`), 'utf8');
  return Object.fromEntries(
    text
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
}

async function windowIds(env) {
  const r = await runCommand('xdotool', ['search', '--onlyvisible', '--name', '^Corvane Uploader$'], env);
  return r.stdout.split('\n').filter(Boolean);
}

// Pixels that differ visibly between two captures (ImageMagick writes the count on standard error).
// The fuzz absorbs anti-aliasing that varies from start to start; a blank or different page
// differs in tens of thousands of pixels.
async function differingPixels(a, b, env) {
  const r = await runCommand('compare', ['-metric', 'AE', '-fuzz', '10%', a, b, 'null:'], env);
  const n = Number.parseFloat(r.stderr);
  if (Number.isNaN(n)) throw new Error(`compare failed: ${r.stderr}`);
  return n;
}

// Starts `binary` with a fresh home of its own, waits for its window, captures it until
// `ready(capture)` holds, and stops it. Resolves with the last capture and the window's properties.
async function showWindow(session, binary, name, ready, extraEnv = {}) {
  const home = mkdtempSync(join(session.root, `${name}-`));
  const dirs = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  // The session's stand-in browser stays registered through the data dirs searched after the fresh one.
  const dataDirs = `${session.env.XDG_DATA_HOME}:${session.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'}`;
  const env = { ...session.env, ...dirs, XDG_DATA_DIRS: dataDirs, ...extraEnv };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c.toString()));
  const exited = new Promise((res) => child.once('exit', (code, signal) => res({ code, signal })));
  try {
    const [id] = await until(`the window of ${name}`, 30000, async () => {
      if (child.exitCode !== null) throw new Error(`${name} exited (${child.exitCode}): ${stderr}`);
      const ids = await windowIds(env);
      return ids.length === 1 && ids;
    });
    let shot = 0;
    const capture = await until(`the page in the window of ${name}`, 40000, async () => {
      const file = join(home, `shot-${shot++}.png`);
      const r = await runCommand('import', ['-window', id, file], env);
      if (r.code !== 0) throw new Error(`import: ${r.stderr}`);
      if (await ready(file)) return file;
      await sleep(300);
      return false;
    });
    const props = await runCommand('xprop', ['-id', id, 'WM_CLASS', '_NET_WM_ICON'], env);
    return { capture, props: props.stdout, cache: dirs.XDG_CACHE_HOME, stderr };
  } finally {
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
}

async function mustRun(cmd, args, env, what) {
  const r = await new Promise((res) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (out += c));
    child.on('exit', (code) => res({ code, out }));
  });
  assert.equal(r.code, 0, `${what} failed:\n${r.out}`);
  return r.out;
}

describe('installed copies', () => {
  let session;
  let scratch;
  let reference;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'corvane-install-'));
    session = await startSession();
    // The build's test copy, undriven, reports once its page has filled the account list; its window,
    // captured once it has stopped changing after that, is what the installed copies must come to show.
    const probe = `
      const report = (v) => window.corvane.invoke('opener:open', { url: '${PROBE_PREFIX}' + encodeURIComponent(JSON.stringify(v)) });
      const wait = () => document.getElementById('siteSelect')?.options.length
        ? report({ href: location.href, dropZone: !!document.getElementById('dropZone') })
        : setTimeout(wait, 100);
      window.addEventListener('load', wait);`;
    let previous = null;
    const settled = async (file) => {
      if (probeReports(session).length === 0) return false;
      const same = previous !== null && (await differingPixels(previous, file, session.env)) === 0;
      previous = file;
      return same;
    };
    reference = await showWindow(session, join(build, 'bin', 'corvane-uploader-automation'), 'reference', settled, {
      CORVANE_TEST_PROBE_SCRIPT: probe,
    });
    assert.deepEqual(probeReports(session), [{ href: 'corvane://app/index.html', dropZone: true }]);
  });

  after(async () => {
    await session?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // What both installed forms must show: the same window, the theme's icon, the entry's class.
  async function checkInstalled(root, name) {
    const binary = join(root, 'usr/bin/corvane-uploader');
    assert.ok(existsSync(binary), `${binary} is installed`);
    const entry = desktopEntry(root);
    assert.equal(entry.Exec, 'corvane-uploader %U');
    assert.equal(entry.MimeType, 'image/jpeg;image/png;image/gif;image/webp;image/bmp;inode/directory;');
    assert.equal(entry.Icon, APP_ID);
    for (const size of [16, 24, 32, 48, 64, 128, 256, 512])
      assert.ok(existsSync(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`)), `${size} px icon`);

    // Times out unless the window comes to look like the build's own.
    let differing = null;
    const seen = await showWindow(session, binary, name, async (file) => {
      differing = await differingPixels(reference.capture, file, session.env);
      return differing <= 1080 * 700 * 0.001;
    }).catch((e) => assert.fail(`${e.message} (last capture: ${differing} pixels differ)`));
    // The dock matches the window's class with the entry's StartupWMClass.
    const wmClass = seen.props.match(/WM_CLASS\(STRING\) = "([^"]*)"/);
    assert.ok(wmClass, seen.props);
    assert.equal(wmClass[1], entry.StartupWMClass);
    // The icon comes from the installed theme folders (every size), not from a private copy.
    for (const size of [16, 32, 48, 128]) assert.match(seen.props, new RegExp(`Icon \\(${size} x ${size}\\)`));
    assert.equal(existsSync(join(seen.cache, APP_ID, 'icons')), false, 'no private icon was written');
  }

  test('cmake --install into a DESTDIR', async () => {
    const dest = join(scratch, 'destdir');
    await mustRun('cmake', ['--install', build, '--prefix', '/usr'], { ...process.env, DESTDIR: dest }, 'cmake --install');
    const programs = readdirSync(join(dest, 'usr/bin'));
    assert.deepEqual(programs, ['corvane-uploader'], 'only the application is installed');
    await checkInstalled(dest, 'destdir');
    rmSync(dest, { recursive: true, force: true });
  });

  test('the Debian package, unpacked with dpkg -x', async () => {
    const out = join(scratch, 'package');
    await mustRun('cpack', ['--config', join(build, 'CPackConfig.cmake'), '-G', 'DEB', '-B', out], process.env, 'cpack');
    const debs = readdirSync(out).filter((f) => f.endsWith('.deb'));
    assert.deepEqual(debs, ['corvane-uploader_0.1.3_amd64.deb']);
    const deb = join(out, debs[0]);
    assert.ok(readdirSync(out).some((f) => /^corvane-uploader-dbgsym_0\.1\.3_amd64\.ddeb$/.test(f)), 'debug symbols split off');

    const field = async (name) => (await mustRun('dpkg-deb', ['-f', deb, name], process.env, 'dpkg-deb -f')).trim();
    assert.equal(await field('Package'), 'corvane-uploader');
    assert.equal(await field('Version'), '0.1.3');
    assert.match(await field('Depends'), /libwebkitgtk-6\.0-4/);
    assert.equal(await field('Section'), 'graphics');

    const root = join(scratch, 'root');
    await mustRun('dpkg', ['-x', deb, root], process.env, 'dpkg -x');
    const file = await mustRun('file', ['-b', join(root, 'usr/bin/corvane-uploader')], process.env, 'file');
    assert.match(file, /, stripped/);
    await mustRun('lintian', ['--fail-on', 'error', deb], process.env, 'lintian');
    await checkInstalled(root, 'package');
    rmSync(root, { recursive: true, force: true });
  });
});
