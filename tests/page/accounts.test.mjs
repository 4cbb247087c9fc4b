// Accounts: defaults, the form's save/edit/delete, the guest notice, where keys are kept,
// the allowed-host rule, and configuration tokens (round trip, invalid and refused ones).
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

const GUEST = '__builtin_guest__';
const API = 'https://img.corvane.example/api/1/upload';

const accounts = (app) => app.page.evaluate(async () => corvanePage.accounts.getSites());
const uploadArgs = (app) => app.page.evaluate(async () => corvanePage.accounts.getUploadArgs());
const selector = (app) =>
  app.page.$$eval('#siteSelect option', (os) => os.map((o) => ({ value: o.value, text: o.textContent, selected: o.selected })));

// One account whose key the key store holds back until the test settles `read`.
async function openWithKeyPending({ key, active = true }) {
  const storage = { corvane_sites_v1: JSON.stringify([{ id: 'acc-1', name: 'One', apiUrl: API, albumId: '' }]) };
  if (active) storage.corvane_active_site_v1 = 'acc-1';
  const app = await h.open({
    storage,
    keystore: { 'acc-1': key },
    scripts: { 'keystore:get': { pending: true } },
    waitForReady: false,
  });
  const [read] = await app.waitForPending('keystore:get', 1);
  await app.page.waitForFunction(() => document.documentElement.lang === 'en');
  return { app, read };
}

async function fillAndSave(app, { name, apiUrl, apiKey, albumId = '' }) {
  const { page } = app;
  if (await app.isHidden('#siteModal')) await page.click('#manageSitesBtn');
  await page.fill('#siteName', name);
  await page.fill('#siteApiUrl', apiUrl);
  await page.fill('#siteApiKey', apiKey);
  await page.fill('#siteAlbumId', albumId);
  await page.click('#siteForm button[type="submit"]');
}

test('a first start has only the guest, shows the guest notice and stores nothing', async () => {
  const app = await h.open();
  try {
    assert.deepEqual(await selector(app), [{ value: GUEST, text: 'Guest Account', selected: true }]);
    assert.equal(await app.isHidden('#guestNoticeBar'), false);
    const stored = await app.storage();
    assert.equal(stored.corvane_sites_v1, undefined);
    assert.equal(stored.corvane_active_site_v1, undefined);
    assert.deepEqual(await uploadArgs(app), { apiUrl: '', apiKey: '', albumId: null, isGuest: true, accountName: 'Guest Account' });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('saving the form stores the account, its key only in the key store, and activates it', async () => {
  const app = await h.open();
  try {
    const key = 'k-5ec2e7-0123456789abcdef';
    await fillAndSave(app, { name: '  Mine ', apiUrl: `  ${API} `, apiKey: ` ${key} ` });
    assert.equal(await app.toast(), 'Account configuration saved');
    const [site] = await accounts(app);
    assert.match(site.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual({ ...site, id: undefined }, { id: undefined, name: 'Mine', apiUrl: API, apiKey: key, albumId: '' });
    assert.deepEqual(await app.keystore(), { [site.id]: key });
    const stored = await app.storage();
    assert.deepEqual(JSON.parse(stored.corvane_sites_v1), [{ id: site.id, name: 'Mine', apiUrl: API, albumId: '' }]);
    assert.equal(stored.corvane_active_site_v1, site.id);
    assert.ok(!Object.values(stored).some((v) => v.includes(key)), 'the key is nowhere in page storage');
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: key, albumId: null, isGuest: false, accountName: 'Mine' });
    assert.equal(await app.isHidden('#guestNoticeBar'), true);
    assert.equal(await app.isHidden('#siteModal'), false, 'the dialog stays open');
    for (const id of ['#siteName', '#siteApiUrl', '#siteApiKey', '#siteAlbumId', '#editSiteId']) {
      assert.equal(await app.page.inputValue(id), '', `${id} emptied`);
    }
    // After a restart the key comes back from the key store.
    await app.reload();
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: key, albumId: null, isGuest: false, accountName: 'Mine' });
    assert.deepEqual((await selector(app)).map((o) => [o.text, o.selected]), [['Guest Account', false], ['Mine', true]]);
  } finally {
    await app.close();
  }
});

test('form validation and the allowed-host rule stop a save', async () => {
  const app = await h.open();
  try {
    await fillAndSave(app, { name: '', apiUrl: API, apiKey: 'k' });
    await fillAndSave(app, { name: 'n', apiUrl: 'not a url', apiKey: 'k' });
    assert.equal(await app.toast(), null);
    assert.deepEqual(await app.calls('dialog:message'), []);
    await fillAndSave(app, { name: 'n', apiUrl: 'https://evil.example/api/1/upload', apiKey: 'k' });
    const msgs = await app.calls('dialog:message');
    assert.deepEqual(msgs.map((c) => c.args), [{ message: 'Please check the valid API URL in your account dashboard' }]);
    assert.deepEqual(await accounts(app), []);
    assert.deepEqual(await app.keystore(), {});
    assert.equal(await app.page.inputValue('#siteApiUrl'), 'https://evil.example/api/1/upload', 'the form keeps its text');
  } finally {
    await app.close();
  }
});

test('the allowed-host rule', async () => {
  const app = await h.open();
  try {
    const cases = [
      ['https://corvane.example/api/1/upload', true],
      ['https://CORVANE.EXAMPLE/api/1/upload', true],
      ['http://img.corvane.example:8080/x?y#z', true],
      ['https://a.b.cdn.corvane.example/', true],
      ['https://evilcorvane.example/api/1/upload', false],
      ['https://corvane.example.evil.test/', false],
      ['ftp://corvane.example/api/1/upload', false],
      ['corvane.example/api/1/upload', false],
      ['javascript://corvane.example/%0aalert(1)', false],
      ['https://user@evil.test/?corvane.example', false],
      ['', false],
    ];
    const got = await app.page.evaluate(async (cs) => {
      const { isAllowedApiUrl } = await import('/js/accounts.js');
      return cs.map(([u]) => isAllowedApiUrl(u));
    }, cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  } finally {
    await app.close();
  }
});

test('edit keeps the place, delete removes the key; the guest returns when the active one goes', async () => {
  const app = await h.open();
  try {
    const { page } = app;
    await fillAndSave(app, { name: 'A', apiUrl: API, apiKey: 'ka' });
    await fillAndSave(app, { name: 'B', apiUrl: API, apiKey: 'kb', albumId: 'alb1' });
    await fillAndSave(app, { name: 'C', apiUrl: API, apiKey: 'kc' });
    let [a, b, c] = await accounts(app);
    // Switch to A through the selector: stored at once.
    await page.selectOption('#siteSelect', a.id);
    assert.equal((await app.storage()).corvane_active_site_v1, a.id);
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: 'ka', albumId: null, isGuest: false, accountName: 'A' });

    await page.click(`[data-edit="${b.id}"]`);
    assert.equal(await page.inputValue('#siteName'), 'B');
    assert.equal(await page.inputValue('#siteApiKey'), 'kb');
    assert.equal(await page.inputValue('#siteAlbumId'), 'alb1');
    assert.equal(await page.inputValue('#editSiteId'), b.id);
    assert.equal((await app.storage()).corvane_active_site_v1, a.id, 'editing changes nothing yet');
    await page.fill('#siteName', 'B2');
    await page.click('#siteForm button[type="submit"]');
    assert.deepEqual((await accounts(app)).map((s) => s.name), ['A', 'B2', 'C']);
    assert.equal((await app.storage()).corvane_active_site_v1, b.id, 'a saved edit becomes active');
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: 'kb', albumId: 'alb1', isGuest: false, accountName: 'B2' });

    // Deleting another account leaves the active one.
    await page.click(`[data-del="${c.id}"]`);
    assert.deepEqual((await accounts(app)).map((s) => s.name), ['A', 'B2']);
    assert.equal((await app.storage()).corvane_active_site_v1, b.id);
    assert.equal((await app.keystore())[c.id], undefined);
    assert.deepEqual((await app.calls('keystore:remove')).map((x) => x.args), [{ name: c.id }]);

    // Deleting the one being edited, then saving, adds it again with its old id at the end.
    await page.click(`[data-edit="${a.id}"]`);
    await page.click(`[data-del="${a.id}"]`);
    assert.equal(await page.inputValue('#siteName'), 'A', 'the form is left as it was');
    await page.click('#siteForm button[type="submit"]');
    const after = await accounts(app);
    assert.deepEqual(after.map((s) => [s.id, s.name]), [[b.id, 'B2'], [a.id, 'A']]);

    // Deleting the active account selects the guest and shows the notice.
    await page.click(`[data-del="${a.id}"]`);
    assert.equal((await app.storage()).corvane_active_site_v1, GUEST);
    assert.equal(await app.isHidden('#guestNoticeBar'), false);
    assert.equal(await page.inputValue('#siteSelect'), GUEST);

    // New empties the form.
    await page.click(`[data-edit="${b.id}"]`);
    await page.click('#resetFormBtn');
    assert.equal(await page.inputValue('#siteName'), '');
    assert.equal(await page.inputValue('#editSiteId'), '');
  } finally {
    await app.close();
  }
});

test('the accounts dialog closes only by its close button', async () => {
  const app = await h.open();
  try {
    await app.page.click('#manageSitesBtn');
    await app.page.mouse.click(3, 3);
    await app.page.keyboard.press('Escape');
    assert.equal(await app.isHidden('#siteModal'), false);
    await app.page.fill('#siteName', 'draft');
    await app.page.click('#closeModalBtn');
    assert.equal(await app.isHidden('#siteModal'), true);
    await app.page.click('#manageSitesBtn');
    assert.equal(await app.page.inputValue('#siteName'), 'draft', 'the form keeps its contents');
  } finally {
    await app.close();
  }
});

test('a stored active id naming no account selects the guest without storing it', async () => {
  const sites = JSON.stringify([{ id: 'acc-1', name: 'One', apiUrl: API, albumId: '' }]);
  const app = await h.open({
    storage: { corvane_sites_v1: sites, corvane_active_site_v1: 'gone' },
    keystore: { 'acc-1': 'key-one' },
  });
  try {
    assert.equal(await app.page.inputValue('#siteSelect'), GUEST);
    assert.equal(await app.isHidden('#guestNoticeBar'), false);
    assert.equal((await app.storage()).corvane_active_site_v1, 'gone');
    await app.page.selectOption('#siteSelect', 'acc-1');
    assert.equal((await app.storage()).corvane_active_site_v1, 'acc-1');
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: 'key-one', albumId: null, isGuest: false, accountName: 'One' });
  } finally {
    await app.close();
  }
});

test('a stored account carrying the guest identifier uploads as the guest', async () => {
  const sites = JSON.stringify([{ id: GUEST, name: 'Imposter', apiUrl: API, albumId: 'a1' }]);
  const app = await h.open({ storage: { corvane_sites_v1: sites }, keystore: { [GUEST]: 'its-key' } });
  try {
    assert.deepEqual(await uploadArgs(app), { apiUrl: '', apiKey: '', albumId: null, isGuest: true, accountName: 'Guest Account' });
  } finally {
    await app.close();
  }
});

test('a stored entry that still carries its key is moved into the key store', async () => {
  const sites = JSON.stringify([
    { id: 'old-1', name: 'Old', apiUrl: API, apiKey: 'legacy-key', albumId: 'a9' },
    { id: 'new-2', name: 'New', apiUrl: API, albumId: '' },
  ]);
  const app = await h.open({ storage: { corvane_sites_v1: sites, corvane_active_site_v1: 'old-1' }, keystore: { 'new-2': 'k2' } });
  try {
    assert.deepEqual(await app.keystore(), { 'old-1': 'legacy-key', 'new-2': 'k2' });
    const stored = await app.storage();
    assert.deepEqual(JSON.parse(stored.corvane_sites_v1), [
      { id: 'old-1', name: 'Old', apiUrl: API, albumId: 'a9' },
      { id: 'new-2', name: 'New', apiUrl: API, albumId: '' },
    ]);
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: 'legacy-key', albumId: 'a9', isGuest: false, accountName: 'Old' });
  } finally {
    await app.close();
  }
});

test('a key the key store refuses to take stays where it was, and the account keeps working', async () => {
  const sites = JSON.stringify([{ id: 'old-1', name: 'Old', apiUrl: API, apiKey: 'legacy-key', albumId: '' }]);
  const app = await h.open({
    storage: { corvane_sites_v1: sites, corvane_active_site_v1: 'old-1' },
    scripts: { 'keystore:set': { error: 'The key store is locked' } },
  });
  try {
    assert.equal(JSON.parse((await app.storage()).corvane_sites_v1)[0].apiKey, 'legacy-key');
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: 'legacy-key', albumId: null, isGuest: false, accountName: 'Old' });
    // A key that cannot be read is an empty key.
    await app.script('keystore:set', null);
    await app.script('keystore:get', { error: 'no key store' });
    await app.reload();
    assert.deepEqual(await app.keystore(), { 'old-1': 'legacy-key' }, 'moved on the next start');
    await app.reload();
    assert.equal((await uploadArgs(app)).apiKey, '');
  } finally {
    await app.close();
  }
});

// ---- tokens ----

const decode = (token) => JSON.parse(Buffer.from(token, 'base64').toString('utf8'));
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');

async function importToken(app, token) {
  if (await app.isHidden('#siteModal')) await app.page.click('#manageSitesBtn');
  await app.page.fill('#configTokenInput', token);
  await app.page.click('#importTokenBtn');
}

test('a token carries the active account across installations unchanged', async () => {
  const name = 'Ünïcödé 账户 😀 "q"\\';
  const source = await h.open();
  let token;
  try {
    await fillAndSave(source, { name, apiUrl: API, apiKey: 'key-ß', albumId: 'Alb' });
    // The form shows something else; the active account is what gets exported.
    await source.page.fill('#siteName', 'other');
    await source.page.click('#exportTokenBtn');
    assert.equal(await source.toast(), 'Account config token copied');
    [token] = await source.clipboard();
    assert.match(token, /^[A-Za-z0-9+/]+=*$/);
    const json = Buffer.from(token, 'base64').toString('utf8');
    assert.equal(json, JSON.stringify({ name, apiUrl: API, apiKey: 'key-ß', albumId: 'Alb' }));
    assert.ok(json.includes('账户'), 'non-ASCII written as itself');
  } finally {
    await source.close();
  }
  const target = await h.open();
  try {
    await importToken(target, `  ${token}\n`);
    assert.equal(await target.toast(), 'Config token imported');
    const [site] = await accounts(target);
    assert.deepEqual({ name: site.name, apiUrl: site.apiUrl, apiKey: site.apiKey, albumId: site.albumId }, decode(token));
    assert.deepEqual(await target.keystore(), { [site.id]: 'key-ß' });
    assert.equal(await target.page.inputValue('#configTokenInput'), '');
    assert.equal((await target.storage()).corvane_active_site_v1, site.id);
    assert.equal(await target.isHidden('#guestNoticeBar'), true);
    // The same token twice: two accounts, the second active.
    await importToken(target, token);
    const both = await accounts(target);
    assert.equal(both.length, 2);
    assert.notEqual(both[0].id, both[1].id);
    assert.equal((await target.storage()).corvane_active_site_v1, both[1].id);
  } finally {
    await target.close();
  }
});

test('the guest cannot be exported and a failed clipboard write shows nothing', async () => {
  const app = await h.open();
  try {
    await app.page.click('#manageSitesBtn');
    await app.page.click('#exportTokenBtn');
    assert.equal(await app.toast(), 'Built-in guest account configuration cannot be exported');
    assert.deepEqual(await app.clipboard(), []);
    await fillAndSave(app, { name: 'n', apiUrl: API, apiKey: 'k' });
    await app.page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
    await app.failClipboard();
    await app.page.click('#exportTokenBtn');
    await app.page.waitForTimeout(50);
    assert.equal(await app.toast(), null);
  } finally {
    await app.close();
  }
});

test('invalid tokens are refused and change nothing', async () => {
  const good = { name: 'n', apiUrl: API, apiKey: 'k', albumId: '' };
  const goodToken = b64(JSON.stringify(good));
  const urlSafe = b64(JSON.stringify({ ...good, name: '>>>?' })).replaceAll('+', '-').replaceAll('/', '_');
  assert.ok(/[-_]/.test(urlSafe), 'fixture uses the URL-safe letters');
  const unpadded = b64(JSON.stringify({ ...good, name: 'ab' }));
  assert.ok(unpadded.endsWith('=='), 'fixture needs two padding characters');
  const invalid = [
    urlSafe,
    unpadded.slice(0, -1), // partial padding
    'not base64 at all!',
    'QQ', // decodes to "A": not an object
    Buffer.from([0x7b, 0xff, 0xfe, 0x7d]).toString('base64'), // not UTF-8
    b64('[1,2]'),
    b64('null'),
    b64(JSON.stringify({ ...good, apiKey: '' })),
    b64(JSON.stringify({ name: 'n', apiKey: 'k' })),
    b64('{"apiUrl": "x", '),
  ];
  const app = await h.open();
  try {
    for (const token of invalid) {
      await importToken(app, token);
      assert.equal(await app.toast(), 'Invalid config token format', `token ${token}`);
      assert.equal(await app.page.inputValue('#configTokenInput'), token, 'the field is unchanged');
      await app.page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
    }
    assert.deepEqual(await accounts(app), []);
    assert.deepEqual(await app.keystore(), {});
    assert.equal((await app.storage()).corvane_sites_v1, undefined);
    // An empty field does nothing at all.
    await importToken(app, '   ');
    assert.equal(await app.toast(), null);
    // Padding left out, and white space inside, are accepted.
    await importToken(app, unpadded.replace(/=+$/, ''));
    await importToken(app, goodToken.replace(/(.{8})/g, '$1 \n'));
    assert.deepEqual((await accounts(app)).map((s) => s.name), ['ab', 'n']);
  } finally {
    await app.close();
  }
});

test('a token on a refused host is reported in a message box', async () => {
  const app = await h.open();
  try {
    const token = b64(JSON.stringify({ name: 'x', apiUrl: 'https://corvane.example.evil.test/api/1/upload', apiKey: 'k', albumId: '' }));
    await importToken(app, token);
    assert.deepEqual((await app.calls('dialog:message')).map((c) => c.args.message), [
      'Please check the valid API URL in your account dashboard',
    ]);
    assert.equal(await app.page.inputValue('#configTokenInput'), token);
    assert.deepEqual(await accounts(app), []);
  } finally {
    await app.close();
  }
});

test('an unnamed token takes the default name of its moment; the guest name follows the language', async () => {
  const app = await h.open({ storage: { corvane_lang_v1: 'en' } });
  try {
    await importToken(app, b64(JSON.stringify({ apiUrl: API, apiKey: 'k' })));
    const [site] = await accounts(app);
    assert.deepEqual([site.name, site.albumId], ['Imported Account', '']);
    const { ja } = await app.page.evaluate(() => ({ ja: I18N_LOCALES.ja ?? null }));
    if (ja) {
      await app.page.evaluate(async () => (await import('/js/i18n.js')).applyLanguage('ja'));
      const opts = await selector(app);
      assert.equal(opts[0].text, ja.guestAccountName);
      assert.equal(opts[1].text, 'Imported Account');
    }
  } finally {
    await app.close();
  }
});

test('names and addresses from storage or tokens render as text and run no script', async () => {
  const evil = '<img src=x id=inj onerror="window.__pwned=1">"\'&';
  const app = await h.open();
  try {
    await importToken(app, b64(JSON.stringify({ name: evil, apiUrl: `${API}?q=<b id=inj2>`, apiKey: 'k', albumId: '' })));
    await app.page.waitForTimeout(50);
    assert.equal(await app.page.$('#inj'), null);
    assert.equal(await app.page.$('#inj2'), null);
    assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await app.page.textContent('#siteList .site-item:nth-child(2) strong'), evil);
    assert.equal((await selector(app))[1].text, evil);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the page is usable while the key store has not answered, and the key arrives later', async () => {
  const { app, read: id } = await openWithKeyPending({ key: 'late-key' });
  try {
    assert.deepEqual((await selector(app)).map((o) => o.text), ['Guest Account', 'One']);
    await app.page.click('#manageSitesBtn');
    assert.equal(await app.isHidden('#siteModal'), false);
    await app.settle(id, { value: 'late-key' });
    await app.page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: 'late-key', albumId: null, isGuest: false, accountName: 'One' });
  } finally {
    await app.close();
  }
});

test('editing, copying a token and upload arguments wait for a key the store has not given yet', async () => {
  const sites = JSON.stringify([
    { id: 'acc-1', name: 'One', apiUrl: API, albumId: 'al' },
    { id: 'acc-2', name: 'Two', apiUrl: API, albumId: '' },
  ]);
  const app = await h.open({
    storage: { corvane_sites_v1: sites, corvane_active_site_v1: 'acc-1' },
    keystore: { 'acc-1': 'late-1', 'acc-2': 'late-2' },
    scripts: { 'keystore:get': { pending: true } },
    waitForReady: false,
  });
  try {
    const { page } = app;
    const ids = await app.waitForPending('keystore:get', 2);
    const byName = Object.fromEntries((await app.calls('keystore:get')).map((c) => [c.args.name, c.id]));
    assert.equal(ids.length, 2);
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    // Asked before the store answered: each settles with the key, not with an empty one.
    const ready = page.evaluate(async () => corvanePage.accounts.getUploadArgsReady());
    await page.click('#manageSitesBtn');
    await page.click('[data-edit="acc-1"]');
    assert.equal(await page.inputValue('#siteName'), 'One');
    assert.equal(await page.inputValue('#siteApiKey'), '');
    await page.click('#exportTokenBtn');
    // Edit of the second account, then New, before its key arrives: the emptied form stays empty.
    await page.click('[data-edit="acc-2"]');
    await page.click('#resetFormBtn');
    assert.deepEqual(await app.clipboard(), [], 'no token without its key');

    await app.settle(byName['acc-2'], { value: 'late-2' });
    await app.settle(byName['acc-1'], { value: 'late-1' });
    assert.deepEqual(await ready, { apiUrl: API, apiKey: 'late-1', albumId: 'al', isGuest: false, accountName: 'One' });
    await page.waitForFunction(() => window.__corvaneFake.state.clipboard.length === 1);
    const [token] = await app.clipboard();
    assert.deepEqual(JSON.parse(Buffer.from(token, 'base64').toString('utf8')), {
      name: 'One',
      apiUrl: API,
      apiKey: 'late-1',
      albumId: 'al',
    });
    assert.equal(await app.toast(), 'Account config token copied');
    assert.equal(await page.inputValue('#siteApiKey'), '', 'New emptied the form before the key came');
    assert.equal(await page.inputValue('#editSiteId'), '');
    // Once known, an edit fills the key at once.
    await page.click('[data-edit="acc-2"]');
    assert.equal(await page.inputValue('#siteApiKey'), 'late-2');
  } finally {
    await app.close();
  }
});

test('a batch dropped before the key store answers uploads with the key once it arrives', async () => {
  const { app, read } = await openWithKeyPending({ key: 'late-key' });
  try {
    await app.emit('drag-drop', { paths: ['/p/a.png'] });
    await app.page.waitForFunction(() => document.querySelectorAll('#resultBody tr').length === 1);
    assert.deepEqual(await app.calls('upload_image'), [], 'no upload before the key is known');
    await app.settle(read, { value: 'late-key' });
    await app.page.waitForFunction(() => window.__corvaneFake.calls('upload_image').length === 1);
    const [call] = await app.calls('upload_image');
    const { uploadId, ...args } = call.args;
    assert.match(uploadId, /^[0-9a-f-]{36}$/);
    assert.deepEqual(args, {
      filePath: '/p/a.png', apiUrl: API, apiKey: 'late-key', albumId: null, isGuest: false, accountName: 'One',
      prepare: { removeLocation: true, removeMetadata: false, maxEdge: null, maxBytes: null },
    });
  } finally {
    await app.close();
  }
});

test('an edit started before the key arrives shows the key when it comes', async () => {
  const { app, read: id } = await openWithKeyPending({ key: 'late-1', active: false });
  try {
    await app.page.click('#manageSitesBtn');
    await app.page.click('[data-edit="acc-1"]');
    // The guest is active: copying a token still refuses at once.
    await app.page.click('#exportTokenBtn');
    assert.equal(await app.toast(), 'Built-in guest account configuration cannot be exported');
    assert.deepEqual(
      await app.page.evaluate(async () => corvanePage.accounts.getUploadArgsReady()),
      { apiUrl: '', apiKey: '', albumId: null, isGuest: true, accountName: 'Guest Account' },
    );
    await app.settle(id, { value: 'late-1' });
    await app.page.waitForFunction(() => document.getElementById('siteApiKey').value === 'late-1');
    assert.equal(await app.page.inputValue('#editSiteId'), 'acc-1');
  } finally {
    await app.close();
  }
});

test('a deleted account comes back with Undo: its key, its place and whether it was active', async () => {
  const app = await h.open({ clock: true });
  try {
    const { page } = app;
    await fillAndSave(app, { name: 'A', apiUrl: API, apiKey: 'ka' });
    await fillAndSave(app, { name: 'B', apiUrl: API, apiKey: 'kb', albumId: 'alb' });
    await fillAndSave(app, { name: 'C', apiUrl: API, apiKey: 'kc' });
    const [a, b, c] = await accounts(app);
    await page.selectOption('#siteSelect', b.id);
    const storedBefore = await app.storage();

    await page.click(`[data-del="${b.id}"]`);
    await page.waitForFunction((id) => !(id in window.__corvaneFake.state.keystore), b.id);
    assert.deepEqual((await accounts(app)).map((s) => s.name), ['A', 'C']);
    assert.equal((await uploadArgs(app)).isGuest, true, 'the guest is active meanwhile');
    assert.equal(await app.toast(), 'Account deleted Undo');

    await page.click('#toast .toast-action');
    await page.waitForFunction(() => document.querySelectorAll('#siteList [data-del]').length === 3);
    assert.deepEqual(await accounts(app), [a, b, c].map((s) => ({ ...s })));
    assert.deepEqual(await app.keystore(), { [a.id]: 'ka', [b.id]: 'kb', [c.id]: 'kc' });
    assert.deepEqual(await app.storage(), storedBefore, 'storage holds what it held before the delete');
    assert.deepEqual(await uploadArgs(app), { apiUrl: API, apiKey: 'kb', albumId: 'alb', isGuest: false, accountName: 'B' });
    assert.equal(await app.isHidden('#toast'), true);

    // The offer lasts 8 seconds; after that the delete stands. Time stands still: only runFor moves it.
    await page.clock.pauseAt(Date.now() + 1000);
    await page.click(`[data-del="${c.id}"]`);
    await page.clock.runFor(7900);
    assert.equal(await app.toast(), 'Account deleted Undo');
    await page.clock.runFor(200);
    assert.equal(await app.toast(), null);
    assert.deepEqual((await accounts(app)).map((s) => s.name), ['A', 'B']);
    assert.equal((await app.keystore())[c.id], undefined);
  } finally {
    await app.close();
  }
});
