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
  assert.equal(keys.length, 105);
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
