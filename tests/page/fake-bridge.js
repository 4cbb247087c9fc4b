// The fake native side's answers: what each call answers when a test scripts nothing else, like the app
// (a key store and a history in memory), and the web view's clipboard and languages. The message stub
// (message-stub.js) calls this with its state, which the answers' own state joins.
// This function is serialised into the page: it must not refer to anything outside itself.
export function fakeAnswers(config, state) {
  const cfg = config || {};
  Object.assign(state, {
    keystore: Object.assign({}, cfg.keystore || {}),
    clipboard: [],
    clipboardFails: false,
    closeGuard: null, // what app:set_close_guard last set
    windowActive: false, // notify:send sends only while this is false
    // The native history, newest last: entries as history_query returns them.
    history: (cfg.history || []).map((e) => Object.assign({}, e)),
  });

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const IMAGE_EXT = /\.(jpe?g|png|gif|webp|bmp)$/i;
  const baseName = (p) => String(p).split(/[\\/]/).pop();

  // Answers of the real app when a test scripts nothing else.
  const defaults = {
    'app:version': () => cfg.version ?? '0.1.3',
    'dialog:open': () => null,
    'dialog:save': () => null,
    'dialog:message': () => null,
    'opener:open': () => null,
    'keystore:set': (a) => {
      state.keystore[a.name] = a.secret;
      return null;
    },
    'keystore:get': (a) => (Object.prototype.hasOwnProperty.call(state.keystore, a.name) ? state.keystore[a.name] : null),
    'keystore:remove': (a) => {
      delete state.keystore[a.name];
      return null;
    },
    // Like the app: with `withSizes`, each path's size beside it (from the test's fileSizes, else unknown).
    expand_image_paths: (a) => {
      const paths = (a.paths || []).filter((p) => IMAGE_EXT.test(p));
      if (!a.withSizes) return paths;
      const sizes = cfg.fileSizes || {};
      return { paths, sizes: paths.map((p) => (Object.prototype.hasOwnProperty.call(sizes, p) ? sizes[p] : null)) };
    },
    upload_image: (a) => {
      const stem = baseName(a.filePath).replace(/\.[^.]*$/, '');
      const host = 'https://img.corvane.example';
      return {
        filePath: a.filePath,
        fileName: baseName(a.filePath),
        success: true,
        url: `${host}/images/${stem}.png`,
        urlViewer: `${host}/image/${stem}`,
        mediumUrl: `${host}/images/${stem}.md.png`,
        thumbUrl: `${host}/images/${stem}.th.png`,
        error: null,
      };
    },
    export_txt: () => null,
    export_xlsx: () => null,
    // Like the shell: a cancelled upload that is still unanswered answers at once, as cancelled.
    cancel_upload: (a) => {
      const call = state.calls.find(
        (c) => c.name === 'upload_image' && c.state === 'pending' && c.args.uploadId === a.uploadId && state.pending.has(c.id),
      );
      if (!call) return false;
      state.pending.get(call.id).resolve({
        filePath: call.args.filePath,
        fileName: baseName(call.args.filePath),
        success: false,
        url: null,
        urlViewer: null,
        mediumUrl: null,
        thumbUrl: null,
        error: 'Upload cancelled',
      });
      return true;
    },
    'app:set_close_guard': (a) => {
      state.closeGuard = a && a.message ? clone(a) : null;
      return null;
    },
    'clipboard:read': () => ({ kind: 'none' }),
    'clipboard:remove_pasted': () => true,
    'notify:send': () => !state.windowActive,
  };

  // Like the native store: a case-insensitive substring of the file name or the folder, newest first,
  // keyset paging by id.
  function queryHistory(a) {
    const text = String(a.text || '').trim().toLocaleLowerCase();
    const hit = (e) => !text || e.fileName.toLocaleLowerCase().includes(text) || e.folder.toLocaleLowerCase().includes(text);
    const found = state.history
      .filter((e) => (a.before == null || e.id < a.before) && hit(e))
      .sort((x, y) => y.id - x.id);
    const entries = found.slice(0, a.limit);
    const more = found.length > entries.length;
    return { entries: clone(entries), nextBefore: more ? entries[entries.length - 1].id : null };
  }
  defaults.history_query = queryHistory;
  defaults.history_delete = (a) => {
    const before = state.history.length;
    state.history = state.history.filter((e) => !(a.ids || []).includes(e.id));
    return before - state.history.length;
  };
  // Entries go back under their ids; an id still there is left alone.
  defaults.history_restore = (a) => {
    let n = 0;
    for (const e of a.entries || []) {
      if (state.history.some((h) => h.id === e.id)) continue;
      state.history.push(clone(e));
      n++;
    }
    state.history.sort((x, y) => x.id - y.id);
    return n;
  };
  // Like the app with no earlier upload of any of the files' content.
  defaults.history_find_uploaded = (a) => (a.paths || []).map(() => null);
  defaults.history_clear = () => {
    const n = state.history.length;
    state.history = [];
    return n;
  };

  // The page writes to the clipboard through the web view's own interface; record it here.
  const clip = {
    writeText(text) {
      if (state.clipboardFails) return Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
      state.clipboard.push(String(text));
      return Promise.resolve();
    },
    readText() {
      return Promise.resolve(state.clipboard.length ? state.clipboard[state.clipboard.length - 1] : '');
    },
  };
  try {
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => clip, configurable: true });
  } catch (_) {
    /* keep the browser's own */
  }

  if (Array.isArray(cfg.languages)) {
    const langs = Object.freeze(cfg.languages.slice());
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => langs, configurable: true });
    const single = cfg.language !== undefined ? cfg.language : langs[0] || '';
    Object.defineProperty(Navigator.prototype, 'language', { get: () => single, configurable: true });
  } else if (cfg.language !== undefined) {
    Object.defineProperty(Navigator.prototype, 'language', { get: () => cfg.language, configurable: true });
  }

  if (cfg.storage && !sessionStorage.getItem('__corvane_seeded')) {
    // Seed stored settings once per tab, so a reload sees what the page stored since.
    for (const [k, v] of Object.entries(cfg.storage)) localStorage.setItem(k, v);
    sessionStorage.setItem('__corvane_seeded', '1');
  }
  return defaults;
}
