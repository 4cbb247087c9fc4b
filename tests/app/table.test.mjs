// The task table in the real window (WebKit): with 20,000 tasks every drawn row is the right task in
// the right state at the top, the middle and the end; a real batch keeps its counts reachable and
// loses no update through a rebuild; thumbnails load only near the visible part; keyboard focus on
// a copy button survives its row's updates.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startFakeHost } from './fake_host.mjs';
import { buildDir, launchApp, runCommand, startSession, until, writeTemp } from './harness.mjs';

let session;
let host;
let app;
let settingsDir;
let thumbs;
const thumbHits = [];

before(async () => {
  host = await startFakeHost();
  settingsDir = mkdtempSync(join(tmpdir(), 'corvane-table-'));
  const settings = join(settingsDir, 'settings.json');
  writeFileSync(settings, JSON.stringify({ guestApiUrl: host.uploadUrl, guestApiKey: '0'.repeat(32), allowedHosts: ['localhost'], prepareEnabled: false }));
  process.env.CORVANE_TEST_SETTINGS = settings;
  // Thumbnails come from here, so the test sees which ones the page asked for.
  thumbs = http.createServer((req, res) => {
    thumbHits.push(req.url);
    res.writeHead(404).end();
  });
  await new Promise((r) => thumbs.listen(0, '127.0.0.1', r));
  session = await startSession();
  app = await launchApp(session);
  await until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
});

after(async () => {
  await app?.quit();
  await session?.stop();
  await host?.stop();
  await new Promise((r) => (thumbs ? thumbs.close(r) : r()));
  if (settingsDir) rmSync(settingsDir, { recursive: true, force: true });
});

// Fills the list with `count` tasks through the page's global names: positions n % 3 === 0 failed,
// n % 3 === 1 succeeded (thumbnails on the local server), the rest queued.
const FILL = `
  const [count, thumbBase] = arguments;
  corvanePage.tasks.clearTasks();
  const list = corvanePage.model.tasks;
  for (let n = 1; n <= count; n++) {
    const ok = n % 3 === 1;
    const url = ok ? 'http://localhost/images/p' + n + '.png' : '';
    list.push({ id: 'task-' + n, filePath: '/t/p' + n + '.png', fileName: 'p' + n + '.png',
      status: n % 3 === 0 ? 'err' : ok ? 'ok' : 'wait', url, urlViewer: ok ? 'http://localhost/image/p' + n : '',
      mediumUrl: url, thumbUrl: ok ? thumbBase + '/th/p' + n + '.png' : '', error: n % 3 === 0 ? 'HTTP 500 #' + n : '' });
  }
  corvanePage.table.renderTasksFull();
  return list.length;`;

// Scrolls the table (a number, 'middle' or 'end'), lets it draw, and checks every drawn row.
const CHECK = `
  const where = arguments[0];
  const wrap = document.getElementById('tableWrap');
  const body = document.getElementById('resultBody');
  const max = wrap.scrollHeight - wrap.clientHeight;
  wrap.scrollTop = where === 'end' ? max : where === 'middle' ? max / 2 : where;
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const BADGE = { wait: 'badge badge-wait', uploading: 'badge badge-ing', ok: 'badge badge-ok', err: 'badge badge-err' };
    const list = corvanePage.model.tasks;
    const problems = [];
    const bodyTop = body.getBoundingClientRect().top;
    const seen = new Set();
    let height = 0;
    for (const tr of body.children) {
      const pos = Number(tr.cells[0].textContent);
      const task = list[pos - 1];
      height = tr.getBoundingClientRect().height;
      seen.add(pos);
      if (!task || tr.id !== 'row-' + task.id) { problems.push('row ' + pos + ' shows ' + tr.id); continue; }
      const badge = tr.cells[2].querySelector('.badge');
      if (!badge || badge.className !== BADGE[task.status]) problems.push('row ' + pos + ' badge');
      if (tr.cells[0].scrollWidth > tr.cells[0].clientWidth) problems.push('row ' + pos + ' position cut off');
      const want = task.status === 'ok' ? corvanePage.formats.line(task) : task.error;
      if (tr.cells[4].textContent !== want) problems.push('row ' + pos + ' result ' + tr.cells[4].textContent);
      if (Math.abs(tr.getBoundingClientRect().top - bodyTop - (pos - 1) * height) > 1) problems.push('row ' + pos + ' misplaced');
    }
    const w = wrap.getBoundingClientRect();
    const head = document.querySelector('.task-table > thead').getBoundingClientRect().height;
    const first = Math.max(1, Math.floor((w.top + head - bodyTop) / height) + 1);
    const last = Math.min(list.length, Math.ceil((w.bottom - bodyTop) / height));
    for (let n = first; n <= last; n++) if (!seen.has(n)) problems.push('visible row ' + n + ' not drawn');
    resolve({ first, last, drawn: body.children.length, problems: problems.slice(0, 20) });
  })));`;

test('20,000 tasks: the drawn rows are right at the top, the middle and the end', async () => {
  assert.equal(await app.execute(FILL, [20000, `http://127.0.0.1:${thumbs.address().port}`]), 20000);
  for (const where of [0, 'middle', 'end', 0]) {
    const got = await app.execute(CHECK, [where]);
    assert.deepEqual(got.problems, [], `at ${where}`);
    assert.ok(got.drawn < 80, `${got.drawn} rows in the document`);
    if (where === 'end') assert.equal(got.last, 20000);
    if (where === 'middle') assert.ok(Math.abs(got.first - 10000) < 40, `middle from ${got.first}`);
  }
  const stats = await app.execute("return document.getElementById('statsText').textContent;");
  assert.equal(stats, `Total 20000 · Success ${Math.ceil(20000 / 3)} · Failed ${Math.floor(20000 / 3)}`);
});

// The screen as the user sees it, kept with the other app tests' screenshots.
async function screenshot(name) {
  const dir = process.env.CORVANE_E2E_SCREENSHOTS ?? join(buildDir(), 'test-artifacts');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  // The screen shows a frame a little after the page drew it.
  await sleep(1500);
  const r = await runCommand('import', ['-window', 'root', file], session.env);
  assert.equal(r.code, 0, r.stderr);
  assert.ok(statSync(file).size > 1000, `${file} is not a picture`);
}

test('50,000 tasks: scrolling to the end and back draws every row it passes', async () => {
  assert.equal(await app.execute(FILL, [50000, `http://127.0.0.1:${thumbs.address().port}`]), 50000);
  for (const where of [0, 'middle', 'end']) {
    const got = await app.execute(CHECK, [where]);
    assert.deepEqual(got.problems, [], `at ${where}`);
    assert.ok(got.drawn < 80, `${got.drawn} rows in the document`);
    if (where === 0) assert.equal(got.first, 1);
    if (where === 'middle') assert.ok(Math.abs(got.first - 25000) < 40, `middle from ${got.first}`);
    if (where === 'end') assert.equal(got.last, 50000);
    await screenshot(`table-50000-${where === 0 ? 'start' : where}`);
  }
  // Back up in steps of about a screen: every stop shows its rows.
  const step = await app.execute("const w = document.getElementById('tableWrap'); return w.clientHeight;");
  const max = await app.execute("const w = document.getElementById('tableWrap'); return w.scrollHeight - w.clientHeight;");
  for (let top = max; top > 0; top -= Math.max(step, Math.floor(max / 40))) {
    const got = await app.execute(CHECK, [top]);
    assert.deepEqual(got.problems, [], `at ${top}`);
  }
  const stats = await app.execute("return document.getElementById('statsText').textContent;");
  assert.equal(stats, `Total 50000 · Success ${Math.ceil(50000 / 3)} · Failed ${Math.floor(50000 / 3)}`);
});

test("keyboard focus on a row's copy button survives that row's updates and scrolling", async () => {
  await app.execute(FILL, [20000, `http://127.0.0.1:${thumbs.address().port}`]);
  const got = await app.execute(`
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return (async () => {
      const button = document.querySelector('#resultBody tr:first-child [data-copy]');
      button.focus();
      corvanePage.model.applyUploadResult(corvanePage.model.tasks[0], { success: true, url: 'http://localhost/images/again.png' }, '');
      await frames();
      corvanePage.table.renderTasksFull();
      const wrap = document.getElementById('tableWrap');
      wrap.scrollTop = wrap.scrollHeight;
      await frames();
      const far = document.activeElement === button && button.isConnected;
      wrap.scrollTop = 0;
      await frames();
      return { far, same: document.activeElement === button, row: button.closest('tr').cells[0].textContent,
        result: button.closest('tr').cells[4].textContent };
    })();`);
  assert.deepEqual(got, { far: true, same: true, row: '1', result: 'http://localhost/images/again.png' });
});

test('thumbnails load only for rows near the visible part', async () => {
  thumbHits.length = 0;
  await app.execute(FILL, [3000, `http://127.0.0.1:${thumbs.address().port}`]);
  await app.execute("document.getElementById('showThumbToggle').click(); return true;");
  const requested = () => [...new Set(thumbHits.map((u) => Number(/p(\d+)\.png/.exec(u)[1])))].sort((a, b) => a - b);
  await until('the first thumbnails', 10000, () => thumbHits.length > 0);
  const top = await app.execute(CHECK, [0]);
  assert.deepEqual(top.problems, []);
  await new Promise((r) => setTimeout(r, 500));
  const near = (n, view) => n >= view.first - 10 && n <= view.last + 10;
  assert.deepEqual(requested().filter((n) => !near(n, top)), [], `rows ${top.first}..${top.last} in view`);
  const mid = await app.execute(CHECK, ['middle']);
  await until('the middle thumbnails', 10000, () => requested().some((n) => near(n, mid) && n > top.last + 10));
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(requested().filter((n) => !near(n, top) && !near(n, mid)), [], 'nothing between was fetched');
  await app.execute("document.getElementById('showThumbToggle').click(); return true;");
});

test('a real batch: the counts stay reachable and a rebuild in the middle loses no update', async () => {
  const COUNT = 400;
  for (let i = 1; i <= COUNT; i++) writeTemp(session, `batch/shot_${i}.jpg`, Buffer.alloc(64, 0x5a));
  const got = await app.execute(`
    const folder = arguments[0];
    corvanePage.tasks.clearTasks();
    const stats = document.getElementById('statsText');
    const wrap = document.getElementById('tableWrap');
    const seen = [];
    const mo = new MutationObserver(() => {
      const total = Number((/^Total (\\d+)/.exec(stats.textContent) || [0, 0])[1]);
      const head = document.querySelector('.task-table > thead').getBoundingClientRect().height;
      const row = document.querySelector('#resultBody > tr')?.getBoundingClientRect().height || 47;
      seen.push([stats.textContent, wrap.scrollHeight, head + total * row]);
      if (/Success [1-9]/.test(stats.textContent) && !window.__rebuilt) {
        window.__rebuilt = true;
        const select = document.getElementById('formatSelect');
        select.value = 'bbcode';
        select.dispatchEvent(new Event('change'));
      }
    });
    mo.observe(stats, { childList: true, characterData: true, subtree: true });
    window.__rebuilt = false;
    // The batch has ended when enqueueFiles resolves; wait for its last line, with a deadline only as a guard.
    const settled = () => new Promise((r) => {
      const end = performance.now() + 20000;
      const poll = () => (/^Total \d+ · Success \d+ · Failed \d+$/.test(stats.textContent) || performance.now() > end ? r() : setTimeout(poll, 20));
      poll();
    });
    return corvanePage.queue.enqueueFiles([folder]).then(settled).then(() => {
      mo.disconnect();
      return { seen, rebuilt: window.__rebuilt, stats: stats.textContent, ok: corvanePage.model.tasks.filter((t) => t.status === 'ok').length };
    });`, [join(session.root, 'batch')]);
  assert.equal(got.rebuilt, true);
  assert.equal(got.ok, COUNT);
  assert.equal(got.stats, `Total ${COUNT} · Success ${COUNT} · Failed 0`);
  for (const [text, reach, needed] of got.seen) assert.ok(reach >= needed - 1, `"${text}": ${reach} px of ${needed}`);
  for (const where of [0, 'middle', 'end']) {
    const view = await app.execute(CHECK, [where]);
    assert.deepEqual(view.problems, [], `at ${where}`);
    const lines = await app.execute("return [...document.querySelectorAll('#resultBody code')].map((c) => c.textContent);");
    assert.ok(lines.length > 5 && lines.every((l) => /^\[url=http:\/\/localhost:\d+\/image\/id\d+\]\[img\]/.test(l)), lines[0]);
  }
  await app.execute("const s = document.getElementById('formatSelect'); s.value = 'viewer'; s.dispatchEvent(new Event('change')); return true;");
});
