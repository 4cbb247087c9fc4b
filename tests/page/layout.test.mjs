// The page's static structure and shared pieces: initial state, escapeHtml, the toast's timing,
// the brand box and plan button, the version tag, and a clean load under the app's security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, TEST_HOME_URL } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

test('the page loads with every element in its initial state and no error', async () => {
  const app = await h.open();
  try {
    const state = await app.page.evaluate(() => {
      const el = (id) => document.getElementById(id);
      const hidden = (id) => el(id).classList.contains('hidden');
      return {
        title: document.title,
        missing: [
          'brandHomeBtn', 'siteSelect', 'manageSitesBtn', 'buyPlanBtn', 'langBtn', 'currentLangName', 'appVersion',
          'toast', 'dropZone', 'selectFilesBtn', 'guestNoticeBar', 'statsText', 'formatSelect', 'sizeSelect',
          'showThumbToggle', 'retryFailedBtn', 'clearBtn', 'copyVerticalBtn', 'copyHorizontalBtn', 'copyCustomBtn',
          'exportTxtBtn', 'exportVerticalXlsxBtn', 'exportHorizontalXlsxBtn', 'tableWrap', 'resultBody',
          'colThumbHeader', 'thumbPreviewPopover', 'thumbPreviewImg', 'siteModal', 'closeModalBtn', 'siteList',
          'siteForm', 'editSiteId', 'siteName', 'siteApiUrl', 'siteApiKey', 'siteAlbumId', 'resetFormBtn',
          'configTokenInput', 'importTokenBtn', 'exportTokenBtn', 'customDelimModal', 'closeCustomDelimModalBtn',
          'customDelimInput', 'cancelCustomDelimBtn', 'confirmCustomDelimBtn', 'horizontalModal',
          'closeHorizontalModalBtn', 'perRowInput', 'cancelHorizontalBtn', 'confirmHorizontalBtn', 'langModal',
          'closeLangModalBtn', 'langSearchInput', 'langGrid', 'langEmpty',
        ].filter((id) => !el(id)),
        hidden: ['toast', 'colThumbHeader', 'thumbPreviewPopover', 'siteModal', 'customDelimModal', 'horizontalModal', 'langModal', 'langEmpty'].filter(
          (id) => !hidden(id),
        ),
        guestShown: !hidden('guestNoticeBar'),
        enabled: ['retryFailedBtn', 'clearBtn', 'copyVerticalBtn', 'copyHorizontalBtn', 'copyCustomBtn', 'exportTxtBtn', 'exportVerticalXlsxBtn', 'exportHorizontalXlsxBtn'].filter(
          (id) => !el(id).disabled,
        ),
        headers: [...document.querySelectorAll('#tableWrap thead th')].map((th) => th.dataset.i18n),
        langLabel: el('langBtn').getAttribute('aria-label'),
        previewAlt: el('thumbPreviewImg').alt,
        perRow: [el('perRowInput').value, el('perRowInput').min, el('perRowInput').max],
        delim: el('customDelimInput').value,
        presets: [...document.querySelectorAll('.preset-delim-btn')].map((b) => b.dataset.delim),
        logo: [el('brandHomeBtn').querySelector('img').naturalWidth, el('brandHomeBtn').querySelector('img').naturalHeight],
        brandTitle: el('brandHomeBtn').title,
        placeholder: el('siteApiUrl').placeholder,
        help: document.querySelector('.form-help').textContent,
      };
    });
    assert.equal(state.title, 'Corvane Uploader');
    assert.deepEqual(state.missing, []);
    assert.deepEqual(state.hidden, [], 'hidden at load');
    assert.equal(state.guestShown, true);
    assert.deepEqual(state.enabled, [], 'disabled at load');
    assert.deepEqual(state.headers, ['colIndex', 'colFileName', 'colStatus', 'colThumbnail', 'colResult', 'colAction']);
    assert.equal(state.langLabel, 'Language');
    assert.equal(state.previewAlt, 'Thumbnail preview');
    assert.deepEqual(state.perRow, ['9', '1', '20']);
    assert.equal(state.delim, ',');
    assert.deepEqual(state.presets, [',', '|', ';']);
    assert.deepEqual(state.logo, [140, 40]);
    assert.equal(state.brandTitle, TEST_HOME_URL);
    assert.equal(state.placeholder, 'https://corvane.example/api/1/upload');
    assert.equal(state.help, 'Get your API Key from your corvane.example account settings / API page.');
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('every keyed element of the markup has an English text', async () => {
  const app = await h.open({ storage: { corvane_lang_v1: 'en' } });
  try {
    const missing = await app.page.evaluate(() =>
      [...document.querySelectorAll('[data-i18n],[data-i18n-placeholder]')]
        .map((e) => e.dataset.i18n || e.dataset.i18nPlaceholder)
        .filter((k) => !(k in I18N_LOCALES.en)),
    );
    assert.deepEqual(missing, []);
    assert.equal(await app.page.evaluate(() => Object.keys(I18N_LOCALES.en).length), 186);
  } finally {
    await app.close();
  }
});

test('escapeHtml replaces the five markup characters in one pass', async () => {
  const app = await h.open();
  try {
    const got = await app.page.evaluate(async () => {
      const { escapeHtml } = await import('/js/dom.js');
      return [escapeHtml(`<a href="x" title='y'>&amp;</a>`), escapeHtml(42), escapeHtml(null), escapeHtml('plain')];
    });
    assert.deepEqual(got, ['&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;', '42', '', 'plain']);
  } finally {
    await app.close();
  }
});

test('the toast hides 2600 ms after the last message, which replaces the one before', async () => {
  const app = await h.open({ clock: true });
  try {
    const { page } = app;
    // Time stands still from here: only runFor moves it.
    await page.clock.pauseAt(Date.now() + 1000);
    const toast = (m) => page.evaluate(async (msg) => (await import('/js/dom.js')).showToast(msg), m);
    await toast('first <b>&amp;</b>');
    assert.equal(await app.toast(), 'first <b>&amp;</b>');
    assert.equal(await page.$('#toast b'), null, 'markup characters show as typed');
    await page.clock.runFor(2000);
    await toast('second');
    assert.equal(await app.toast(), 'second');
    await page.clock.runFor(1000); // 3000 ms after the first: its hide must not cut the second short
    assert.equal(await app.toast(), 'second');
    await page.clock.runFor(1550);
    assert.equal(await app.toast(), 'second');
    await page.clock.runFor(100);
    assert.equal(await app.toast(), null);
  } finally {
    await app.close();
  }
});

test('the brand box and the plan button open the service pages in the browser', async () => {
  const app = await h.open();
  try {
    const { page } = app;
    await page.click('#brandHomeBtn');
    await page.focus('#brandHomeBtn');
    await page.keyboard.press('Enter');
    await page.keyboard.press(' ');
    await page.keyboard.press('a');
    await page.click('#buyPlanBtn');
    const urls = (await app.calls('opener:open')).map((c) => c.args.url);
    assert.deepEqual(urls, [TEST_HOME_URL, TEST_HOME_URL, TEST_HOME_URL, `${TEST_HOME_URL}/page/plans`]);
    // Space's default action (scrolling) is suppressed.
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
    // A failing opener reports nothing.
    await app.script('opener:open', { error: 'no browser' });
    await page.click('#buyPlanBtn');
    await page.waitForTimeout(50);
    assert.equal(await app.toast(), null);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('the version tag shows the app version, and keeps the markup one when that fails', async () => {
  const ok = await h.open({ version: '2.4.0' });
  try {
    assert.equal(await ok.page.textContent('#appVersion'), 'v2.4.0');
  } finally {
    await ok.close();
  }
  const failing = await h.open({ scripts: { 'app:version': { error: 'refused' } } });
  try {
    await failing.page.waitForTimeout(50);
    assert.equal(await failing.page.textContent('#appVersion'), 'v0.1.3');
    assert.deepEqual(failing.errors, []);
  } finally {
    await failing.close();
  }
  // Start-up does not wait for the version.
  const slow = await h.open({ scripts: { 'app:version': { pending: true } } });
  try {
    assert.equal(await slow.page.textContent('#appVersion'), 'v0.1.3');
    const [id] = await slow.pendingIds('app:version');
    await slow.settle(id, { value: '9.9.9' });
    await slow.page.waitForFunction(() => document.getElementById('appVersion').textContent === 'v9.9.9');
  } finally {
    await slow.close();
  }
});

test('a disabled button is drawn faded, without the hover darkening', async () => {
  const app = await h.open();
  try {
    await app.page.hover('#copyVerticalBtn', { force: true });
    const disabled = await app.page.$eval('#copyVerticalBtn', (b) => [getComputedStyle(b).opacity, getComputedStyle(b).filter, getComputedStyle(b).cursor]);
    assert.deepEqual(disabled, ['0.45', 'none', 'not-allowed']);
    await app.page.hover('#manageSitesBtn');
    assert.equal(await app.page.$eval('#manageSitesBtn', (b) => getComputedStyle(b).filter), 'brightness(0.95)');
  } finally {
    await app.close();
  }
});

test('the style sheet draws the palette, sizes and spacing of the design', async () => {
  const app = await h.open({ storage: { corvane_lang_v1: 'en' } });
  try {
    // [selector, property, computed value]; floating elements are shown first so they lay out.
    const cases = [
      ['body', 'background-color', 'rgb(245, 247, 250)'],
      ['body', 'font-size', '13px'],
      ['.topbar', 'padding', '10px 16px'],
      ['.brand-logo', 'height', '26px'],
      ['.brand-meta', 'color', 'rgb(107, 114, 128)'],
      ['#appVersion', 'padding', '2px 7px'],
      ['#langBtn', 'padding', '5px 10px'],
      ['#manageSitesBtn', 'padding', '6px 11px'],
      ['#manageSitesBtn', 'font-size', '12px'],
      ['#retryFailedBtn', 'background-color', 'rgb(245, 158, 11)'],
      ['#clearBtn', 'color', 'rgb(185, 28, 28)'],
      ['.container', 'padding', '14px 16px'],
      ['.drop-zone', 'border-top', '2px dashed rgb(203, 213, 225)'],
      ['.drop-title', 'font-size', '15px'],
      ['#guestNoticeBar', 'background-color', 'rgb(255, 251, 235)'],
      ['.stats', 'color', 'rgb(75, 85, 99)'],
      ['#showThumbToggle', 'width', '14px'],
      ['.table-wrap th', 'background-color', 'rgb(249, 250, 251)'],
      ['.table-wrap th', 'position', 'sticky'],
      ['#toast', 'top', '14px'],
      ['#toast', 'z-index', '100'],
      ['#thumbPreviewPopover', 'width', '192px'],
      ['#thumbPreviewPopover', 'height', '192px'],
      ['#thumbPreviewPopover', 'z-index', '80'],
      ['#thumbPreviewImg', 'width', '180px'],
      ['#thumbPreviewImg', 'height', '180px'],
      ['#thumbPreviewImg', 'object-fit', 'contain'],
      ['#siteModal', 'z-index', '50'],
      ['#siteModal', 'background-color', 'rgba(0, 0, 0, 0.35)'],
      ['#siteModal .modal-card', 'width', '520px'],
      ['#customDelimModal .modal-card', 'width', '400px'],
      ['#horizontalModal .modal-card', 'width', '380px'],
      ['#langModal .modal-card', 'width', '780px'],
      ['#siteModal .modal-body', 'padding', '14px 16px'],
      ['.site-form', 'border-top', '1px solid rgb(229, 231, 235)'],
      ['.lang-search', 'padding', '8px 12px'],
      ['.lang-empty', 'padding', '24px 0px'],
    ];
    const got = await app.page.evaluate((cs) => {
      for (const id of ['toast', 'thumbPreviewPopover', 'siteModal', 'customDelimModal', 'horizontalModal', 'langModal']) {
        document.getElementById(id).classList.remove('hidden');
      }
      return cs.map(([sel, prop]) => {
        const el = document.querySelector(sel);
        return [sel, prop, el ? getComputedStyle(el).getPropertyValue(prop) : 'missing'];
      });
    }, cases);
    assert.deepEqual(got, cases);
  } finally {
    await app.close();
  }
});

test('a narrow window wraps the bars, keeps the fixed columns, and scrolls as one page with the table header kept in view', async () => {
  const app = await h.open({ viewport: { width: 560, height: 640 }, storage: { corvane_lang_v1: 'en' } });
  try {
    const { page } = app;
    const paths = Array.from({ length: 40 }, (_, i) => `/photos/${'a-very-long-file-name-'.repeat(4)}${i}.png`);
    await app.emit('drag-drop', { paths });
    await page.waitForFunction(() => document.getElementById('statsText').textContent === 'Total 40 · Success 40 · Failed 0');
    const before = await page.evaluate(() => {
      const top = (sel) => Math.round(document.querySelector(sel).getBoundingClientRect().top);
      const wrap = document.getElementById('tableWrap');
      const row = document.querySelector('#resultBody tr');
      const name = row.cells[1];
      // the name's own left-to-right run is what is cut
      const nameRun = name.querySelector('.ltr-run') || name;
      return {
        overflowX: ['.topbar', '.toolbar', '.actions'].filter((s) => {
          const el = document.querySelector(s);
          return el.scrollWidth > el.clientWidth || el.getBoundingClientRect().right > innerWidth;
        }),
        brandRow: top('#brandHomeBtn') < top('#siteSelect'),
        actionRows: new Set([...document.querySelectorAll('.actions .btn')].map((b) => Math.round(b.getBoundingClientRect().top))).size,
        widths: [...document.querySelectorAll('thead th')]
          .filter((th) => !th.classList.contains('hidden'))
          .map((th) => Math.round(th.getBoundingClientRect().width)),
        tableInner: wrap.clientWidth,
        nameCut: nameRun.scrollWidth > nameRun.clientWidth && getComputedStyle(nameRun).textOverflow === 'ellipsis',
        nameOneLine: Math.round(name.getBoundingClientRect().height) === Math.round(row.cells[0].getBoundingClientRect().height),
        lastClip: getComputedStyle(row.cells[5]).textOverflow,
        tableScrolls: wrap.scrollHeight > wrap.clientHeight,
        pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
      };
    });
    assert.deepEqual(before.overflowX, [], 'nothing runs past the window');
    assert.equal(before.brandRow, true, 'the top bar left group wraps');
    assert.ok(before.actionRows >= 2, 'the action buttons wrap');
    const [index, name, status, result, action] = before.widths;
    // The action column holds Copy with the delete-from-host button beside it, so it is fitted past its 90 px.
    assert.deepEqual([index, name, status, action], [64, 210, 96, 102]);
    assert.equal(result, before.tableInner - 64 - 210 - 96 - 102, 'the result column takes what is left');
    assert.equal(before.nameCut, true, 'a long name is cut with an ellipsis');
    assert.equal(before.nameOneLine, true);
    assert.equal(before.lastClip, 'clip');
    assert.equal(before.tableScrolls, false, 'the table is no scroller of its own');
    assert.equal(before.pageScrolls, true, 'the page is the one scroller');

    const after = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const body = document.getElementById('resultBody');
          document.scrollingElement.scrollTop += body.getBoundingClientRect().top + 20 * 47;
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const head = document.querySelector('.task-table thead').getBoundingClientRect();
              const drawn = new Map([...body.children].map((tr) => [Number(tr.cells[0].textContent), tr]));
              const missing = [];
              for (let n = 1; n <= 40; n++) {
                const top = body.getBoundingClientRect().top + (n - 1) * 47;
                if (top + 47 <= head.bottom || top >= innerHeight) continue;
                const tr = drawn.get(n);
                if (!tr || !tr.cells[1].textContent.endsWith(`${n - 1}.png`)) missing.push(n);
              }
              resolve({ headTop: Math.round(head.top), missing, topbarTop: document.querySelector('.topbar').getBoundingClientRect().top });
            }),
          );
        }),
    );
    assert.equal(after.headTop, 0, 'the header row sticks to the top of the window');
    assert.ok(after.topbarTop < 0, 'the controls scrolled away with the page');
    assert.deepEqual(after.missing, [], 'every row in view is drawn with its task');
  } finally {
    await app.close();
  }
});
