// Every language in the real window (WebKit, whose text widths and bidirectional ordering differ from
// Chromium's): each button, badge, header cell and selector shows its whole text with tasks in every
// state and every dialog open; in right-to-left pages the file-name, result and address runs start
// where their headers do, and extensions and error texts read in their own order.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, runCommand, startSession, until } from './harness.mjs';
import {
  ALIGN_SCRIPT,
  BIDI_SCRIPT,
  FIT_SCRIPT,
  HISTORY_BIDI_SCRIPT,
  PROGRESS_FIGURES,
  PROGRESS_FIT_SCRIPT,
  SETUP_SCRIPT,
} from '../page/language-fit-probe.mjs';

let session;
let app;
let codes;

before(async () => {
  session = await startSession();
  app = await launchApp(session);
  await until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
  codes = await app.execute('return I18N_LANGUAGES.map((l) => l.code);');
  await app.execute(SETUP_SCRIPT);
});

after(async () => {
  await app?.quit();
  await session?.stop();
});

test('every control shows its whole text in all 95 languages', async () => {
  assert.equal(codes.length, 95);
  const problems = [];
  let checked = 0;
  // a few languages a call, well inside the driver's script time-out
  for (let i = 0; i < codes.length; i += 8) {
    const out = await app.execute(FIT_SCRIPT, [codes.slice(i, i + 8)]);
    problems.push(...out.problems);
    checked += out.checked;
  }
  assert.ok(checked > 95 * 40, `only ${checked} controls measured`);
  assert.deepEqual(problems, []);
});

test('the overall progress of a running batch shows a whole text in all 95 languages at the default width', async () => {
  assert.equal(await app.execute('return innerWidth;'), 1080);
  const out = [];
  for (let i = 0; i < codes.length; i += 16) out.push(...(await app.execute(PROGRESS_FIT_SCRIPT, [codes.slice(i, i + 16), PROGRESS_FIGURES])));
  assert.equal(out.length, 95 * PROGRESS_FIGURES.length);
  assert.deepEqual(out.filter((r) => r.why), []);
  const en = out.find((r) => r.lang === 'en' && r.files === 40);
  assert.equal(en.text, '38 of 40 files · 130.6 MB of 130.6 MB', 'the usual batch keeps its byte figure in English');
});

test('right to left: file names, results and addresses start at the side of their headers', async () => {
  for (const code of ['ar', 'he', 'en']) {
    const out = await app.execute(ALIGN_SCRIPT, [code]);
    assert.equal(out.rtl, code !== 'en', code);
    assert.equal(out.rows.length, 6, code);
    for (const row of out.rows) {
      assert.ok(Math.abs(row.name) <= 1.5, `${code} ${row.id}: name starts ${row.name} px from its header's text`);
      assert.equal(row.nameDir, 'ltr');
      if (row.result !== null) assert.ok(Math.abs(row.result) <= 1.5, `${code} ${row.id}: result starts ${row.result} px from its header's text`);
    }
    assert.equal(out.sites.length, 1, code);
    assert.ok(Math.abs(out.sites[0].offset) <= 1.5, `${code}: address starts ${out.sites[0].offset} px from the account name`);
  }
});

test('right to left: extensions and error texts keep their visual order in the eight languages', async () => {
  const rtl = await app.execute('return I18N_LANGUAGES.filter((l) => l.rtl).map((l) => l.code);');
  assert.deepEqual(rtl, ['ar', 'fa', 'he', 'ur', 'ckb', 'ps', 'sd', 'ug']);
  for (const code of rtl) {
    const results = await app.execute(BIDI_SCRIPT, [code]);
    assert.equal(results.length, 4);
    for (const r of results) assert.deepEqual(r.problems, [], `${code} ${r.selector}: ${r.text}`);
  }
});

// One entry written into the running app's history file by a second process, as two copies of the
// app may: a folder that begins and ends with a neutral "/", a name that begins with one, and
// addresses long enough that the BBCode line cannot show whole.
const SEED_HISTORY = `
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
e = json.loads(sys.argv[2])
row = (e['filePath'], e['fileName'], e['folder'], 1000, 1767225600, 'guest', 'img.corvane.example', None,
       e['viewerUrl'], e['directUrl'], e['directUrl'], e['thumbUrl'], e['fileName'].lower(), e['folder'].lower())
cur = db.execute('INSERT INTO entries (file_path, file_name, folder, size, uploaded_at, account, api_host, album_id,'
                 ' viewer_url, direct_url, medium_url, thumb_url, name_key, folder_key)'
                 ' VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)', row)
db.execute('INSERT INTO search(rowid, name_key, folder_key) VALUES (?,?,?)', (cur.lastrowid, row[12], row[13]))
db.commit()
`;

test('right to left: History shows folders, names and result lines in their own order, cut at their end', async () => {
  const file = join(session.env.XDG_DATA_HOME, 'com.corvane.uploader', 'history.sqlite3');
  await until('the history file', 15000, () => existsSync(file));
  const stem = 'day1_' + 'x'.repeat(120);
  const entry = {
    filePath: `/photos/day1/(2) ${stem}.jpg`,
    fileName: `(2) ${stem}.jpg`,
    folder: '/photos/day1/',
    viewerUrl: `https://img.corvane.example/image/${stem}`,
    directUrl: `https://img.corvane.example/images/${stem}.jpg`,
    thumbUrl: `https://img.corvane.example/images/${stem}.th.jpg`,
  };
  const seeded = await runCommand('python3', ['-c', SEED_HISTORY, file, JSON.stringify(entry)], session.env);
  assert.equal(seeded.code, 0, seeded.stderr);
  await app.execute(`
    for (const modal of document.querySelectorAll('.modal')) modal.classList.add('hidden');
    const select = document.getElementById('formatSelect');
    select.value = 'bbcode';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    corvanePage.history.openHistory();
    return true;`);
  await until('the entry in History', 10000, () =>
    app.execute("return document.querySelectorAll('#historyList .history-item').length === 1;"));
  for (const code of ['ar', 'en']) {
    const out = await app.execute(HISTORY_BIDI_SCRIPT, [code]);
    assert.equal(out.rtl, code === 'ar');
    assert.equal(out.runs.folder.text, '/photos/day1/');
    for (const [what, run] of Object.entries(out.runs)) {
      assert.equal(run.dir, 'ltr', `${code} ${what}`);
      assert.deepEqual(run.order, [], `${code} ${what}: ${run.text}`);
      assert.equal(run.start, true, `${code} ${what}: its first character is not at its visual start`);
    }
    assert.match(out.runs.line.text, /^\[url=https:\/\/img\.corvane\.example\/image\/d/);
    assert.equal(out.runs.line.cutAtEnd, true, `${code}: the BBCode line is not cut at its logical end`);
  }
  await app.execute("corvanePage.dom.hide('historyModal'); return true;");
});
