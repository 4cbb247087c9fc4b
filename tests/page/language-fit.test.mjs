// Every language in Chromium: each button, badge, header cell and selector shows its whole text with
// tasks in every state and every dialog open; in right-to-left pages the file-name, result and
// address runs start where their headers do and keep their left-to-right order; extensions and
// error texts inside right-to-left texts stay isolated.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, readLocaleData } from './harness.mjs';
import {
  ALIGN_SCRIPT,
  BIDI_SCRIPT,
  FIT_SCRIPT,
  HISTORY_BIDI_SCRIPT,
  PROGRESS_FIGURES,
  PROGRESS_FIT_SCRIPT,
  SETUP_SCRIPT,
  evalInPage,
} from './language-fit-probe.mjs';

const { languages, locales } = readLocaleData();
const RTL = languages.filter((l) => l.rtl).map((l) => l.code);

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

test('every control shows its whole text in all 95 languages', async () => {
  const app = await h.open({ viewport: { width: 1080, height: 700 } });
  try {
    await evalInPage(app.page, SETUP_SCRIPT);
    const { problems, checked } = await evalInPage(app.page, FIT_SCRIPT, [languages.map((l) => l.code)]);
    assert.equal(languages.length, 95);
    // buttons, badges, headers and selectors of the page and its four dialogs, in every language
    assert.ok(checked > 95 * 40, `only ${checked} controls measured`);
    assert.deepEqual(problems, []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the overall progress of a running batch shows a whole text in all 95 languages at 1080 px', async () => {
  const app = await h.open({ viewport: { width: 1080, height: 700 } });
  try {
    await evalInPage(app.page, SETUP_SCRIPT);
    const out = await evalInPage(app.page, PROGRESS_FIT_SCRIPT, [languages.map((l) => l.code), PROGRESS_FIGURES]);
    assert.equal(out.length, 95 * PROGRESS_FIGURES.length);
    assert.deepEqual(out.filter((r) => r.why), []);
    // the usual batch keeps its byte figure in English
    assert.deepEqual(out.find((r) => r.lang === 'en' && r.files === 40), {
      lang: 'en', files: 40, form: 0, text: '38 of 40 files · 130.6 MB of 130.6 MB', why: null });
  } finally {
    await app.close();
  }
});

test('a column that must grow for its texts grows, and the result column gives way', async () => {
  const app = await h.open({ viewport: { width: 1080, height: 700 } });
  try {
    await evalInPage(app.page, SETUP_SCRIPT);
    const widths = (code) =>
      evalInPage(
        app.page,
        `corvanePage.i18n.applyLanguage(arguments[0]);
         const th = [...document.querySelectorAll('#tableWrap thead th')];
         const row = document.querySelector('#resultBody > tr');
         return { head: th.map((c) => c.getBoundingClientRect().width), row: [...row.cells].map((c) => c.getBoundingClientRect().width) };`,
        [code],
      );
    const en = await widths('en');
    // Armenian needs more than the layout's widths in all three narrow columns
    const hy = await widths('hy');
    // the thumbnail header is wider than the layout's 76 px in English already
    assert.ok(en.head[3] > 76, `thumbnail column ${en.head[3]}`);
    for (const w of [en, hy]) {
      // body cells keep the header's columns
      w.head.forEach((hw, i) => assert.ok(Math.abs(hw - w.row[i]) < 1, `column ${i}: ${hw} vs ${w.row[i]}`));
    }
    const fixedSum = (w) => w.head[0] + w.head[1] + w.head[2] + w.head[3] + w.head[5];
    const grown = fixedSum(hy) - fixedSum(en);
    assert.ok(hy.head[2] > 96 && hy.head[5] > 90, `status ${hy.head[2]}, action ${hy.head[5]}`);
    assert.ok(Math.abs(en.head[4] - hy.head[4] - grown) < 1, 'the result column gives what the others took');
  } finally {
    await app.close();
  }
});

test('right to left: file names, results and addresses start at the side of their headers', async () => {
  const app = await h.open();
  try {
    await evalInPage(app.page, SETUP_SCRIPT);
    for (const code of ['ar', 'he', 'en']) {
      const out = await evalInPage(app.page, ALIGN_SCRIPT, [code]);
      assert.equal(out.rtl, code !== 'en', code);
      assert.equal(out.rows.length, 6, code);
      for (const row of out.rows) {
        assert.ok(Math.abs(row.name) <= 1.5, `${code} ${row.id}: name text starts ${row.name} px from its header's`);
        assert.equal(row.nameDir, 'ltr', `${code} ${row.id}: name run keeps left to right`);
        assert.equal(row.cellDir, code === 'en' ? 'ltr' : 'rtl', `${code} ${row.id}: the cell follows the page`);
        if (row.result !== null) {
          assert.ok(Math.abs(row.result) <= 1.5, `${code} ${row.id}: result text starts ${row.result} px from its header's`);
          assert.equal(row.resultDir, 'ltr');
        }
      }
      assert.equal(out.sites.length, 1, code);
      assert.ok(Math.abs(out.sites[0].offset) <= 1.5, `${code}: address starts ${out.sites[0].offset} px from the name`);
      assert.equal(out.sites[0].dir, 'ltr');
    }
  } finally {
    await app.close();
  }
});

test('right to left: History shows folders, names and result lines in their own order, cut at their end', async () => {
  const stem = 'day1_' + 'x'.repeat(120);
  const history = [{
    id: 1, filePath: `/photos/day1/(2) ${stem}.jpg`, fileName: `(2) ${stem}.jpg`, folder: '/photos/day1/', size: 1000,
    uploadedAt: '2026-12-19T05:30:00Z', account: 'guest', apiHost: 'img.corvane.example', albumId: null,
    viewerUrl: `https://img.corvane.example/image/${stem}`, directUrl: `https://img.corvane.example/images/${stem}.jpg`,
    mediumUrl: '', thumbUrl: `https://img.corvane.example/images/${stem}.th.jpg`,
  }];
  const app = await h.open({ history, viewport: { width: 1080, height: 700 } });
  try {
    await app.page.selectOption('#formatSelect', 'bbcode');
    await app.page.click('#historyBtn');
    await app.page.waitForFunction(() => document.querySelectorAll('#historyList .history-item').length === 1);
    for (const code of RTL) {
      const out = await evalInPage(app.page, HISTORY_BIDI_SCRIPT, [code]);
      assert.equal(out.rtl, true);
      assert.equal(out.runs.folder.text, '/photos/day1/');
      for (const [what, run] of Object.entries(out.runs)) {
        assert.equal(run.dir, 'ltr', `${code} ${what}`);
        assert.deepEqual(run.order, [], `${code} ${what}: ${run.text}`);
        assert.equal(run.start, true, `${code} ${what}: its first character is not at its visual start`);
      }
      assert.equal(out.runs.line.cutAtEnd, true, `${code}: the BBCode line is not cut at its logical end`);
    }
  } finally {
    await app.close();
  }
});

test('right to left: extensions and error texts keep their order inside the eight languages', async () => {
  assert.deepEqual(RTL, ['ar', 'fa', 'he', 'ur', 'ckb', 'ps', 'sd', 'ug']);
  const app = await h.open();
  try {
    await evalInPage(app.page, SETUP_SCRIPT);
    for (const code of RTL) {
      const results = await evalInPage(app.page, BIDI_SCRIPT, [code]);
      for (const r of results) assert.deepEqual(r.problems, [], `${code} ${r.selector}: ${r.text}`);
    }
  } finally {
    await app.close();
  }
});

test('right-to-left texts isolate the left-to-right runs they carry', () => {
  // an extension, the service host or a pasted error text is wrapped in an isolate, never a bare mark
  const RUN = /\.(txt|xlsx)\b|__CORVANE_SERVICE_HOST__|corvane\.example|\{err\}|\{delim\}/g;
  const ISOLATED = /[\u2066\u2068][^\u2069]*$/;
  for (const code of RTL) {
    for (const [key, text] of Object.entries(locales[code])) {
      if (key === 'siteApiUrlPlaceholder') continue;
      assert.ok(!text.includes('\u200e'), `${code} ${key} still leans on a left-to-right mark`);
      for (const m of text.matchAll(RUN)) {
        if (key === 'statsSummary' || key === 'notifyBatchDone') continue; // their {err} is a count
        assert.match(text.slice(0, m.index), ISOLATED, `${code} ${key}: ${m[0]} is not isolated`);
      }
    }
  }
});
