// The generated localisation table: the language list and every locale present obey the rules
// the page relies on (same keys as English, placeholders kept, fixed texts untranslated).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readLocaleData } from './harness.mjs';

const { languages, locales } = readLocaleData();
const en = locales.en;

const ORDER =
  'en zh-CN zh-TW ja ko es es-MX fr de pt pt-BR ru ar it nl pl tr vi th id ms uk hi bn fa he ur af am as az be bg-BG bo bs ca ckb cs da el et-EE fi fil gl gu ha hr hu hy ig is jv ka kk km kn ku ky ln lo lt-LT lv mk ml mn mr my nb ne om or pa ps ro sd si sk sl so sq sr-RS su sv sw ta te tg ti tk tl ug uz xh yo zu'.split(' ');

test('the language list has the 95 codes in order, eight of them right to left', () => {
  assert.deepEqual(languages.map((l) => l.code), ORDER);
  assert.deepEqual(languages.filter((l) => l.rtl).map((l) => l.code), ['ar', 'fa', 'he', 'ur', 'ckb', 'ps', 'sd', 'ug']);
  for (const l of languages) {
    assert.ok(l.nativeName && l.englishName, `${l.code} has both names`);
    assert.deepEqual(Object.keys(l), ['code', 'nativeName', 'englishName', 'rtl']);
  }
  const row = (c) => languages.find((l) => l.code === c);
  assert.deepEqual(row('ckb'), { code: 'ckb', nativeName: 'کوردیی ناوەندی', englishName: 'Central Kurdish', rtl: true });
  assert.deepEqual(row('et-EE'), { code: 'et-EE', nativeName: 'Eesti (Eesti)', englishName: 'Estonian', rtl: false });
  assert.deepEqual(row('nb'), { code: 'nb', nativeName: 'Norsk Bokmål', englishName: 'Norwegian Bokmål', rtl: false });
});

test('every locale present holds exactly the English keys and keeps the fixed points', () => {
  const keys = Object.keys(en).sort();
  assert.equal(keys.length, 187);
  const host = new URL(en.siteApiUrlPlaceholder).hostname;
  assert.ok(en.siteApiKeyHelp.includes(host));
  const fixed = ['windowTitle', 'formatBbcode', 'formatMarkdown', 'formatHtml', 'colIndex', 'siteApiUrlPlaceholder', 'txtFilePrefix', 'xlsxVerticalPrefix', 'xlsxHorizontalPrefix'];
  const placeholders = (s) => (s.match(/\{[a-z]+\}/g) || []).sort();
  for (const [code, texts] of Object.entries(locales)) {
    assert.ok(languages.some((l) => l.code === code), `${code} is a listed language`);
    assert.deepEqual(Object.keys(texts).sort(), keys, `${code} has the English keys`);
    for (const k of fixed) assert.equal(texts[k], en[k], `${code}.${k} stays English`);
    for (const k of keys) {
      assert.deepEqual(placeholders(texts[k]), placeholders(en[k]), `${code}.${k} keeps its placeholders`);
      assert.ok(!/<[a-z/!]/i.test(texts[k]), `${code}.${k} holds no markup`);
    }
    if (!['zh-CN', 'zh-TW', 'ja'].includes(code)) assert.ok(texts.xlsxColImagePrefix.endsWith(' '), `${code}.xlsxColImagePrefix ends with a space`);
    assert.ok(texts.siteApiKeyHelp.includes(host), `${code}.siteApiKeyHelp names the service host`);
  }
});

// The whole table, not only the locales present: every listed language is translated.
const FIXED = ['windowTitle', 'formatBbcode', 'formatMarkdown', 'formatHtml', 'colIndex', 'siteApiUrlPlaceholder', 'txtFilePrefix', 'xlsxVerticalPrefix', 'xlsxHorizontalPrefix'];
// Words that a language keeps from English ("Status", "Import") are fine; more than this many is an untranslated copy.
const MAX_SAME_AS_ENGLISH = 5;
const PREFIX_WITHOUT_SPACE = ['zh-CN', 'zh-TW', 'ja'];
const MARKUP = /<\/?[a-z!][^>]*>|&(?:[a-z]+|#\d+|#x[0-9a-f]+);/i;

test('I18N_LOCALES holds exactly the codes of I18N_LANGUAGES', () => {
  const listed = languages.map((l) => l.code);
  const present = Object.keys(locales);
  assert.deepEqual(listed.filter((c) => !present.includes(c)), [], 'languages without a locale');
  assert.deepEqual(present.filter((c) => !listed.includes(c)), [], 'locales without a listed language');
  assert.equal(present.length, 95);
});

test('no text is empty or holds markup, and the product word stays', () => {
  const problems = [];
  const branded = Object.keys(en).filter((k) => /corvane/i.test(en[k]));
  assert.ok(branded.includes('siteNamePlaceholder'));
  for (const [code, texts] of Object.entries(locales)) {
    for (const [k, v] of Object.entries(texts)) {
      if (typeof v !== 'string' || v.trim() === '') problems.push(`${code}.${k} is empty`);
      else if (MARKUP.test(v)) problems.push(`${code}.${k} holds markup: ${v}`);
    }
    for (const k of branded) {
      const word = en[k].match(/corvane/i)[0];
      if (!String(texts[k]).includes(word)) problems.push(`${code}.${k} lost "${word}"`);
    }
  }
  assert.deepEqual(problems, []);
});

test('the image caption prefix ends with one space, except in Chinese and Japanese', () => {
  const bad = [];
  for (const [code, texts] of Object.entries(locales)) {
    const p = texts.xlsxColImagePrefix;
    if (PREFIX_WITHOUT_SPACE.includes(code)) {
      if (/\s$/.test(p)) bad.push(`${code}: ${JSON.stringify(p)} ends with white space`);
    } else if (!p.endsWith(' ') || /\s\s$/.test(p) || p.trim() === '') {
      bad.push(`${code}: ${JSON.stringify(p)}`);
    }
  }
  assert.deepEqual(bad, []);
});

test('no locale is a copy of English', () => {
  const copies = {};
  for (const [code, texts] of Object.entries(locales)) {
    if (code === 'en') continue;
    const same = Object.keys(en).filter((k) => !FIXED.includes(k) && texts[k] === en[k]);
    if (same.length > MAX_SAME_AS_ENGLISH) copies[code] = same;
  }
  assert.deepEqual(copies, {}, 'locales with more than a few English texts (code -> keys)');
});

test('right-to-left locales are written in a right-to-left script, zh-TW apart from zh-CN', () => {
  const RTL_LETTER = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/;
  const bad = {};
  for (const l of languages.filter((x) => x.rtl)) {
    const texts = locales[l.code];
    if (!texts) continue; // reported by the table test above
    const latinOnly = Object.keys(en).filter((k) => !FIXED.includes(k) && !RTL_LETTER.test(texts[k]));
    // Names such as "BBCode" are fixed; a few technical texts may stay Latin, most must not.
    if (latinOnly.length > MAX_SAME_AS_ENGLISH) bad[l.code] = latinOnly;
  }
  assert.deepEqual(bad, {});
  if (locales['zh-CN'] && locales['zh-TW']) {
    const same = Object.keys(en).filter((k) => !FIXED.includes(k) && locales['zh-CN'][k] === locales['zh-TW'][k]);
    assert.ok(same.length < 40, `zh-TW repeats zh-CN in ${same.length} texts`);
  }
});
