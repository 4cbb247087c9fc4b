// Text contrast in the light and the dark appearance: every visible text of the page, with tasks
// in every state, the toast, the drag-over drop zone and each dialog open in turn, is measured
// against the background it is drawn on (the backgrounds under it composited). Body text needs
// 4.5:1, large text and status badges 3:1. Disabled controls are exempt, as WCAG has it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const FILL = `(() => {
  corvanePage.tasks.clearTasks();
  ['ok', 'err', 'wait', 'uploading', 'ok'].forEach((status, i) => {
    const n = i + 1, ok = status === 'ok';
    corvanePage.model.tasks.push({ id: 't' + n, filePath: '/p/IMG_' + n + '.jpg', fileName: 'IMG_' + n + '.jpg', status,
      url: ok ? 'https://i.corvane.example/IMG_' + n + '.jpg' : null,
      urlViewer: ok ? 'https://corvane.example/image/' + n : null,
      mediumUrl: null, thumbUrl: null, error: status === 'err' ? 'HTTP 500' : null });
  });
  corvanePage.table.renderTasksFull();
})()`;

// Runs in the page: [{ what, ratio, need }] for every text under `root` below its threshold.
function lowContrast(rootSelector) {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const lum = ({ r, g, b }) => {
    const f = (v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (x, y) => {
    const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p);
    return (a + 0.05) / (b + 0.05);
  };
  const canvas = matchMedia('(prefers-color-scheme: dark)').matches ? { r: 18, g: 18, b: 18, a: 1 } : { r: 255, g: 255, b: 255, a: 1 };
  // The colours painted under `el`: its own background and those of its ancestors, nearest first,
  // down to the first opaque one; a dialog overlay sits over the page under it.
  const backgroundOf = (el) => {
    const layers = [];
    for (let a = el; a; a = a.parentElement) {
      const c = parse(getComputedStyle(a).backgroundColor);
      if (c && c.a > 0) {
        layers.push(c);
        if (c.a >= 1) break;
      }
    }
    let bg = canvas;
    for (const layer of layers.reverse()) bg = over(layer, bg);
    return bg;
  };
  const exempt = (el) => !!el.closest(':disabled, [aria-disabled="true"]');
  const large = (cs) => {
    const size = parseFloat(cs.fontSize);
    return size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700);
  };
  const pictographic = /^[\p{Extended_Pictographic}\uFE0F\u200D\s]+$/u;
  // colours are read in their end state, not halfway through a transition
  for (const animation of document.getAnimations()) animation.finish();
  const out = [];
  const check = (el, color, what) => {
    const bg = backgroundOf(el);
    const fg = over(parse(color), bg);
    const need = el.closest('.badge') || large(getComputedStyle(el)) ? 3 : 4.5;
    const r = ratio(fg, bg);
    if (r < need) out.push({ what, ratio: Math.round(r * 100) / 100, need });
  };
  const root = document.querySelector(rootSelector);
  for (const el of [root, ...root.querySelectorAll('*')]) {
    if (!el.getClientRects().length) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden' || exempt(el)) continue;
    const label = (el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).trim().replace(/\s+/g, '.') : ''));
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    if (own && !pictographic.test(own)) check(el, cs.color, `${label} "${own.slice(0, 30)}"`);
    if (el.matches('input:not([type="checkbox"]):not([type="hidden"]), select')) {
      if (el.value || el.tagName === 'SELECT') check(el, cs.color, `${label} value`);
      else if (el.placeholder) check(el, getComputedStyle(el, '::placeholder').color, `${label} placeholder`);
    }
  }
  return out;
}

const DIALOG_OPENERS = [
  ['siteModal', 'manageSitesBtn'],
  ['customDelimModal', 'copyCustomBtn'],
  ['horizontalModal', 'exportHorizontalXlsxBtn'],
  ['langModal', 'langBtn'],
  ['historyModal', 'historyBtn'],
];

// Entries for the history dialog: a link and a code line in its results.
const HISTORY = [1, 2].map((id) => ({
  id,
  filePath: `/home/u/Pets/pet_${id}.png`,
  fileName: `pet_${id}.png`,
  folder: '/home/u/Pets',
  size: 1000 + id,
  uploadedAt: `2026-12-19T05:30:0${id}Z`,
  account: 'guest',
  apiHost: 'img.corvane.example',
  albumId: null,
  viewerUrl: `https://img.corvane.example/image/pet_${id}`,
  directUrl: `https://img.corvane.example/images/pet_${id}.png`,
  mediumUrl: '',
  thumbUrl: '',
}));

for (const colorScheme of ['light', 'dark']) {
  test(`every text reads against its background (${colorScheme})`, async () => {
    const app = await h.open({ storage: { corvane_lang_v1: 'en' }, history: HISTORY });
    try {
      const { page } = app;
      await page.emulateMedia({ colorScheme });
      assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), colorScheme === 'dark');
      await page.evaluate(FILL);
      await page.waitForFunction(() => document.querySelectorAll('#resultBody tr').length === 5);
      await page.evaluate(() => corvanePage.dom.showToast('Copied 2 links'));
      const problems = { page: await page.evaluate(lowContrast, 'body') };
      await page.evaluate(() => document.getElementById('dropZone').classList.add('drag-over'));
      problems.dragOver = await page.evaluate(lowContrast, '#dropZone');
      await page.evaluate(() => document.getElementById('dropZone').classList.remove('drag-over'));
      // A typed value in the fields as well as their placeholders.
      for (const [modal, opener] of DIALOG_OPENERS) {
        await page.click(`#${opener}`);
        await page.waitForFunction((id) => !document.getElementById(id).classList.contains('hidden'), modal);
        problems[modal] = await page.evaluate(lowContrast, `#${modal}`);
        await page.evaluate((id) => corvanePage.dom.hide(id), modal);
      }
      for (const [k, v] of Object.entries(problems)) if (!v.length) delete problems[k];
      assert.deepEqual(problems, {});
    } finally {
      await app.close();
    }
  });

  test(`every text of a running batch reads against its background (${colorScheme})`, async () => {
    const paths = ['/run/a.png', '/run/b.png', '/run/c.png'];
    const app = await h.open({
      storage: { corvane_lang_v1: 'en' },
      scripts: { upload_image: { pending: true } },
      fileSizes: Object.fromEntries(paths.map((p) => [p, 2_000_000])),
    });
    try {
      const { page } = app;
      await page.emulateMedia({ colorScheme });
      await app.emit('drag-drop', { paths });
      await app.waitForPending('upload_image', 3);
      const [id] = (await app.calls('upload_image')).map((c) => c.args.uploadId);
      await app.emit('upload-progress', { uploadId: id, sent: 1_000_000, total: 2_000_000 });
      // the overall progress, Cancel All and the rows' bars, as they show while the uploads run
      await page.waitForFunction(() => /^0 of 3 files · 1 MB of 6 MB$/.test(document.getElementById('overallProgressText').textContent));
      await page.waitForFunction(() => document.querySelector('#resultBody progress') !== null);
      assert.deepEqual(await page.evaluate(lowContrast, 'body'), []);
    } finally {
      await app.close();
    }
  });
}

test('the dark appearance keeps every colour role distinct', async () => {
  const app = await h.open({ storage: { corvane_lang_v1: 'en' } });
  try {
    const { page } = app;
    await page.evaluate(FILL);
    const read = () =>
      page.evaluate(() => {
        const c = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
        return {
          page: c('body', 'backgroundColor'),
          accent: c('#selectFilesBtn', 'backgroundColor'),
          success: c('.badge-ok', 'color'),
          warning: c('#retryFailedBtn', 'backgroundColor'),
          danger: c('#clearBtn', 'color'),
          error: c('.badge-err', 'color'),
          muted: c('.drop-sub', 'color'),
          border: c('.table-wrap', 'borderTopColor'),
          surface: c('.table-wrap', 'backgroundColor'),
        };
      });
    await page.emulateMedia({ colorScheme: 'light' });
    const light = await read();
    await page.emulateMedia({ colorScheme: 'dark' });
    const dark = await read();
    assert.notEqual(dark.page, light.page, 'the page turns dark');
    assert.notEqual(dark.surface, light.surface);
    // Each role keeps a colour of its own.
    const roles = ['accent', 'success', 'warning', 'danger', 'muted', 'border', 'surface'];
    assert.equal(new Set(roles.map((r) => dark[r])).size, roles.length, JSON.stringify(dark));
  } finally {
    await app.close();
  }
});
