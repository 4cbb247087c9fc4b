// The task table holds only the rows near its visible part: with 20,000 tasks every drawn row is
// the right task in the right state wherever the table is scrolled, the statistics never count a
// row that scrolling cannot reach, a rebuild in the middle of a batch loses no update, keyboard
// focus on a copy button survives its row's updates, the answer that settles the list is drawn at
// once, and a window without frames still catches up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { rows, waitForStats, answerWith, checkDrawnRows, scrollTable, waitForRowActions } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const HOST = 'https://img.corvane.example';
// Dropped in reverse so the natural sort has to reorder them.
const shots = (count) => Array.from({ length: count }, (_, i) => `/big/shot_${count - i}.png`);
const numberOf = `(p) => Number(/_(\\d+)\\.png$/.exec(p)[1])`;

/**
 * Records every text the statistics line is given, with the counts of the list at that moment and
 * how far the table then scrolls and how far it must.
 */
function watchStats(app) {
  return app.page.evaluate(() => {
    window.__statsSeen = [];
    const stats = document.getElementById('statsText');
    const wrap = document.getElementById('tableWrap');
    const body = document.getElementById('resultBody');
    const own = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
    Object.defineProperty(stats, 'textContent', {
      configurable: true,
      get() {
        return own.get.call(this);
      },
      set(text) {
        own.set.call(this, text);
        const list = { total: 0, ok: 0, err: 0, uploading: 0 };
        for (const task of corvanePage.model.tasks) {
          list.total++;
          if (task.status in list) list[task.status]++;
        }
        const head = document.querySelector('.task-table > thead').getBoundingClientRect().height;
        const row = body.firstElementChild ? body.firstElementChild.getBoundingClientRect().height : 47;
        window.__statsSeen.push({ text: String(text), list, reach: wrap.scrollHeight, needed: head + list.total * row, drawn: body.children.length });
      },
    });
  });
}

/** The statistics line a list with these counts shows. */
const statsLine = ({ total, ok, err, uploading }) =>
  `Total ${total} · Success ${ok} · Failed ${err}` + (uploading > 0 ? ` · Uploading ${uploading}` : '');

test('20,000 tasks: the drawn rows are right at the top, the middle and the end, and the counts are reachable', async () => {
  const app = await h.open();
  const COUNT = 20000;
  try {
    await answerWith(
      app,
      'upload_image',
      `(a) => (${numberOf})(a.filePath) % 7 === 0 ? { success: false, error: 'HTTP 500 for ' + a.filePath } : defaultUpload(a)`,
      { viaTask: true },
    );
    await watchStats(app);
    await app.emit('drag-drop', { paths: shots(COUNT) });
    const failed = Math.floor(COUNT / 7);
    await waitForStats(app, `Total ${COUNT} · Success ${COUNT - failed} · Failed ${failed}`, 120000);

    // Every line drawn told the list's counts at that moment, with every counted row reachable, and the
    // counts only grew: how many lines were drawn depends on the machine's speed and is not checked.
    const seen = await app.page.evaluate(() => window.__statsSeen);
    assert.equal(seen[0].text, statsLine({ total: COUNT, ok: 0, err: 0, uploading: seen[0].list.uploading }), 'the whole batch is counted at once');
    assert.equal(seen.at(-1).text, `Total ${COUNT} · Success ${COUNT - failed} · Failed ${failed}`);
    let last = { ok: 0, err: 0 };
    for (const s of seen) {
      assert.equal(s.text, statsLine(s.list), 'the line drawn tells the list as it is');
      assert.equal(s.list.total, COUNT);
      assert.ok(s.list.uploading <= 10, `${s.list.uploading} uploads at once`);
      assert.ok(s.list.ok >= last.ok && s.list.err >= last.err, `"${s.text}" after ${JSON.stringify(last)}`);
      last = s.list;
      assert.ok(s.reach >= s.needed - 1, `"${s.text}" shown while the table scrolled to ${s.reach} px of ${s.needed}`);
      assert.ok(s.drawn <= 80, `${s.drawn} rows in the document`);
    }

    const expect = `(n) => n % 7 === 0
      ? { status: 'err', name: 'shot_' + n + '.png', result: 'HTTP 500 for /big/shot_' + n + '.png' }
      : { status: 'ok', name: 'shot_' + n + '.png', result: '${HOST}/image/shot_' + n }`;
    for (const where of [0, 'middle', 'end', 'middle', 0]) {
      await scrollTable(app, where);
      const got = await checkDrawnRows(app, expect);
      assert.deepEqual(got.problems, [], `at ${where}`);
      assert.ok(got.last >= got.first && got.drawn >= got.last - got.first + 1, `at ${where}: rows ${got.first}..${got.last}`);
      assert.ok(got.drawn <= 80, `at ${where}: ${got.drawn} rows in the document`);
      if (where === 'end') assert.equal(got.last, COUNT, 'the last task can be scrolled to');
      if (where === 0) assert.equal(got.first, 1);
      if (where === 'middle') assert.ok(Math.abs(got.first - COUNT / 2) < 40, `middle starts at ${got.first}`);
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a rebuild in the middle of a long batch loses no update', async () => {
  const app = await h.open();
  const COUNT = 5000;
  const HALF = COUNT / 2;
  try {
    // Every fifth upload fails; the second half waits at a gate until the rebuild is done.
    await answerWith(
      app,
      'upload_image',
      `async (a) => {
        const n = (${numberOf})(a.filePath);
        if (n > ${HALF}) await (window.__gate ||= new Promise((r) => (window.__openGate = r)));
        return n % 5 === 0 ? { success: false, error: 'HTTP 500 for ' + a.filePath } : defaultUpload(a);
      }`,
      { viaTask: true },
    );
    await app.page.evaluate(() => {
      window.__gate = new Promise((r) => (window.__openGate = r));
    });
    await app.emit('drag-drop', { paths: shots(COUNT) });
    await waitForStats(app, `Total ${COUNT} · Success ${HALF - HALF / 5} · Failed ${HALF / 5} · Uploading 10`, 60000);
    // The rows drawn now hold finished, uploading and queued tasks.
    await scrollTable(app, (HALF - 3) * 47);
    const before = await app.page.evaluate(() =>
      Array.from(document.querySelectorAll('#resultBody .badge'), (b) => b.className),
    );
    assert.ok(before.includes('badge badge-ok') && before.includes('badge badge-ing') && before.includes('badge badge-wait'), String(before));
    await app.page.selectOption('#formatSelect', 'markdown');
    await app.page.evaluate(() => {
      window.__openGate();
    });
    await waitForStats(app, `Total ${COUNT} · Success ${COUNT - COUNT / 5} · Failed ${COUNT / 5}`, 60000);

    const expect = `(n) => n % 5 === 0
      ? { status: 'err', result: 'HTTP 500 for /big/shot_' + n + '.png' }
      : { status: 'ok', result: '[![shot_' + n + '](${HOST}/images/shot_' + n + '.png)](${HOST}/image/shot_' + n + ')' }`;
    const here = await checkDrawnRows(app, expect);
    assert.deepEqual(here.problems, []);
    assert.ok(here.first <= HALF && here.last >= HALF + 5, `rows ${here.first}..${here.last} drawn through the rebuild`);
    for (const where of [0, 'end']) {
      await scrollTable(app, where);
      assert.deepEqual((await checkDrawnRows(app, expect)).problems, [], `at ${where}`);
    }
  } finally {
    await app.close();
  }
});

test('the answer that settles the list is drawn at once, not a flush interval later', async () => {
  const app = await h.open();
  try {
    // shot_1 answers at once; shot_2 waits at a gate opened right after the table drew shot_1.
    await answerWith(
      app,
      'upload_image',
      `async (a) => {
        if (/shot_2\\.png$/.test(a.filePath)) await window.__gate;
        return defaultUpload(a);
      }`,
    );
    await app.page.evaluate(() => {
      window.__gate = new Promise((r) => (window.__openGate = r));
    });
    await app.emit('drag-drop', { paths: shots(2) });
    await waitForStats(app, 'Total 2 · Success 1 · Failed 0 · Uploading 1');
    // A change drawn just now puts the next ordinary draw a whole interval away.
    const seen = await app.page.evaluate(async () => {
      window.__openGate();
      // One task later: every promise the answer set going has run, and no frame or timer has.
      await new Promise((r) => {
        const ch = new MessageChannel();
        ch.port1.onmessage = r;
        ch.port2.postMessage(0);
      });
      const badge = document.querySelector('#resultBody tr:nth-child(2) .badge');
      return { stats: document.getElementById('statsText').textContent, badge: badge && badge.className };
    });
    assert.deepEqual(seen, { stats: 'Total 2 · Success 2 · Failed 0', badge: 'badge badge-ok' });
  } finally {
    await app.close();
  }
});

test("keyboard focus on a row's copy button survives that row's updates and scrolling", async () => {
  const app = await h.open();
  try {
    await app.emit('drag-drop', { paths: shots(300) });
    await waitForStats(app, 'Total 300 · Success 300 · Failed 0');
    // the Enter below is to copy, not to meet a button that has only just become Copy
    await waitForRowActions(app);
    await app.page.evaluate(() => {
      const button = document.querySelector('#resultBody tr:nth-child(3) [data-copy]');
      button.__marked = true;
      button.focus();
    });
    const focus = () =>
      app.page.evaluate(() => {
        const el = document.activeElement;
        return {
          marked: el.__marked === true,
          connected: el.isConnected,
          row: el.closest('tr')?.cells[0].textContent,
          text: el.textContent,
          drawn: document.getElementById('resultBody').children.length,
        };
      });
    assert.deepEqual(await focus(), { marked: true, connected: true, row: '3', text: 'Copy', drawn: (await focus()).drawn });

    // A later outcome for the same task (two retries that both reached it) redraws the row.
    await app.page.evaluate(async () => {
      const task = corvanePage.model.tasks[2];
      corvanePage.model.applyUploadResult(task, { success: true, url: 'https://i.corvane.example/again.png', urlViewer: 'https://corvane.example/image/again' }, '');
    });
    // Result writes are drawn at most four times a second: wait for the draw, not for the spacing.
    await app.page.waitForFunction(
      () => document.getElementById('row-' + corvanePage.model.tasks[2].id)?.cells[4].textContent === 'https://corvane.example/image/again',
    );
    let f = await focus();
    assert.equal(f.marked && f.connected && f.row === '3', true, JSON.stringify(f));
    assert.equal(
      await app.page.evaluate(() => document.activeElement.closest('tr').cells[4].textContent),
      'https://corvane.example/image/again',
    );

    // A full rebuild and a language change rewrite the row around the same button.
    await app.page.evaluate(() => corvanePage.table.renderTasksFull());
    assert.equal((await focus()).marked, true);
    await app.page.evaluate(() => {
      globalThis.I18N_LOCALES.he = { ...globalThis.I18N_LOCALES.en, copy: 'העתק' };
      corvanePage.i18n.applyLanguage('he');
    });
    f = await focus();
    assert.deepEqual([f.marked, f.connected, f.row, f.text], [true, true, '3', 'העתק']);

    // Scrolled far away, the focused row stays; the others come and go.
    await scrollTable(app, 'end');
    f = await focus();
    assert.deepEqual([f.marked, f.connected, f.row], [true, true, '3']);
    assert.ok(f.drawn < 60, `${f.drawn} rows drawn`);
    assert.deepEqual((await checkDrawnRows(app)).problems, []);
    await scrollTable(app, 0);
    assert.deepEqual((await checkDrawnRows(app)).problems, []);
    assert.equal(await app.page.evaluate(() => document.querySelectorAll('#resultBody tr[id="row-' + corvanePage.model.tasks[2].id + '"]').length), 1);

    await app.page.keyboard.press('Enter');
    await app.page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
    assert.deepEqual(await app.clipboard(), ['https://corvane.example/image/again']);
  } finally {
    await app.close();
  }
});

test('without animation frames (a hidden window) the table still catches up', async () => {
  const app = await h.open();
  try {
    await app.page.addInitScript(() => {
      window.requestAnimationFrame = () => 1;
      window.cancelAnimationFrame = () => {};
    });
    await app.reload();
    await app.script('upload_image', { pending: true });
    // The test driver's own waits poll on animation frames too: poll on a timer instead.
    const poll = (fn, arg) => app.page.waitForFunction(fn, arg, { polling: 50, timeout: 10000 });
    await app.emit('drag-drop', { paths: ['/h/b.png', '/h/a.png'] });
    await poll(() => window.__corvaneFake.pendingIds('upload_image').length === 2);
    const [first] = await app.pendingIds('upload_image');
    const call = (await app.calls('upload_image')).find((c) => c.id === first);
    assert.equal(call.args.filePath, '/h/a.png');
    await app.settle(first, { value: { success: false, error: 'HTTP 413' } });
    await poll((s) => document.getElementById('statsText').textContent === s, 'Total 2 · Success 0 · Failed 1 · Uploading 1');
    const r = await rows(app);
    assert.deepEqual(
      r.map((x) => [x.name, x.badge, x.result]),
      [
        ['a.png', 'badge badge-err', 'HTTP 413'],
        ['b.png', 'badge badge-ing', ''],
      ],
    );
  } finally {
    await app.close();
  }
});
