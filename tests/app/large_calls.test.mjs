// Calls and answers too large for a script message, in the real window: the bridge script posts
// such a call's text to the asset scheme in pieces and fetches such an answer by ticket. What the
// page sees must be what a small call gives, and the scheme's call paths take nothing else.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, openSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, startSession } from './harness.mjs';

// 9.6 MB of UTF-8 (three pieces), with characters of every UTF-8 length and the ones JSON escapes.
const LINE = 'a,é,漢,😀,\u2028,"quoted",\\,\t\n';
const REPEAT = 300000;

// Builds the large text in the page (WebDriver would carry it slowly) and invokes `name` with it.
const INVOKE_LARGE = `
  const [name, line, repeat, extra] = arguments;
  const args = Object.assign({ content: line.repeat(repeat) }, extra);
  return window.corvane.invoke(name, args).then((ok) => ({ ok }), (err) => ({ err }));`;

// Records the paths the bridge script fetches from now on, in window.__fetched.
const RECORD_FETCHES = `
  const plain = window.__plainFetch ?? window.fetch;
  window.__plainFetch = plain;
  window.__fetched = [];
  window.fetch = (url, init) => {
    window.__fetched.push(new URL(url, location.href).pathname.replace(/[0-9a-f-]{36}$/, 'T'));
    return plain(url, init);
  };
  return true;`;
const fetched = (app) => app.execute('return window.__fetched;');

// What the page gets from its own origin for a request: status and text.
const FETCH_IN_PAGE = `
  const [path, init] = arguments;
  return fetch(path, init).then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ error: String(e) }));`;

describe('calls too large for a script message', () => {
  let session;
  let app;

  before(async () => {
    session = await startSession();
    app = await launchApp(session);
  });

  after(async () => {
    await app?.quit();
    await session?.stop();
  });

  test('a large call arrives byte for byte and answers as a small one', async () => {
    const path = join(session.root, 'large.txt');
    await app.execute(RECORD_FETCHES);
    const got = await app.execute(INVOKE_LARGE, ['export_txt', LINE, REPEAT, { path }]);
    assert.deepEqual(got, { ok: null });
    assert.deepEqual(await fetched(app), ['/.call', '/.call/T', '/.call/T', '/.answer/T'], 'three pieces, then the answer');
    const written = readFileSync(path, 'utf8');
    assert.equal(written.length, LINE.length * REPEAT);
    assert.ok(written === LINE.repeat(REPEAT), 'the file holds the text the page sent');
  });

  test('a piece never ends between the two halves of a surrogate pair', async () => {
    const path = join(session.root, 'pairs.txt');
    // Emoji from the first piece's last character on: its last unit would be a high surrogate.
    const got = await app.execute(
      `const head = '{"name":"export_txt","args":{"content":"';
       const lead = 'x'.repeat((4194304 - 1 - head.length) % 2);
       const content = lead + '\u{1F600}'.repeat(2500000);
       window.__pairs = content;
       return window.corvane.invoke('export_txt', { content, path: arguments[0] }).then((ok) => ({ ok, lead: lead.length }), (err) => ({ err }));`,
      [path],
    );
    assert.equal(got.ok, null, JSON.stringify(got));
    assert.ok(readFileSync(path, 'utf8') === 'x'.repeat(got.lead) + '\u{1F600}'.repeat(2500000));
  });

  test('a large call that fails, or that the window may not make, is refused with the small call\'s text', async () => {
    const cases = [
      ['export_txt', { path: 42 }],
      ['window:set_title', { title: 'x' }],
      ['no_such_command', {}],
    ];
    for (const [name, extra] of cases) {
      const small = await app.execute(INVOKE_LARGE, [name, LINE, 1, extra]);
      const large = await app.execute(INVOKE_LARGE, [name, LINE, REPEAT, extra]);
      assert.equal(typeof small.err, 'string', `${name}: ${JSON.stringify(small)}`);
      assert.deepEqual(large, small, name);
    }
  });

  test('a large answer is fetched whole', async () => {
    const dir = join(session.root, 'many');
    mkdirSync(dir);
    const expected = [];
    for (let i = 0; i < 20000; i++) {
      const file = join(dir, `photo_${String(i).padStart(6, '0')}_from_the_long_summer_holiday.png`);
      closeSync(openSync(file, 'w'));
      expected.push(file);
    }
    assert.ok(JSON.stringify(expected).length > 1 << 20, 'the answer is past a script message\'s size');
    await app.execute(RECORD_FETCHES);
    const got = await app.invoke('expand_image_paths', { paths: [dir] });
    assert.ok(Array.isArray(got.ok), JSON.stringify(got).slice(0, 200));
    assert.deepEqual(got.ok, expected);
    assert.deepEqual(await fetched(app), ['/.answer/T'], 'the answer came by ticket');
    // A small answer still comes in the script message's reply.
    assert.deepEqual(await app.invoke('expand_image_paths', { paths: [expected[0]] }), { ok: [expected[0]] });
    assert.deepEqual(await fetched(app), ['/.answer/T']);
  });

  test('a posted text runs when its answer is asked for, and the answer is given once', async () => {
    const fetchIn = (path, init = {}) => app.execute(FETCH_IN_PAGE, [path, init]);
    const post = (path, body) => fetchIn(path, { method: 'POST', body });
    const call = JSON.stringify({ name: 'app:version', args: {} });

    assert.equal((await fetchIn('/.call')).status, 405);
    assert.equal((await post('/.call/no-such-ticket', call)).status, 404);
    assert.equal((await fetchIn('/.answer/no-such-ticket')).status, 404);

    const first = await post('/.call', call.slice(0, 10));
    assert.equal(first.status, 200);
    const ticket = first.text;
    assert.deepEqual(await post(`/.call/${ticket}`, call.slice(10)), { status: 200, text: ticket });
    assert.deepEqual(await fetchIn(`/.answer/${ticket}`), { status: 200, text: '"0.1.3"' });
    assert.equal((await fetchIn(`/.answer/${ticket}`)).status, 404, 'an answer is given once');
    assert.equal((await post(`/.call/${ticket}`, 'more')).status, 404, 'a text that ran takes no more pieces');

    // A text that is no call is refused as a script message's would be.
    const bad = await post('/.call', '{"args":{},"name":"app:version"}');
    assert.deepEqual(await fetchIn(`/.answer/${bad.text}`), { status: 422, text: 'malformed bridge message' });
  });
});

// A call whose pieces keep coming lives on; one whose pieces stop is dropped. The window is told to
// wait FORGET_MS (not a minute) for a next piece.
describe('a large call that is still arriving', () => {
  const FORGET_MS = 3000;
  let session;
  let app;

  before(async () => {
    session = await startSession({ env: { CORVANE_TEST_FORGET_AFTER_MS: String(FORGET_MS) } });
    app = await launchApp(session);
  });

  after(async () => {
    await app?.quit();
    await session?.stop();
  });

  test('is counted from its last piece, and dropped once the pieces stop', async () => {
    const got = await app.execute(
      `const [forget] = arguments;
       const pause = (ms) => new Promise((r) => setTimeout(r, ms));
       const post = (path, body) => fetch(path, { method: 'POST', body }).then(async (r) => [r.status, await r.text()]);
       const call = JSON.stringify({ name: 'app:version', args: {} });
       const statuses = [];
       const [first, ticket] = await post('/.call', call.slice(0, 4));
       statuses.push(first);
       // Five pieces a third of the wait apart: the last comes well past the wait after the first.
       for (let i = 1; i <= 5; i++) {
         await pause(forget / 3);
         statuses.push((await post('/.call/' + ticket, call.slice(4 * i, 4 * i + 4)))[0]);
       }
       const rest = await post('/.call/' + ticket, call.slice(24));
       statuses.push(rest[0]);
       const answer = await fetch('/.answer/' + ticket).then((r) => r.status);
       // A call whose pieces stop: twice the wait with nothing, then its next piece comes too late.
       const [, stale] = await post('/.call', call.slice(0, 4));
       await pause(2 * forget);
       const late = (await post('/.call/' + stale, call.slice(4)))[0];
       return { statuses, answer, late };`,
      [FORGET_MS],
    );
    assert.deepEqual(got.statuses, [200, 200, 200, 200, 200, 200, 200], 'every piece of a call still arriving is taken');
    assert.equal(got.answer, 200);
    assert.equal(got.late, 404, 'a call whose pieces stopped is gone');
  });
});
