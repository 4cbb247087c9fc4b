// Test harness for the page: serves the page over http on 127.0.0.1, drives Debian's Chromium
// through playwright-core, and runs the page's real bridge script (ui/bridge-script.js) over a
// scriptable stub of the native side (message-stub.js, with the answers in fake-bridge.js).
//
//   const h = await startHarness();          // server + browser, once per test file
//   const app = await h.open({ storage, languages, keystore, scripts, clock, viewport });
//   await app.script('upload_image', { pending: true });
//   await app.emit('drag-drop', { paths: ['/p/a.png'] });
//   ... await app.close(); ... await h.close();
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { fakeAnswers } from './fake-bridge.js';
import { installMessageStub } from './message-stub.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PROJECT_ROOT = path.resolve(here, '..', '..');
export const SOURCE_UI_DIR = path.join(PROJECT_ROOT, 'ui');

// Values filled into the source page when no staged build is given.
export const TEST_ALLOWED_HOSTS = [
  'corvane.example',
  'www.corvane.example',
  'img.corvane.example',
  'i.corvane.example',
  'cdn.corvane.example',
  'api.corvane.example',
];
export const TEST_HOME_URL = 'https://corvane.example';
export const TEST_SERVICE_HOST = 'corvane.example';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
};

export function fillTokens(text) {
  return text
    .replaceAll('__CORVANE_ALLOWED_HOSTS_JSON__', JSON.stringify(TEST_ALLOWED_HOSTS))
    .replaceAll('__CORVANE_HOME_URL__', TEST_HOME_URL)
    .replaceAll('__CORVANE_SERVICE_HOST__', TEST_SERVICE_HOST);
}

/**
 * The Content-Security-Policy the app sends with its page, as the build wrote it (CORVANE_PAGE_POLICY,
 * or generated/content-security-policy.txt beside the staged page), so the tests catch what the app
 * would block (inline script, inline style attributes). Null for the source page without a build.
 */
export function appContentSecurityPolicy() {
  const staged = process.env.CORVANE_PAGE_DIR;
  const file =
    process.env.CORVANE_PAGE_POLICY ??
    (staged ? path.join(path.dirname(path.resolve(staged)), 'generated', 'content-security-policy.txt') : null);
  if (!file) return null;
  if (!fs.existsSync(file)) throw new Error(`no page policy at ${file}: build the corvane_page_policy target first`);
  return fs.readFileSync(file, 'utf8');
}

/** The folder served: CORVANE_PAGE_DIR (the staged page) or the source ui/ with tokens filled on the fly. */
export function pageDir() {
  const staged = process.env.CORVANE_PAGE_DIR;
  if (!staged) return { dir: SOURCE_UI_DIR, fill: true };
  const dir = path.resolve(staged);
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    throw new Error(`CORVANE_PAGE_DIR=${staged} holds no index.html: build the corvane_page target first`);
  }
  return { dir, fill: false };
}

/**
 * Serves `dir` on 127.0.0.1 at an ephemeral port. `routes` maps extra paths (e.g. '/img/a.png') to
 * { status, type, body, delayMs } for tests that need something outside the page (thumbnails).
 */
const ONE_PIXEL_PNG = Buffer.from(
  '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082',
  'hex',
);

export async function startServer({ dir, fill, csp = appContentSecurityPolicy(), routes } = pageDir()) {
  const root = path.resolve(dir);
  const extra = new Map(Object.entries(routes || {}));
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const pathname = decodeURIComponent(url.pathname);
    // The shell's previews of local files: a one-pixel picture stands in, and the query is kept to be checked.
    if (pathname === '/.preview' && !extra.has(pathname)) {
      requests.push(pathname + url.search);
      res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store' }).end(ONE_PIXEL_PNG);
      return;
    }
    requests.push(pathname);
    const route = extra.get(pathname);
    if (route) {
      setTimeout(() => {
        res.writeHead(route.status || 200, { 'content-type': route.type || 'application/octet-stream' });
        res.end(route.body || '');
      }, route.delayMs || 0);
      return;
    }
    const rel = pathname === '/' ? 'index.html' : pathname.replace(/^\/+/, '');
    const file = path.resolve(root, rel);
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
        return;
      }
      const ext = path.extname(file).toLowerCase();
      const headers = { 'content-type': CONTENT_TYPES[ext] || 'application/octet-stream', 'cache-control': 'no-store' };
      if (csp && ext === '.html') headers['content-security-policy'] = csp;
      let body = data;
      if (fill && ['.html', '.css', '.js', '.mjs'].includes(ext)) body = Buffer.from(fillTokens(data.toString('utf8')));
      res.writeHead(200, headers).end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    requests,
    route(p, spec) {
      extra.set(p, spec);
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchBrowser() {
  const executablePath = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
  // Root (as in CI) cannot use Chromium's sandbox.
  const args = [...CHROMIUM_ARGS];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath, headless: true, args });
}

/** The language list and locales of the served page, read in Node: { languages, locales }. */
export function readLocaleData() {
  const { dir, fill } = pageDir();
  const raw = fs.readFileSync(path.join(dir, 'locales', 'i18n-data.js'), 'utf8');
  const src = fill ? fillTokens(raw) : raw;
  const scope = {};
  new Function('scope', `${src}\nscope.languages = I18N_LANGUAGES; scope.locales = I18N_LOCALES;`)(scope);
  return scope;
}

/**
 * Source of an i18n-data.js with the given locales (code -> texts) over the served language list;
 * `fillAll` gives every listed language a locale (copies of English where none exists).
 */
export function localeData({ locales, fillAll = false, languages } = {}) {
  const real = readLocaleData();
  const langs = languages || real.languages;
  const out = { ...(locales || real.locales) };
  if (fillAll) for (const l of langs) if (!out[l.code]) out[l.code] = { ...real.locales.en };
  return `var I18N_LANGUAGES = ${JSON.stringify(langs)};\nvar I18N_LOCALES = ${JSON.stringify(out)};\n`;
}

/**
 * The calls of the call list (src/lib/calls/call_list.h) as { name: whether window main may call it }:
 * the stub refuses the others as the shell does.
 */
export function readCallTable() {
  const text = fs.readFileSync(path.join(PROJECT_ROOT, 'src', 'lib', 'calls', 'call_list.h'), 'utf8');
  const table = {};
  for (const m of text.matchAll(/^\s*X\(\s*\w+\s*,\s*"([^"]+)"\s*,\s*k\w+\s*,\s*(kPermitted|kRefused)\s*\)/gm)) {
    table[m[1]] = m[2] === 'kPermitted';
  }
  if (Object.keys(table).length === 0) throw new Error('no calls read from call_list.h');
  return table;
}

/** The bridge script the shell injects, from the served page. */
export function bridgeScriptSource() {
  const { dir, fill } = pageDir();
  const raw = fs.readFileSync(path.join(dir, 'bridge-script.js'), 'utf8');
  return fill ? fillTokens(raw) : raw;
}

// The bridge's large calls, carried by the asset scheme in the app.
const isLargeCallPath = (pathname) => pathname === '/.call' || pathname.startsWith('/.call/') || pathname.startsWith('/.answer/');

/** One server and one browser for a test file; `open` gives each test a fresh context (fresh storage). */
export async function startHarness(serverOptions) {
  const server = await startServer({ ...pageDir(), ...(serverOptions || {}) });
  let browser;
  try {
    browser = await launchBrowser();
  } catch (e) {
    await server.close();
    throw e;
  }
  const open = (opts) => openPage(browser, server, opts);
  return {
    server,
    browser,
    open,
    async close() {
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}

/**
 * Opens the page with the real bridge over the stub.
 * opts: storage (localStorage seeded before the first load), keystore ({ name: secret }), languages
 * (navigator.languages, most preferred first) and language (navigator.language), version, scripts
 * ({ name: spec }), clock (true: install Playwright's fake clock before load), viewport, locale,
 * path ('/index.html'), waitForReady (default true: waits until the page's start-up has rendered),
 * i18nData (JS source served instead of locales/i18n-data.js, see localeData()), history (the native
 * history's entries, as history_query returns them), fileSizes ({ path: bytes }: the sizes
 * expand_image_paths tells; any other path's size is unknown).
 */
export async function openPage(browser, server, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1200, height: 800 },
    locale: opts.locale || 'en-US',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    // Failed loads are reported with their address by the response handler below.
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(`console: ${m.text()}`);
  });
  page.on('response', (r) => {
    const u = new URL(r.url());
    // A large call's failure is its 422 answer, as in the app.
    const answered = r.status() === 422 && isLargeCallPath(u.pathname);
    if (r.status() >= 400 && u.origin === server.origin && u.pathname !== '/favicon.ico' && !answered) {
      errors.push(`http ${r.status()}: ${u.pathname}`);
    }
  });
  if (typeof opts.i18nData === 'string') {
    await page.route('**/locales/i18n-data.js', (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: opts.i18nData }),
    );
  }
  const hostHandlers = new Map();
  await page.exposeFunction('__corvaneAskHost', async ({ id, name, args }) => {
    const h = hostHandlers.get(name);
    if (!h) throw new Error(`no node handler for ${name}`);
    return h(args, id);
  });
  const config = {
    keystore: opts.keystore || {},
    storage: opts.storage || null,
    languages: opts.languages,
    language: opts.language,
    version: opts.version,
    scripts: opts.scripts || {},
    history: opts.history || [],
    fileSizes: opts.fileSizes || {},
    callTable: readCallTable(),
  };
  // The stub first, then the bridge script over it, as the shell adds it at document start.
  await page.addInitScript({
    content: `(${installMessageStub})(${JSON.stringify(config)}, ${fakeAnswers});\n${bridgeScriptSource()}`,
  });
  await page.route(
    (u) => u.origin === server.origin && isLargeCallPath(u.pathname),
    (route) => answerLargeCall(page, route),
  );
  if (opts.clock) await page.clock.install(typeof opts.clock === 'object' ? opts.clock : undefined);
  const url = server.origin + (opts.path || '/index.html');
  await page.goto(url, { waitUntil: 'load' });
  if (opts.waitForReady !== false) await waitForReady(page, errors);
  return makeApp(page, context, server, errors, hostHandlers);
}

/** Relays a large call's request to the stub in the page, which answers as the asset scheme does. */
async function answerLargeCall(page, route) {
  const req = route.request();
  const parts = new URL(req.url()).pathname.split('/');
  const ticket = parts.length > 2 ? decodeURIComponent(parts[2]) : null;
  let out = { status: 405, text: '' };
  try {
    if (parts[1] === '.answer' && req.method() === 'GET') {
      out = await page.evaluate((t) => window.__corvaneFake.large.answer(t), ticket);
    } else if (parts[1] === '.call' && req.method() === 'POST') {
      out = await page.evaluate(([t, body]) => window.__corvaneFake.large.post(t, body), [ticket, req.postData() ?? '']);
    }
  } catch (e) {
    // The page went while its call was answered.
    out = { status: 500, text: String(e && e.message) };
  }
  await route.fulfill({ status: out.status, contentType: 'text/plain; charset=utf-8', body: out.text }).catch(() => {});
}

/** Start-up has finished when main.js marks the document ready (after the first applied language). */
export async function waitForReady(page, errors = []) {
  try {
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, { timeout: 10000 });
  } catch (e) {
    throw new Error(`page did not finish start-up: ${e.message}\n${errors.join('\n')}`);
  }
}

function makeApp(page, context, server, errors, hostHandlers) {
  const fake = (fn, arg) => page.evaluate(fn, arg);
  const app = {
    page,
    context,
    server,
    errors,
    /** Answers every later call of `name` with spec; null restores the default answer. */
    script: (name, spec) => fake(([n, s]) => window.__corvaneFake.script(n, s), [name, spec]),
    /** Answers only the next call of `name` with spec (queued, used before `script`). */
    scriptOnce: (name, spec) => fake(([n, s]) => window.__corvaneFake.scriptOnce(n, s), [name, spec]),
    /** Answers calls of `name` from Node: handler(args, callId) may return a value or a promise; throw to reject. */
    async handle(name, handler) {
      hostHandlers.set(name, handler);
      await app.script(name, { node: true });
    },
    /** Settles a call left pending by { pending: true }: outcome { value } or { error }. */
    settle: (id, outcome) => fake(([i, o]) => window.__corvaneFake.settle(i, o), [id, outcome]),
    pendingIds: (name) => fake((n) => window.__corvaneFake.pendingIds(n), name),
    calls: (name) => fake((n) => window.__corvaneFake.calls(n), name),
    /** Highest number of calls of `name` that were unanswered at the same time. */
    maxInFlight: (name) => fake((n) => window.__corvaneFake.state.maxInFlight[n] || 0, name),
    inFlight: (name) => fake((n) => window.__corvaneFake.state.inFlight[n] || 0, name),
    /** Fires a native event (drag-enter, drag-over, drag-leave, drag-drop) to the page's listeners. */
    emit: (event, payload) => fake(([e, p]) => window.__corvaneFake.emit(e, p), [event, payload]),
    keystore: () => fake(() => ({ ...window.__corvaneFake.state.keystore })),
    clipboard: () => fake(() => window.__corvaneFake.state.clipboard.slice()),
    failClipboard: (fails = true) => fake((f) => (window.__corvaneFake.state.clipboardFails = f), fails),
    storage: () => fake(() => Object.fromEntries(Object.entries(localStorage))),
    async waitForCalls(name, count, timeout = 10000) {
      await page.waitForFunction(
        ([n, c]) => window.__corvaneFake.state.calls.filter((x) => x.name === n).length >= c,
        [name, count],
        { timeout },
      );
      return app.calls(name);
    },
    async waitForPending(name, count, timeout = 10000) {
      await page.waitForFunction(([n, c]) => window.__corvaneFake.pendingIds(n).length >= c, [name, count], { timeout });
      return app.pendingIds(name);
    },
    /** Reloads like a restart of the app: local storage and the key store survive, the task list does not. */
    async reload({ languages } = {}) {
      const ks = await app.keystore();
      // The fake native side outlives the page: its key store and scripted answers carry over.
      const scripted = await fake(() => ({ scripts: window.__corvaneFake.state.scripts, once: window.__corvaneFake.state.once }));
      await page.addInitScript(
        ([k, l, sc]) => {
          window.__corvaneFake.state.keystore = k;
          const fake = window.__corvaneFake;
          fake.state.scripts = {};
          for (const [n, spec] of Object.entries(sc.scripts)) fake.script(n, spec);
          fake.state.once = {};
          for (const [n, specs] of Object.entries(sc.once)) for (const spec of specs) fake.scriptOnce(n, spec);
          if (Array.isArray(l)) {
            Object.defineProperty(Navigator.prototype, 'languages', { get: () => l, configurable: true });
            Object.defineProperty(Navigator.prototype, 'language', { get: () => l[0] || '', configurable: true });
          }
        },
        [ks, languages, scripted],
      );
      await page.reload({ waitUntil: 'load' });
      await waitForReady(page, errors);
    },
    /** Text of the toast if shown, else null. */
    toast: () =>
      page.evaluate(() => {
        const t = document.getElementById('toast');
        return t && !t.classList.contains('hidden') ? t.textContent : null;
      }),
    isHidden: (selector) =>
      page.evaluate((s) => {
        const el = document.querySelector(s);
        if (!el) throw new Error(`no element ${s}`);
        return el.classList.contains('hidden');
      }, selector),
    async close() {
      await context.close().catch(() => {});
    },
  };
  return app;
}
