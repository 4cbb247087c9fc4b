// The three copy actions (clipboard text, the delimiter dialog) and the three exports (default
// names, save dialogs, the arguments handed to export_txt and export_xlsx, the per-row reading).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { dropAndSettle, answerWith } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const viewer = (stem) => `https://img.corvane.example/image/${stem}`;

// Four files, of which b fails: lines are those of a, c, d in list order.
const FAIL_B = `(a) => a.filePath.endsWith('/b.png') ? { success: false, error: 'HTTP 500' } : defaultUpload(a)`;

async function openWithResults(opts = {}) {
  const app = await h.open(opts);
  await answerWith(app, 'upload_image', FAIL_B);
  await dropAndSettle(app, ['/x/d.png', '/x/b.png', '/x/c.png', '/x/a.png'], { total: 4, ok: 3, err: 1 });
  return app;
}

async function toastShown(app) {
  await app.page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
  return app.toast();
}

async function resetToast(app) {
  await app.page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
}

test('copy lines and copy tab-separated put the successful lines on the clipboard', async () => {
  const app = await openWithResults();
  try {
    await app.page.click('#copyVerticalBtn');
    assert.equal(await toastShown(app), 'Copied 3 lines');
    await resetToast(app);
    await app.page.click('#copyHorizontalBtn');
    assert.equal(await toastShown(app), 'Copied 3 tab-separated items');
    assert.deepEqual(await app.clipboard(), [
      `${viewer('a')}\n${viewer('c')}\n${viewer('d')}`,
      `${viewer('a')}\t${viewer('c')}\t${viewer('d')}`,
    ]);

    // A refused clipboard write says nothing.
    await resetToast(app);
    await app.failClipboard(true);
    await app.page.click('#copyVerticalBtn');
    await app.page.click('#copyHorizontalBtn');
    await sleep(100);
    assert.equal(await app.toast(), null);
  } finally {
    await app.close();
  }
});

test('the delimiter dialog: presets, exact delimiters, Enter, closing without copying', async () => {
  const app = await openWithResults();
  const isOpen = async () => !(await app.isHidden('#customDelimModal'));
  try {
    await app.page.click('#copyCustomBtn');
    assert.equal(await isOpen(), true);
    // the dialog focuses its field at once and selects its text a moment later
    await app.page
      .waitForFunction(() => {
        const i = document.activeElement;
        return i?.id === 'customDelimInput' && i.selectionEnd === i.value.length;
      }, null, { timeout: 2000 })
      .catch(() => {});
    const sel = await app.page.evaluate(() => {
      const i = document.getElementById('customDelimInput');
      return [i.selectionStart, i.selectionEnd, i.value.length];
    });
    assert.deepEqual(sel, [0, 1, 1], 'the whole text is selected');

    await app.page.click('.preset-delim-btn[data-delim="|"]');
    assert.equal(await app.page.inputValue('#customDelimInput'), '|');
    assert.equal(await app.page.evaluate(() => document.activeElement?.id), 'customDelimInput');
    await app.page.click('#confirmCustomDelimBtn');
    assert.equal(await toastShown(app), 'Copied 3 items (delimiter: |)');
    assert.equal(await isOpen(), false);

    // Typed text is used exactly: a comma and a space, a literal backslash-n, nothing at all.
    const cases = [
      [', ', `${viewer('a')}, ${viewer('c')}, ${viewer('d')}`],
      ['\\n', `${viewer('a')}\\n${viewer('c')}\\n${viewer('d')}`],
      ['', `${viewer('a')}${viewer('c')}${viewer('d')}`],
    ];
    for (const [delim, want] of cases) {
      await resetToast(app);
      await app.page.click('#copyCustomBtn');
      await app.page.fill('#customDelimInput', delim);
      await app.page.press('#customDelimInput', 'Enter');
      assert.equal(await toastShown(app), `Copied 3 items (delimiter: ${delim})`);
      assert.equal((await app.clipboard()).at(-1), want);
      assert.equal(await isOpen(), false);
    }

    // Cancel, the close button and the backdrop close without copying; the card itself does not.
    const before = (await app.clipboard()).length;
    for (const closer of ['#cancelCustomDelimBtn', '#closeCustomDelimModalBtn']) {
      await app.page.click('#copyCustomBtn');
      await app.page.fill('#customDelimInput', ';');
      await app.page.click(closer);
      assert.equal(await isOpen(), false, closer);
    }
    await app.page.click('#copyCustomBtn');
    await app.page.click('#customDelimModal .modal-card');
    assert.equal(await isOpen(), true, 'a click inside the card keeps it open');
    await app.page.mouse.click(3, 3);
    assert.equal(await isOpen(), false, 'a click on the backdrop closes it');
    assert.equal((await app.clipboard()).length, before);

    // The field keeps its text; a failed clipboard write keeps the dialog open, with no notice.
    await app.page.click('#copyCustomBtn');
    assert.equal(await app.page.inputValue('#customDelimInput'), ';');
    await resetToast(app);
    await app.failClipboard(true);
    await app.page.click('#confirmCustomDelimBtn');
    await sleep(100);
    assert.equal(await isOpen(), true);
    assert.equal(await app.toast(), null);
  } finally {
    await app.close();
  }
});

test('text export: default name, filter, cancel, content in the current format, failures', async () => {
  const app = await openWithResults();
  try {
    await app.page.clock.setFixedTime(new Date(2024, 2, 5, 9, 7, 42));
    await app.page.click('#exportTxtBtn');
    await app.waitForCalls('dialog:save', 1);
    assert.deepEqual((await app.calls('dialog:save'))[0].args, {
      defaultPath: 'corvane_export_20240305_0907.txt',
      filters: [{ name: 'Text File', extensions: ['txt'] }],
    });
    assert.equal((await app.calls('export_txt')).length, 0, 'a cancelled dialog exports nothing');
    assert.equal(await app.toast(), null, 'and says nothing');

    await app.page.selectOption('#formatSelect', 'markdown');
    await app.scriptOnce('dialog:save', { value: '/home/u/out.txt' });
    await app.page.click('#exportTxtBtn');
    assert.equal(await toastShown(app), 'TXT file exported');
    const [call] = await app.calls('export_txt');
    const md = (s) => `[![${s}](https://img.corvane.example/images/${s}.png)](${viewer(s)})`;
    assert.deepEqual(call.args, { path: '/home/u/out.txt', content: [md('a'), md('c'), md('d')].join('\n') });

    for (const [name, spec, want] of [
      ['export_txt', { error: 'Failed to save TXT: Permission denied' }, 'Export failed: Failed to save TXT: Permission denied'],
      ['dialog:save', { error: 'no dialog' }, 'Export failed: no dialog'],
    ]) {
      await resetToast(app);
      if (name !== 'dialog:save') await app.scriptOnce('dialog:save', { value: '/home/u/out.txt' });
      await app.scriptOnce(name, spec);
      await app.page.click('#exportTxtBtn');
      assert.equal(await toastShown(app), want);
    }
  } finally {
    await app.close();
  }
});

test('workbook exports: names, labels, direction and the per-row number read from the field', async () => {
  const app = await openWithResults();
  try {
    await app.page.clock.setFixedTime(new Date(2024, 2, 5, 9, 7, 5));
    await app.script('dialog:save', { value: '/tmp/out.xlsx' });
    const items = ['a', 'c', 'd'].map((s) => ({ fileName: `${s}.png`, url: viewer(s) }));
    const labels = {
      fileName: 'Original Filename',
      fileStem: 'Filename (No Ext)',
      result: 'Link / Embed Code',
      imagePrefix: 'Image ',
    };

    await app.page.click('#exportVerticalXlsxBtn');
    assert.equal(await toastShown(app), 'Excel (.xlsx) exported');
    assert.deepEqual((await app.calls('dialog:save'))[0].args, {
      defaultPath: 'corvane_vertical_20240305_0907.xlsx',
      filters: [{ name: 'Excel Workbook', extensions: ['xlsx'] }],
    });
    assert.deepEqual((await app.calls('export_xlsx'))[0].args, {
      path: '/tmp/out.xlsx',
      mode: 'vertical',
      perRow: 1,
      items,
      labels,
      isRtl: false,
    });

    // The per-row field as typed: [text, perRow].
    const table = [
      [null, 9],
      ['', 9],
      ['0', 1],
      ['25', 20],
      ['7.9', 7],
      ['-4', 1],
      ['1e3', 1],
      ['20', 20],
    ];
    for (const [text, want] of table) {
      const before = (await app.calls('export_xlsx')).length;
      await app.page.click('#exportHorizontalXlsxBtn');
      assert.equal(await app.isHidden('#horizontalModal'), false);
      if (text !== null) {
        await app.page.evaluate((v) => {
          document.getElementById('perRowInput').value = v;
        }, text);
      }
      await app.page.click('#confirmHorizontalBtn');
      assert.equal(await app.isHidden('#horizontalModal'), true);
      const calls = await app.waitForCalls('export_xlsx', before + 1);
      const last = calls.at(-1).args;
      assert.equal(last.perRow, want, `field ${JSON.stringify(text)}`);
      assert.equal(last.mode, 'horizontal');
    }
    // Texts a number field cannot hold still read the same way.
    const read = await app.page.evaluate(async () => {
      const { readPerRow } = await import('/js/actions.js');
      return [' 12', '+3', 'abc', '12abc', '\t5 ', '-0'].map(readPerRow);
    });
    assert.deepEqual(read, [12, 3, 9, 12, 5, 1]);
    const saves = await app.calls('dialog:save');
    assert.equal(saves.at(-1).args.defaultPath, 'corvane_horizontal_20240305_0907.xlsx');

    // The backdrop does nothing; cancel and the close button close without exporting.
    const count = (await app.calls('export_xlsx')).length;
    await app.page.click('#exportHorizontalXlsxBtn');
    await app.page.fill('#perRowInput', '3');
    await app.page.mouse.click(3, 3);
    assert.equal(await app.isHidden('#horizontalModal'), false, 'the backdrop does not close it');
    await app.page.click('#cancelHorizontalBtn');
    assert.equal(await app.isHidden('#horizontalModal'), true);
    await app.page.click('#exportHorizontalXlsxBtn');
    await app.page.click('#closeHorizontalModalBtn');
    assert.equal(await app.isHidden('#horizontalModal'), true);

    // The field takes digits only, and Enter in it exports with what it holds.
    await app.page.click('#exportHorizontalXlsxBtn');
    await app.page.fill('#perRowInput', '');
    await app.page.focus('#perRowInput');
    await app.page.keyboard.type('1a.e-2');
    assert.equal(await app.page.inputValue('#perRowInput'), '12');
    await app.page.press('#perRowInput', 'Enter');
    assert.equal(await app.isHidden('#horizontalModal'), true, 'Enter confirms');
    // An export that cancel or close had started would come first, with 3 items a row.
    const after = await app.waitForCalls('export_xlsx', count + 1);
    assert.deepEqual(
      after.slice(count).map((c) => [c.args.mode, c.args.perRow]),
      [['horizontal', 12]],
    );

    // A failing export is reported with the command's text.
    await resetToast(app);
    await app.scriptOnce('export_xlsx', { error: 'Failed to save Excel: disk full' });
    await app.page.click('#exportVerticalXlsxBtn');
    assert.equal(await toastShown(app), 'Export failed: Failed to save Excel: disk full');
  } finally {
    await app.close();
  }
});

test('a right-to-left language sends isRtl and its own captions', async () => {
  const app = await openWithResults();
  try {
    await app.page.evaluate(async () => {
      const i18n = await import('/js/i18n.js');
      // A stand-in Arabic locale, so the test does not depend on the translations.
      globalThis.I18N_LOCALES.ar = { ...globalThis.I18N_LOCALES.en, xlsxColResult: 'نتيجة', xlsxColImagePrefix: 'صورة ' };
      i18n.applyLanguage('ar');
    });
    await app.script('dialog:save', { value: '/tmp/rtl.xlsx' });
    await app.page.click('#exportVerticalXlsxBtn');
    const [call] = await app.waitForCalls('export_xlsx', 1);
    assert.equal(call.args.isRtl, true);
    assert.equal(call.args.labels.result, 'نتيجة');
    assert.equal(call.args.labels.imagePrefix, 'صورة ');
  } finally {
    await app.close();
  }
});

test('default names follow the local clock to the minute', async () => {
  const app = await openWithResults();
  try {
    // A zone 5:45 ahead of UTC: a stamp from the UTC clock would differ in hour, minute and date.
    const cdp = await app.context.newCDPSession(app.page);
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'Asia/Kathmandu' });
    const table = [
      ['2024-03-05T03:22:01Z', 'corvane_export_20240305_0907.txt'],
      ['2024-03-05T03:22:59Z', 'corvane_export_20240305_0907.txt'],
      ['2024-03-05T03:23:00Z', 'corvane_export_20240305_0908.txt'],
      ['2024-12-31T18:15:00Z', 'corvane_export_20250101_0000.txt'],
      ['2024-02-29T04:14:00Z', 'corvane_export_20240229_0959.txt'],
    ];
    for (const [instant, want] of table) {
      const before = (await app.calls('dialog:save')).length;
      await app.page.clock.setFixedTime(new Date(instant));
      await app.page.click('#exportTxtBtn');
      const saves = await app.waitForCalls('dialog:save', before + 1);
      assert.equal(saves.at(-1).args.defaultPath, want, instant);
    }
  } finally {
    await app.close();
  }
});

test('an export works on the tasks of its click; exports started together finish independently', async () => {
  const app = await openWithResults();
  try {
    await app.script('dialog:save', { pending: true });
    await app.page.click('#exportTxtBtn');
    await app.page.click('#exportVerticalXlsxBtn');
    const [txtDialog, xlsxDialog] = await app.waitForPending('dialog:save', 2);

    // The list is cleared while both save dialogs are open.
    await app.page.click('#clearBtn');
    assert.equal(await app.page.locator('#resultBody > tr').count(), 0);

    // The later one is answered first; each still exports the three lines of its click.
    await app.settle(xlsxDialog, { value: '/tmp/b.xlsx' });
    const [xlsx] = await app.waitForCalls('export_xlsx', 1);
    assert.deepEqual(
      xlsx.args.items.map((i) => i.url),
      ['a', 'c', 'd'].map(viewer),
    );
    await app.settle(txtDialog, { value: '/tmp/a.txt' });
    const [txt] = await app.waitForCalls('export_txt', 1);
    assert.equal(txt.args.content, ['a', 'c', 'd'].map(viewer).join('\n'));
    assert.equal(await toastShown(app), 'TXT file exported');
  } finally {
    await app.close();
  }
});

test('with no successful task the exports and the custom copy do nothing', async () => {
  const app = await h.open();
  try {
    await answerWith(app, 'upload_image', `() => ({ success: false, error: 'HTTP 500' })`);
    await dropAndSettle(app, ['/y/a.png'], { total: 1, ok: 0, err: 1 });
    await app.script('dialog:save', { value: '/tmp/never' });
    await app.page.evaluate(async () => {
      const actions = await import('/js/actions.js');
      document.getElementById('customDelimModal').classList.remove('hidden');
      await Promise.all([
        actions.executeCustomCopy(),
        actions.runExportTxt(),
        actions.runExportXlsx('vertical', 1),
        actions.runExportXlsx('horizontal'),
      ]);
    });
    await sleep(50);
    assert.equal((await app.calls('dialog:save')).length, 0);
    assert.deepEqual(await app.clipboard(), []);
    assert.equal(await app.isHidden('#customDelimModal'), false, 'the dialog stays open');
    assert.equal(await app.toast(), null);
  } finally {
    await app.close();
  }
});
