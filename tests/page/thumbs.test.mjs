// Thumbnails: the column toggle and its stored flag, ten loaded at once and the rest as the table
// scrolls near them, broken images, and the hover preview with its placement in both directions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { startHarness } from './harness.mjs';
import { rows, dropAndSettle, answerWith } from './task-helpers.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A valid 1 x 1 PNG, so loaded thumbnails really decode.
function tinyPng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.from([0, 255, 0, 0]))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

let h;
const PNG = tinyPng();
before(async () => {
  h = await startHarness();
  for (let i = 1; i <= 40; i++) h.server.route(`/th/t${i}.png`, { type: 'image/png', body: PNG });
});
after(async () => {
  await h?.close();
});

// Uploads answer with thumbnails served by the test server; "broken" has none there.
const LOCAL_THUMBS = `(a) => {
  const stem = a.filePath.split('/').pop().replace(/\\.[^.]*$/, '');
  return { success: true, url: location.origin + '/img/' + stem + '.png',
    urlViewer: 'https://corvane.example/image/' + stem, mediumUrl: '',
    thumbUrl: location.origin + '/th/' + stem + '.png', error: null };
}`;

const thumbRequests = () => h.server.requests.filter((p) => p.startsWith('/th/'));

function imgState(app) {
  return app.page.evaluate(() =>
    Array.from(document.querySelectorAll('#resultBody img'), (img) => ({
      src: img.getAttribute('src'),
      waiting: img.getAttribute('data-src'),
      hidden: img.classList.contains('hidden'),
    })),
  );
}

// A fixed-height scrolling table, so how far the rows reach does not depend on the window.
async function fixTableHeight(app) {
  await app.page.evaluate(() => {
    const wrap = document.getElementById('tableWrap');
    wrap.style.height = '300px';
    wrap.style.overflowY = 'auto';
    wrap.style.flex = 'none';
    for (const box of document.querySelectorAll('.thumb-box')) box.style.height = '50px';
  });
}

test('the thumbnail column follows the toggle and its stored flag', async () => {
  for (const [stored, on] of [
    [undefined, false],
    ['true', true],
    ['yes', false],
    ['TRUE', false],
  ]) {
    const app = await h.open({ storage: stored === undefined ? {} : { corvane_show_thumb_v1: stored } });
    try {
      assert.equal(await app.page.isChecked('#showThumbToggle'), on, String(stored));
      assert.equal(await app.isHidden('#colThumbHeader'), !on);
    } finally {
      await app.close();
    }
  }

  const app = await h.open();
  try {
    await answerWith(app, 'upload_image', LOCAL_THUMBS);
    await dropAndSettle(app, ['/t/t1.png']);
    assert.equal((await rows(app))[0].thumbHidden, true);
    assert.equal(await app.page.evaluate(() => document.querySelector('#resultBody td.col-thumb-cell').childNodes.length), 0,
      'with thumbnails off the cell is empty');
    await app.page.check('#showThumbToggle');
    assert.equal((await app.storage()).corvane_show_thumb_v1, 'true');
    assert.equal(await app.isHidden('#colThumbHeader'), false);
    const box = await app.page.evaluate(() => {
      const b = document.querySelector('#resultBody .thumb-box');
      const img = b.querySelector('img');
      return { title: b.title, viewer: b.dataset.viewer, thumb: b.dataset.thumb, alt: img.alt, cls: b.className };
    });
    assert.deepEqual(box, {
      title: 'Click to open image link in browser',
      viewer: 'https://corvane.example/image/t1',
      thumb: `${h.server.origin}/th/t1.png`,
      alt: 't1.png',
      cls: 'thumb-box',
    });
    await app.page.uncheck('#showThumbToggle');
    assert.equal((await app.storage()).corvane_show_thumb_v1, 'false');
    assert.equal((await rows(app))[0].thumbHidden, true);
    assert.equal(await app.page.evaluate(() => document.querySelector('#resultBody .thumb-box')), null);
  } finally {
    await app.close();
  }
});

test('ten thumbnails load at once, the rest only as the table scrolls near them', async () => {
  const app = await h.open({
    storage: { corvane_show_thumb_v1: 'true' },
  });
  try {
    await answerWith(app, 'upload_image', LOCAL_THUMBS);
    await fixTableHeight(app);
    const paths = Array.from({ length: 40 }, (_, i) => `/t/t${i + 1}.png`);
    await answerWith(app, 'upload_image', null);
    await app.script('upload_image', { pending: true });
    await app.emit('drag-drop', { paths });
    // A waiting row shows a picture of its local file, asked of the shell, and only rows near the view ask.
    await app.waitForPending('upload_image', 10);
    const waiting = await app.page.evaluate(() =>
      Array.from(document.querySelectorAll('#resultBody .thumb-box.thumb-local img'), (img) => ({
        alt: img.alt,
        src: img.getAttribute('src') ?? img.getAttribute('data-src'),
      })),
    );
    assert.ok(waiting.length >= 10 && waiting.length < 20, `${waiting.length} previews drawn`);
    assert.deepEqual(waiting[0], { alt: 't1.png', src: '/.preview?path=%2Ft%2Ft1.png&size=96' });
    await app.page.waitForFunction(() => document.querySelector('#resultBody .thumb-local img[src]'));
    const previewRequests = h.server.requests.filter((p) => p.startsWith('/.preview'));
    assert.ok(previewRequests.length > 0 && previewRequests.length <= waiting.length, `${previewRequests.length} asked for`);
    assert.ok(previewRequests.includes('/.preview?path=%2Ft%2Ft1.png&size=96'), previewRequests.join(' '));
    assert.ok(!previewRequests.some((p) => p.includes('t40.png')), 'a row far from the view asks for nothing');
    await answerWith(app, 'upload_image', LOCAL_THUMBS);
    // Settle the first ten together, so they are the first ten to finish.
    await app.page.evaluate((origin) => {
      const fake = window.__corvaneFake;
      for (const c of fake.state.calls.filter((x) => x.name === 'upload_image' && x.state === 'pending')) {
        const stem = c.args.filePath.split('/').pop().replace(/\.png$/, '');
        fake.settle(c.id, {
          value: { success: true, url: `${origin}/img/${stem}.png`, urlViewer: '', thumbUrl: `${origin}/th/${stem}.png` },
        });
      }
    }, h.server.origin);
    await app.page.waitForFunction(() => document.getElementById('statsText').textContent === 'Total 40 · Success 40 · Failed 0');
    await fixTableHeight(app);
    // The shorter table lets go of the rows it no longer shows, and the first ten thumbnails load.
    await app.page.waitForFunction(() => {
      const imgs = document.querySelectorAll('#resultBody img');
      return imgs.length < 20 && imgs.length >= 10 && Array.from(imgs).slice(0, 10).every((i) => i.hasAttribute('src'));
    });
    // Rows far below the visible part are not drawn: their thumbnails are neither in the
    // document nor requested.
    let imgs = await imgState(app);
    assert.ok(imgs.length >= 10 && imgs.length < 20, `${imgs.length} thumbnails drawn`);
    assert.deepEqual(
      imgs.slice(0, 10).map((i) => i.src),
      Array.from({ length: 10 }, (_, i) => `${h.server.origin}/th/t${i + 1}.png`),
      'the first ten load at once',
    );
    assert.deepEqual(thumbRequests().filter((p) => !/^\/th\/t([1-9]|1[0-4])\.png$/.test(p)), [], 'only rows near the top were fetched');

    await app.page.evaluate(() => {
      const wrap = document.getElementById('tableWrap');
      wrap.scrollTop = wrap.scrollHeight;
    });
    await app.page.waitForFunction(() => {
      const img = document.querySelector('#resultBody tr:last-child img');
      return img && img.alt === 't40.png' && !img.hasAttribute('data-src');
    });
    imgs = await imgState(app);
    assert.equal(imgs.at(-1).src, `${h.server.origin}/th/t40.png`);
    await app.page.waitForFunction(() => document.querySelector('#resultBody tr:last-child img').complete);
    assert.ok(thumbRequests().includes('/th/t40.png'));
    const never = Array.from({ length: 10 }, (_, i) => `/th/t${i + 16}.png`).filter((p) => thumbRequests().includes(p));
    assert.deepEqual(never, [], 'rows between the top and the bottom were never near view');
  } finally {
    await app.close();
  }
});

test('a thumbnail that fails to load is hidden in its box', async () => {
  const app = await h.open({
    storage: { corvane_show_thumb_v1: 'true' },
  });
  try {
    await answerWith(app, 'upload_image', LOCAL_THUMBS);
    await dropAndSettle(app, ['/t/t2.png', '/t/broken.png']);
    await app.page.waitForFunction(() => document.querySelectorAll('#resultBody img.hidden').length === 1);
    const state = await imgState(app);
    assert.deepEqual(state.map((s) => s.hidden), [true, false]);
    assert.equal(await app.page.evaluate(() => document.querySelectorAll('#resultBody .thumb-box').length), 2);
  } finally {
    await app.close();
  }
});

test('preview placement: beside the box, flipped near the edges, in both directions', async () => {
  const app = await h.open();
  try {
    // [rtl, window width, window height, box rect {left, top, width, height}, expected {left, top}]
    const cases = [
      [false, 1200, 800, { left: 100, top: 100 }, { left: 158, top: 29 }],
      [false, 1200, 800, { left: 1100, top: 300 }, { left: 900, top: 229 }],
      [false, 1200, 800, { left: 400, top: 760 }, { left: 458, top: 598 }],
      [false, 1200, 800, { left: 400, top: 5 }, { left: 458, top: 10 }],
      [false, 400, 800, { left: 150, top: 300 }, { left: 150, top: 229 }],
      [true, 1200, 800, { left: 600, top: 300 }, { left: 400, top: 229 }],
      [true, 1200, 800, { left: 100, top: 760 }, { left: 100, top: 598 }],
      [true, 1200, 800, { left: 5, top: 300 }, { left: 10, top: 229 }],
      [false, 1200, 800, { left: 100.4, top: 100.3, height: 51 }, { left: 158, top: 30 }],
    ];
    const got = await app.page.evaluate(async (list) => {
      const { placeThumbPopover } = await import('/js/thumbs.js');
      return list.map(([rtl, w, hgt, r]) => {
        const width = 50;
        const height = r.height ?? 50;
        const rect = { left: r.left, top: r.top, width, height, right: r.left + width, bottom: r.top + height };
        return placeThumbPopover(rect, w, hgt, rtl);
      });
    }, cases);
    cases.forEach((c, i) => assert.deepEqual(got[i], c[4], `case ${i}`));
  } finally {
    await app.close();
  }
});

test('hovering a thumbnail shows the preview where it fits; leaving hides it; clicks open the viewer', async () => {
  const app = await h.open({
    storage: { corvane_show_thumb_v1: 'true' },
    viewport: { width: 1000, height: 700 },
  });
  try {
    await answerWith(app, 'upload_image', LOCAL_THUMBS);
    await dropAndSettle(app, ['/t/t3.png']);
    // Pin the box to a corner: near the right and bottom edges.
    const pin = (left, top) =>
      app.page.evaluate(
        ([l, t]) => {
          const box = document.querySelector('#resultBody .thumb-box');
          // Containment or a transform would make the cell, the row or the wrapper the fixed box's
          // frame of reference. (The row is the first: its transform moves it by nothing.)
          for (let el = box.parentElement; el && el !== document.body; el = el.parentElement) {
            el.style.contain = 'none';
            el.style.transform = 'none';
            el.style.contentVisibility = 'visible';
          }
          Object.assign(box.style, { position: 'fixed', left: `${l}px`, top: `${t}px`, width: '50px', height: '50px' });
        },
        [left, top],
      );
    const preview = () =>
      app.page.evaluate(() => {
        const p = document.getElementById('thumbPreviewPopover');
        return {
          hidden: p.classList.contains('hidden'),
          left: p.style.left,
          top: p.style.top,
          src: document.getElementById('thumbPreviewImg').getAttribute('src'),
          title: p.title,
        };
      });

    await pin(900, 640);
    await app.page.hover('#resultBody .thumb-box');
    assert.deepEqual(await preview(), {
      hidden: false,
      left: '700px',
      top: '498px',
      src: `${h.server.origin}/th/t3.png`,
      title: 'Click to open image link in browser',
    });

    // Leaving hides it after a moment; moving onto the preview keeps it.
    await app.page.mouse.move(300, 100);
    await app.page.hover('#thumbPreviewPopover');
    await sleep(300);
    assert.equal((await preview()).hidden, false, 'the preview stays while the pointer is on it');
    await app.page.click('#thumbPreviewPopover');
    await app.page.focus('#thumbPreviewPopover');
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.press(' ');
    await app.page.click('#resultBody .thumb-box');
    const opened = (await app.waitForCalls('opener:open', 4)).map((c) => c.args.url);
    assert.deepEqual(opened, Array(4).fill('https://corvane.example/image/t3'));

    await app.page.mouse.move(300, 100);
    await app.page.waitForFunction(() => document.getElementById('thumbPreviewPopover').classList.contains('hidden'));

    // Right to left: the preview goes to the box's left side.
    await app.page.evaluate(async () => {
      const i18n = await import('/js/i18n.js');
      globalThis.I18N_LOCALES.he = { ...globalThis.I18N_LOCALES.en };
      i18n.applyLanguage('he');
    });
    await app.page.mouse.move(5, 5);
    await pin(400, 200);
    await app.page.hover('#resultBody .thumb-box');
    const p = await preview();
    assert.deepEqual([p.hidden, p.left, p.top], [false, '200px', '129px']);
  } finally {
    await app.close();
  }
});
