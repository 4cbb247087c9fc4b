// Texts from the file system and the image host are data only: markup and script in file names,
// error texts and addresses run nothing and add no element, and non-web addresses are never links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { rows, dropAndSettle, answerWith } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const NAMES = [
  '/p/<img src=x onerror="window.__pwned=1">.png',
  '/p/"><svg onload=window.__pwned=2>.png',
  "/p/' onmouseover='window.__pwned=3' x='.png",
  '/p/<b>bold<i>&amp;.png',
  '/p/js.png',
  '/p/quote.png',
  '/p/errtext.png',
];

// Each file's upload answer carries a payload of its own.
const ANSWERS = `(a) => {
  const name = a.filePath.split('/').pop();
  const evil = '"><img src=x onerror="window.__pwned=9">';
  if (name === 'js.png') return { success: true, url: 'javascript:window.__pwned=4', urlViewer: 'javascript:window.__pwned=5',
    mediumUrl: '', thumbUrl: 'javascript:window.__pwned=6' };
  if (name === 'quote.png') return { success: true, url: 'https://i.corvane.example/a' + evil + '.png',
    urlViewer: 'https://corvane.example/v' + evil, thumbUrl: 'https://i.corvane.example/t' + evil };
  if (name === 'errtext.png') return { success: false, error: '<img src=x onerror="window.__pwned=7"><script>window.__pwned=8</script>' };
  return { success: true, url: 'https://i.corvane.example/' + encodeURIComponent(name), urlViewer: '', thumbUrl: '' };
}`;

/** Every element under the table body, as tag names: the page's own structure and nothing else. */
function structure(app) {
  return app.page.evaluate(() =>
    Array.from(document.querySelectorAll('#resultBody > tr'), (tr) =>
      Array.from(tr.cells, (td) => Array.from(td.querySelectorAll('*'), (e) => e.tagName.toLowerCase()).join('>')),
    ),
  );
}

test('payloads in names, errors and addresses stay text in every format, with thumbnails on', async () => {
  const app = await h.open({ storage: { corvane_show_thumb_v1: 'true' } });
  try {
    await answerWith(app, 'upload_image', ANSWERS);
    await dropAndSettle(app, NAMES, { total: 7, ok: 6, err: 1 });
    for (const format of ['viewer', 'direct', 'bbcode', 'markdown', 'html']) {
      await app.page.selectOption('#formatSelect', format);
      for (const size of ['full', 'thumb']) {
        await app.page.selectOption('#sizeSelect', size);
        await app.page.hover('#resultBody tr:nth-child(1) td:nth-child(2)');
        const shape = await structure(app);
        const cellKind = format === 'viewer' || format === 'direct' ? null : 'code';
        for (const [i, cells] of shape.entries()) {
          const r = (await rows(app))[i];
          assert.equal(cells[1], 'span', `file name cell ${i} holds only its left-to-right run`);
          assert.equal(cells[2], 'div>span', `status cell ${i}`);
          if (r.badge === 'badge badge-ok') {
            assert.equal(cells[3], 'div>div>img', `thumbnail cell ${i}`);
            const expected = cellKind ?? (r.href === null ? 'span' : 'a');
            assert.equal(cells[4], `div>${expected}`, `result cell ${i} (${format}/${size})`);
            assert.equal(cells[5], 'div>button', `action cell ${i}`);
          } else {
            assert.equal(cells[3], 'div>div>img', `a failed row's preview of its file ${i}`);
            assert.equal(cells[4], 'div>span');
            assert.equal(cells[5], 'div>button', `a failed row's Retry ${i}`);
          }
        }
      }
    }
    const r = await rows(app);
    const byName = Object.fromEntries(r.map((x) => [x.name, x]));
    // Sorted by name; each shown exactly as the file system spells it.
    assert.deepEqual(
      r.map((x) => x.name),
      [
        "' onmouseover='window.__pwned=3' x='.png",
        '"><svg onload=window.__pwned=2>.png',
        '<b>bold<i>&amp;.png',
        '<img src=x onerror="window.__pwned=1">.png',
        'errtext.png',
        'js.png',
        'quote.png',
      ],
    );
    assert.equal(byName['<img src=x onerror="window.__pwned=1">.png'].nameTitle, '<img src=x onerror="window.__pwned=1">.png');
    assert.equal(byName['<b>bold<i>&amp;.png'].nameTitle, '<b>bold<i>&amp;.png');
    assert.equal(
      byName['errtext.png'].result,
      '<img src=x onerror="window.__pwned=7"><script>window.__pwned=8</script>',
    );

    // javascript: addresses are shown as text in the link formats, never as a link.
    await app.page.selectOption('#formatSelect', 'viewer');
    assert.equal(byName['js.png'].badge, 'badge badge-ok');
    let js = (await rows(app)).find((x) => x.name === 'js.png');
    assert.deepEqual([js.resultTag, js.href, js.result], ['span', null, 'javascript:window.__pwned=5']);
    await app.page.selectOption('#formatSelect', 'direct');
    js = (await rows(app)).find((x) => x.name === 'js.png');
    assert.deepEqual([js.resultTag, js.href, js.result], ['span', null, 'javascript:window.__pwned=6']);

    // The preview and the box never hand a non-web address to the opener.
    const jsRow = r.findIndex((x) => x.name === 'js.png') + 1;
    await app.page.hover(`#resultBody tr:nth-child(${jsRow}) .thumb-box`);
    await app.page.click('#thumbPreviewPopover');
    await app.page.click(`#resultBody tr:nth-child(${jsRow}) .thumb-box`);
    await new Promise((res) => setTimeout(res, 100));
    assert.deepEqual(await app.calls('opener:open'), []);

    // A copy of the html line gives the text exactly as built.
    await app.page.selectOption('#formatSelect', 'html');
    await app.page.selectOption('#sizeSelect', 'full');
    const qRow = r.findIndex((x) => x.name === 'quote.png') + 1;
    await app.page.click(`#resultBody tr:nth-child(${qRow}) [data-copy]`);
    await app.page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 1);
    const evil = '"><img src=x onerror="window.__pwned=9">';
    assert.deepEqual(await app.clipboard(), [
      `<a href="https://corvane.example/v${evil}"><img src="https://i.corvane.example/a${evil}.png" alt="quote" /></a>`,
    ]);

    await new Promise((res) => setTimeout(res, 200));
    assert.equal(await app.page.evaluate(() => window.__pwned), undefined, 'no payload ran');
    assert.equal(await app.page.evaluate(() => document.querySelectorAll('script').length), 2, 'no script was added');
    assert.deepEqual(app.errors.filter((e) => e.startsWith('pageerror')), []);
  } finally {
    await app.close();
  }
});
