// The layout in the real window (WebKit): how many table rows a small window shows, with one scroll
// bar; that no control moves when the guest notice, the statistics, the overall progress or Cancel
// All come and go (an account switch, a batch starting and ending); and that Undo of an account's
// delete puts its key back into the real key store.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startGuestHost } from './fake_host.mjs';
import { launchApp, runCommand, startSession, until, writeTemp } from './harness.mjs';

let guest;
let session;
let app;
let windowId;

before(async () => {
  guest = await startGuestHost('layout');
  session = await startSession();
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
  await guest?.stop();
});

async function resize(width, height) {
  await runCommand('xdotool', ['windowsize', '--sync', windowId, width, height], session.env);
  await until(`a ${width} x ${height} page`, 5000, async () => {
    const [w, h] = await app.execute('return [innerWidth, innerHeight];');
    return w === width && h === height;
  });
}

// `count` finished tasks, or none; drawn before the script answers.
const FILL = `
  corvanePage.tasks.clearTasks();
  for (let n = 1; n <= arguments[0]; n++) {
    corvanePage.model.tasks.push({ id: 't' + n, filePath: '/p/IMG_' + n + '.jpg', fileName: 'IMG_' + n + '.jpg', status: 'ok',
      url: 'http://localhost/IMG_' + n + '.jpg', urlViewer: 'http://localhost/image/' + n, mediumUrl: null,
      thumbUrl: null, error: null });
  }
  corvanePage.table.renderTasksFull();
  return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));`;

// Rows wholly in view below the table's header, and which elements scroll.
const ROWS = `
  const wrap = document.getElementById('tableWrap');
  const head = document.querySelector('.task-table thead').getBoundingClientRect();
  const w = wrap.getBoundingClientRect();
  const bottom = Math.min(innerHeight, w.top + wrap.clientTop + wrap.clientHeight);
  const rows = [...document.querySelectorAll('#resultBody tr')].filter((tr) => {
    const r = tr.getBoundingClientRect();
    return r.top >= head.bottom - 0.5 && r.bottom <= bottom + 0.5;
  }).length;
  return { rows, pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
    tableScrolls: wrap.scrollHeight > wrap.clientHeight, drop: document.getElementById('dropZone').offsetHeight };`;

test('with tasks listed, 8 rows show at 1080 x 700 and 3 at 640 x 480, with one scroll bar', async () => {
  await resize(1080, 700);
  await app.execute(FILL, [0]);
  const emptyDrop = (await app.execute(ROWS)).drop;
  await app.execute(FILL, [60]);
  const big = await app.execute(ROWS);
  assert.ok(big.drop < emptyDrop / 2, `the drop zone shrinks to one line: ${big.drop} px of ${emptyDrop}`);
  assert.ok(big.rows >= 8, `${big.rows} rows in view at 1080 x 700`);
  assert.deepEqual([big.pageScrolls, big.tableScrolls], [false, true], 'only the table scrolls');

  await resize(640, 480);
  await app.execute('window.scrollTo(0, 0); return true;');
  const small = await app.execute(ROWS);
  assert.deepEqual([small.pageScrolls, small.tableScrolls], [true, false], 'only the page scrolls');
  await app.execute("document.getElementById('tableWrap').scrollIntoView({ block: 'start' }); return true;");
  await sleep(100);
  const scrolled = await app.execute(ROWS);
  assert.ok(scrolled.rows >= 3, `${scrolled.rows} rows in view at 640 x 480`);
  await app.execute('window.scrollTo(0, 0); return true;');
});

// Where every control the user can click is: id (or row button) -> [left, top, width, height].
const CONTROLS = `
  const out = {};
  for (const el of document.querySelectorAll('button, select, input, .thumb-toggle')) {
    if (el.closest('.modal, #toast') || el.getClientRects().length === 0) continue;
    const key = el.id || (el.dataset.copy && 'copy ' + el.dataset.copy) || (el.dataset.cancel && 'cancel ' + el.dataset.cancel) ||
      (el.querySelector('input') && 'label ' + el.querySelector('input').id);
    if (!key) continue;
    const r = el.getBoundingClientRect();
    out[key] = [r.left, r.top, r.width, r.height].map(Math.round);
  }
  return out;`;

function assertNothingMoved(before, now, what) {
  for (const id of ['clearBtn', 'retryFailedBtn', 'formatSelect', 'copyVerticalBtn', 'selectFilesBtn', 'siteSelect']) {
    assert.ok(id in before && id in now, `${id} is there ${what}`);
  }
  const moved = Object.keys(before)
    .filter((k) => k in now && JSON.stringify(before[k]) !== JSON.stringify(now[k]))
    .map((k) => `${k}: ${before[k]} -> ${now[k]}`);
  assert.deepEqual(moved, [], `nothing moved ${what}`);
}

// An address on a host the page accepts (the build's allowed hosts); nothing is uploaded to it.
const API = async () =>
  `https://${await app.execute("return import('./js/config.js').then((m) => m.ALLOWED_HOSTS[0]);")}/api/1/upload`;

// Saves an account through the accounts dialog; its id.
async function addAccount(name, apiKey) {
  return app.execute(
    `const [name, url, key] = arguments;
     document.getElementById('manageSitesBtn').click();
     document.getElementById('siteName').value = name;
     document.getElementById('siteApiUrl').value = url;
     document.getElementById('siteApiKey').value = key;
     document.getElementById('siteAlbumId').value = '';
     document.querySelector('#siteForm button[type="submit"]').click();
     return new Promise((resolve) => {
       const check = () => {
         const site = corvanePage.accounts.getSites().find((s) => s.name === name);
         if (site && site.apiKey === key) resolve(site.id); else setTimeout(check, 20);
       };
       check();
     });`,
    [name, await API(), apiKey],
  );
}

const CHOOSE = `
  const select = document.getElementById('siteSelect');
  select.value = arguments[0];
  select.dispatchEvent(new Event('change'));
  return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));`;

test('switching the account, with or without tasks, moves no control', async () => {
  await resize(1100, 700);
  const id = await addAccount('Mine', 'key-layout-1');
  await app.execute("document.getElementById('closeModalBtn').click(); return true;");
  for (const count of [0, 30]) {
    await app.execute(FILL, [count]);
    await app.execute(CHOOSE, ['__builtin_guest__']);
    const asGuest = await app.execute(CONTROLS);
    assert.equal(await app.execute("return document.getElementById('guestNoticeBar').classList.contains('hidden');"), false);
    await app.execute(CHOOSE, [id]);
    assert.equal(await app.execute("return document.getElementById('guestNoticeBar').classList.contains('hidden');"), true);
    assertNothingMoved(asGuest, await app.execute(CONTROLS), `as the account with ${count} tasks`);
    await app.execute(CHOOSE, ['__builtin_guest__']);
    assertNothingMoved(asGuest, await app.execute(CONTROLS), `back as the guest with ${count} tasks`);
  }
});

test('a batch starting and ending moves no control, and the toolbar does not wrap at 1,100 px', async () => {
  await resize(1100, 700);
  await app.execute(CHOOSE, ['__builtin_guest__']);
  await app.execute(FILL, [5]);
  await app.execute('document.getElementById("retryFailedBtn").disabled = false; return true;');
  const idle = await app.execute(CONTROLS);
  const rowHeight = await app.execute("return document.querySelector('.toolbar-top').offsetHeight;");
  await guest.host.send({ cmd: 'hold', on: true });
  const paths = ['b1.png', 'b2.png', 'b3.png'].map((n) => writeTemp(session, `batch/${n}`, 'x'.repeat(64 * 1024)));
  await app.execute('corvanePage.queue.enqueueFiles(arguments[0]); return true;', [paths]);
  await until('the overall progress and Cancel All', 10000, () =>
    app.execute("return !document.getElementById('overallProgress').classList.contains('hidden') && !document.getElementById('cancelAllBtn').classList.contains('hidden');"),
  );
  await sleep(300);
  const running = await app.execute(CONTROLS);
  assert.equal(await app.execute("return document.querySelector('.toolbar-top').offsetHeight;"), rowHeight, 'one toolbar row');
  assertNothingMoved(idle, running, 'when the batch started');
  await guest.host.send({ cmd: 'hold', on: false });
  await until('the batch end', 20000, () => app.execute("return document.getElementById('overallProgress').classList.contains('hidden');"));
  await sleep(300);
  assertNothingMoved(idle, await app.execute(CONTROLS), 'when the batch ended');
});

test("Undo of an account's delete puts its key back into the key store", async () => {
  const id = await addAccount('Undone', 'key-layout-undo-7');
  const key = async () => (await app.invoke('keystore:get', { name: id })).ok;
  assert.equal(await key(), 'key-layout-undo-7');
  await app.execute(`document.querySelector('[data-del="' + arguments[0] + '"]').click(); return true;`, [id]);
  await until('the key gone from the key store', 10000, async () => (await key()) === null);
  assert.equal(await app.execute('return corvanePage.accounts.getSites().some((s) => s.id === arguments[0]);', [id]), false);
  await app.execute("document.querySelector('#toast .toast-action').click(); return true;");
  await until('the key back in the key store', 10000, async () => (await key()) === 'key-layout-undo-7');
  const site = await app.execute('return corvanePage.accounts.getSites().find((s) => s.id === arguments[0]) || null;', [id]);
  assert.equal(site?.apiKey, 'key-layout-undo-7');
  assert.equal(await app.execute("return document.getElementById('siteSelect').value;"), id, 'active again, as it was');
});
