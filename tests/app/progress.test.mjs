// Upload progress reaches the page of the real window through corvane.listen, ends with the
// report that the body is all sent, and comes before the upload's answer; cancel_upload answers.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeHost } from './fake_host.mjs';
import { launchApp, startSession, writeTemp } from './harness.mjs';

for (const k of Object.keys(process.env)) {
  if (/^(https?|all|no|ftp)_proxy$/i.test(k)) delete process.env[k];
}

let host;
let settingsDir;
let session;
let app;

before(async () => {
  host = await startFakeHost();
  settingsDir = mkdtempSync(join(tmpdir(), 'corvane-progress-'));
  const settings = join(settingsDir, 'settings.json');
  writeFileSync(settings, JSON.stringify({ guestApiUrl: host.uploadUrl, guestApiKey: '5e2e0d1c2b3a49586776859403a2b1c0',
    allowedHosts: ['localhost'] }));
  process.env.CORVANE_TEST_SETTINGS = settings;
  session = await startSession();
  app = await launchApp(session);
});

after(async () => {
  await app?.quit();
  await session?.stop();
  await host?.stop();
  if (settingsDir) rmSync(settingsDir, { recursive: true, force: true });
});

test('progress events for an upload with an id, in order, and none after its answer', async () => {
  const path = writeTemp(session, 'big.png', randomBytes(8 << 20));
  const got = await app.execute(`
    const seen = [];
    const order = [];
    window.corvane.listen('upload-progress', (p) => { seen.push(p); order.push('event'); });
    const args = { filePath: arguments[0], apiUrl: '', apiKey: '', isGuest: true, uploadId: 'task-1' };
    return window.corvane.invoke('upload_image', args).then(async (result) => {
      order.push('answer');
      await new Promise((r) => setTimeout(r, 500));
      const cancel = await window.corvane.invoke('cancel_upload', { uploadId: 'task-1' });
      return { result, seen, order, cancel };
    });`, [path]);
  assert.equal(got.result.success, true, JSON.stringify(got.result));
  assert.ok(got.seen.length >= 1);
  assert.ok(got.seen.every((p) => p.uploadId === 'task-1' && p.total === got.seen[0].total));
  const sent = got.seen.map((p) => p.sent);
  assert.deepEqual(sent, [...new Set(sent)].sort((a, b) => a - b));
  assert.equal(sent.at(-1), got.seen[0].total);
  assert.ok(got.seen[0].total > 8 << 20);
  assert.equal(got.order.at(-1), 'answer', 'nothing after the answer');
  assert.equal(got.cancel, false, 'a finished upload is not cancelled');
});
