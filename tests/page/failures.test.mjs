// Failed uploads as the user reads them: a sentence for each kind of failure with its hint (in
// English and in Arabic), the native text kept as the tooltip, cancelled rows apart from failed
// ones, the row's Retry, what Retry Failed leaves alone, automatic retries and the filter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { rows, waitForStats, dropAndSettle, answerWith, waitForRowActions } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const API = 'https://img.corvane.example/api/1/upload';
const ACCOUNT = {
  corvane_sites_v1: JSON.stringify([{ id: 'acc-1', name: 'One', apiUrl: API, albumId: '' }]),
  corvane_active_site_v1: 'acc-1',
};
const FSI = '\u2068';
const PDI = '\u2069';

// kind, native text, status, the file's size, whether the upload is an account's; then the row's
// sentence and hint in English and in Arabic.
const KINDS = [
  ['local-file', 'Failed to read file: No such file or directory', null, null, false,
    'The file could not be read.', '', 'تعذرت قراءة الملف.', ''],
  ['prepare-failed', 'cannot prepare the image', null, null, false,
    'The image could not be prepared.', '', 'تعذر تجهيز الصورة.', ''],
  ['not-allowed', 'Please check the valid API URL in your account dashboard', null, null, false,
    'This host is not allowed.', 'Uploads may go only to ALLOWED.', 'هذا المضيف غير مسموح به.', `لا يمكن الرفع إلا إلى ${FSI}ALLOWED${PDI}.`],
  ['bad-arguments', 'invalid args `filePath`', null, null, false,
    'The upload request was invalid.', '', 'طلب الرفع غير صالح.', ''],
  ['network-before-send', 'Failed to send request: Couldn\'t connect to server', null, null, false,
    'The host could not be reached.', 'Check the network connection, then retry.', 'تعذر الوصول إلى المضيف.', 'تحقق من اتصال الشبكة ثم أعد المحاولة.'],
  ['network-after-send', 'Failed to read response: Connection reset by peer', null, null, false,
    'The connection broke after sending; the host may have the image.', 'Check the network connection, then retry.',
    'انقطع الاتصال بعد الإرسال؛ قد تكون الصورة لدى المضيف.', 'تحقق من اتصال الشبكة ثم أعد المحاولة.'],
  ['timed-out', 'Request timed out', null, null, false,
    'No answer in time; the host may have the image.', 'Check the network connection, then retry.',
    'لم يصل رد في الوقت المحدد؛ قد تكون الصورة لدى المضيف.', 'تحقق من اتصال الشبكة ثم أعد المحاولة.'],
  ['reply-too-large', 'the reply is larger than the limit of 1 MiB', null, null, false,
    'The host\'s answer was too large.', '', 'رد المضيف كبير جدًا.', ''],
  ['host-refused', 'Server returned non-JSON response (HTTP 500)', 500, null, false,
    'The host refused the upload.', '', 'رفض المضيف الرفع.', ''],
  ['host-message', 'File too big - max 2 MB', 400, 5_770_000, false,
    'The host turned the image down.', 'This file is SIZE; the host takes at most 2 MB.',
    'رفض المضيف الصورة.', `حجم هذا الملف ${FSI}SIZE${PDI}؛ والمضيف يقبل ${FSI}2 MB${PDI} كحد أقصى.`],
  ['host-message', 'File too big - max 2 MB', 400, null, false,
    'The host turned the image down.', 'The host takes files up to 2 MB.', 'رفض المضيف الصورة.', `يقبل المضيف ملفات حتى ${FSI}2 MB${PDI}.`],
  ['host-message', 'Guest API is disabled.', 400, null, true,
    'The host turned the image down.', 'The host refused this account\'s key: check it in Manage Accounts',
    'رفض المضيف الصورة.', `رفض المضيف مفتاح هذا الحساب: تحقق منه في ${FSI}MANAGE${PDI}`],
  // the guest cannot change the key: no hint
  ['host-message', 'Guest API is disabled.', 400, null, false, 'The host turned the image down.', '', 'رفض المضيف الصورة.', ''],
  ['reply-unreadable', 'Server returned an unusable response (HTTP 200)', 200, null, false,
    'The host\'s answer could not be read.', '', 'تعذرت قراءة رد المضيف.', ''],
  ['shutting-down', 'the application is shutting down', null, null, false,
    'The application was closing.', '', 'كان التطبيق يُغلق.', ''],
  ['internal', 'internal error', null, null, false,
    'Something went wrong in the application.', '', 'حدث خطأ داخل التطبيق.', ''],
];

async function failureRows(lang) {
  const fileSizes = {};
  const answers = {};
  const paths = KINDS.map(([kind, , , size], i) => {
    const path = `/k/${String(i + 1).padStart(2, '0')}-${kind}.png`;
    if (size !== null) fileSizes[path] = size;
    return path;
  });
  KINDS.forEach(([kind, error, httpStatus], i) => {
    answers[paths[i]] = { success: false, error, errorKind: kind, ...(httpStatus === null ? {} : { httpStatus }) };
  });
  const guestPaths = paths.filter((_, i) => !KINDS[i][4]);
  const accountPaths = paths.filter((_, i) => KINDS[i][4]);
  const app = await h.open({ storage: { corvane_lang_v1: lang, ...ACCOUNT, corvane_auto_retry_v1: 'false' }, keystore: { 'acc-1': 'k' }, fileSizes });
  try {
    await answerWith(app, 'upload_image', `(a) => (${JSON.stringify(answers)})[a.filePath]`);
    const manage = await app.page.evaluate(() => corvanePage.i18n.t('manageSites'));
    // guest uploads first, then the account's
    await app.page.evaluate(() => { document.getElementById('siteSelect').value = '__builtin_guest__'; document.getElementById('siteSelect').dispatchEvent(new Event('change')); });
    await app.emit('drag-drop', { paths: guestPaths });
    await app.page.waitForFunction((n) => corvanePage.model.tasks.filter((t) => t.status === 'err').length === n, guestPaths.length);
    await app.page.evaluate(() => { document.getElementById('siteSelect').value = 'acc-1'; document.getElementById('siteSelect').dispatchEvent(new Event('change')); });
    await app.emit('drag-drop', { paths: accountPaths });
    await app.page.waitForFunction((n) => corvanePage.model.tasks.filter((t) => t.status === 'err').length === n, paths.length);
    const drawn = await app.page.evaluate(() => {
      const out = {};
      for (const tr of document.querySelectorAll('#resultBody > tr')) {
        const cell = tr.cells[4];
        out[tr.cells[1].textContent] = {
          sentence: cell.querySelector('.result-error')?.textContent ?? null,
          hint: cell.querySelector('.result-hint')?.textContent ?? '',
          title: cell.title,
        };
      }
      return out;
    });
    return { drawn, paths, manage };
  } finally {
    await app.close();
  }
}

for (const lang of ['en', 'ar']) {
  test(`each kind of failure reads as its sentence with its hint (${lang}), the native text as the tooltip`, async () => {
    const { drawn, paths, manage } = await failureRows(lang);
    const hosts = await (async () => {
      const app = await h.open();
      try {
        return await app.page.evaluate(async () => (await import('./js/config.js')).ALLOWED_HOSTS.join(', '));
      } finally {
        await app.close();
      }
    })();
    KINDS.forEach(([kind, error, , , , enSentence, enHint, arSentence, arHint], i) => {
      const name = paths[i].split('/').pop();
      const want = lang === 'en' ? [enSentence, enHint] : [arSentence, arHint];
      const size = new Intl.NumberFormat(lang, { style: 'unit', unit: 'megabyte', maximumFractionDigits: 1 }).format(5.77);
      const hint = want[1].replace('ALLOWED', hosts).replace('MANAGE', manage).replace('SIZE', size);
      assert.deepEqual(drawn[name], { sentence: want[0], hint, title: error }, `${kind} (${name})`);
    });
  });
}

const TOO_BIG = { success: false, error: 'File too big - max 2 MB', errorKind: 'host-message', httpStatus: 400 };
const DOWN = { success: false, error: 'Failed to send request: Couldn\'t connect to server', errorKind: 'network-before-send' };

test('cancelled rows stand apart; Retry Failed leaves the too-large file; a row Retry takes a cancelled one; the filter shows them', async () => {
  const app = await h.open({ storage: { corvane_auto_retry_v1: 'false' }, fileSizes: { '/m/big.png': 5_770_000 } });
  try {
    await app.script('upload_image', { pending: true });
    await app.emit('drag-drop', { paths: ['/m/big.png', '/m/cut.png', '/m/net.png'] });
    const [big, , net] = await app.waitForPending('upload_image', 3);
    await app.settle(big, { value: TOO_BIG });
    await app.settle(net, { value: DOWN });
    await app.page.evaluate(() => corvanePage.queue.cancelTask(corvanePage.model.tasks[1]));
    await waitForStats(app, 'Total 3 · Success 0 · Failed 2 · Cancelled 1');
    await waitForRowActions(app);
    let r = await rows(app);
    assert.deepEqual(r.map((x) => x.status), ['Failed', 'Cancelled', 'Failed']);
    assert.equal(await app.page.$$eval('#resultBody [data-retry]', (b) => b.length), 3, 'every failed or cancelled row has Retry');
    assert.deepEqual(await app.page.$$eval('#taskFilter [data-filter]', (b) => b.map((x) => x.textContent)), ['All', 'Failed 2', 'Cancelled 1']);

    // The filter: only the failed rows, numbered as in the whole list.
    await app.page.click('#taskFilter [data-filter="err"]');
    const shown = () => app.page.$$eval('#resultBody > tr', (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]).sort());
    assert.deepEqual(await shown(), [['1', 'big.png'], ['3', 'net.png']]);
    await app.page.click('#taskFilter [data-filter="cancelled"]');
    assert.deepEqual(await shown(), [['2', 'cut.png']]);
    await app.page.click('#taskFilter [data-filter="all"]');

    // Retry Failed asks for the size, finds the big file unchanged and leaves it; the network failure goes.
    await app.script('upload_image', null);
    await app.page.click('#retryFailedBtn');
    await waitForStats(app, 'Total 3 · Success 1 · Failed 1 · Cancelled 1');
    const expands = await app.calls('expand_image_paths');
    assert.deepEqual(expands.at(-1).args, { paths: ['/m/big.png'], withSizes: true });
    assert.deepEqual((await app.calls('upload_image')).slice(3).map((c) => c.args.filePath), ['/m/net.png']);
    r = await rows(app);
    assert.equal(r[0].result, 'The host turned the image down. This file is 5.8 MB; the host takes at most 2 MB.Shrink to 2 MB');

    // A cancelled row's own Retry.
    await waitForRowActions(app);
    await app.page.click('#resultBody [data-retry]:not([data-retry="' + r[0].id.replace(/^row-/, '') + '"])');
    await waitForStats(app, 'Total 3 · Success 2 · Failed 1');
    assert.deepEqual((await app.calls('upload_image')).slice(4).map((c) => c.args.filePath), ['/m/cut.png']);
  } finally {
    await app.close();
  }
});

test('a failure the host cannot have stored is retried twice with growing pauses; one after sending never', async () => {
  const app = await h.open({ clock: true });
  try {
    await app.script('upload_image', { value: DOWN });
    await app.emit('drag-drop', { paths: ['/n/a.png'] });
    await app.page.waitForFunction(() => document.querySelector('#resultBody .result-retrying')?.textContent === 'Retrying (1 of 2)…');
    assert.equal((await app.calls('upload_image')).length, 1);
    await app.page.clock.runFor(2000);
    await app.page.waitForFunction(() => document.querySelector('#resultBody .result-retrying')?.textContent === 'Retrying (2 of 2)…');
    assert.equal((await app.calls('upload_image')).length, 2);
    // The clock also runs on its own: 2 s of slack for a slow machine.
    await app.page.clock.runFor(3000);
    assert.equal((await app.calls('upload_image')).length, 2, 'the second pause is longer');
    await app.page.clock.runFor(2000);
    await app.page.waitForFunction(() => corvanePage.model.tasks[0].status === 'err');
    assert.equal((await app.calls('upload_image')).length, 3);

    // After the body was sent the host may have it: no automatic retry.
    await app.script('upload_image', { value: { success: false, error: 'reset', errorKind: 'network-after-send' } });
    await app.emit('drag-drop', { paths: ['/n/b.png'] });
    await app.page.waitForFunction(() => corvanePage.model.tasks[1]?.status === 'err');
    await app.page.clock.runFor(40_000);
    assert.equal((await app.calls('upload_image')).length, 4);

    // A cancel during the pause stops it.
    await app.script('upload_image', { value: { ...DOWN, errorKind: 'host-refused', httpStatus: 503, retryAfter: 20 } });
    await app.emit('drag-drop', { paths: ['/n/c.png'] });
    await app.page.waitForFunction(() => document.querySelector('#resultBody .result-retrying') !== null);
    await app.page.clock.runFor(10_000);
    assert.equal((await app.calls('upload_image')).length, 5, 'Retry-After is honoured');
    await app.page.evaluate(() => corvanePage.queue.cancelTask(corvanePage.model.tasks[2]));
    await app.page.waitForFunction(() => corvanePage.model.tasks[2].status === 'cancelled');
    await app.page.clock.runFor(40_000);
    assert.equal((await app.calls('upload_image')).length, 5);
  } finally {
    await app.close();
  }
});

test('Retry Failed sends a too-large file again once its modification time changed, even at the same size', async () => {
  const app = await h.open({ storage: { corvane_auto_retry_v1: 'false' } });
  const facts = (mtime) => ({ value: { paths: ['/t/big.png'], sizes: [5_770_000], mtimes: [mtime] } });
  try {
    await app.script('expand_image_paths', facts(1_767_225_600_000));
    await app.script('upload_image', { value: TOO_BIG });
    await app.emit('drag-drop', { paths: ['/t/big.png'] });
    await waitForStats(app, 'Total 1 · Success 0 · Failed 1');

    // Same size, same time: left as it is (the retry has ended when its promise settles).
    await app.page.evaluate(() => corvanePage.queue.retryFailed());
    assert.equal((await app.calls('expand_image_paths')).length, 2);
    assert.equal((await app.calls('upload_image')).length, 1);

    // Same size, another time: the file was rewritten, so it goes again, and the new time is kept.
    await app.script('expand_image_paths', facts(1_767_225_600_001));
    await app.script('upload_image', null);
    await app.page.click('#retryFailedBtn');
    await waitForStats(app, 'Total 1 · Success 1 · Failed 0');
    assert.deepEqual((await app.calls('upload_image')).map((c) => c.args.filePath), ['/t/big.png', '/t/big.png']);
  } finally {
    await app.close();
  }
});
