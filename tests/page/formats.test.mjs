// Result lines for every format and size, the escaping rules, the stored choices and how a change
// of either choice redraws the rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { rows, dropAndSettle, okTask } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

/** getFormattedOutput of the page's own module for each [task, format, size]. */
function formatAll(app, cases) {
  return app.page.evaluate(async (list) => {
    const f = await import('/js/formats.js');
    return list.map(([task, format, size]) => f.getFormattedOutput(task, format, size));
  }, cases);
}

const V = 'https://corvane.example/image/Ab1';
const D = 'https://i.corvane.example/a.png';
const M = 'https://i.corvane.example/a.md.png';
const T = 'https://i.corvane.example/a.th.png';
const full = okTask({ fileName: 'a.png', url: D, urlViewer: V, mediumUrl: M, thumbUrl: T });

test('each format and size gives its line; fall-backs and escaping follow the rules', async () => {
  const app = await h.open();
  try {
    const cases = [
      // [task, format, size, expected]
      [full, 'viewer', 'full', V],
      [full, 'viewer', 'medium', V],
      [full, 'viewer', 'thumb', V],
      [full, 'direct', 'full', D],
      [full, 'direct', 'medium', M],
      [full, 'direct', 'thumb', T],
      [full, 'bbcode', 'full', `[url=${V}][img]${D}[/img][/url]`],
      [full, 'bbcode', 'thumb', `[url=${V}][img]${T}[/img][/url]`],
      [full, 'markdown', 'medium', `[![a](${M})](${V})`],
      [full, 'html', 'full', `<a href="${V}"><img src="${D}" alt="a" /></a>`],
      [full, 'html', 'thumb', `<a href="${V}"><img src="${T}" alt="a" /></a>`],
      [full, 'nonsense', 'thumb', V],
      [full, 'direct', 'nonsense', D],
      // Empty variants fall back on the direct address; an empty viewer uses it too.
      [okTask({ url: D }), 'direct', 'thumb', D],
      [okTask({ url: D }), 'direct', 'medium', D],
      [okTask({ url: D }), 'viewer', 'full', D],
      [okTask({ url: D, thumbUrl: T }), 'bbcode', 'thumb', `[url=${D}][img]${T}[/img][/url]`],
      // No address at all: the forms without a link.
      [okTask({}), 'viewer', 'full', ''],
      [okTask({}), 'direct', 'full', ''],
      [okTask({}), 'bbcode', 'full', '[img][/img]'],
      [okTask({}), 'markdown', 'full', '![a]()'],
      [okTask({}), 'html', 'full', '<img src="" alt="a" />'],
      // Names: only the HTML alt text is escaped; an empty name is "image".
      [okTask({ fileName: 'a<b & c.png', url: D }), 'html', 'full', `<a href="${D}"><img src="${D}" alt="a&lt;b &amp; c" /></a>`],
      [okTask({ fileName: 'a<b & c.png', url: D }), 'markdown', 'full', `[![a<b & c](${D})](${D})`],
      [okTask({ fileName: `"it's".png`, url: D }), 'html', 'full', `<a href="${D}"><img src="${D}" alt="&quot;it&#39;s&quot;" /></a>`],
      [okTask({ fileName: 'Tom &amp; Jerry.png', url: D }), 'html', 'full', `<a href="${D}"><img src="${D}" alt="Tom &amp;amp; Jerry" /></a>`],
      [okTask({ fileName: '', url: D }), 'markdown', 'full', `[![image](${D})](${D})`],
      [okTask({ fileName: '', url: D }), 'html', 'full', `<a href="${D}"><img src="${D}" alt="image" /></a>`],
      [okTask({ fileName: 'archive.tar.gz', url: D }), 'markdown', 'full', `[![archive.tar](${D})](${D})`],
      [okTask({ fileName: 'photo.', url: D }), 'markdown', 'full', `[![photo](${D})](${D})`],
      [okTask({ fileName: '.hidden', url: D }), 'markdown', 'full', `[![.hidden](${D})](${D})`],
      [okTask({ fileName: 'README', url: D }), 'markdown', 'full', `[![README](${D})](${D})`],
      [okTask({ fileName: '..png', url: D }), 'markdown', 'full', `[![.](${D})](${D})`],
      // Addresses go in unchanged, whatever they hold.
      [okTask({ url: 'https://i.corvane.example/a"b<c>.png' }), 'html', 'full', '<a href="https://i.corvane.example/a"b<c>.png"><img src="https://i.corvane.example/a"b<c>.png" alt="a" /></a>'],
      // Only successful tasks have a line.
      [{ ...full, status: 'err' }, 'viewer', 'full', ''],
      [{ ...full, status: 'wait' }, 'direct', 'full', ''],
      [null, 'viewer', 'full', ''],
    ];
    const got = await formatAll(app, cases.map(([task, f, s]) => [task, f, s]));
    cases.forEach(([, f, s, want], i) => assert.equal(got[i], want, `case ${i}: ${f}/${s}`));
  } finally {
    await app.close();
  }
});

test('stored choices: valid codes are used, anything else starts with the defaults', async () => {
  const table = [
    [{}, 'viewer', 'full'],
    [{ corvane_output_format_v1: 'html', corvane_image_size_v1: 'thumb' }, 'html', 'thumb'],
    [{ corvane_output_format_v1: 'Markdown', corvane_image_size_v1: 'large' }, 'viewer', 'full'],
    [{ corvane_output_format_v1: '', corvane_image_size_v1: 'medium' }, 'viewer', 'medium'],
  ];
  for (const [storage, format, size] of table) {
    const app = await h.open({ storage });
    try {
      const state = await app.page.evaluate(async () => {
        const f = corvanePage.formats;
        return {
          format: f.getOutputFormat(),
          size: f.getImageSize(),
          formatSelect: document.getElementById('formatSelect').value,
          sizeSelect: document.getElementById('sizeSelect').value,
        };
      });
      assert.deepEqual(state, { format, size, formatSelect: format, sizeSelect: size }, JSON.stringify(storage));
      const stored = await app.storage();
      // An invalid stored value stays as it was until the user chooses.
      assert.equal(stored.corvane_output_format_v1, storage.corvane_output_format_v1);
      assert.equal(stored.corvane_image_size_v1, storage.corvane_image_size_v1);
    } finally {
      await app.close();
    }
  }
});

test('changing the format or size stores it and redraws every successful row', async () => {
  const app = await h.open();
  try {
    await dropAndSettle(app, ['/f/a.png', '/f/b.png']);
    let r = await rows(app);
    assert.deepEqual([r[0].resultTag, r[0].href], ['a', 'https://img.corvane.example/image/a']);

    await app.page.selectOption('#formatSelect', 'markdown');
    r = await rows(app);
    const md = '[![a](https://img.corvane.example/images/a.png)](https://img.corvane.example/image/a)';
    assert.deepEqual([r[0].resultTag, r[0].result, r[0].resultTitle, r[0].copy], ['code', md, md, 'Copy']);
    assert.equal((await app.storage()).corvane_output_format_v1, 'markdown');

    await app.page.selectOption('#sizeSelect', 'thumb');
    r = await rows(app);
    assert.equal(r[1].result, '[![b](https://img.corvane.example/images/b.th.png)](https://img.corvane.example/image/b)');
    assert.equal((await app.storage()).corvane_image_size_v1, 'thumb');

    await app.page.selectOption('#formatSelect', 'direct');
    r = await rows(app);
    assert.deepEqual([r[1].resultTag, r[1].href], ['a', 'https://img.corvane.example/images/b.th.png']);

    // The choice survives a restart.
    await app.reload();
    await dropAndSettle(app, ['/f/c.png']);
    r = await rows(app);
    assert.equal(r[0].href, 'https://img.corvane.example/images/c.th.png');
    assert.equal(await app.page.inputValue('#formatSelect'), 'direct');
  } finally {
    await app.close();
  }
});

test('the toolbar offers exactly the formats of the table, each under its own name', async () => {
  const app = await h.open();
  try {
    const { table, options } = await app.page.evaluate(async () => {
      const { FORMAT_TABLE } = await import('/js/formats.js');
      return {
        table: FORMAT_TABLE.map((f) => [f.code, f.labelKey]),
        options: [...document.querySelectorAll('#formatSelect option')].map((o) => [o.value, o.dataset.i18n]),
      };
    });
    assert.deepEqual(options, table);
  } finally {
    await app.close();
  }
});
