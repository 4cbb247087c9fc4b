// Real-application test harness: runs the built app under its own Xvfb,
// D-Bus session, unlocked keyring and WebKitWebDriver, and drives the page
// through WebDriver's W3C endpoints. Node's built-in modules only.
//
// Use:
//   import { startSession, launchApp } from './harness.mjs';
//   const session = await startSession();          // Xvfb, D-Bus, keyring, driver, private HOME/XDG dirs
//   const app = await launchApp(session);          // starts BUILD/bin/corvane-uploader-automation
//   await app.execute('return document.title');    // W3C execute/sync; the script may return a promise
//   await app.invoke('app:version');               // window.corvane.invoke; {ok} or {err}
//   await app.quit();                              // closes the window; the app exits
//   await session.stop();                          // stops everything started, removes the temp folder
//   await runProbe(session, 'report(localStorage.length); setTimeout(() => window.close(), 300);');
//   startSession({ accessibility: true, env: { ... } }); // AT-SPI on; extra environment for the app
//   startSession({ noBusServices: true });       // a session bus that starts no service on demand
//   artifactDir(session)                           // where screenshots for people to look at go
//   probeReports(session);                         // [0]: what probe runs reported, in order
//
// A view driven by WebDriver always uses WebKit's ephemeral automation storage,
// so anything that must outlive a restart (local storage) is checked with
// runProbe, which starts the app undriven with a script of the test's own.
//
// The build folder comes from CORVANE_BUILD_DIR (set by CTest) or `buildDir`.
// Apps launched again in the same session share HOME, the data dirs and the
// keyring, so what one run stored is there for the next.
import { spawn, execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const KEYRING_PASSWORD = 'corvane-test';

export function buildDir(explicit) {
  const dir = explicit ?? process.env.CORVANE_BUILD_DIR;
  if (!dir) throw new Error('set CORVANE_BUILD_DIR to the build folder');
  return resolve(dir);
}

async function freePort() {
  return new Promise((res, rej) => {
    const server = createServer();
    server.unref();
    server.on('error', rej);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => res(port));
    });
  });
}

// Resolves with the first line `child` writes on `stream`, or rejects after `ms`.
function firstLine(child, stream, ms, what) {
  return new Promise((res, rej) => {
    let text = '';
    const timer = setTimeout(() => rej(new Error(`${what} did not start within ${ms} ms`)), ms);
    stream.on('data', (chunk) => {
      text += chunk.toString();
      const nl = text.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        res(text.slice(0, nl).trim());
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      rej(new Error(`${what} exited early (${code})`));
    });
  });
}

function run(cmd, args, env, input) {
  return new Promise((res) => {
    const child = execFile(cmd, args, { env, timeout: 20000 }, (error, stdout, stderr) =>
      res({ code: error ? (error.code ?? 1) : 0, stdout, stderr }),
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

async function stopChild(child, ms = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((res) => child.once('exit', res));
  child.kill('SIGTERM');
  const timeout = sleep(ms).then(() => 'timeout');
  if ((await Promise.race([gone, timeout])) === 'timeout') {
    child.kill('SIGKILL');
    await gone;
  }
}

async function until(what, ms, probe) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

export async function startSession(options = {}) {
  const root = mkdtempSync(join(tmpdir(), 'corvane-app-'));
  const children = [];
  const session = { root, children, build: buildDir(options.buildDir) };
  const dirs = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  // No shader cache: WebKit's helper processes would still be writing it while the session is removed.
  const env = {
    ...process.env,
    ...dirs,
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    GTK_A11Y: 'none',
    MESA_SHADER_CACHE_DISABLE: 'true',
    MESA_GLSL_CACHE_DISABLE: 'true',
  };
  for (const k of ['WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'GNOME_KEYRING_CONTROL', 'SSH_AUTH_SOCK', 'AT_SPI_BUS_ADDRESS'])
    delete env[k];
  // `accessibility`: the app speaks AT-SPI on the session's own accessibility bus (started by D-Bus on demand).
  if (options.accessibility) {
    delete env.NO_AT_BRIDGE;
    env.GTK_A11Y = 'atspi';
  }
  Object.assign(env, options.env ?? {});
  session.env = env;
  installFakeBrowser(session, dirs);
  session.stop = async () => {
    for (const child of children.reverse()) await stopChild(child);
    // Helper processes may still be finishing writes into the caches for a moment; a folder left
    // behind in the temporary directory is not a failure of what the test checked.
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (e) {
      process.stderr.write(`warning: could not remove ${root}: ${e.message}\n`);
    }
  };

  try {
    // Xvfb picks a free display itself and reports it on fd 3 when ready.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      env,
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    children.push(xvfb);
    env.DISPLAY = `:${await firstLine(xvfb, xvfb.stdio[3], 15000, 'Xvfb')}`;

    // `noBusServices`: a bus that starts no service on demand, so no desktop portal appears on it.
    const busArgs = ['--nofork', '--nopidfile', '--print-address=1'];
    if (options.noBusServices) {
      const config = join(root, 'bus.conf');
      writeFileSync(
        config,
        '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
          '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
          `<busconfig><type>session</type><listen>unix:dir=${root}</listen>` +
          '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
          '<allow own="*"/></policy></busconfig>\n',
      );
      busArgs.unshift(`--config-file=${config}`);
    } else {
      busArgs.unshift('--session');
    }
    const dbus = spawn('dbus-daemon', busArgs, {
      env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    children.push(dbus);
    env.DBUS_SESSION_BUS_ADDRESS = await firstLine(dbus, dbus.stdout, 10000, 'dbus-daemon');

    // Unlocking with a password creates the "login" keyring, the default collection.
    const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env,
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    children.push(keyring);
    keyring.stdin.end(KEYRING_PASSWORD);
    await until('the keyring on the session bus', 10000, async () => {
      const r = await run('secret-tool', ['store', '--label=harness probe', 'corvane-harness', 'probe'], env, 'ok');
      if (r.code !== 0) return false;
      const back = await run('secret-tool', ['lookup', 'corvane-harness', 'probe'], env);
      return back.stdout === 'ok';
    });
    await run('secret-tool', ['clear', 'corvane-harness', 'probe'], env);

    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    children.push(driver);
    session.driverStderr = '';
    driver.stderr.on('data', (c) => (session.driverStderr += c.toString()));
    session.driverUrl = `http://127.0.0.1:${port}`;
    await until('WebKitWebDriver', 10000, async () => (await fetch(`${session.driverUrl}/status`)).ok);
  } catch (e) {
    await session.stop();
    throw e;
  }
  return session;
}

// A stand-in default browser for http, https, mailto and tel: it appends each
// address it is asked to open to a file, read back with session.openedUrls().
function installFakeBrowser(session, dirs) {
  const log = join(session.root, 'opened-urls.txt');
  const script = join(session.root, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = join(dirs.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'];
  writeFileSync(
    join(apps, 'corvane-fake-browser.desktop'),
    '[Desktop Entry]\nType=Application\nName=Fake Browser\n' +
      `Exec=${script} %u\nMimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`,
  );
  writeFileSync(
    join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\n' + schemes.map((s) => `x-scheme-handler/${s}=corvane-fake-browser.desktop\n`).join(''),
  );
  session.openedUrls = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

export async function webdriver(url, method, path, body) {
  const response = await fetch(url + path, {
    method,
    headers: { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const json = text ? JSON.parse(text) : {};
  if (!response.ok) {
    const v = json.value ?? {};
    throw new Error(`WebDriver ${method} ${path}: ${v.error ?? response.status}: ${v.message ?? text}`);
  }
  return json.value;
}

export async function launchApp(session, options = {}) {
  const binary = options.binary ?? join(session.build, 'bin', 'corvane-uploader-automation');
  if (!existsSync(binary)) throw new Error(`no application at ${binary}`);
  const created = await webdriver(session.driverUrl, 'POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: options.args ?? [] } },
    },
  });
  const id = created.sessionId;
  const base = `/session/${id}`;
  const app = {
    id,
    session,
    execute: (script, args = []) => webdriver(session.driverUrl, 'POST', `${base}/execute/sync`, { script, args }),
    // {ok: value} or {err: text}, as the page would see the promise settle.
    invoke: (name, args) =>
      app.execute(
        'return window.corvane.invoke(arguments[0], arguments[1]).then((ok) => ({ ok }), (err) => ({ err }));',
        [name, args],
      ),
    title: () => webdriver(session.driverUrl, 'GET', `${base}/title`),
    quit: async () => {
      // Closing the window lets the app end on its own, flushing what WebKit stores.
      try {
        await webdriver(session.driverUrl, 'DELETE', `${base}/window`);
      } catch {
        /* already gone */
      }
      try {
        await webdriver(session.driverUrl, 'DELETE', base);
      } catch {
        /* already gone */
      }
    },
  };
  await until('the page and window.corvane', 20000, () =>
    app.execute("return document.readyState === 'complete' && typeof window.corvane === 'object';"),
  );
  return app;
}

// Starts the test build directly (not driven: its view keeps the persistent
// website data) with `script` run in the page at document end. The script
// reports with `report(value)` (the value reaches session.openedUrls() as a
// probe address, decoded by probeReports) and should end with window.close().
// Resolves with the exit status once the app has ended.
export const PROBE_PREFIX = 'https://probe.invalid/report?';
export async function runProbe(session, script, { timeoutMs = 30000 } = {}) {
  const binary = join(session.build, 'bin', 'corvane-uploader-automation');
  const source =
    `(function () { const report = (v) => window.corvane.invoke('opener:open', ` +
    `{ url: '${PROBE_PREFIX}' + encodeURIComponent(JSON.stringify(v)) }); ${script}\n})();`;
  const env = { ...session.env, CORVANE_TEST_PROBE_SCRIPT: source };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c.toString()));
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal, stderr })));
  // The timer is cancelled once the app has ended, so it does not hold the test process open.
  const cancel = new AbortController();
  const timer = sleep(timeoutMs, null, { signal: cancel.signal }).catch(() => null);
  const result = await Promise.race([exited, timer]);
  cancel.abort();
  if (result) return result;
  await stopChild(child);
  throw new Error(`probe run did not end within ${timeoutMs} ms: ${stderr}`);
}

export function probeReports(session) {
  return session
    .openedUrls()
    .filter((u) => u.startsWith(PROBE_PREFIX))
    .map((u) => JSON.parse(decodeURIComponent(u.slice(PROBE_PREFIX.length))));
}

// Screenshots kept for people to look at: CORVANE_ARTIFACT_DIR, else BUILD/test-artifacts/app.
export function artifactDir(session) {
  const dir = process.env.CORVANE_ARTIFACT_DIR
    ? resolve(process.env.CORVANE_ARTIFACT_DIR)
    : join(session.build, 'test-artifacts', 'app');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Writes a file under the session's temp folder and returns its path.
export function writeTemp(session, relative, content) {
  const path = join(session.root, relative);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, content);
  return path;
}

export { run as runCommand, until };

// The first visible window whose name matches `name` (an xdotool pattern).
export async function windowNamed(session, name) {
  return until(`window ${name}`, 10000, async () => {
    const r = await run('xdotool', ['search', '--onlyvisible', '--name', name], session.env);
    return r.stdout.split('\n').filter(Boolean)[0];
  });
}

// Where the page's top left corner is on the screen, from where the page sees the pointer (the
// driver here has no input actions, so real clicks go through the X server at screen positions).
export async function pageOrigin(session, app) {
  await app.execute(
    "window.__xPointer = null; addEventListener('mousemove', (e) => { window.__xPointer = [e.clientX, e.clientY]; }); return true;",
  );
  await run('xdotool', ['mousemove', '400', '300', 'mousemove', '401', '301'], session.env);
  await until('the pointer seen by the page', 15000, () => app.execute('return window.__xPointer !== null;'));
  const [cx, cy] = await app.execute('return window.__xPointer;');
  return [401 - cx, 301 - cy];
}

// A real click through the X server at the middle of the element `css`, so the page gets the user
// activation a user's click gives (the clipboard asks for it). `center` first scrolls it to the middle.
export async function clickOnScreen(session, app, css, { center = false } = {}) {
  const [ox, oy] = await pageOrigin(session, app);
  const [x, y] = await app.execute(
    `const el = document.querySelector(arguments[0]);
     if (arguments[1]) el.scrollIntoView({ block: 'center' });
     const r = el.getBoundingClientRect();
     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
    [css, center],
  );
  await run('xdotool', ['mousemove', String(x + ox), String(y + oy), 'click', '1'], session.env);
}

// Drags `paths` from a small GTK drag source at the screen's right edge onto the app window at 0,0;
// `whileOver` runs with the pointer held over the window of `app`, before the button is let go.
export async function dropOnWindow(session, app, paths, whileOver = async () => {}) {
  const xdo = (...args) => run('xdotool', args.map(String), session.env);
  const source = spawn(join(session.build, 'bin', 'corvane-test-drag-source'), paths, {
    env: session.env,
    stdio: 'ignore',
  });
  try {
    const sourceWin = await windowNamed(session, '^corvane-drag-source$');
    await xdo('windowmove', '--sync', sourceWin, 1080, 0);
    await xdo('mousemove', 1180, 100);
    await xdo('mousedown', 1);
    for (const x of [1160, 1120, 1060, 960, 800, 640, 560, 540]) {
      await xdo('mousemove', x, 200);
      await sleep(80);
    }
    // Let go only once the page has seen the files over it.
    await until('the drag over the window', 15000, () =>
      app.execute("return document.getElementById('dropZone').classList.contains('drag-over');"),
    );
    await whileOver();
    await xdo('mouseup', 1);
    await sleep(300);
  } finally {
    source.kill('SIGTERM');
  }
}
