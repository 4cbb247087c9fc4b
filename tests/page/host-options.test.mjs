// What the host offers beyond the upload: deleting an uploaded image from the host (only after a
// question, and only through the opener), the upload options each upload carries, and the expiry the
// history shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { answerWith, dropAndSettle } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

const HOST = 'https://img.corvane.example';
const DELETE = `${HOST}/image/cat/delete/0123abcd`;

const withDelete = `(a) => {
  const r = defaultUpload(a);
  if (a.filePath.includes('cat')) r.deleteUrl = '${DELETE}';
  return r;
}`;

const hostDeleteButtons = (app) =>
  app.page.evaluate(() =>
    [...document.querySelectorAll('#resultBody [data-host-delete]')].map((b) => ({
      task: b.getAttribute('data-host-delete'),
      label: b.getAttribute('aria-label'),
    })),
  );

const isOpen = (app, id) => app.page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);

test('a row with a delete address asks first and only then opens it; copies never carry it', async () => {
  const app = await h.open();
  try {
    await answerWith(app, 'upload_image', withDelete);
    await dropAndSettle(app, ['/p/cat.png', '/p/dog.png']);
    const buttons = await hostDeleteButtons(app);
    assert.equal(buttons.length, 1, 'only the row whose host gave a delete address offers it');
    assert.match(buttons[0].label, /^Delete from host… cat\.png$/);

    // Cancel: nothing is opened.
    await app.page.click('#resultBody [data-host-delete]');
    assert.equal(await isOpen(app, 'hostDeleteModal'), true);
    assert.match(await app.page.textContent('#hostDeleteDesc'), /^cat\.png is removed from the image host at once/);
    await app.page.click('#cancelHostDeleteBtn');
    assert.equal(await isOpen(app, 'hostDeleteModal'), false);
    assert.deepEqual(await app.calls('opener:open'), []);

    // Yes: the address goes to the opener, exactly once.
    await app.page.click('#resultBody [data-host-delete]');
    await app.page.click('#confirmHostDeleteBtn');
    await app.waitForCalls('opener:open', 1);
    assert.deepEqual((await app.calls('opener:open')).map((c) => c.args), [{ url: DELETE }]);

    // Copies hold the result lines only, in every format.
    for (const format of ['viewer', 'direct', 'bbcode', 'markdown', 'html']) {
      await app.page.selectOption('#formatSelect', format);
      await app.page.click('#copyVerticalBtn');
    }
    const copied = (await app.clipboard()).join('\n');
    assert.ok(copied.includes(`${HOST}/images/cat.png`), copied);
    assert.ok(!copied.includes('/delete/'), copied);
    // Nothing but the confirmation ever touched the address: no image or link in the page points to it.
    const pointing = await app.page.evaluate(
      (d) => [...document.querySelectorAll('[src], [href]')].filter((e) => (e.src || e.href) === d).length,
      DELETE,
    );
    assert.equal(pointing, 0);
    assert.equal((await app.calls('opener:open')).length, 1);
  } finally {
    await app.close();
  }
});

test('upload options are sent only when set, kept across a restart, and a guest is offered at most 3 months', async () => {
  const app = await h.open();
  try {
    await dropAndSettle(app, ['/p/plain.png']);
    const [plain] = (await app.calls('upload_image')).map((c) => c.args);
    for (const key of ['expiration', 'nsfw', 'title']) assert.ok(!(key in plain), `${key} is not sent unless set`);

    await app.page.click('#uploadOptions > summary');
    const offered = await app.page.evaluate(() => [...document.querySelectorAll('#expirySelect option')].map((o) => Number(o.value)));
    assert.equal(offered[0], 0, 'never comes first');
    assert.equal(Math.max(...offered), 90 * 86400, 'the guest host keeps images 3 months at most');
    await app.page.selectOption('#expirySelect', String(3600));
    await app.page.check('#nsfwToggle');
    await app.page.check('#titleFromNameToggle');
    await dropAndSettle(app, ['/p/Summer day.v2.jpg'], { total: 2, ok: 2 });
    const sent = (await app.calls('upload_image')).map((c) => c.args)[1];
    assert.equal(sent.expiration, 3600);
    assert.equal(sent.nsfw, true);
    assert.equal(sent.title, 'Summer day.v2');

    await app.reload();
    assert.equal(await app.page.inputValue('#expirySelect'), '3600');
    assert.equal(await app.page.isChecked('#nsfwToggle'), true);
    assert.equal(await app.page.isChecked('#titleFromNameToggle'), true);
    assert.deepEqual(JSON.parse((await app.storage()).corvane_upload_options_v1), {
      expiration: 3600,
      nsfw: true,
      titleFromName: true,
      removeLocation: true,
      removeMetadata: false,
      shrink: false,
      shrinkMb: 2,
      shrinkPx: 2048,
      duplicates: 'upload',
    });
  } finally {
    await app.close();
  }
});

test('an account is offered up to 6 months; a stored longer expiry is capped for the guest', async () => {
  const sites = JSON.stringify([{ id: 'acc-1', name: 'Mine', apiUrl: 'https://corvane.example/api/1/upload', albumId: '' }]);
  const app = await h.open({
    storage: {
      corvane_sites_v1: sites,
      corvane_active_site_v1: 'acc-1',
      corvane_upload_options_v1: JSON.stringify({ expiration: 180 * 86400, nsfw: false, titleFromName: false }),
    },
    keystore: { 'acc-1': 'k' },
  });
  try {
    const offered = await app.page.evaluate(() => [...document.querySelectorAll('#expirySelect option')].map((o) => Number(o.value)));
    assert.equal(Math.max(...offered), 180 * 86400);
    await dropAndSettle(app, ['/p/a.png']);
    assert.equal((await app.calls('upload_image'))[0].args.expiration, 180 * 86400);
    await app.page.selectOption('#siteSelect', '__builtin_guest__');
    await dropAndSettle(app, ['/p/b.png'], { total: 2, ok: 2 });
    assert.equal((await app.calls('upload_image'))[1].args.expiration, 90 * 86400);
  } finally {
    await app.close();
  }
});

test('History shows the expiry, greys what has expired, and offers deleting from the host', async () => {
  const base = {
    filePath: '/p/x.png', folder: '/p', size: 1, uploadedAt: '2026-12-19T05:30:00Z', account: 'guest',
    apiHost: 'corvane.example', albumId: null, mediumUrl: '', thumbUrl: '',
  };
  const history = [
    { ...base, id: 1, fileName: 'gone.png', viewerUrl: `${HOST}/image/g`, directUrl: `${HOST}/g.png`,
      deleteUrl: `${HOST}/image/g/delete/1`, expiresAt: '2026-12-20T05:30:00Z' },
    { ...base, id: 2, fileName: 'kept.png', viewerUrl: `${HOST}/image/k`, directUrl: `${HOST}/k.png`,
      deleteUrl: `${HOST}/image/k/delete/2`, expiresAt: '2099-01-01T00:00:00Z' },
    { ...base, id: 3, fileName: 'old.png', viewerUrl: `${HOST}/image/o`, directUrl: `${HOST}/o.png`,
      deleteUrl: null, expiresAt: null },
  ];
  const app = await h.open({ history });
  try {
    await app.page.click('#historyBtn');
    await app.page.waitForFunction(() => document.querySelectorAll('#historyList .history-item').length === 3);
    const items = await app.page.evaluate(() =>
      [...document.querySelectorAll('#historyList .history-item')].map((li) => ({
        name: li.querySelector('.history-name').textContent,
        expired: li.classList.contains('history-expired'),
        expiry: li.querySelector('.history-expiry')?.textContent ?? null,
        hostDelete: !!li.querySelector('[data-history-host-delete]'),
      })),
    );
    const byName = Object.fromEntries(items.map((i) => [i.name, i]));
    assert.equal(byName['gone.png'].expired, true);
    assert.equal(byName['gone.png'].hostDelete, false, 'an image the host removed already offers no delete');
    assert.match(byName['gone.png'].expiry, /^deleted on /);
    assert.equal(byName['kept.png'].expired, false);
    assert.equal(byName['kept.png'].hostDelete, true);
    assert.equal(byName['old.png'].expiry, null);
    assert.equal(byName['old.png'].hostDelete, false);

    await app.page.click('[data-history-host-delete="2"]');
    assert.equal(await isOpen(app, 'hostDeleteModal'), true);
    await app.page.click('#confirmHostDeleteBtn');
    await app.waitForCalls('opener:open', 1);
    assert.deepEqual((await app.calls('opener:open')).map((c) => c.args), [{ url: `${HOST}/image/k/delete/2` }]);
  } finally {
    await app.close();
  }
});
