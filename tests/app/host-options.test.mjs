// What the host offers, in the built app: a row whose host gave a delete address asks before the
// address goes to the default browser, the upload options reach the host, and they survive a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, probeReports, runProbe, startSession, until, writeTemp } from './harness.mjs';
import { startGuestHost } from './fake_host.mjs';

describe('deleting from the host and the upload options in the window', () => {
  let guest;
  let host;
  let session;
  let app;

  before(async () => {
    guest = await startGuestHost('host-options');
    host = guest.host;
    session = await startSession();
  });

  after(async () => {
    await app?.quit();
    await session?.stop();
    await guest?.stop();
    delete process.env.CORVANE_TEST_SETTINGS;
  });

  const ready = () =>
    until('the page start-up', 15000, () => app.execute("return document.documentElement.dataset.ready === 'true';"));

  test('Delete from host asks, then opens the address; the options go with the upload', async () => {
    const base = host.uploadUrl.replace('/api/1/upload', '');
    const remove = `${base}/image/cat1/delete/5f0c9e`;
    await host.send({
      cmd: 'fail',
      name: 'cat.png',
      reply: { body: { status_code: 200, image: { url: `${base}/images/cat.png`, url_viewer: `${base}/image/cat1`, delete_url: remove } } },
    });
    const photo = writeTemp(session, 'pets/cat.png', 'bytes of a cat');
    app = await launchApp(session);
    await ready();
    await app.execute(
      `const select = document.getElementById('expirySelect');
       select.value = '3600'; select.dispatchEvent(new Event('change'));
       const nsfw = document.getElementById('nsfwToggle');
       nsfw.checked = true; nsfw.dispatchEvent(new Event('change'));
       corvanePage.queue.enqueueFiles(arguments[0]); return true;`,
      [[photo]],
    );
    await until('the upload to succeed', 15000, () =>
      app.execute("return document.querySelector('#resultBody [data-host-delete]') !== null;"),
    );
    const [upload] = await host.uploads();
    assert.deepEqual(upload.fields, ['key', 'format', 'source', 'expiration', 'nsfw']);
    assert.deepEqual(upload.options, { expiration: '3600', nsfw: '1' });

    // A button that has just appeared takes no click for a moment: wait until it does.
    await until('the delete button to take clicks', 5000, () =>
      app.execute("const b = document.querySelector('#resultBody [data-host-delete]'); return !(b.settlesAt > performance.now());"),
    );
    // Cancel first: nothing is opened.
    await app.execute("document.querySelector('#resultBody [data-host-delete]').click(); return true;");
    assert.equal(await app.execute("return !document.getElementById('hostDeleteModal').classList.contains('hidden');"), true);
    await app.execute("document.getElementById('cancelHostDeleteBtn').click(); return true;");
    assert.deepEqual(session.openedUrls().filter((u) => u.includes('/delete/')), []);

    await app.execute("document.querySelector('#resultBody [data-host-delete]').click(); return true;");
    await app.execute("document.getElementById('confirmHostDeleteBtn').click(); return true;");
    await until('the browser to be asked', 10000, () => session.openedUrls().includes(remove));
    assert.deepEqual(session.openedUrls().filter((u) => u.includes('/delete/')), [remove]);
    // The host saw the upload and nothing else: no request ever went to the delete address.
    assert.equal((await host.uploads()).length, 1);
    await app.quit();
    app = null;
  });

  test('the upload options survive a restart', async () => {
    const whenReady = (body) =>
      `const go = () => { ${body} };
       const wait = () => (document.documentElement.dataset.ready === 'true' ? go() : setTimeout(wait, 20));
       wait();`;
    const closeSoon = '.then(() => setTimeout(() => window.close(), 300));';
    const first = await runProbe(
      session,
      whenReady(`const select = document.getElementById('expirySelect');
        select.value = '604800'; select.dispatchEvent(new Event('change'));
        const title = document.getElementById('titleFromNameToggle');
        title.checked = true; title.dispatchEvent(new Event('change'));
        report({ run: 1, expiry: select.value })${closeSoon}`),
    );
    assert.equal(first.code, 0, first.stderr);
    const second = await runProbe(
      session,
      whenReady(`report({ run: 2, expiry: document.getElementById('expirySelect').value,
        title: document.getElementById('titleFromNameToggle').checked,
        nsfw: document.getElementById('nsfwToggle').checked })${closeSoon}`),
    );
    assert.equal(second.code, 0, second.stderr);
    assert.deepEqual(probeReports(session).slice(-2), [
      { run: 1, expiry: '604800' },
      { run: 2, expiry: '604800', title: true, nsfw: false },
    ]);
  });
});
