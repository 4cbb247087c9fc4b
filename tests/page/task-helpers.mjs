// Shared steps for the task-list, format and action tests: reading rows back from the table,
// checking the drawn rows against the list, dropping files through the fake bridge and waiting for the batch to settle.

/**
 * Every row of the result table as plain data, in list order. Only rows near the visible part are
 * drawn, so a long table is scrolled through and read a view at a time; the scroll position is
 * put back afterwards.
 */
export function rows(app) {
  return app.page.evaluate(async () => {
    const wrap = document.getElementById('tableWrap');
    // Waits until the rows in view are drawn (on a timer, so a window without frames works too); the
    // deadline only keeps a table that never draws from hanging the test, whose checks then fail.
    const body = document.getElementById('resultBody');
    const covered = () => {
      const drawn = body.children;
      if (drawn.length === 0) return corvanePage.model.tasks.length === 0;
      const height = drawn[0].getBoundingClientRect().height;
      const bodyTop = body.getBoundingClientRect().top;
      const w = wrap.getBoundingClientRect();
      const head = document.querySelector('.task-table > thead').getBoundingClientRect().height;
      const first = Math.max(1, Math.floor((w.top + head - bodyTop) / height) + 1);
      const last = Math.min(corvanePage.model.tasks.length, Math.ceil((w.bottom - bodyTop) / height));
      const have = new Set(Array.from(drawn, (tr) => Number(tr.cells[0].textContent)));
      for (let n = first; n <= last; n++) if (!have.has(n)) return false;
      return true;
    };
    const settle = () =>
      new Promise((resolve) => {
        const end = performance.now() + 20000;
        const poll = () => (covered() || performance.now() > end ? resolve() : setTimeout(poll, 10));
        poll();
      });
    const read = (tr) => {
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
    };
    const byPos = new Map();
    const collect = () => {
      for (const tr of document.querySelectorAll('#resultBody > tr')) byPos.set(Number(tr.cells[0].textContent), read(tr));
    };
    collect();
    if (wrap.scrollHeight > wrap.clientHeight) {
      const saved = wrap.scrollTop;
      for (let top = 0; ; top += Math.max(1, wrap.clientHeight - 60)) {
        wrap.scrollTop = top;
        await settle();
        collect();
        if (wrap.scrollTop + wrap.clientHeight >= wrap.scrollHeight) break;
      }
      wrap.scrollTop = saved;
      await settle();
    }
    return [...byPos.keys()].sort((a, b) => a - b).map((k) => byPos.get(k));
  });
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
  await waitForRowActions(app);
}

/** Until every drawn row's button takes clicks: a button that just changed ignores them a moment. */
export async function waitForRowActions(app) {
  await app.page.waitForFunction(() => [...document.querySelectorAll('#resultBody button')].every((b) => corvanePage.table.actionSettled(b)));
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

/**
 * Checks, in the page, every drawn row against the task at its position and against `expect`
 * (the text of a function (n) => { status, result?, name? } for the 1-based position n, or null), and
 * that the rows drawn cover the visible part of the table. Returns { drawn, first, last, problems }.
 */
export function checkDrawnRows(app, expect = null) {
  return app.page.evaluate(`(() => {
    const expect = ${expect === null ? 'null' : `(${expect})`};
    const BADGE = { wait: 'badge badge-wait', uploading: 'badge badge-ing', ok: 'badge badge-ok', err: 'badge badge-err' };
    const list = corvanePage.model.tasks;
    const wrap = document.getElementById('tableWrap');
    const body = document.getElementById('resultBody');
    const problems = [];
    const bodyTop = body.getBoundingClientRect().top;
    const seen = new Set();
    let rowHeight = 0;
    for (const tr of body.children) {
      const pos = Number(tr.cells[0].textContent);
      const task = list[pos - 1];
      rowHeight = tr.getBoundingClientRect().height;
      seen.add(pos);
      if (!task) { problems.push('row ' + pos + ' has no task'); continue; }
      if (tr.id !== 'row-' + task.id) problems.push('row ' + pos + ' shows task ' + tr.id);
      if (tr.cells[1].textContent !== task.fileName) problems.push('row ' + pos + ' name ' + tr.cells[1].textContent);
      const badge = tr.cells[2].querySelector('.badge');
      if (!badge || badge.className !== BADGE[task.status]) problems.push('row ' + pos + ' badge ' + (badge && badge.className) + ' for ' + task.status);
      const want = task.status === 'ok' ? corvanePage.formats.line(task) : task.error;
      if (tr.cells[4].textContent !== want) problems.push('row ' + pos + ' result ' + tr.cells[4].textContent);
      if (!!tr.querySelector('[data-copy]') !== (task.status === 'ok')) problems.push('row ' + pos + ' copy button');
      const top = tr.getBoundingClientRect().top - bodyTop;
      if (Math.abs(top - (pos - 1) * rowHeight) > 1) problems.push('row ' + pos + ' drawn at ' + top);
      if (expect) {
        const e = expect(pos);
        if (task.status !== e.status) problems.push('row ' + pos + ' is ' + task.status + ', expected ' + e.status);
        if (e.result !== undefined && tr.cells[4].textContent !== e.result) problems.push('row ' + pos + ' shows ' + tr.cells[4].textContent);
        if (e.name !== undefined && tr.cells[1].textContent !== e.name) problems.push('row ' + pos + ' is named ' + tr.cells[1].textContent);
      }
    }
    // Every row in the visible part (below the sticky header) is drawn.
    const w = wrap.getBoundingClientRect();
    const head = document.querySelector('.task-table > thead').getBoundingClientRect().height;
    let first = 0;
    let last = -1;
    if (rowHeight > 0 && list.length > 0) {
      first = Math.max(1, Math.floor((w.top + head - bodyTop) / rowHeight) + 1);
      last = Math.min(list.length, Math.ceil((w.bottom - bodyTop) / rowHeight));
      for (let n = first; n <= last; n++) if (!seen.has(n)) problems.push('visible row ' + n + ' is not drawn');
    }
    return { drawn: body.children.length, first, last, problems: problems.slice(0, 20) };
  })()`);
}

/** Scrolls the table to `top` (a number, or 'middle' / 'end') and waits until it has drawn. */
export async function scrollTable(app, top) {
  await app.page.evaluate(async (where) => {
    const wrap = document.getElementById('tableWrap');
    const max = wrap.scrollHeight - wrap.clientHeight;
    wrap.scrollTop = where === 'end' ? max : where === 'middle' ? max / 2 : where;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, top);
}
