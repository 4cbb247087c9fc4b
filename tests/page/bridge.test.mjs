// The bridge script the shell injects (ui/bridge-script.js) as the page meets it: refusals with the
// shell's texts, events, and calls and answers too large for a script message going by the asset routes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
let app;
before(async () => {
  h = await startHarness();
  app = await h.open();
});
after(async () => {
  await app?.close();
  await h?.close();
});

// Settles window.corvane.invoke(name, args) in the page as { ok } or { err }.
const invoke = (name, args) =>
  app.page.evaluate(
    ([n, a]) => window.corvane.invoke(n, a).then((ok) => ({ ok }), (err) => ({ err })),
    [name, args],
  );

test('is the only window.corvane, and refuses what the call table refuses with the shell texts', async () => {
  assert.deepEqual(
    await app.page.evaluate(() => ({ frozen: Object.isFrozen(window.corvane), deleted: delete window.corvane, kept: typeof window.corvane })),
    { frozen: true, deleted: false, kept: 'object' },
  );
  const cases = [
    ['window:set_title', { title: 'x' }, { err: 'window:set_title is not allowed on window main' }],
    ['no_such_call', {}, { err: 'command no_such_call not found' }],
    ['app:version', undefined, { ok: '0.1.3' }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(await invoke(name, args), want, name);
  const unsendable = await app.page.evaluate(() => window.corvane.invoke('export_txt', { n: 1n }).catch((e) => e));
  assert.match(unsendable, /^arguments for export_txt cannot be sent: /);
  assert.equal(await app.page.evaluate(() => { try { window.corvane.listen('x', 1); } catch (e) { return e.name; } }), 'TypeError');
});

test('delivers events to listeners until they unlisten, a throwing listener not stopping the rest', async () => {
  await app.page.evaluate(() => {
    window.__seen = [];
    window.corvane.listen('probe', () => { throw new Error('listener failed'); });
    window.__unlisten = window.corvane.listen('probe', (p) => window.__seen.push(p.n));
  });
  const thrown = app.page.waitForEvent('pageerror');
  await app.emit('probe', { n: 1 });
  await app.page.evaluate(() => window.__unlisten());
  await app.emit('probe', { n: 2 });
  assert.deepEqual(await app.page.evaluate(() => window.__seen), [1]);
  assert.match((await thrown).message, /listener failed/);
  app.errors.length = 0;
});

test('a call past 1 MiB is posted in pieces, never between the halves of a surrogate pair', async () => {
  const piece = 4194304;
  // The message starts `{"name":"export_txt","args":{"content":"`; put a pair across the first piece's end.
  const prefix = '{"name":"export_txt","args":{"content":"'.length;
  const content = 'a'.repeat(piece - prefix - 1) + '\u{1F600}' + 'b'.repeat(piece);
  await app.page.evaluate(() => { window.__corvaneFake.state.pieces.length = 0; });
  assert.deepEqual(await invoke('export_txt', { content }), { ok: null });
  const [call] = (await app.calls('export_txt')).slice(-1);
  assert.equal(call.args.content, content);
  const pieces = await app.page.evaluate(() => window.__corvaneFake.state.pieces.slice());
  assert.equal(pieces.length, 3);
  assert.equal(pieces[0], piece - 1);
  assert.equal(pieces.reduce((a, b) => a + b, 0), JSON.stringify({ name: 'export_txt', args: { content } }).length);

  await app.scriptOnce('export_txt', { error: 'Failed to write the file' });
  assert.deepEqual(await invoke('export_txt', { content }), { err: 'Failed to write the file' });
  assert.deepEqual(app.errors, []);
});

test('an answer past 1 MiB comes by its ticket, once', async () => {
  const paths = Array.from({ length: 40000 }, (_, i) => `/photos/a-long-folder-name/picture-${i}.png`);
  await app.scriptOnce('expand_image_paths', { value: paths });
  const ticket = () => app.page.evaluate(() => window.__corvaneFake.state.nextTicket);
  const first = await ticket();
  assert.deepEqual(await invoke('expand_image_paths', { paths: ['/photos'] }), { ok: paths });
  assert.equal(await ticket(), first + 1, 'the answer was kept under a ticket');
  assert.equal(await app.page.evaluate(() => window.__corvaneFake.state.tickets.size), 0);
  const again = await app.page.evaluate(() => fetch(`/.answer/${window.__corvaneFake.state.nextTicket - 1}`).then((r) => r.status));
  assert.equal(again, 404);
  app.errors.length = 0;
});
