// Every language of the list in the real page: chosen through the language dialog, it shows its
// own texts everywhere (markup, task rows, statistics, account list), no raw key, and the right
// direction. Screenshots of the top bar and toolbar in a few scripts are kept for people to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startHarness, readLocaleData, PROJECT_ROOT } from './harness.mjs';
import { waitForStats } from './task-helpers.mjs';

const SCREENSHOT_LANGS = ['ar', 'de', 'ja', 'ru'];
const RTL_CODES = ['ar', 'fa', 'he', 'ur', 'ckb', 'ps', 'sd', 'ug'];

// CTest serves BUILD/ui, so the pictures go next to it; a run by hand keeps them in the source tree.
function artifactDir() {
  if (process.env.CORVANE_ARTIFACT_DIR) return path.resolve(process.env.CORVANE_ARTIFACT_DIR);
  if (process.env.CORVANE_PAGE_DIR) return path.join(path.dirname(path.resolve(process.env.CORVANE_PAGE_DIR)), 'test-artifacts');
  return path.join(PROJECT_ROOT, 'tests', 'page', 'artifacts');
}

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// One finished, one failed and one running upload, so that every kind of row is on screen.
const UPLOADS = `(a, ctx) => {
  if (a.filePath.endsWith('1-ok.png')) return ctx.defaults.upload_image(a);
  if (a.filePath.endsWith('2-err.png')) return { filePath: a.filePath, fileName: '2-err.png', success: false, url: null, urlViewer: null, mediumUrl: null, thumbUrl: null, error: null };
  return new Promise(() => {});
}`;

/** What the page shows that does not belong to `code`: a list of problem texts, empty when all is well. */
function inspect(page, code) {
  return page.evaluate(([lang, rtlCodes]) => {
    const texts = I18N_LOCALES[lang];
    if (!texts) return ['no locale'];
    const keys = new Set(Object.keys(I18N_LOCALES.en));
    const meta = I18N_LANGUAGES.find((l) => l.code === lang);
    const problems = [];
    const root = document.documentElement;
    if (root.lang !== lang) problems.push(`document language is ${root.lang}`);
    const dir = rtlCodes.includes(lang) ? 'rtl' : 'ltr';
    if (root.dir !== dir) problems.push(`direction is ${root.dir}, not ${dir}`);
    if (document.getElementById('currentLangName').textContent !== meta.nativeName) problems.push('language button name');
    for (const el of document.querySelectorAll('[data-i18n]')) {
      if (el.id === 'statsText') continue; // shows the statistics once there are rows
      const want = texts[el.dataset.i18n];
      if (el.textContent !== want) problems.push(`[data-i18n=${el.dataset.i18n}] shows ${JSON.stringify(el.textContent)}`);
    }
    for (const el of document.querySelectorAll('[data-i18n-placeholder]')) {
      const want = texts[el.dataset.i18nPlaceholder];
      if (el.getAttribute('placeholder') !== want) problems.push(`placeholder ${el.dataset.i18nPlaceholder}`);
    }
    const stats = texts.statsSummary.replace('{total}', '3').replace('{ok}', '1').replace('{err}', '1') + ' · ' + texts.statsUploading.replace('{n}', '1');
    if (document.getElementById('statsText').textContent !== stats) problems.push('statistics line');
    const badges = Array.from(document.querySelectorAll('#resultBody .badge'), (b) => b.textContent);
    const wantBadges = [texts.statusOk, texts.statusErr, texts.statusUploading];
    if (JSON.stringify(badges) !== JSON.stringify(wantBadges)) problems.push(`badges ${JSON.stringify(badges)}`);
    const copyBtn = document.querySelector('#resultBody [data-copy]');
    if (!copyBtn || copyBtn.textContent !== texts.copy) problems.push('row copy button');
    const guestInSelect = Array.from(document.querySelectorAll('#siteSelect option'), (o) => o.textContent);
    if (!guestInSelect.includes(texts.guestAccountName)) problems.push('guest account in the selector');
    if (!document.getElementById('siteList').textContent.includes(texts.guestReadonlyHint)) problems.push('guest item in the account list');
    // A raw key anywhere: as an element's own text or as a placeholder or tooltip.
    for (const el of document.body.querySelectorAll('*')) {
      for (const node of el.childNodes) {
        if (node.nodeType === Node.TEXT_NODE && keys.has(node.textContent.trim())) problems.push(`raw key ${node.textContent.trim()}`);
      }
      for (const attr of ['placeholder', 'title', 'aria-label']) {
        const v = el.getAttribute(attr);
        if (v && keys.has(v.trim())) problems.push(`raw key in ${attr}: ${v}`);
      }
    }
    return problems;
  }, [code, RTL_CODES]);
}

async function chooseLanguage(page, code) {
  await page.click('#langBtn');
  await page.fill('#langSearchInput', code);
  await page.click(`#langGrid [data-lang="${code}"]`);
}

test('each of the 95 languages renders in its own texts and direction', async (t) => {
  const { languages } = readLocaleData();
  assert.equal(languages.length, 95);
  const app = await h.open({ storage: { corvane_lang_v1: 'en' }, scripts: { upload_image: { fn: UPLOADS } } });
  const out = artifactDir();
  try {
    const { page } = app;
    await app.emit('drag-drop', { paths: ['/l/1-ok.png', '/l/2-err.png', '/l/3-busy.png'] });
    await page.waitForFunction(() => document.querySelectorAll('#resultBody .badge').length === 3);
    await waitForStats(app, 'Total 3 · Success 1 · Failed 1 · Uploading 1');

    fs.mkdirSync(out, { recursive: true });
    const problems = {};
    for (const { code } of languages) {
      await chooseLanguage(page, code);
      const found = await inspect(page, code);
      if (found.length) problems[code] = found;
      if (SCREENSHOT_LANGS.includes(code)) {
        await page.locator('.topbar').screenshot({ path: path.join(out, `lang-${code}-topbar.png`) });
        await page.locator('.toolbar').screenshot({ path: path.join(out, `lang-${code}-toolbar.png`) });
      }
    }
    const report = Object.entries(problems).map(([c, p]) => `  ${c}: ${p.join('; ')}`);
    assert.deepEqual(problems, {}, `languages that show texts not their own:\n${report.join('\n')}`);
    assert.equal(await app.isHidden('#langModal'), true);
    assert.deepEqual(app.errors, []);

    for (const code of SCREENSHOT_LANGS) {
      for (const part of ['topbar', 'toolbar']) {
        const file = path.join(out, `lang-${code}-${part}.png`);
        const head = fs.readFileSync(file).subarray(0, 8);
        assert.deepEqual([...head], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], `${file} is a PNG image`);
      }
    }
    t.diagnostic(`screenshots in ${out}`);
  } finally {
    await app.close();
  }
});
