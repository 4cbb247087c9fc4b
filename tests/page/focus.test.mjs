// Keyboard and screen-reader use of the page: Tab goes round the page and round an open dialog, a
// dialog takes focus and gives it back, every control shows a whole focus ring (left to right and
// right to left), and controls, regions and images carry names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, readLocaleData } from './harness.mjs';
import { RING_PROBLEMS } from './focus-ring.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// Tasks in every state, the first ones succeeded so copy buttons and the action buttons are on.
const FILL = `(() => {
  corvanePage.tasks.clearTasks();
  const states = ['ok', 'ok', 'err', 'wait', 'uploading', 'ok', 'err', 'wait'];
  states.forEach((status, i) => {
    const n = i + 1, ok = status === 'ok';
    corvanePage.model.tasks.push({ id: 't' + n, filePath: '/p/IMG_' + n + '.jpg', fileName: 'IMG_' + n + '.jpg', status,
      url: ok ? 'https://i.corvane.example/IMG_' + n + '.jpg' : null,
      urlViewer: ok ? 'https://corvane.example/image/' + n : null,
      mediumUrl: null, thumbUrl: null, error: status === 'err' ? 'HTTP 500' : null });
  });
  corvanePage.table.renderTasksFull();
})()`;

async function openWithTasks(opts = {}) {
  const app = await h.open({ storage: { corvane_lang_v1: opts.lang || 'en' }, ...opts });
  await app.page.evaluate(FILL);
  await app.page.waitForFunction(() => document.querySelectorAll('#resultBody [data-copy]').length === 3);
  return app;
}

const active = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return el.id ? `#${el.id}` : el.getAttribute('data-copy') ? `copy:${el.getAttribute('data-copy')}` : el.outerHTML.slice(0, 60);
  });

test('Tab from the last control goes to the first, Shift+Tab from the first to the last', async () => {
  const app = await openWithTasks();
  try {
    const { page } = app;
    const [first, last] = await page.evaluate(() => {
      const items = corvanePage.focus.focusableIn(document.body);
      items[items.length - 1].focus();
      return [items[0].id, items[items.length - 1].getAttribute('data-cancel') || items[items.length - 1].id];
    });
    assert.equal(first, 'brandHomeBtn');
    assert.ok(last, 'the last control is a row button');
    await page.keyboard.press('Tab');
    assert.equal(await active(page), '#brandHomeBtn');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-cancel')), last);
    // A whole round by Tab visits each control once and never lands outside the page.
    const count = await page.evaluate(() => corvanePage.focus.focusableIn(document.body).length);
    const seen = [];
    for (let i = 0; i < count; i++) {
      await page.keyboard.press('Tab');
      seen.push(await page.evaluate(() => (document.activeElement === document.body ? null : document.activeElement.outerHTML)));
    }
    assert.ok(!seen.includes(null), 'focus stays on a control');
    assert.equal(new Set(seen).size, count);
  } finally {
    await app.close();
  }
});

// [opener, dialog, first control, a closer reached by keyboard]
const DIALOGS = [
  ['#manageSitesBtn', 'siteModal', '#siteName', '#closeModalBtn'],
  ['#langBtn', 'langModal', '#langSearchInput', '#closeLangModalBtn'],
  ['#copyCustomBtn', 'customDelimModal', '#customDelimInput', '#cancelCustomDelimBtn'],
  ['#exportHorizontalXlsxBtn', 'horizontalModal', '#perRowInput', '#cancelHorizontalBtn'],
];

test('a dialog opened by keyboard takes focus, keeps Tab inside, ignores Escape and gives focus back', async () => {
  const app = await openWithTasks();
  try {
    const { page } = app;
    for (const [opener, modal, firstControl, closer] of DIALOGS) {
      await page.focus(opener);
      await page.keyboard.press('Enter');
      await page.waitForFunction((id) => !document.getElementById(id).classList.contains('hidden'), modal);
      await page.waitForFunction((sel) => document.activeElement === document.querySelector(sel), firstControl);
      const count = await page.evaluate((id) => corvanePage.focus.focusableIn(document.querySelector(`#${id} .modal-card`)).length, modal);
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i < count + 2; i++) {
          await page.keyboard.press(key);
          const inside = await page.evaluate((id) => document.getElementById(id).contains(document.activeElement), modal);
          assert.ok(inside, `${key} ${i + 1} in ${modal} stays inside`);
        }
      }
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate((id) => document.getElementById(id).classList.contains('hidden'), modal), false, `${modal} ignores Escape`);
      await page.focus(closer);
      await page.keyboard.press('Enter');
      await page.waitForFunction((id) => document.getElementById(id).classList.contains('hidden'), modal);
      await page.waitForFunction((sel) => document.activeElement === document.querySelector(sel), opener);
    }
  } finally {
    await app.close();
  }
});

async function ringProblemsByTab(page, scopeJs, count) {
  const problems = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('Tab');
    const inScope = await page.evaluate(`${scopeJs}.contains(document.activeElement)`);
    if (!inScope) continue;
    problems.push(...(await page.evaluate(RING_PROBLEMS)));
  }
  return problems;
}

for (const lang of ['en', 'ar']) {
  test(`every control shows a whole focus ring (${lang})`, async () => {
    const app = await openWithTasks({ lang });
    try {
      const { page } = app;
      assert.equal(await page.evaluate(() => document.documentElement.dir), lang === 'ar' ? 'rtl' : 'ltr');
      const count = await page.evaluate(() => corvanePage.focus.focusableIn(document.body).length);
      await page.evaluate(() => document.activeElement?.blur());
      const problems = await ringProblemsByTab(page, 'document.body', count);
      for (const [opener, modal] of DIALOGS) {
        await page.evaluate(([sel]) => document.querySelector(sel).click(), [opener]);
        await page.waitForFunction((id) => document.getElementById(id).contains(document.activeElement), modal);
        const n = await page.evaluate((id) => corvanePage.focus.focusableIn(document.querySelector(`#${id} .modal-card`)).length, modal);
        problems.push(...(await page.evaluate(RING_PROBLEMS)));
        problems.push(...(await ringProblemsByTab(page, `document.getElementById('${modal}')`, n)));
        await page.evaluate((id) => corvanePage.dom.hide(id), modal);
      }
      assert.deepEqual(problems, []);
    } finally {
      await app.close();
    }
  });
}

test('row buttons, regions, live lines and images carry names', async () => {
  const app = await openWithTasks();
  try {
    const got = await app.page.evaluate(() => {
      const name = (el) => (el.getAttribute('aria-label') || el.textContent || el.getAttribute('title') || '').trim();
      const unnamed = [...document.querySelectorAll('button, [role="button"]')]
        .filter((b) => !name(b) && ![...b.querySelectorAll('img')].some((i) => i.alt))
        .map((b) => b.outerHTML.slice(0, 80));
      const drop = document.getElementById('dropZone');
      return {
        unnamed,
        copyNames: [...document.querySelectorAll('#resultBody [data-copy]')].map((b) => b.getAttribute('aria-label')),
        copyText: document.querySelector('#resultBody [data-copy]').textContent,
        stats: ['role', 'aria-live'].map((a) => document.getElementById('statsText').getAttribute(a)),
        toast: ['role', 'aria-live'].map((a) => document.getElementById('toast').getAttribute(a)),
        drop: [drop.getAttribute('role'), document.getElementById(drop.getAttribute('aria-labelledby'))?.textContent],
        imagesWithoutAlt: [...document.querySelectorAll('img')].filter((i) => !i.getAttribute('alt')).map((i) => i.outerHTML),
      };
    });
    assert.deepEqual(got.unnamed, []);
    assert.deepEqual(got.copyNames, ['Copy link for IMG_1.jpg', 'Copy link for IMG_2.jpg', 'Copy link for IMG_6.jpg']);
    assert.equal(got.copyText, 'Copy', 'the visible text stays short');
    assert.deepEqual(got.stats, ['status', 'polite']);
    assert.deepEqual(got.toast, ['status', 'polite']);
    assert.deepEqual(got.drop, ['region', 'Drag & drop images or folders here (natural filename sort)']);
    assert.deepEqual(got.imagesWithoutAlt, []);
    // A new language renames the buttons.
    await app.page.evaluate(() => corvanePage.i18n.applyLanguage('de'));
    await app.page.waitForFunction(() => document.querySelector('#resultBody [data-copy]').getAttribute('aria-label') === 'Link für IMG_1.jpg kopieren');
  } finally {
    await app.close();
  }
});

test('every language names the copy button with the file, in its own words', () => {
  const { locales } = readLocaleData();
  const problems = [];
  for (const [code, texts] of Object.entries(locales)) {
    const text = texts.copyLinkFor;
    if (typeof text !== 'string') problems.push(`${code}: missing`);
    else if ((text.match(/\{name\}/g) || []).length !== 1) problems.push(`${code}: {name} not once`);
    else if (code !== 'en' && text === locales.en.copyLinkFor) problems.push(`${code}: English`);
  }
  assert.deepEqual(problems, []);
  assert.equal(Object.keys(locales).length, 95);
});
