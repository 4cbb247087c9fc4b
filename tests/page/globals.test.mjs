// The page's named functions and state are reachable from the global scope, as in one classic script.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { dropAndSettle } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

test('named page functions and live state are on the window', async () => {
  const app = await h.open();
  try {
    await app.page.waitForFunction(() => typeof window.enqueueFiles === 'function');
    const names = [
      'escapeHtml', 'showToast', 't', 'applyLanguage', 'detectSystemLanguage', 'getLangMeta', 'getFormattedOutput',
      'stripExtension', 'getImageUrlBySize', 'enqueueFiles', 'processQueue', 'runSingleUpload', 'retryFailed',
      'updateStats', 'renderTasksFull', 'naturalSortPaths', 'isAllowedApiUrl', 'getActiveSite', 'saveSites',
      'renderSiteSelect', 'renderSiteList', 'buildTimeStamp', 'executeCustomCopy', 'runExportXlsx', 'openHistory',
    ];
    const missing = await app.page.evaluate((n) => n.filter((x) => typeof window[x] !== 'function'), names);
    assert.deepEqual(missing, []);
    assert.equal(await app.page.evaluate(() => escapeHtml('<a href="x">&\'</a>')),
      '&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;');
    assert.equal(await app.page.evaluate(() => t('windowTitle')), 'Corvane Uploader');
    assert.equal(await app.page.evaluate(() => currentLang), 'en');

    await dropAndSettle(app, ['/p/b.png', '/p/a.png']);
    const live = await app.page.evaluate(() => tasks.map((x) => [x.fileName, x.status]));
    assert.deepEqual(live, [['a.png', 'ok'], ['b.png', 'ok']]);
  } finally {
    await app.close();
  }
});
