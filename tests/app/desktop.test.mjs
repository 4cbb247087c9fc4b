// The desktop around the window, in the real application: one instance that takes files and
// uploads from later launches, Open With through the desktop entry, --upload for editors and
// scripts, the keyboard shortcuts, the window's size kept across restarts, and a screenshot from a
// stand-in portal on the session's own bus.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startGuestHost } from './fake_host.mjs';
import { launchApp, runCommand, startSession, until, writeTemp } from './harness.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082',
  'hex',
);

let guest;
let host;
let session;
let app;

const binary = () => join(session.build, 'bin', 'corvane-uploader-automation');
const xdo = (...args) => runCommand('xdotool', args.map(String), session.env);

// A launch of the program as a user or a script makes it; resolves once it has exited.
function launch(args, env = session.env) {
  return new Promise((resolve) => {
    const child = spawn(binary(), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => (stdout += c));
    child.stderr.on('data', (c) => (stderr += c));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

const TASKS = `return corvanePage.model.tasks.map((t) => ({ filePath: t.filePath, status: t.status, error: t.error }));`;

async function windows() {
  const r = await xdo('search', '--onlyvisible', '--name', '^Corvane Uploader$');
  return r.stdout.split('\n').filter(Boolean);
}

async function mainWindow() {
  return until('the main window', 15000, async () => (await windows())[0]);
}

let portal;
let portalCalls = [];

// Before any window: otherwise the bus would start the desktop's own portal for the first one.
async function startPortal() {
  const picture = writeTemp(session, 'portal/shot.png', PNG);
  portal = spawn('/usr/bin/python3', [join(HERE, 'screenshot_portal.py'), picture], {
    env: session.env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: portal.stdout });
  const ready = new Promise((res) => lines.once('line', res));
  lines.on('line', (line) => line.startsWith('{') && portalCalls.push(JSON.parse(line)));
  assert.equal(await ready, 'ready');
}

before(async () => {
  guest = await startGuestHost('desktop');
  host = guest.host;
  session = await startSession();
  await startPortal();
  app = await launchApp(session);
});

after(async () => {
  await app?.quit();
  portal?.kill('SIGTERM');
  await session?.stop();
  await guest?.stop();
});

test('--help and --version answer without a display or a bus', async () => {
  const env = { ...session.env };
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const help = await launch(['--help'], env);
  assert.equal(help.code, 0, help.stderr);
  assert.match(help.stdout, /--upload \[--format FORMAT\] \[--size SIZE\]/);
  const version = await launch(['--version'], env);
  assert.equal(version.code, 0);
  assert.match(version.stdout, /^corvane-uploader \d+\.\d+\.\d+\n$/);
  const bad = await launch(['--upload', '--format', 'gif', 'x.png'], env);
  assert.equal(bad.code, 2);
  assert.match(bad.stderr, /unknown format 'gif'/);
  const noDisplay = await launch(['--upload', 'x.png'], env);
  assert.equal(noDisplay.code, 2);
  assert.match(noDisplay.stderr, /needs a graphical session/);
});

test('a second launch with two paths adds them to the first window and exits', async () => {
  const a = writeTemp(session, 'second/a.png', PNG);
  const b = writeTemp(session, 'second/b.png', PNG);
  const second = await launch([a, `file://${b}`, 'https://example.org/c.png']);
  assert.equal(second.code, 1, 'a web address is refused');
  assert.match(second.stderr, /https:\/\/example\.org\/c\.png: only files and file:\/\/ addresses can be added/);
  const tasks = await until('both files uploaded', 20000, async () => {
    const t = await app.execute(TASKS);
    return t.length === 2 && t.every((x) => x.status === 'ok') ? t : null;
  });
  assert.deepEqual(tasks.map((t) => t.filePath), [a, b]);
  const sources = (await host.uploads()).map((u) => u.source).sort();
  assert.deepEqual(sources, ['a.png', 'b.png']);
  assert.equal((await windows()).length, 1, 'one window');
});

test('--upload prints one line per image in the given order, and failures on standard error', async () => {
  const z = writeTemp(session, 'cli/z.png', PNG);
  const folder = join(session.root, 'cli', 'folder');
  const img10 = writeTemp(session, 'cli/folder/img10.png', PNG);
  const img2 = writeTemp(session, 'cli/folder/img2.png', PNG);
  const done = await launch(['--upload', '--format', 'markdown', z, folder]);
  assert.equal(done.code, 0, done.stderr);
  assert.equal(done.stderr, '');
  const lines = done.stdout.split('\n');
  assert.equal(lines.pop(), '', 'every line ends');
  assert.equal(lines.length, 3);
  const names = ['z', 'img2', 'img10'];
  lines.forEach((line, i) => {
    assert.match(line, new RegExp(`^\\[!\\[${names[i]}\\]\\(http://[^)]+/${names[i]}\\.png\\)\\]\\(http://[^)]+/image/id\\d+\\)$`));
  });

  const bad = writeTemp(session, 'cli/refused.png', PNG);
  const good = writeTemp(session, 'cli/good.png', PNG);
  await host.send({ cmd: 'fail', name: 'refused.png', reply: { status: 400, body: { status_code: 400, error: { message: 'Wrong key' } } } });
  const partly = await launch(['--upload', '--format=direct', bad, good]);
  assert.equal(partly.code, 1);
  assert.match(partly.stdout, /^http:\/\/[^\n]+\/good\.png\n$/);
  assert.match(partly.stderr, new RegExp(`^${bad.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}: .*Wrong key.*\n$`));
  // The tasks are the window's own, like any others.
  const tasks = await app.execute(TASKS);
  for (const path of [z, img2, img10, good]) assert.ok(tasks.some((t) => t.filePath === path && t.status === 'ok'), path);
  assert.ok(tasks.some((t) => t.filePath === bad && t.status === 'err'));
});

test('the shortcuts act, and not while typing in a text field', async () => {
  const win = await mainWindow();
  await xdo('windowfocus', '--sync', win);
  await app.execute('document.activeElement?.blur(); return true;');
  const shown = (id) => app.execute(`return !document.getElementById('${id}').classList.contains('hidden');`);
  const hideAll = () => app.execute(`for (const m of document.querySelectorAll('.modal')) m.classList.add('hidden'); document.activeElement?.blur(); return true;`);
  const key = async (combo) => {
    await xdo('key', '--clearmodifiers', combo);
    await sleep(50);
  };

  for (const [combo, modal] of [['ctrl+h', 'historyModal'], ['ctrl+comma', 'siteModal'], ['F1', 'shortcutsModal']]) {
    await key(combo);
    await until(`${combo} opens ${modal}`, 5000, () => shown(modal));
    await hideAll();
  }
  // The file dialogs are the system's own windows; Escape closes them.
  for (const combo of ['ctrl+o', 'ctrl+shift+o']) {
    await key(combo);
    const dialog = await until(`${combo} opens a file dialog`, 10000, async () => {
      const r = await xdo('search', '--onlyvisible', '--name', '^(Open|Select Folder)$');
      return r.stdout.split('\n').filter(Boolean)[0];
    });
    await xdo('windowfocus', '--sync', dialog);
    await xdo('key', 'Escape');
    await until('the dialog closed', 10000, async () =>
      !(await xdo('search', '--onlyvisible', '--name', '^(Open|Select Folder)$')).stdout.trim());
    await xdo('windowfocus', '--sync', win);
  }

  await runCommand('xclip', ['-selection', 'clipboard', '-i', '/dev/null'], session.env);
  await key('ctrl+shift+c');
  const copied = await until('ctrl+shift+c copies the lines', 5000, async () => {
    const r = await runCommand('xclip', ['-selection', 'clipboard', '-o'], session.env);
    return r.stdout.split('\n').length >= 5 ? r.stdout : null;
  });
  assert.match(copied, /\/image\/id\d+/);

  // Typing in a field: the letters are the field's.
  await app.execute(`
    const field = document.createElement('input');
    field.id = 'typingProbe';
    document.querySelector('main').prepend(field);
    field.focus();
    return true;`);
  await key('ctrl+h');
  await key('F1');
  await sleep(300);
  assert.equal(await shown('historyModal'), false);
  assert.equal(await shown('shortcutsModal'), false);
  await app.execute(`document.getElementById('typingProbe').remove(); return true;`);
});

test('Ctrl+W closes the window even from a text field, and its size survives a restart', async () => {
  const win = await mainWindow();
  await xdo('windowsize', win, 900, 620);
  await until('the page sees the new size', 5000, async () => (await app.execute('return window.innerWidth;')) === 900);
  await xdo('windowfocus', '--sync', win);
  await app.execute(`
    const field = document.createElement('input');
    document.querySelector('main').prepend(field);
    field.focus();
    return true;`);
  await xdo('key', '--clearmodifiers', 'ctrl+w');
  await until('the window closed', 10000, async () => (await windows()).length === 0);
  await app.quit();
  const saved = join(session.env.XDG_CONFIG_HOME, 'com.corvane.uploader', 'window.ini');
  assert.match(readFileSync(saved, 'utf8'), /width=900\n/);

  app = await launchApp(session);
  assert.deepEqual(await app.execute('return [window.innerWidth, window.innerHeight];'), [900, 620]);
  await app.quit();
  await until('the window closed', 10000, async () => (await windows()).length === 0);

  // A size from a larger screen falls back to the first-start size.
  writeFileSync(saved, '[window]\nwidth=5000\nheight=620\nmaximized=false\n');
  app = await launchApp(session);
  assert.deepEqual(await app.execute('return [window.innerWidth, window.innerHeight];'), [1080, 700]);
});

test('Open With from the desktop entry adds the file', async () => {
  const entry = readFileSync(join(session.build, 'share', 'applications', 'com.corvane.uploader.desktop'), 'utf8');
  assert.match(entry, /^Exec=corvane-uploader %U$/m);
  assert.match(entry, /^MimeType=image\/jpeg;image\/png;image\/gif;image\/webp;image\/bmp;inode\/directory;$/m);
  const apps = join(session.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  const testEntry = join(apps, 'corvane-under-test.desktop');
  writeFileSync(testEntry, entry.replace(/^Exec=corvane-uploader /m, `Exec=${binary()} `));
  const photo = writeTemp(session, 'open with/photo one.png', PNG);
  const r = await runCommand('gio', ['launch', testEntry, photo], session.env);
  assert.equal(r.code, 0, r.stderr);
  await until('the file uploaded', 20000, async () =>
    (await app.execute(TASKS)).some((t) => t.filePath === photo && t.status === 'ok'));
  assert.ok((await host.uploads()).some((u) => u.source === 'photo one.png'));
  assert.equal((await windows()).length, 1);
});

describe('screenshots through the portal', () => {
  const calls = portalCalls;

  test('the Screenshot button asks the portal, and the picture becomes a task that reaches the host', async () => {
    await until('the Screenshot button shows', 10000, () =>
      app.execute("return !document.getElementById('screenshotBtn').classList.contains('hidden');"));
    await app.execute("document.getElementById('screenshotBtn').click(); return true;");
    const task = await until('the screenshot uploaded', 20000, async () =>
      (await app.execute(TASKS)).find((t) => /\/Screenshot [\d-]+ [\d-]+\.png$/.test(t.filePath) && t.status === 'ok'));
    assert.equal(calls.length, 1);
    assert.equal(calls[0].options.interactive, true);
    assert.ok(task.filePath.startsWith(join(session.env.XDG_CACHE_HOME, 'corvane-uploader', 'pasted')));
    assert.ok((await host.uploads()).some((u) => /^Screenshot .*\.png$/.test(u.source)));

    // --screenshot from the command line does the same.
    const r = await launch(['--screenshot']);
    assert.equal(r.code, 0, r.stderr);
    await until('a second portal call', 10000, async () => calls.length === 2);
    // Clear removes the kept pictures.
    await until('both uploaded', 20000, async () =>
      (await app.execute(TASKS)).filter((t) => t.filePath.includes('/Screenshot ') && t.status === 'ok').length === 2);
    await app.execute("document.getElementById('clearBtn').click(); return true;");
    await until('the pictures removed', 5000, async () => !existsSync(task.filePath));
  });
});

test('--upload starts the window when none runs, and ends when its uploads do', async () => {
  await app.quit();
  app = null;
  await until('the window closed', 10000, async () => (await windows()).length === 0);
  const photo = writeTemp(session, 'cold/cold start.png', PNG);
  const r = await launch(['--upload', '--format', 'direct', photo]);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /^http:\/\/[^\n]+\/cold start\.png\n$/);
  // The window it started stays, with the task in it, until the user closes it.
  const win = await mainWindow();
  await xdo('windowfocus', '--sync', win);
  await xdo('key', '--clearmodifiers', 'ctrl+q');
  await until('the started window closed', 10000, async () => (await windows()).length === 0);
});

describe('where no screenshot portal answers', () => {
  let bare;
  let bareApp;

  before(async () => {
    bare = await startSession({ noBusServices: true });
    bareApp = await launchApp(bare);
  });

  after(async () => {
    await bareApp?.quit();
    await bare?.stop();
  });

  test('the Screenshot button stays hidden and --screenshot says why', async () => {
    // The portal's answer is in the shell once the page's requests include it.
    await until('the portal asked', 15000, async () => {
      const r = await bareApp.execute(
        "return window.corvane.invoke('app:take_requests').then((list) => list.some((r) => r.kind === 'screenshot-portal'));",
      );
      return r === true;
    });
    assert.equal(await bareApp.execute("return document.getElementById('screenshotBtn').classList.contains('hidden');"), true);
    const r = await new Promise((resolve) => {
      const child = spawn(binary(), ['--screenshot'], { env: bare.env, stdio: ['ignore', 'pipe', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (c) => (stderr += c));
      child.on('exit', (code) => resolve({ code, stderr }));
    });
    assert.equal(r.code, 1);
    assert.match(r.stderr, /no screenshot portal answers on the session bus/);
    const invoked = await bareApp.invoke('screenshot:take');
    assert.match(invoked.err, /no screenshot portal answers/);
  });
});
