// Localisation mechanics: lookup and placeholders, the start language, system-language detection,
// applying a language (direction, texts, title), and the language dialog's search.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startHarness, localeData, readLocaleData, PROJECT_ROOT } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

// Every listed language has a locale here, so detection depends on the alias rules alone.
const ALL_LOCALES = () => localeData({ fillAll: true });

const detect = (app, languages, language) =>
  app.page.evaluate(
    async ([langs, single]) => {
      Object.defineProperty(Navigator.prototype, 'languages', { get: () => langs, configurable: true });
      Object.defineProperty(Navigator.prototype, 'language', { get: () => single, configurable: true });
      return (await import('/js/i18n.js')).detectSystemLanguage();
    },
    [languages, language ?? ''],
  );

test('system language detection follows the tag, alias and base rules', async () => {
  const app = await h.open({ i18nData: ALL_LOCALES() });
  try {
    const cases = [
      [['pt-PT'], 'pt'],
      [['zh-HK'], 'zh-TW'],
      [['zh_TW'], 'zh-TW'],
      [['ZH-cn'], 'zh-CN'],
      [['no-NO'], 'nb'],
      [['iw-IL'], 'he'],
      [['in-ID'], 'id'],
      [['sr-Latn-RS'], 'sr-RS'],
      [['es-419'], 'es'],
      [['es-MX'], 'es-MX'],
      [['en-GB'], 'en'],
      [['zh-Hant-TW'], 'zh-CN'],
      [['zh-Hant'], 'zh-TW'],
      [['  PT-br '], 'pt-BR'],
      [['bg'], 'bg-BG'],
      [['xx', 'fr-CA'], 'fr'],
      [['', 'de-AT'], 'de'],
      [['xx', 'yy-ZZ'], 'en'],
    ];
    for (const [langs, want] of cases) assert.equal(await detect(app, langs), want, `preferences ${JSON.stringify(langs)}`);
    // An empty preference list falls back to the single platform language, then to en.
    assert.equal(await detect(app, [], 'ja-JP'), 'ja');
    assert.equal(await detect(app, [], ''), 'en');
  } finally {
    await app.close();
  }
});

test('an alias whose target has no locale is no hit', async () => {
  const { languages, locales } = readLocaleData();
  const app = await h.open({ i18nData: localeData({ languages, locales: { en: locales.en, fr: locales.en } }) });
  try {
    assert.equal(await detect(app, ['zh-TW', 'fr']), 'fr');
    assert.equal(await detect(app, ['no']), 'en');
  } finally {
    await app.close();
  }
});

test('the first start detects and stores the language; later starts keep the stored one', async () => {
  const app = await h.open({ i18nData: ALL_LOCALES(), languages: ['xx', 'fr-CA'] });
  try {
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'fr');
    assert.equal((await app.storage()).corvane_lang_v1, 'fr');
    await app.reload({ languages: ['de-DE'] });
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'fr');
  } finally {
    await app.close();
  }
});

test('a stored code without a locale is ignored and the system language detected', async () => {
  const app = await h.open({ i18nData: ALL_LOCALES(), storage: { corvane_lang_v1: 'xx-YY' }, languages: ['de'] });
  try {
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'de');
    assert.equal((await app.storage()).corvane_lang_v1, 'de');
  } finally {
    await app.close();
  }
});

test('t falls back to English, then to the key, and fills placeholders literally', async () => {
  const { languages, locales } = readLocaleData();
  const partial = { toastCopyCustom: 'Kopiert {count} ({delim}) {count}', statsSummary: 'Σ {total}' };
  const app = await h.open({
    i18nData: localeData({ languages, locales: { en: locales.en, de: partial } }),
    storage: { corvane_lang_v1: 'de' },
  });
  try {
    const got = await app.page.evaluate(async () => {
      const { t } = await import('/js/i18n.js');
      return [
        t('toastCopyCustom', { count: 3, delim: '$&' }),
        t('statsSummary', { ok: 1 }),
        t('manageSites'),
        t('noSuchKey'),
        t('toastCopyCustom', { delim: '<b>' }),
      ];
    });
    assert.deepEqual(got, ['Kopiert 3 ($&) 3', 'Σ {total}', 'Manage Accounts', 'noSuchKey', 'Kopiert {count} (<b>) {count}']);
    // The markup's keyed texts take the locale's text, or English where it has none.
    assert.equal(await app.page.textContent('#manageSitesBtn'), 'Manage Accounts');
  } finally {
    await app.close();
  }
});

test('applying a language sets texts, placeholders, title and the language button', async () => {
  const { languages, locales } = readLocaleData();
  const de = {
    ...locales.en,
    windowTitle: 'Corvane Uploader',
    manageSites: 'Konten verwalten',
    siteNamePlaceholder: 'z. B. corvane',
    dropTitle: 'Bilder <hier> & ablegen',
  };
  const app = await h.open({ i18nData: localeData({ languages, locales: { en: locales.en, de } }) });
  try {
    await app.page.evaluate(async () => (await import('/js/i18n.js')).applyLanguage('de'));
    assert.equal(await app.page.textContent('#manageSitesBtn'), 'Konten verwalten');
    assert.equal(await app.page.getAttribute('#siteName', 'placeholder'), 'z. B. corvane');
    // Keyed texts are plain text: markup characters show as typed.
    assert.equal(await app.page.textContent('.drop-title'), 'Bilder <hier> & ablegen');
    assert.equal(await app.page.textContent('#currentLangName'), 'Deutsch');
    assert.equal(await app.page.title(), 'Corvane Uploader');
    const titles = (await app.calls('window:set_title')).map((c) => c.args.title);
    assert.deepEqual(titles.slice(-1), ['Corvane Uploader']);
    assert.equal((await app.calls('window:set_title')).at(-1).state, 'err');
    assert.deepEqual(app.errors, []);
    // A code without a locale applies English.
    const applied = await app.page.evaluate(async () => (await import('/js/i18n.js')).applyLanguage('zu'));
    assert.equal(applied, 'en');
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await app.page.textContent('#currentLangName'), 'English');
    assert.equal((await app.storage()).corvane_lang_v1, 'en');
    const meta = await app.page.evaluate(async () => (await import('/js/i18n.js')).getLangMeta('qq'));
    assert.deepEqual(meta, { code: 'en', nativeName: 'English', englishName: 'English', rtl: false });
  } finally {
    await app.close();
  }
});

test('a right-to-left language mirrors the page and keeps technical fields left to right', async () => {
  const app = await h.open({ i18nData: ALL_LOCALES(), storage: { corvane_lang_v1: 'en' } });
  try {
    const page = app.page;
    const layout = () =>
      page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const toast = document.getElementById('toast');
        toast.classList.remove('hidden');
        toast.textContent = 'x';
        const r = toast.getBoundingClientRect();
        toast.classList.add('hidden');
        const brand = getComputedStyle(document.getElementById('brandHomeBtn'));
        return {
          dir: document.documentElement.dir,
          lang: document.documentElement.lang,
          toastLeft: r.left,
          toastRight: window.innerWidth - r.right,
          retryLeft: box('retryFailedBtn').left,
          formatLeft: box('formatSelect').left,
          brandBorderLeft: brand.borderLeftWidth,
          brandBorderRight: brand.borderRightWidth,
          apiDir: getComputedStyle(document.getElementById('siteApiUrl')).direction,
          apiAlign: getComputedStyle(document.getElementById('siteApiKey')).textAlign,
          tokenDir: getComputedStyle(document.getElementById('configTokenInput')).direction,
        };
      });
    const ltr = await layout();
    assert.equal(ltr.dir, 'ltr');
    assert.equal(ltr.toastRight, 16);
    assert.ok(ltr.retryLeft > ltr.formatLeft, 'retry group at the right end in ltr');
    assert.equal(ltr.brandBorderRight, '1px');

    await page.evaluate(async () => (await import('/js/i18n.js')).applyLanguage('ar'));
    const rtl = await layout();
    assert.equal(rtl.dir, 'rtl');
    assert.equal(rtl.lang, 'ar');
    assert.equal(rtl.toastLeft, 16, 'toast at the top left');
    assert.ok(rtl.retryLeft < rtl.formatLeft, 'retry group at the left end in rtl');
    assert.equal(rtl.brandBorderLeft, '1px');
    assert.equal(rtl.brandBorderRight, '0px');
    assert.equal(rtl.apiDir, 'ltr');
    assert.equal(rtl.tokenDir, 'ltr');
    assert.equal(rtl.apiAlign, 'left');

    await page.evaluate(async () => (await import('/js/i18n.js')).applyLanguage('en'));
    const back = await layout();
    assert.equal(back.dir, 'ltr');
    assert.equal(back.toastRight, 16);
  } finally {
    await app.close();
  }
});

test('every right-to-left language of the list sets rtl, and only those eight', async () => {
  const app = await h.open({ i18nData: ALL_LOCALES() });
  try {
    const dirs = await app.page.evaluate(async () => {
      const { applyLanguage } = await import('/js/i18n.js');
      const out = {};
      for (const l of I18N_LANGUAGES) {
        applyLanguage(l.code);
        out[l.code] = document.documentElement.dir;
      }
      return out;
    });
    const rtl = Object.keys(dirs).filter((c) => dirs[c] === 'rtl');
    assert.deepEqual(rtl.sort(), ['ar', 'ckb', 'fa', 'he', 'ps', 'sd', 'ug', 'ur']);
    assert.equal(Object.keys(dirs).length, 95);
  } finally {
    await app.close();
  }
});

const gridCodes = (app) => app.page.$$eval('#langGrid [data-lang]', (els) => els.map((e) => e.dataset.lang));

test('the language dialog searches codes, native and English names', async () => {
  const app = await h.open({ i18nData: ALL_LOCALES(), storage: { corvane_lang_v1: 'en' } });
  try {
    const { page } = app;
    await page.click('#langBtn');
    assert.equal(await app.isHidden('#langModal'), false);
    assert.equal((await gridCodes(app)).length, 95);
    await page.waitForFunction(() => document.activeElement?.id === 'langSearchInput');
    const search = async (text) => {
      await page.fill('#langSearchInput', text);
      return gridCodes(app);
    };
    assert.deepEqual(await search('BR'), ['pt-BR', 'he']);
    assert.deepEqual(await search('br'), ['pt-BR', 'he']);
    assert.deepEqual(await search('  中文 '), ['zh-CN', 'zh-TW']);
    assert.deepEqual(await search('kurd'), ['ckb', 'ku']);
    assert.equal(await app.isHidden('#langEmpty'), true);
    assert.deepEqual(await search('zzzz'), []);
    assert.equal(await app.isHidden('#langEmpty'), false);
    assert.equal(await page.textContent('#langEmpty'), 'No matching language found');
    await search('chinese');
    const item = await page.$eval('[data-lang="zh-CN"]', (el) => ({
      native: el.querySelector('.lang-native').textContent,
      sub: el.querySelector('.lang-sub').textContent,
    }));
    assert.deepEqual(item, { native: '简体中文', sub: 'Chinese (Simplified) (zh-CN)' });
    // Only the active language is marked.
    await search('');
    assert.deepEqual(await page.$$eval('#langGrid .lang-item.active', (els) => els.map((e) => e.dataset.lang)), ['en']);
  } finally {
    await app.close();
  }
});

test('choosing a language applies it and closes; the overlay closes, the card does not', async () => {
  const app = await h.open({ i18nData: ALL_LOCALES(), storage: { corvane_lang_v1: 'en' } });
  try {
    const { page } = app;
    await page.click('#langBtn');
    await page.click('.modal-card.lang-modal-card h3');
    assert.equal(await app.isHidden('#langModal'), false, 'a click inside the card keeps it open');
    await page.mouse.click(5, 5);
    assert.equal(await app.isHidden('#langModal'), true, 'a click on the overlay closes it');
    await page.click('#langBtn');
    await page.keyboard.press('Escape');
    assert.equal(await app.isHidden('#langModal'), false, 'Escape does nothing');
    await page.click('#closeLangModalBtn');
    assert.equal(await app.isHidden('#langModal'), true);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', 'closing applies nothing');

    await page.click('#langBtn');
    await page.fill('#langSearchInput', 'hebrew');
    await page.click('[data-lang="he"] .lang-sub');
    assert.equal(await app.isHidden('#langModal'), true);
    assert.equal(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir].join()), 'he,rtl');
    assert.equal(await page.textContent('#currentLangName'), 'עברית');
    assert.equal((await app.storage()).corvane_lang_v1, 'he');
    // Opening again starts with an empty search and marks the new language.
    await page.click('#langBtn');
    assert.equal(await page.inputValue('#langSearchInput'), '');
    assert.deepEqual(await page.$$eval('#langGrid .lang-item.active', (els) => els.map((e) => e.dataset.lang)), ['he']);
  } finally {
    await app.close();
  }
});

test('language names from the list are shown as text, never markup', async () => {
  const { locales } = readLocaleData();
  const languages = [
    { code: 'en', nativeName: 'English', englishName: 'English', rtl: false },
    { code: 'x"><img src=x id=inj1>', nativeName: '<img src=x id=inj2 onerror="window.__pwned=1">', englishName: '<b>B</b>', rtl: false },
  ];
  const app = await h.open({ i18nData: localeData({ languages, locales: { en: locales.en } }) });
  try {
    await app.page.click('#langBtn');
    assert.equal(await app.page.$$eval('#langGrid .lang-item', (els) => els.length), 2);
    assert.equal(await app.page.$('#inj1'), null);
    assert.equal(await app.page.$('#inj2'), null);
    assert.equal(await app.page.textContent('#langGrid .lang-item:nth-child(2) .lang-native'), languages[1].nativeName);
    assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
  } finally {
    await app.close();
  }
});

// ---- the generated locale table ----

const GENERATOR = path.join(PROJECT_ROOT, 'tools', 'i18n', 'build_i18n_data.py');

function generate(args) {
  return spawnSync('python3', [GENERATOR, ...args], { encoding: 'utf8' });
}

test('the page ships the locale table generated from the translations in i18n/', () => {
  const r = generate(['--check']);
  assert.equal(r.status, 0, `ui/locales/i18n-data.js is stale; run tools/i18n/build_i18n_data.py\n${r.stderr}`);
});

test('the generator writes both tables and refuses a broken language list or locale', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvane-i18n-'));
  try {
    const i18n = path.join(dir, 'i18n');
    mkdirSync(path.join(i18n, 'locales'), { recursive: true });
    const write = (rel, value) => writeFileSync(path.join(i18n, rel), JSON.stringify(value));
    const langs = [
      { code: 'en', nativeName: 'English', englishName: 'English', rtl: false },
      { code: 'ar', nativeName: 'العربية', englishName: 'Arabic', rtl: true },
      { code: 'fr', nativeName: 'Français', englishName: 'French', rtl: false },
    ];
    write('languages.json', langs);
    write('locales/en.json', { windowTitle: 'Corvane Uploader', copy: 'Copy' });
    write('locales/ar.json', { windowTitle: 'Corvane Uploader', copy: 'نسخ </script>' });
    write('locales/xx.json', { copy: 'unlisted' });
    const out = path.join(dir, 'i18n-data.js');
    const ok = generate(['--i18n-dir', i18n, '--output', out]);
    assert.equal(ok.status, 0, ok.stderr);
    assert.match(ok.stderr, /xx\.json names no listed language/);
    const scope = {};
    new Function('scope', `${readFileSync(out, 'utf8')}\nscope.l = I18N_LANGUAGES; scope.t = I18N_LOCALES;`)(scope);
    assert.deepEqual(scope.l, langs);
    // Listed languages without a file have no locale (the page shows English); unlisted files are left out.
    assert.deepEqual(Object.keys(scope.t), ['en', 'ar']);
    assert.equal(scope.t.ar.copy, 'نسخ </script>');
    assert.equal(generate(['--i18n-dir', i18n, '--output', out, '--check']).status, 0);
    write('locales/fr.json', { copy: 'Copier' });
    assert.equal(generate(['--i18n-dir', i18n, '--output', out, '--check']).status, 1, 'a new locale makes the table stale');

    const broken = [
      ['languages.json', [...langs, langs[0]], /listed twice/],
      ['languages.json', [{ ...langs[0], rtl: 'no' }], /rtl must be a bool/],
      ['locales/fr.json', { copy: 3 }, /text of copy is not a string/],
    ];
    for (const [rel, value, message] of broken) {
      const keep = readFileSync(path.join(i18n, rel), 'utf8');
      write(rel, value);
      const r = generate(['--i18n-dir', i18n, '--output', out]);
      assert.equal(r.status, 2, `${rel}: ${r.stderr}`);
      assert.match(r.stderr, message);
      writeFileSync(path.join(i18n, rel), keep);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
