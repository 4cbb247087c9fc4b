// Shared steps for the task-list, format and action tests: reading rows back from the table,
// dropping files through the fake bridge and waiting for the batch to settle.

/** Every row of the result table as plain data. */
export function rows(app) {
  return app.page.evaluate(() =>
    Array.from(document.querySelectorAll('#resultBody > tr'), (tr) => {
      const c = tr.cells;
      const inner = (td) => td.querySelector(':scope > .cell-box') || td;
      const badge = c[2].querySelector('.badge');
      const link = c[4].querySelector('a');
      return {
        id: tr.id,
        pos: c[0].textContent,
        name: c[1].textContent,
        nameTitle: c[1].title,
        badge: badge ? badge.className : null,
        status: badge ? badge.textContent : null,
        result: c[4].textContent,
        resultTitle: c[4].title,
        resultTag: inner(c[4]).firstElementChild ? inner(c[4]).firstElementChild.tagName.toLowerCase() : null,
        href: link ? link.getAttribute('href') : null,
        copy: c[5].querySelector('[data-copy]') ? c[5].querySelector('[data-copy]').textContent : null,
        thumbHidden: c[3].classList.contains('hidden'),
      };
    }),
  );
}

export function statsText(app) {
  return app.page.textContent('#statsText');
}

/** Enabled state of the toolbar buttons that follow the list. */
export function buttons(app) {
  return app.page.evaluate(() => {
    const ids = [
      'retryFailedBtn',
      'clearBtn',
      'copyVerticalBtn',
      'copyHorizontalBtn',
      'copyCustomBtn',
      'exportTxtBtn',
      'exportVerticalXlsxBtn',
      'exportHorizontalXlsxBtn',
    ];
    return Object.fromEntries(ids.map((id) => [id, !document.getElementById(id).disabled]));
  });
}

export function waitForStats(app, text, timeout = 10000) {
  return app.page.waitForFunction((s) => document.getElementById('statsText').textContent === s, text, {
    timeout,
  });
}

/** Drops paths and waits until the table holds `total` rows that all finished. */
export async function dropAndSettle(app, paths, { total = paths.length, ok = total, err = 0 } = {}) {
  await app.emit('drag-drop', { paths });
  await waitForStats(app, `Total ${total} · Success ${ok} · Failed ${err}`);
}

/** A task-shaped record for the format tests. */
export function okTask(fields) {
  return {
    id: 'x',
    filePath: `/p/${fields.fileName ?? 'a.png'}`,
    fileName: 'a.png',
    status: 'ok',
    url: '',
    urlViewer: '',
    mediumUrl: '',
    thumbUrl: '',
    error: '',
    ...fields,
  };
}

/**
 * Answers every later call of `name` with `source`, the text of a function (args) => value, inside the
 * page. The page's Content-Security-Policy forbids eval, so the function is compiled through the
 * test driver and hooked onto the fake's pending calls. `defaultUpload(args)` is in scope: the
 * fake's usual upload answer. `viaTask`: answer in a later task, as the real shell does.
 * A null source removes the handler and restores the fake's default answer.
 */
export async function answerWith(app, name, source, { viaTask = false } = {}) {
  await app.page.evaluate(`(() => {
    const fake = window.__corvaneFake;
    const handlers = (window.__testAnswers = window.__testAnswers || {});
    const defaultUpload = (a) => {
      const base = String(a.filePath).split(/[\\\\/]/).pop();
      const stem = base.replace(/\\.[^.]*$/, '');
      const host = 'https://img.corvane.example';
      return { filePath: a.filePath, fileName: base, success: true, url: host + '/images/' + stem + '.png',
        urlViewer: host + '/image/' + stem, mediumUrl: host + '/images/' + stem + '.md.png',
        thumbUrl: host + '/images/' + stem + '.th.png', error: null };
    };
    void defaultUpload;
    const source = ${source === null ? 'null' : `(${source})`};
    if (source) handlers[${JSON.stringify(name)}] = { fn: source, viaTask: ${viaTask} };
    else delete handlers[${JSON.stringify(name)}];
    const map = fake.state.pending;
    if (!map.__hooked) {
      const set = map.set.bind(map);
      map.__hooked = true;
      map.set = (id, p) => {
        set(id, p);
        const calls = fake.state.calls;
        const call = calls[id - 1] && calls[id - 1].id === id ? calls[id - 1] : calls.find((c) => c.id === id);
        const h = call && handlers[call.name];
        if (!h) return map;
        const run = () => Promise.resolve().then(() => h.fn(call.args)).then(p.resolve, p.reject);
        if (h.viaTask) {
          const ch = new MessageChannel();
          ch.port1.onmessage = run;
          ch.port2.postMessage(0);
        } else run();
        return map;
      };
    }
  })()`);
  await app.script(name, source === null ? null : { pending: true });
}
