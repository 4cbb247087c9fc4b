// Shared steps for the task-list, format and action tests: reading rows back from the table,
// dropping files through the fake bridge and waiting for the batch to settle.

/** Every row of the result table as plain data. */
export function rows(app) {
  return app.page.evaluate(() =>
    Array.from(document.querySelectorAll('#resultBody > tr'), (tr) => {
      const c = tr.cells;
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
        resultTag: c[4].firstElementChild ? c[4].firstElementChild.tagName.toLowerCase() : null,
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
