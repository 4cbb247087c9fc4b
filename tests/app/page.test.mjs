// The page in the real application (WebKit): it starts cleanly, applies a stored language, keeps an
// account's key in the system key store, and a copy action reaches the system clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { clickOnScreen, startSession, launchApp, runCommand, until } from './harness.mjs';

let session;
before(async () => {
  session = await startSession();
});
after(async () => {
  await session?.stop();
});

const API = 'https://img.corvane.example/api/1/upload';

async function ready(app) {
  await until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));
}

test('the page starts, stores keys outside the page, applies the stored language, and copies to the system clipboard', async () => {
  const first = await launchApp(session);
  let accountId;
  try {
    await ready(first);
    const state = await first.execute(`return {
      lang: document.documentElement.lang,
      version: document.getElementById('appVersion').textContent,
      options: [...document.getElementById('siteSelect').options].map((o) => o.value),
      guestShown: !document.getElementById('guestNoticeBar').classList.contains('hidden'),
      locales: Object.keys(I18N_LOCALES).length,
      logo: document.querySelector('.brand-logo').naturalWidth,
      stored: localStorage.getItem('corvane_lang_v1'),
    };`);
    assert.equal(state.version, 'v0.1.3');
    assert.deepEqual(state.options, ['__builtin_guest__']);
    assert.equal(state.guestShown, true);
    assert.ok(state.locales >= 1);
    assert.equal(state.logo, 140);
    assert.equal(state.stored, state.lang, 'the applied language is stored');

    // Save an account through the form.
    await clickOnScreen(session, first, '#manageSitesBtn');
    await first.execute(
      `const set = (id, v) => { document.getElementById(id).value = v; };
       set('siteName', 'Real'); set('siteApiUrl', arguments[0]); set('siteApiKey', 'real-key-ü-123'); set('siteAlbumId', '');
       return true;`,
      [API],
    );
    await clickOnScreen(session, first, '#siteForm button[type="submit"]');
    await until('the account saved', 15000, () => first.execute("return !!localStorage.getItem('corvane_sites_v1');"));
    const saved = await first.execute("return JSON.parse(localStorage.getItem('corvane_sites_v1'));");
    assert.equal(saved.length, 1);
    accountId = saved[0].id;
    assert.equal('apiKey' in saved[0], false, 'no key in page storage');
    await until('the key in the system key store', 15000, async () => {
      const r = await runCommand('secret-tool', ['lookup', 'name', accountId], session.env);
      return r.stdout === 'real-key-ü-123';
    });

    // Choose a right-to-left language if its locale exists, otherwise English stays.
    await first.execute(`
      const code = I18N_LOCALES.ar ? 'ar' : 'en';
      localStorage.setItem('corvane_lang_v1', code);
      return code;`);
    // A reload starts the page again in the same process: the stored language and account apply.
    // The mark goes with the old page, so the wait below cannot take the old page for the new one.
    await first.execute('window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;');
    await until('the reloaded page', 30000, () =>
      first.execute(
        "return window.__beforeReload !== true && document.readyState === 'complete' && document.documentElement.dataset.ready === 'true';",
      ),
    );
    const second = first;
    const s = await second.execute(`return {
      lang: document.documentElement.lang, dir: document.documentElement.dir,
      hasAr: !!I18N_LOCALES.ar,
      manage: document.getElementById('manageSitesBtn').textContent,
      want: (I18N_LOCALES[document.documentElement.lang] || {}).manageSites,
      active: document.getElementById('siteSelect').value,
    };`);
    assert.equal(s.lang, s.hasAr ? 'ar' : 'en');
    assert.equal(s.dir, s.hasAr ? 'rtl' : 'ltr');
    assert.equal(s.manage, s.want);
    assert.equal(s.active, accountId);
    // The key came back from the system key store.
    const args = await second.execute(
      "return corvanePage.accounts.getUploadArgs();",
    );
    const want = { apiUrl: API, apiKey: 'real-key-ü-123', albumId: null, isGuest: false, accountName: 'Real' };
    assert.deepEqual(args, want);

    // A copy action: the account's token lands on the system clipboard, read from outside the web view.
    await clickOnScreen(session, second, '#manageSitesBtn');
    await clickOnScreen(session, second, '#exportTokenBtn');
    let clip = '';
    await until('the token on the clipboard', 15000, async () => {
      const r = await runCommand('xclip', ['-selection', 'clipboard', '-o'], session.env);
      clip = r.stdout;
      return r.code === 0 && clip.length > 0;
    });
    assert.deepEqual(JSON.parse(Buffer.from(clip, 'base64').toString('utf8')), {
      name: 'Real',
      apiUrl: API,
      apiKey: 'real-key-ü-123',
      albumId: '',
    });
  } finally {
    await first.quit();
  }
});
