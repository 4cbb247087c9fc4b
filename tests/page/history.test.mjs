// The history dialog against the fake native history: what it asks for (search text, keyset paging),
// what it shows, copy and export of the shown entries, delete, clear after a question, the toasts
// of history trouble, and the optional copy when a batch finishes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { answerWith, dropAndSettle } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const HOST = 'https://img.corvane.example';

function entry(id, fileName, folder = '/home/u/Pictures', extra = {}) {
  const stem = fileName.replace(/\.[^.]*$/, '');
  return {
    id,
    filePath: `${folder}/${fileName}`,
    fileName,
    folder,
    size: 1000 + id,
    uploadedAt: new Date(Date.UTC(2026, 11, 19, 5, 30, id % 60)).toISOString().replace(/\.\d+Z$/, 'Z'),
    account: 'guest',
    apiHost: 'corvane.example',
    albumId: null,
    viewerUrl: `${HOST}/image/${stem}`,
    directUrl: `${HOST}/images/${stem}.png`,
    mediumUrl: `${HOST}/images/${stem}.md.png`,
    thumbUrl: `${HOST}/images/${stem}.th.png`,
    ...extra,
  };
}

const SEED = [
  entry(1, 'cat.png', '/home/u/Pets'),
  entry(2, 'dog.png', '/home/u/Pets'),
  entry(3, 'Straße.jpg', '/home/u/Trips/Köln'),
  entry(4, 'a<b>&c.png', '/home/u/odd', { mediumUrl: '', thumbUrl: '' }),
];

// What the dialog shows, entry by entry.
function shown(app) {
  return app.page.evaluate(() =>
    [...document.querySelectorAll('#historyList .history-item')].map((li) => ({
      id: Number(li.getAttribute('data-id')),
      name: li.querySelector('.history-name').textContent,
      folder: li.querySelector('.history-folder').textContent,
      time: li.querySelector('.history-time').textContent,
      line: li.querySelector('.history-line').textContent,
      link: li.querySelector('.history-line a')?.getAttribute('href') ?? null,
      thumb: li.querySelector('.history-thumb img')?.getAttribute('src') ?? null,
    })),
  );
}

const statusText = (app) =>
  app.page.evaluate(() => {
    const s = document.getElementById('historyStatus');
    return s.classList.contains('hidden') ? null : s.textContent;
  });

async function openHistory(app, calls = 1) {
  await app.page.click('#historyBtn');
  await app.waitForCalls('history_query', calls);
  await app.page.waitForFunction(() => !document.getElementById('historyModal').classList.contains('hidden'));
}

async function waitShown(app, n) {
  await app.page.waitForFunction((c) => document.querySelectorAll('#historyList .history-item').length === c, n);
}

async function toastShown(app) {
  await app.page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  return app.toast();
}

const hideToast = (app) => app.page.evaluate(() => document.getElementById('toast').classList.add('hidden'));

test('the dialog shows the newest entries first and searches as the user types', async () => {
  const app = await h.open({ history: SEED });
  try {
    await openHistory(app);
    await waitShown(app, 4);
    assert.deepEqual((await app.calls('history_query')).map((c) => c.args), [{ limit: 200 }]);
    const list = await shown(app);
    assert.deepEqual(list.map((e) => e.id), [4, 3, 2, 1]);
    assert.equal(list[0].name, 'a<b>&c.png', 'names are text, not markup');
    assert.equal(list[1].folder, '/home/u/Trips/Köln');
    assert.equal(list[2].line, `${HOST}/image/dog`);
    assert.equal(list[2].link, `${HOST}/image/dog`);
    assert.equal(list[2].thumb, null, 'no thumbnails while they are off');
    const expectedTime = await app.page.evaluate(
      (iso) => new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(iso)),
      SEED[1].uploadedAt,
    );
    assert.equal(list[2].time, expectedTime);
    assert.match(await app.page.textContent('#historyCount'), /^4 shown$/);

    // Typing runs one query once the user pauses, with the trimmed text.
    await app.page.type('#historySearchInput', '  PETS ', { delay: 20 });
    await app.waitForCalls('history_query', 2);
    await waitShown(app, 2);
    await sleep(400);
    const calls = (await app.calls('history_query')).map((c) => c.args);
    assert.deepEqual(calls, [{ limit: 200 }, { limit: 200, text: 'PETS' }]);
    assert.deepEqual((await shown(app)).map((e) => e.name), ['dog.png', 'cat.png']);

    await app.page.fill('#historySearchInput', 'köln');
    await app.waitForCalls('history_query', 3);
    await waitShown(app, 1);
    assert.equal((await shown(app))[0].name, 'Straße.jpg');

    await app.page.fill('#historySearchInput', 'nothing like it');
    await app.waitForCalls('history_query', 4);
    await waitShown(app, 0);
    assert.equal(await statusText(app), 'No entries match your search');
    assert.equal(await app.page.isDisabled('#historyCopyLinesBtn'), true);

    // A pasted text stops at the longest the native side searches for.
    await app.page.fill('#historySearchInput', '');
    await app.page.focus('#historySearchInput');
    await app.page.keyboard.insertText('q'.repeat(5000));
    await app.waitForCalls('history_query', 5);
    const pasted = (await app.calls('history_query')).at(-1).args;
    assert.equal(pasted.text.length, 4096);
  } finally {
    await app.close();
  }
});

test('an empty history, a failing query, thumbnails, and the format chosen in the toolbar', async () => {
  const app = await h.open({ storage: { corvane_show_thumb_v1: 'true' } });
  try {
    await openHistory(app);
    await app.page.waitForFunction(() => !document.getElementById('historyStatus').classList.contains('hidden'));
    assert.equal(await statusText(app), 'No uploads in the history yet');

    await app.scriptOnce('history_query', { error: 'database is locked' });
    await app.page.fill('#historySearchInput', 'x');
    await app.waitForCalls('history_query', 2);
    await app.page.waitForFunction(() => document.getElementById('historyStatus').textContent.includes('locked'));
    assert.equal(await statusText(app), 'The history could not be read: database is locked');
  } finally {
    await app.close();
  }

  const app2 = await h.open({ history: SEED, storage: { corvane_show_thumb_v1: 'true', corvane_lang_v1: 'de' } });
  try {
    await openHistory(app2);
    await waitShown(app2, 4);
    let list = await shown(app2);
    const germanTime = await app2.page.evaluate(
      (iso) => new Intl.DateTimeFormat('de', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(iso)),
      SEED[1].uploadedAt,
    );
    assert.equal(list[2].time, germanTime, 'the date in the page language');
    assert.equal(await app2.page.textContent('#historyCount'), '4 angezeigt');
    assert.equal(list[1].thumb, `${HOST}/images/Straße.th.png`);
    assert.equal(list[0].thumb, `${HOST}/images/a<b>&c.png`, 'no thumbnail address: the direct one');
    await app2.page.click('#closeHistoryModalBtn');
    await app2.page.selectOption('#formatSelect', 'markdown');
    await app2.page.selectOption('#sizeSelect', 'medium');
    await app2.page.uncheck('#showThumbToggle');
    await openHistory(app2, 2);
    await waitShown(app2, 4);
    list = await shown(app2);
    assert.equal(list[2].line, `[![dog](${HOST}/images/dog.md.png)](${HOST}/image/dog)`);
    assert.equal(list[2].link, null);
    assert.equal(list[2].thumb, null);
  } finally {
    await app2.close();
  }
});

test('scrolling near the end asks for the next 200 entries before the last one shown', async () => {
  const many = Array.from({ length: 450 }, (_, i) => entry(i + 1, `img${i + 1}.png`));
  const app = await h.open({ history: many });
  try {
    await openHistory(app);
    await waitShown(app, 200);
    await sleep(200);
    assert.equal((await app.calls('history_query')).length, 1, 'the first page fills the list: nothing more yet');
    const scrollToEnd = () =>
      app.page.evaluate(() => {
        const list = document.getElementById('historyList');
        list.scrollTop = list.scrollHeight;
      });
    await scrollToEnd();
    await waitShown(app, 400);
    await scrollToEnd();
    await waitShown(app, 450);
    await scrollToEnd();
    await sleep(300);
    const calls = (await app.calls('history_query')).map((c) => c.args);
    assert.deepEqual(calls, [{ limit: 200 }, { limit: 200, before: 251 }, { limit: 200, before: 51 }]);
    const ids = (await shown(app)).map((e) => e.id);
    assert.deepEqual(ids, Array.from({ length: 450 }, (_, i) => 450 - i), 'every entry once, newest first');
  } finally {
    await app.close();
  }
});

test('copy and export work on the entries shown, in the chosen format and size', async () => {
  const storage = { corvane_output_format_v1: 'bbcode', corvane_image_size_v1: 'thumb' };
  const app = await h.open({ history: SEED, storage });
  const bb = (stem, th = `${HOST}/images/${stem}.th.png`) => `[url=${HOST}/image/${stem}][img]${th}[/img][/url]`;
  try {
    await openHistory(app);
    await waitShown(app, 4);
    await app.page.fill('#historySearchInput', 'pets');
    await waitShown(app, 2);
    const lines = [bb('dog'), bb('cat')];

    await app.page.click('#historyCopyLinesBtn');
    assert.equal(await toastShown(app), 'Copied 2 lines');
    await app.page.click('#historyCopyTabsBtn');
    await app.page.click('#historyCopyCustomBtn');
    assert.equal(await app.isHidden('#customDelimModal'), false);
    await app.page.fill('#customDelimInput', ' | ');
    await app.page.click('#confirmCustomDelimBtn');
    await app.page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 3);
    await app.page.click('.history-item[data-id="2"] [data-history-copy]');
    await app.page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 4);
    assert.deepEqual(await app.clipboard(), [lines.join('\n'), lines.join('\t'), lines.join(' | '), bb('dog')]);
    assert.equal(await app.isHidden('#historyModal'), false, 'the history stays open behind the delimiter dialog');

    await app.script('dialog:save', { value: '/out/file' });
    await app.page.click('#historyExportTxtBtn');
    await app.waitForCalls('export_txt', 1);
    await app.page.click('#historyExportVerticalBtn');
    await app.waitForCalls('export_xlsx', 1);
    await app.page.click('#historyExportHorizontalBtn');
    await app.page.fill('#perRowInput', '4');
    await app.page.click('#confirmHorizontalBtn');
    await app.waitForCalls('export_xlsx', 2);

    const [txt] = await app.calls('export_txt');
    assert.deepEqual(txt.args, { path: '/out/file', content: lines.join('\n') });
    const xlsx = (await app.calls('export_xlsx')).map((c) => c.args);
    const items = [
      { fileName: 'dog.png', url: bb('dog') },
      { fileName: 'cat.png', url: bb('cat') },
    ];
    assert.deepEqual(
      xlsx.map(({ mode, perRow, items: it }) => ({ mode, perRow, items: it })),
      [
        { mode: 'vertical', perRow: 1, items },
        { mode: 'horizontal', perRow: 4, items },
      ],
    );
    const saves = (await app.calls('dialog:save')).map((c) => c.args.defaultPath);
    assert.match(saves[0], /^corvane_export_\d{8}_\d{4}\.txt$/);
    assert.match(saves[1], /^corvane_vertical_\d{8}_\d{4}\.xlsx$/);
    assert.match(saves[2], /^corvane_horizontal_\d{8}_\d{4}\.xlsx$/);
  } finally {
    await app.close();
  }
});

test('the table actions still work on the table while the history exists', async () => {
  const app = await h.open({ history: SEED });
  try {
    await dropAndSettle(app, ['/x/t.png']);
    // The delimiter dialog opened from the history first must not keep copying history lines.
    await openHistory(app);
    await waitShown(app, 4);
    await app.page.click('#historyCopyCustomBtn');
    await app.page.click('#cancelCustomDelimBtn');
    await app.page.click('#closeHistoryModalBtn');
    await app.page.click('#copyCustomBtn');
    await app.page.click('#confirmCustomDelimBtn');
    await app.page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 1);
    assert.deepEqual(await app.clipboard(), [`${HOST}/image/t`]);
  } finally {
    await app.close();
  }
});

test('delete removes one entry; a refused delete keeps it and says why', async () => {
  const app = await h.open({ history: SEED });
  try {
    await openHistory(app);
    await waitShown(app, 4);
    await app.page.click('.history-item[data-id="2"] [data-history-delete]');
    await app.waitForCalls('history_delete', 1);
    await waitShown(app, 3);
    assert.deepEqual((await app.calls('history_delete')).map((c) => c.args), [{ ids: [2] }]);
    assert.deepEqual((await shown(app)).map((e) => e.id), [4, 3, 1]);
    assert.equal(await app.page.textContent('#historyCount'), '3 shown');

    await app.scriptOnce('history_delete', { error: 'disk I/O error' });
    await app.page.click('.history-item[data-id="3"] [data-history-delete]');
    assert.equal(await toastShown(app), 'The history could not be changed: disk I/O error');
    assert.deepEqual((await shown(app)).map((e) => e.id), [4, 3, 1]);
  } finally {
    await app.close();
  }
});

test('clear asks first: nothing is sent until the question is confirmed', async () => {
  const app = await h.open({ history: SEED });
  try {
    await openHistory(app);
    await waitShown(app, 4);
    await app.page.click('#historyClearBtn');
    assert.equal(await app.isHidden('#historyClearModal'), false);
    await app.page.click('#cancelHistoryClearBtn');
    await app.page.click('#historyClearBtn');
    await app.page.click('#closeHistoryClearBtn');
    await sleep(100);
    assert.deepEqual(await app.calls('history_clear'), []);
    assert.equal((await shown(app)).length, 4);

    await app.page.click('#historyClearBtn');
    await app.page.click('#confirmHistoryClearBtn');
    await app.waitForCalls('history_clear', 1);
    assert.equal(await toastShown(app), 'Removed 4 entries from the history');
    assert.deepEqual((await app.calls('history_clear')).map((c) => c.args), [{}]);
    await waitShown(app, 0);
    assert.equal(await app.isHidden('#historyClearModal'), true);
    assert.equal(await statusText(app), 'No uploads in the history yet');
    assert.equal(await app.page.isDisabled('#historyClearBtn'), true);
  } finally {
    await app.close();
  }
});

test('history trouble reported by the native side is told once a run for each kind', async () => {
  const app = await h.open();
  try {
    const name = 'history.sqlite3.broken-20261219T053000Z';
    await app.emit('history-problem', { kind: 'moved-aside', detail: name });
    assert.equal(
      await app.toast(),
      `The history file could not be read; it was kept as ${name} and a new history was started`,
    );
    await hideToast(app);
    await app.emit('history-problem', { kind: 'moved-aside', detail: name });
    assert.equal(await app.toast(), null);

    await app.emit('history-problem', { kind: 'write-failed', detail: 'database or disk is full' });
    assert.equal(await app.toast(), 'The history could not be written: database or disk is full');
    await hideToast(app);
    await app.emit('history-problem', { kind: 'write-failed', detail: 'database or disk is full' });
    await app.emit('history-problem', { kind: 'something-else', detail: 'x' });
    assert.equal(await app.toast(), null);

    const link = 'cannot open the history: /d/history.sqlite3 is a symbolic link; it is not followed and left as it is';
    for (const [kind, detail] of [['unavailable', 'cannot open the history: unable to open database file'],
      ['link-refused', link]]) {
      await app.emit('history-problem', { kind, detail });
      assert.equal(await app.toast(), `The history could not be written: ${detail}`);
      await hideToast(app);
      await app.emit('history-problem', { kind, detail });
      assert.equal(await app.toast(), null);
    }
  } finally {
    await app.close();
  }
});

// b fails; the batch's other lines are copied once it ends.
const FAIL_B = `(a) => a.filePath.endsWith('/b.png') ? { success: false, error: 'HTTP 500' } : defaultUpload(a)`;

test('copy when a batch finishes: off copies nothing, on copies the successful lines of the batch', async () => {
  const app = await h.open({ storage: { corvane_output_format_v1: 'direct' } });
  try {
    assert.equal(await app.page.isChecked('#copyWhenDoneToggle'), false);
    await answerWith(app, 'upload_image', FAIL_B);
    await dropAndSettle(app, ['/x/a.png', '/x/b.png'], { total: 2, ok: 1, err: 1 });
    await sleep(100);
    assert.deepEqual(await app.clipboard(), []);

    await app.page.check('#copyWhenDoneToggle');
    assert.equal((await app.storage()).corvane_copy_when_done_v1, 'true');
    await dropAndSettle(app, ['/x/c.png', '/x/b2.png', '/x/d.png'], { total: 5, ok: 4, err: 1 });
    await app.page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 1);
    assert.deepEqual(await app.clipboard(), [`${HOST}/images/b2.png\n${HOST}/images/c.png\n${HOST}/images/d.png`]);
    assert.equal(await app.toast(), 'Batch finished: copied 3 links');

    // The setting survives a restart.
    await app.reload();
    assert.equal(await app.page.isChecked('#copyWhenDoneToggle'), true);
  } finally {
    await app.close();
  }
});

test('batches that overlap are copied together, once, when the last one ends', async () => {
  const app = await h.open({
    storage: { corvane_copy_when_done_v1: 'true' },
    scripts: { upload_image: { pending: true } },
  });
  try {
    await app.emit('drag-drop', { paths: ['/x/a.png', '/x/b.png'] });
    const first = await app.waitForPending('upload_image', 2);
    await app.emit('drag-drop', { paths: ['/x/c.png'] });
    const all = await app.waitForPending('upload_image', 3);
    const byId = new Map((await app.calls('upload_image')).map((c) => [c.id, c.args.filePath]));
    const ok = (id) => {
      const stem = byId.get(id).split('/').pop().replace('.png', '');
      return { value: { success: true, url: `${HOST}/images/${stem}.png`, urlViewer: `${HOST}/image/${stem}` } };
    };
    await app.settle(first[0], ok(first[0]));
    await app.settle(first[1], { value: { success: false, error: 'HTTP 500' } });
    await sleep(150);
    assert.deepEqual(await app.clipboard(), [], 'a pool still runs: nothing yet');
    const last = all.find((id) => !first.includes(id));
    await app.settle(last, ok(last));
    await app.page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 1);
    assert.deepEqual(await app.clipboard(), [`${HOST}/image/a\n${HOST}/image/c`]);
    await sleep(150);
    assert.equal((await app.clipboard()).length, 1);
  } finally {
    await app.close();
  }
});

test('an older search that answers late does not replace the newer one', async () => {
  const app = await h.open({ scripts: { history_query: { pending: true } } });
  try {
    await openHistory(app);
    const [first] = await app.pendingIds('history_query');
    await app.page.fill('#historySearchInput', 'dog');
    await app.waitForCalls('history_query', 2);
    const second = (await app.pendingIds('history_query')).find((id) => id !== first);
    await app.settle(second, { value: { entries: [SEED[1]], nextBefore: null } });
    await waitShown(app, 1);
    await app.settle(first, { value: { entries: SEED.slice().reverse(), nextBefore: null } });
    await sleep(200);
    assert.deepEqual((await shown(app)).map((e) => e.name), ['dog.png']);
  } finally {
    await app.close();
  }
});
