// A real X11 drop onto the application: a small GTK drag source and xdotool
// moving the pointer, the page hearing enter, over, leave/drop and the paths.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, runCommand, startSession, until, writeTemp } from './harness.mjs';

let session;
let app;
let source;

before(async () => {
  session = await startSession();
  app = await launchApp(session);
});

after(async () => {
  source?.kill('SIGTERM');
  await app?.quit();
  await session?.stop();
});

async function windowId(name) {
  return until(`window ${name}`, 10000, async () => {
    const r = await runCommand('xdotool', ['search', '--onlyvisible', '--name', name], session.env);
    return r.stdout.split('\n').filter(Boolean)[0];
  });
}

const xdo = (...args) => runCommand('xdotool', args, session.env);

test('files dropped on the window reach the page as drag events with their paths', async () => {
  const a = writeTemp(session, 'drop/one.png', 'x');
  const b = writeTemp(session, 'drop/folder with space/two.jpg', 'x');
  const folder = join(session.root, 'drop', 'folder with space');

  await app.execute(`
    window.__drops = [];
    for (const kind of ['drag-enter', 'drag-over', 'drag-leave', 'drag-drop'])
      window.corvane.listen(kind, (payload) => window.__drops.push({ kind, payload }));
    return true;`);

  source = spawn(join(session.build, 'bin', 'corvane-test-drag-source'), [a, folder], {
    env: session.env,
    stdio: 'ignore',
  });
  const sourceWin = await windowId('^corvane-drag-source$');
  const appWin = await windowId('^Corvane Uploader$');
  await xdo('windowmove', '--sync', sourceWin, '0', '0');
  await xdo('windowmove', '--sync', appWin, '300', '0');

  await xdo('mousemove', '100', '100');
  await xdo('mousedown', '1');
  for (const x of [120, 160, 220, 320, 420, 520, 600, 640]) {
    await xdo('mousemove', String(x), '300');
    await sleep(80);
  }
  // Let go only once the page has seen the files over it.
  await until('the drag over the window', 15000, async () =>
    (await app.execute('return window.__drops;')).some((e) => e.kind === 'drag-over'),
  );
  await xdo('mouseup', '1');

  const events = await until('the drop', 10000, async () => {
    const got = await app.execute('return window.__drops;');
    return got.some((e) => e.kind === 'drag-drop') ? got : null;
  });
  const kinds = events.map((e) => e.kind);
  assert.equal(kinds[0], 'drag-enter');
  assert.ok(kinds.includes('drag-over'));
  const drops = events.filter((e) => e.kind === 'drag-drop');
  assert.equal(drops.length, 1);
  assert.deepEqual(drops[0].payload, { paths: [a, folder] });
  for (const e of events) if (e.kind !== 'drag-drop') assert.deepEqual(e.payload, {});

  // The dropped paths go straight into the command the page calls next.
  const expanded = await app.invoke('expand_image_paths', drops[0].payload);
  assert.deepEqual([...expanded.ok].sort(), [a, b].sort());
});
