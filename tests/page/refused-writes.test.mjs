// Page storage or the key store refusing a write: the operation says so, what is listed is what a
// restart reads, no key is left behind for an account that was not stored, and nothing typed is lost.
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

const API = 'https://img.corvane.example/api/1/upload';
const NOT_STORED = 'Account not saved: page storage is full or unavailable';
const SETTING_NOT_STORED = 'Setting not saved: page storage is full or unavailable';
const KEY_NOT_STORED = 'The API key could not be stored in the system key store: {err}';

const SEED_SITES = JSON.stringify([
  { id: 'acc-1', name: 'One', apiUrl: API, albumId: '' },
  { id: 'acc-2', name: 'Two', apiUrl: API, albumId: 'al2' },
]);
const SEED = { corvane_sites_v1: SEED_SITES, corvane_active_site_v1: 'acc-1' };
const SEED_KEYS = { 'acc-1': 'key-one', 'acc-2': 'key-two' };

const accounts = (app) => app.page.evaluate(async () => corvanePage.accounts.getSites());
const listedNames = (app) => app.page.$$eval('#siteList .site-item:not(.site-item-builtin) strong', (els) => els.map((e) => e.textContent));
const selector = (app) =>
  app.page.$$eval('#siteSelect option', (os) => os.map((o) => [o.value, o.selected]));
const accountStorage = async (app) => {
  const s = await app.storage();
  return { sites: s.corvane_sites_v1, active: s.corvane_active_site_v1 };
};
const formFields = (app) =>
  app.page.evaluate(() =>
    ['editSiteId', 'siteName', 'siteApiUrl', 'siteApiKey', 'siteAlbumId'].map((id) => document.getElementById(id).value),
  );
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');

// Fills page storage to its real quota with filler entries; returns how many were written.
const fillStorage = (app) =>
  app.page.evaluate(() => {
    let size = 1 << 21;
    let n = 0;
    while (size >= 1) {
      try {
        localStorage.setItem(`__filler_${n}`, 'x'.repeat(size));
        n += 1;
      } catch {
        size = Math.floor(size / 2);
      }
    }
    return n;
  });

const dropFiller = (app) =>
  app.page.evaluate(() => {
    for (const k of Object.keys(localStorage)) if (k.startsWith('__filler_')) localStorage.removeItem(k);
  });

// Makes page storage throw on writes of the keys named (all keys when none are named).
const refuseStorage = (app, keys = null) =>
  app.page.evaluate((ks) => {
    const real = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (!ks || ks.includes(k)) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return real.call(this, k, v);
    };
  }, keys);

async function openDialog(app) {
  if (await app.isHidden('#siteModal')) await app.page.click('#manageSitesBtn');
}

async function fillForm(app, { name, apiUrl = API, apiKey, albumId = '' }) {
  await openDialog(app);
  await app.page.fill('#siteName', name);
  await app.page.fill('#siteApiUrl', apiUrl);
  await app.page.fill('#siteApiKey', apiKey);
  await app.page.fill('#siteAlbumId', albumId);
}

async function importToken(app, token) {
  await openDialog(app);
  await app.page.fill('#configTokenInput', token);
  await app.page.click('#importTokenBtn');
}

test('an imported token that page storage cannot hold is reported, not listed, and its key removed again', async () => {
  const app = await h.open({ storage: SEED, keystore: SEED_KEYS });
  try {
    assert.ok((await fillStorage(app)) > 0);
    const token = b64(JSON.stringify({ name: 'Imported '.repeat(40), apiUrl: API, apiKey: 'tok-key', albumId: '' }));
    await importToken(app, token);
    assert.equal(await app.toast(), NOT_STORED);
    const [set] = await app.calls('keystore:set');
    assert.equal(set.args.secret, 'tok-key');
    const [removed] = await app.waitForCalls('keystore:remove', 1);
    assert.equal(removed.args.name, set.args.name, 'the key written for it is removed again');
    assert.deepEqual(await app.keystore(), SEED_KEYS);

    assert.deepEqual((await accounts(app)).map((s) => s.id), ['acc-1', 'acc-2']);
    assert.deepEqual(await listedNames(app), ['One', 'Two']);
    assert.deepEqual(await selector(app), [['__builtin_guest__', false], ['acc-1', true], ['acc-2', false]]);
    assert.deepEqual(await accountStorage(app), { sites: SEED_SITES, active: 'acc-1' });
    assert.equal(await app.page.inputValue('#configTokenInput'), token, 'the token stays to try again');

    // With room again the same token goes in.
    await dropFiller(app);
    await app.page.click('#importTokenBtn');
    assert.equal(await app.toast(), 'Config token imported');
    assert.equal((await accounts(app)).length, 3);
    await app.reload();
    assert.equal((await accounts(app)).length, 3);
    assert.equal(Object.keys(await app.keystore()).length, 3);
  } finally {
    await app.close();
  }
});

test('a form save that page storage cannot hold keeps the form and the stored list', async () => {
  const app = await h.open({ storage: SEED, keystore: SEED_KEYS });
  try {
    await fillStorage(app);
    await fillForm(app, { name: 'New one', apiKey: 'new-key', albumId: 'alb' });
    const typed = await formFields(app);
    await app.page.click('#siteForm button[type="submit"]');
    assert.equal(await app.toast(), NOT_STORED);
    await app.waitForCalls('keystore:remove', 1);
    assert.deepEqual(await app.keystore(), SEED_KEYS);
    assert.deepEqual(await formFields(app), typed);
    assert.deepEqual(await listedNames(app), ['One', 'Two']);
    await app.reload();
    assert.deepEqual(await listedNames(app), ['One', 'Two']);
  } finally {
    await app.close();
  }
});

// Each account operation against storage that refuses: undone, reported, and nothing lost.
const operations = [
  {
    name: 'saving a new account',
    async run(app) {
      await fillForm(app, { name: 'Three', apiKey: 'key-three' });
      await app.page.click('#siteForm button[type="submit"]');
      await app.waitForCalls('keystore:remove', 1);
    },
    form: ['', 'Three', API, 'key-three', ''],
  },
  {
    name: 'saving a new account when only the active id is refused',
    refuse: ['corvane_active_site_v1'],
    async run(app) {
      await fillForm(app, { name: 'Three', apiKey: 'key-three' });
      await app.page.click('#siteForm button[type="submit"]');
      await app.waitForCalls('keystore:remove', 1);
    },
    form: ['', 'Three', API, 'key-three', ''],
  },
  {
    name: 'saving an edit with a new key',
    async run(app) {
      await openDialog(app);
      await app.page.click('[data-edit="acc-2"]');
      await app.page.fill('#siteName', 'Two renamed');
      await app.page.fill('#siteApiKey', 'changed-key');
      await app.page.click('#siteForm button[type="submit"]');
      // The new key went in, then the old one back.
      await app.waitForCalls('keystore:set', 2);
    },
    form: ['acc-2', 'Two renamed', API, 'changed-key', 'al2'],
  },
  {
    name: 'deleting the active account',
    async run(app) {
      await openDialog(app);
      await app.page.click('[data-del="acc-1"]');
    },
  },
  {
    name: 'switching the active account',
    async run(app) {
      await app.page.selectOption('#siteSelect', 'acc-2');
    },
  },
];

test('every account change that storage refuses is undone and reported', async () => {
  for (const op of operations) {
    const app = await h.open({ storage: SEED, keystore: SEED_KEYS });
    try {
      await refuseStorage(app, op.refuse);
      await op.run(app);
      assert.equal(await app.toast(), NOT_STORED, op.name);
      assert.deepEqual(await app.keystore(), SEED_KEYS, `${op.name}: key store as before`);
      assert.deepEqual(
        (await accounts(app)).map((s) => [s.id, s.name, s.apiKey]),
        [['acc-1', 'One', 'key-one'], ['acc-2', 'Two', 'key-two']],
        `${op.name}: the accounts in memory are the stored ones`,
      );
      assert.deepEqual(await listedNames(app), ['One', 'Two'], op.name);
      assert.deepEqual(await selector(app), [['__builtin_guest__', false], ['acc-1', true], ['acc-2', false]], op.name);
      assert.equal(await app.isHidden('#guestNoticeBar'), true, op.name);
      assert.deepEqual(await accountStorage(app), { sites: SEED_SITES, active: 'acc-1' }, op.name);
      if (op.form) assert.deepEqual(await formFields(app), op.form, `${op.name}: the form keeps what was typed`);
      if (!op.name.startsWith('deleting')) continue;
      assert.deepEqual(await app.calls('keystore:remove'), [], 'a key goes only with its stored record');
    } finally {
      await app.close();
    }
  }
});

test('a key the key store refuses is reported in the page language with the reason, and nothing is listed', async () => {
  const reason = 'Cannot create an item in a locked collection';
  for (const lang of ['en', 'de']) {
    const app = await h.open({
      storage: { corvane_lang_v1: lang },
      scripts: { 'keystore:set': { error: reason } },
    });
    try {
      const template = await app.page.evaluate((l) => I18N_LOCALES[l].toastKeyNotStored, lang);
      if (lang === 'en') assert.equal(template, KEY_NOT_STORED);
      else assert.notEqual(template, KEY_NOT_STORED, 'translated');
      const expected = template.replace('{err}', reason);

      await fillForm(app, { name: 'Mine', apiKey: 'typed-key', albumId: 'a1' });
      await app.page.click('#siteForm button[type="submit"]');
      assert.equal(await app.toast(), expected, `${lang}: save`);
      assert.deepEqual(await formFields(app), ['', 'Mine', API, 'typed-key', 'a1'], `${lang}: the form keeps its fields`);

      const token = b64(JSON.stringify({ name: 'Tok', apiUrl: API, apiKey: 'tok-key', albumId: '' }));
      await app.page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
      await importToken(app, token);
      assert.equal(await app.toast(), expected, `${lang}: import`);
      assert.equal(await app.page.inputValue('#configTokenInput'), token);

      assert.deepEqual(await accounts(app), [], `${lang}: no account without its key`);
      assert.deepEqual(await listedNames(app), []);
      assert.equal(await app.page.inputValue('#siteSelect'), '__builtin_guest__');
      assert.equal((await app.storage()).corvane_sites_v1, undefined);
      assert.deepEqual(await app.calls('keystore:remove'), []);
    } finally {
      await app.close();
    }
  }
});

test('a refused key leaves an edited account with its stored record and old key', async () => {
  const app = await h.open({ storage: SEED, keystore: SEED_KEYS });
  try {
    await app.script('keystore:set', { error: 'locked' });
    await openDialog(app);
    await app.page.click('[data-edit="acc-2"]');
    await app.page.fill('#siteName', 'Two renamed');
    await app.page.fill('#siteApiKey', 'changed-key');
    await app.page.click('#siteForm button[type="submit"]');
    assert.equal(await app.toast(), KEY_NOT_STORED.replace('{err}', 'locked'));
    assert.deepEqual((await accounts(app)).map((s) => [s.name, s.apiKey]), [['One', 'key-one'], ['Two', 'key-two']]);
    assert.deepEqual(await accountStorage(app), { sites: SEED_SITES, active: 'acc-1' }, 'the active account did not change');
    assert.equal(await app.page.inputValue('#siteApiKey'), 'changed-key');
  } finally {
    await app.close();
  }
});

test('a setting that storage refuses applies for this run and says it was not saved', async () => {
  const app = await h.open({ storage: { corvane_lang_v1: 'en' } });
  try {
    await refuseStorage(app);
    const hideToast = () => app.page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
    const changes = [
      ['output format', () => app.page.selectOption('#formatSelect', 'markdown')],
      ['image size', () => app.page.selectOption('#sizeSelect', 'thumb')],
      ['thumbnails', () => app.page.click('#showThumbToggle')],
    ];
    for (const [what, change] of changes) {
      await hideToast();
      await change();
      assert.equal(await app.toast(), SETTING_NOT_STORED, what);
    }
    const state = await app.page.evaluate(async () => {
      const f = corvanePage.formats;
      return [f.getOutputFormat(), f.getImageSize()];
    });
    assert.deepEqual(state, ['markdown', 'thumb']);

    await hideToast();
    await app.page.click('#langBtn');
    await app.page.click('[data-lang="fr"]');
    const fr = await app.page.evaluate(() => I18N_LOCALES.fr.toastSettingNotStored);
    assert.notEqual(fr, SETTING_NOT_STORED);
    assert.equal(await app.toast(), fr, 'said in the language just chosen');
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'fr');
    assert.deepEqual(await app.storage(), { corvane_lang_v1: 'en' });
  } finally {
    await app.close();
  }
});
