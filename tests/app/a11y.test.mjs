// Every user in the real window: the accessibility tree read over AT-SPI names every button, Tab
// from real key presses goes round the page without leaving the web view, every control and five
// table rows can be reached at four window sizes, and the page follows the system's light or dark
// appearance while it runs. Screenshots of each size and scheme go to the test artifacts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { artifactDir, launchApp, runCommand, startSession, until } from './harness.mjs';
import { RING_PROBLEMS } from '../page/focus-ring.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const APP_NAME = 'com.corvane.uploader';

let session;
let app;
let windowId;

// The desktop's colour preference, as GNOME's interface setting in the keyfile settings backend.
function setColorScheme(value) {
  const dir = join(session.env.XDG_CONFIG_HOME, 'glib-2.0', 'settings');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'keyfile'), `[org/gnome/desktop/interface]\ncolor-scheme='${value}'\n`);
}

before(async () => {
  session = await startSession({ accessibility: true, env: { GSETTINGS_BACKEND: 'keyfile' } });
  setColorScheme('default');
  app = await launchApp(session);
  await until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
  windowId = await until('the app window', 10000, async () => {
    const r = await runCommand('xdotool', ['search', '--onlyvisible', '--name', '^Corvane'], session.env);
    return r.stdout.split('\n').filter(Boolean)[0];
  });
});

after(async () => {
  await app?.quit();
  await session?.stop();
});

// Twelve tasks, three in each state.
const FILL = `
  corvanePage.tasks.clearTasks();
  const states = ['ok', 'err', 'wait', 'uploading'];
  for (let n = 1; n <= 12; n++) {
    const status = states[(n - 1) % 4], ok = status === 'ok';
    corvanePage.model.tasks.push({ id: 't' + n, filePath: '/p/IMG_' + n + '.jpg', fileName: 'IMG_' + n + '.jpg', status,
      url: ok ? 'http://localhost/IMG_' + n + '.jpg' : null, urlViewer: ok ? 'http://localhost/image/' + n : null,
      mediumUrl: null, thumbUrl: null, error: status === 'err' ? 'HTTP 500' : null });
  }
  corvanePage.table.renderTasksFull();
  return new Promise((r) => requestAnimationFrame(() => r(document.querySelectorAll('#resultBody tr').length)));`;

// What the screen shows of the window. The driver's own screenshot waits for the page's next
// frame, which a page with nothing left to draw never makes.
async function screenshot(name) {
  await sleep(300);
  const file = join(artifactDir(session), `${name}.png`);
  const r = await runCommand('import', ['-window', windowId, file], session.env);
  assert.equal(r.code, 0, r.stderr);
}

test('the accessibility tree has no unnamed button, and row copy buttons name their file', async () => {
  assert.equal(await app.execute(FILL), 12);
  await app.execute("document.getElementById('showThumbToggle').click(); return true;");
  const read = async () => {
    const r = await runCommand('/usr/bin/python3', [join(HERE, 'atspi_buttons.py'), APP_NAME], session.env);
    assert.equal(r.code, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  const tree = await until('the page buttons over AT-SPI', 20000, async () => {
    const t = await read();
    return t.buttons.includes('Copy link for IMG_1.jpg') ? t : null;
  });
  assert.equal(tree.found, true);
  assert.equal(tree.pages, 1);
  assert.deepEqual(tree.unnamed, []);
  const copies = tree.buttons.filter((n) => n.startsWith('Copy link for '));
  assert.deepEqual(copies.sort(), ['Copy link for IMG_1.jpg', 'Copy link for IMG_5.jpg', 'Copy link for IMG_9.jpg']);
  for (const name of ['Manage Accounts', 'Select Images', 'Language', 'Clear']) assert.ok(tree.buttons.includes(name), name);
  await app.execute("document.getElementById('showThumbToggle').click(); return true;");
});

test('real Tab presses go round the page and never leave the web view', async () => {
  await app.execute(FILL);
  await runCommand('xdotool', ['windowfocus', '--sync', windowId], session.env);
  const info = await app.execute(`
    const items = corvanePage.focus.focusableIn(document.body);
    items[items.length - 1].focus();
    return { count: items.length, first: items[0].id, last: items[items.length - 1].outerHTML };`);
  const activeHtml = () => app.execute('return document.activeElement === document.body ? null : document.activeElement.outerHTML;');
  await runCommand('xdotool', ['key', 'Tab'], session.env);
  await until('focus on the first control', 15000, async () => (await app.execute('return document.activeElement.id;')) === info.first);
  await runCommand('xdotool', ['key', 'shift+Tab'], session.env);
  await until('focus back on the last control', 15000, async () => (await activeHtml()) === info.last);
  // A whole round and a bit: every press lands on a control of the page, which keeps focus.
  // The engine draws a whole ring on each of them.
  const seen = new Set();
  const rings = [];
  let previous = info.last;
  for (let i = 0; i < info.count + 3; i++) {
    await runCommand('xdotool', ['key', 'Tab'], session.env);
    // Each press moves focus on: wait for that, not for a time.
    const { html } = await until(`press ${i + 1} to move focus`, 15000, async () => {
      const now = await activeHtml();
      return now !== previous ? { html: now } : null;
    });
    previous = html;
    assert.ok(html, `press ${i + 1} left the page`);
    assert.equal(await app.execute('return document.hasFocus();'), true, `press ${i + 1}: the page lost focus`);
    seen.add(html);
    rings.push(...(await app.execute(`return ${RING_PROBLEMS};`)));
  }
  assert.equal(seen.size, info.count);
  assert.deepEqual(rings, []);
});

// In the page: the controls that cannot be reached by scrolling, or are covered where they are,
// controls that overlap, and how many rows are whole in view with the table scrolled into view.
const REACH = `
  const problems = [];
  const label = (el) => el.id || el.getAttribute('data-copy') || el.getAttribute('data-cancel') || el.outerHTML.slice(0, 50);
  const items = corvanePage.focus.focusableIn(document.body);
  const boxes = [];
  for (const el of items) {
    // a link in a cut cell is brought into view by its cell, which would otherwise scroll its text
    (el.closest('td') || el).scrollIntoView({ block: 'center', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    // The part left visible by the window and by every ancestor that clips (a long link in a cut cell).
    const v = { left: Math.max(0, r.left), top: Math.max(0, r.top), right: Math.min(innerWidth, r.right), bottom: Math.min(innerHeight, r.bottom) };
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const st = getComputedStyle(a);
      if (st.overflowX === 'visible' && st.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      v.left = Math.max(v.left, b.left + a.clientLeft);
      v.top = Math.max(v.top, b.top + a.clientTop);
      v.right = Math.min(v.right, b.left + a.clientLeft + a.clientWidth);
      v.bottom = Math.min(v.bottom, b.top + a.clientTop + a.clientHeight);
    }
    // a link cut with an ellipsis is hit where its text starts
    const x = el.tagName === 'A' ? Math.min(v.left + 6, (v.left + v.right) / 2) : (v.left + v.right) / 2;
    const y = (v.top + v.bottom) / 2;
    // a control must show at least 8 px of itself (a button all of itself)
    const whole = el.tagName !== 'A' ? v.right - v.left >= r.width - 1 && v.bottom - v.top >= r.height - 1 : v.right - v.left >= 8;
    if (!whole || v.bottom - v.top < 8) {
      problems.push(label(el) + ' out of view');
      continue;
    }
    const hit = document.elementFromPoint(x, y);
    if (!hit || (hit !== el && !el.contains(hit))) problems.push(label(el) + ' covered by ' + (hit ? hit.id || hit.className || hit.tagName : 'nothing'));
    if (!el.closest('#tableWrap')) boxes.push([label(el), r.left + scrollX, r.top + scrollY, r.right + scrollX, r.bottom + scrollY]);
  }
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i], boxes[j]];
      if (a[1] < b[3] - 0.5 && b[1] < a[3] - 0.5 && a[2] < b[4] - 0.5 && b[2] < a[4] - 0.5) problems.push(a[0] + ' overlaps ' + b[0]);
    }
  }
  const wrap = document.getElementById('tableWrap');
  wrap.scrollTop = 0;
  wrap.scrollIntoView({ block: 'start' });
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const w = wrap.getBoundingClientRect();
    const head = document.querySelector('.task-table thead').getBoundingClientRect();
    const top = Math.max(0, head.bottom), bottom = Math.min(innerHeight, w.top + wrap.clientTop + wrap.clientHeight);
    const rows = [...document.querySelectorAll('#resultBody tr')].filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.top >= top - 0.5 && r.bottom <= bottom + 0.5;
    }).length;
    resolve({ problems, rows, size: [innerWidth, innerHeight], pageScrolls: document.scrollingElement.scrollHeight > innerHeight });
  })));`;

for (const [width, height] of [[1080, 700], [800, 600], [640, 480], [420, 400]]) {
  test(`at ${width} x ${height} every control and five rows can be reached`, async () => {
    await app.execute(FILL);
    await runCommand('xdotool', ['windowsize', '--sync', windowId, width, height], session.env);
    await until(`a ${width} x ${height} page`, 15000, async () => {
      const [w, h] = await app.execute('return [innerWidth, innerHeight];');
      return w === width && h === height;
    });
    const got = await app.execute(REACH);
    await app.execute('window.scrollTo(0, 0); return true;');
    await sleep(150);
    await screenshot(`size-${width}x${height}`);
    if (got.pageScrolls) {
      await app.execute("document.getElementById('tableWrap').scrollIntoView({ block: 'end' }); return true;");
      await sleep(150);
      await screenshot(`size-${width}x${height}-scrolled`);
    }
    assert.deepEqual(got.problems, []);
    assert.ok(got.rows >= 5, `${got.rows} rows in view`);
    // The layout fits the default size: only the smaller ones make the page scroll.
    if (width === 1080) assert.equal(got.pageScrolls, false);
  });
}

test('the windowed table draws the right rows while the page itself scrolls', async () => {
  await runCommand('xdotool', ['windowsize', '--sync', windowId, 420, 400], session.env);
  await until('a small page', 15000, async () => (await app.execute('return innerHeight;')) === 400);
  const got = await app.execute(`
    corvanePage.tasks.clearTasks();
    for (let n = 1; n <= 400; n++) corvanePage.model.tasks.push({ id: 'w' + n, filePath: '/p/w' + n + '.jpg', fileName: 'w' + n + '.jpg',
      status: 'wait', url: null, urlViewer: null, mediumUrl: null, thumbUrl: null, error: null });
    corvanePage.table.renderTasksFull();
    const wrap = document.getElementById('tableWrap');
    const body = document.getElementById('resultBody');
    // A small window scrolls as one page: the table's rows flow in it.
    document.scrollingElement.scrollTop += body.getBoundingClientRect().top + 200 * 47;
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => {
      // Every row position in the window below the header that sticks to its top, and the rows drawn there.
      const head = document.querySelector('.task-table thead').getBoundingClientRect();
      const rowHeight = document.querySelector('#resultBody tr').offsetHeight;
      const bodyTop = body.getBoundingClientRect().top;
      const from = Math.floor((head.bottom - bodyTop) / rowHeight) + 1;
      const to = Math.ceil((innerHeight - bodyTop) / rowHeight);
      const drawn = new Map([...document.querySelectorAll('#resultBody tr')].map((tr) => [Number(tr.cells[0].textContent), tr.cells[1].textContent]));
      const missing = [];
      for (let n = from; n <= to; n++) if (drawn.get(n) !== 'w' + n + '.jpg') missing.push(n);
      r({ pageScroll: document.scrollingElement.scrollTop, tableScrolls: wrap.scrollHeight > wrap.clientHeight,
        headTop: head.top, from, to, missing });
    })));`);
  assert.ok(got.pageScroll > 100 * 47, 'the page itself is scrolled into the table');
  assert.equal(got.tableScrolls, false, 'one scroll bar: the table has none of its own');
  assert.equal(got.headTop, 0, 'the header stays in view');
  assert.ok(got.to - got.from + 1 >= 5, JSON.stringify(got));
  assert.deepEqual(got.missing, [], JSON.stringify(got));
  await app.execute('window.scrollTo(0, 0); return true;');
});

test('the page follows the system between light and dark while it runs', async () => {
  await runCommand('xdotool', ['windowsize', '--sync', windowId, 1080, 700], session.env);
  await app.execute(FILL);
  const scheme = () =>
    app.execute("return [matchMedia('(prefers-color-scheme: dark)').matches, getComputedStyle(document.body).backgroundColor];");
  assert.deepEqual(await scheme(), [false, 'rgb(245, 247, 250)']);
  await screenshot('scheme-light');
  setColorScheme('prefer-dark');
  await until('the dark appearance', 10000, async () => (await scheme())[0] === true);
  assert.equal((await scheme())[1], 'rgb(15, 20, 26)');
  await sleep(300);
  await screenshot('scheme-dark');
  setColorScheme('default');
  await until('the light appearance again', 10000, async () => (await scheme())[0] === false);
});

test('a dialog opened and closed with the mouse takes focus and hands it back to its button', async () => {
  // A real click through the X server, at the element's place on the screen.
  await app.execute("window.__pointer = null; addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; }); return true;");
  await runCommand('xdotool', ['mousemove', 300, 300, 'mousemove', 301, 301], session.env);
  await until('the pointer seen by the page', 15000, () => app.execute('return window.__pointer !== null;'));
  const [px, py] = await app.execute('return window.__pointer;');
  const click = async (css) => {
    const [x, y] = await app.execute(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
      [css],
    );
    await runCommand('xdotool', ['mousemove', x + 301 - px, y + 301 - py, 'click', 1], session.env);
  };
  await app.execute('window.scrollTo(0, 0); document.activeElement?.blur(); return true;');
  await click('#manageSitesBtn');
  await until('focus in the accounts dialog', 15000, async () => (await app.execute('return document.activeElement.id;')) === 'siteName');
  await click('#closeModalBtn');
  await until('focus back on its button', 15000, async () => (await app.execute('return document.activeElement.id;')) === 'manageSitesBtn');
});
