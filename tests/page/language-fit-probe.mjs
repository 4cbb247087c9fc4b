// Page scripts shared by the language tests in Chromium (tests/page) and in the real window's WebKit
// (tests/app): each is a function body that reads its inputs from `arguments` and may return a
// promise, the form both Playwright (through evalInPage) and WebDriver's execute/sync run.

/** Runs one of the scripts below in a Playwright page. */
export function evalInPage(page, body, args = []) {
  return page.evaluate(`(function () { ${body}\n}).apply(null, ${JSON.stringify(args)})`);
}

// Tasks in every state (one with a long name and a long result, one too large for the host), thumbnails on, an account in the
// list, and every dialog shown at once, so every control that carries a text is laid out.
export const SETUP_SCRIPT = `
  corvanePage.tasks.clearTasks();
  const list = corvanePage.model.tasks;
  const states = ['wait', 'uploading', 'ok', 'err', 'ok'];
  states.forEach((status, i) => {
    const long = i === 4;
    const name = long ? 'a-very-long-file-name-that-cannot-fit-in-its-column-at-all-' + i + '.jpg' : 'IMG_' + i + '.jpg';
    const url = status === 'ok' ? 'https://corvane.example/images/' + (long ? 'x'.repeat(160) : 'p' + i) + '.jpg' : null;
    list.push({ id: 'fit-' + i, filePath: '/t/' + name, fileName: name, status, url, urlViewer: url,
      mediumUrl: url, thumbUrl: null, error: status === 'err' ? 'HTTP 500: Internal Server Error' : null });
  });
  // a file too large for the host, whose hint offers shrinking at the host's limit
  list.push({ id: 'fit-big', filePath: '/t/IMG_big.jpg', fileName: 'IMG_big.jpg', status: 'err', url: null, urlViewer: null,
    mediumUrl: null, thumbUrl: null, error: 'File too big - max 2 MB', errorKind: 'host-message', httpStatus: 400, size: 5770000 });
  const toggle = document.getElementById('showThumbToggle');
  if (!toggle.checked) toggle.click();
  for (const modal of document.querySelectorAll('.modal')) modal.classList.remove('hidden');
  corvanePage.table.renderTasksFull();
  if (corvanePage.accounts.getSites().length > 0) return true;
  // an account of the user's own, saved through the accounts form, so the list shows an address
  const field = (id, value) => (document.getElementById(id).value = value);
  field('siteName', 'Fit');
  field('siteApiUrl', 'https://corvane.example/api/1/upload');
  field('siteApiKey', '0123456789abcdef0123456789abcdef');
  document.getElementById('siteForm').requestSubmit();
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (corvanePage.accounts.getSites().length > 0) resolve(true);
      else if (Date.now() - started > 10000) reject(new Error('the account was not saved'));
      else setTimeout(poll, 50);
    };
    poll();
  });`;

// For each language code given: applies it and lists every control whose text does not show whole.
// A control is any button, badge, header cell or selector that is laid out; it fits when its own
// box holds its content (scrollWidth <= clientWidth; heights too where text wraps) and no ancestor
// that clips (a cell, a dialog card) cuts it. Returns { problems, checked }.
// describe(el): a name for an element; clipped(el, rect): why an ancestor that clips cuts the
// element's box, or null.
const CLIP_HELPERS = `
  const describe = (el) => {
    if (el.id) return '#' + el.id;
    const where = el.closest('[id]');
    return (where ? '#' + where.id + ' ' : '') + el.tagName.toLowerCase() + '.' + [...el.classList].join('.');
  };
  const clipped = (el, rect) => {
    let horizontal = true;
    let vertical = true;
    for (let a = el.parentElement; a && a !== document.documentElement && (horizontal || vertical); a = a.parentElement) {
      const cs = getComputedStyle(a);
      const r = a.getBoundingClientRect();
      const scrollsX = cs.overflowX === 'auto' || cs.overflowX === 'scroll';
      const scrollsY = cs.overflowY === 'auto' || cs.overflowY === 'scroll';
      if (horizontal && cs.overflowX !== 'visible' && (rect.left < r.left - 0.5 || rect.right > r.right + 0.5)) return 'cut sideways by ' + describe(a);
      if (vertical && scrollsY) vertical = false;
      if (vertical && cs.overflowY !== 'visible' && (rect.top < r.top - 0.5 || rect.bottom > r.bottom + 0.5)) return 'cut vertically by ' + describe(a);
      if (scrollsX) horizontal = false;
    }
    return null;
  };`;

export const FIT_SCRIPT = `
  const [codes] = arguments;
  const problems = [];
  let checked = 0;
  ${CLIP_HELPERS}
  for (const code of codes) {
    corvanePage.i18n.applyLanguage(code);
    document.body.getBoundingClientRect();
    const els = document.querySelectorAll('button, [role="button"], .badge, th, select');
    for (const el of els) {
      if (el.getClientRects().length === 0) continue;
      const rect = el.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      checked++;
      const cs = getComputedStyle(el);
      const text = (el.textContent || '').trim().slice(0, 60);
      const wraps = !/^(nowrap|pre)$/.test(cs.whiteSpace);
      let why = null;
      if (el.scrollWidth > el.clientWidth) why = 'scrollWidth ' + el.scrollWidth + ' > clientWidth ' + el.clientWidth;
      else if (wraps && el.scrollHeight > el.clientHeight) why = 'scrollHeight ' + el.scrollHeight + ' > clientHeight ' + el.clientHeight;
      else why = clipped(el, rect);
      if (why) problems.push({ lang: code, element: describe(el), text, why });
    }
  }
  return { problems, checked };`;

// For each language code given and each set of figures ({ files, done, sending, bytesSent,
// bytesTotal }), the toolbar's overall progress as a running batch shows it (Cancel All beside it):
// its text must show whole, never cut (by an ellipsis, its box or an ancestor). Returns
// [{ lang, files, form, text, why }], form the index among the forms the page may choose from.
// A batch as the user saw it, and one as large as a batch gets: every digit shown is widest.
export const PROGRESS_FIGURES = [
  { files: 40, done: 38, sending: 1.5, bytesSent: 130.6e6, bytesTotal: 130.6e6 },
  { files: 88888, done: 88888, sending: 0, bytesSent: 888.88e9, bytesTotal: 888.88e9 },
];

export const PROGRESS_FIT_SCRIPT = `
  const [codes, figures] = arguments;
  ${CLIP_HELPERS}
  const el = document.getElementById('overallProgressText');
  const cancelAll = document.getElementById('cancelAllBtn');
  const cancelHidden = cancelAll.classList.contains('hidden');
  cancelAll.classList.remove('hidden');
  const out = [];
  for (const code of codes) {
    corvanePage.i18n.applyLanguage(code);
    for (const f of figures) {
      corvanePage.progress.showOverallProgress(f);
      const text = el.textContent;
      const forms = corvanePage.progress.overallProgressTexts(f);
      const rect = el.getBoundingClientRect();
      let why = null;
      if (rect.width === 0 || rect.height === 0) why = 'not shown';
      else if (!forms.includes(text)) why = 'not a form the page offers';
      else if (el.scrollWidth > el.clientWidth) why = 'scrollWidth ' + el.scrollWidth + ' > clientWidth ' + el.clientWidth;
      else if (rect.left < -0.5 || rect.right > innerWidth + 0.5) why = 'outside the window';
      else why = clipped(el, rect);
      out.push({ lang: code, files: f.files, form: forms.indexOf(text), text, why });
    }
  }
  if (cancelHidden) cancelAll.classList.add('hidden');
  corvanePage.progress.drawOverallProgress();
  return out;`;

// In the given language: where the text of the file-name and result cells and of an account address
// starts (its inline-start edge), against where their headers' (or the account name's) text starts.
export const ALIGN_SCRIPT = `
  const [code] = arguments;
  corvanePage.i18n.applyLanguage(code);
  const rtl = document.documentElement.dir === 'rtl';
  const textEdge = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    return rtl ? Math.max(...rects.map((r) => r.right)) : Math.min(...rects.map((r) => r.left));
  };
  // a run's own box: a long run is cut at the cell's end, its text beyond that is never seen
  const boxEdge = (el) => (rtl ? el.getBoundingClientRect().right : el.getBoundingClientRect().left);
  const head = (i) => document.querySelectorAll('#tableWrap thead th')[i];
  const out = { rtl, rows: [], sites: [] };
  for (const tr of document.querySelectorAll('#resultBody > tr')) {
    const name = tr.cells[1].querySelector('.ltr-run');
    const found = tr.cells[4].querySelector('.ltr-run');
    // waiting and running rows have no result yet
    const result = found && found.textContent ? found : null;
    out.rows.push({
      id: tr.id,
      name: name ? boxEdge(name) - textEdge(head(1)) : null,
      result: result ? boxEdge(result) - textEdge(head(4)) : null,
      nameDir: name ? getComputedStyle(name).direction : null,
      resultDir: result ? getComputedStyle(result).direction : null,
      cellDir: getComputedStyle(tr.cells[1]).direction,
    });
  }
  for (const item of document.querySelectorAll('#siteList .site-item')) {
    const address = item.querySelector('.ltr-text .ltr-run');
    if (!address) continue;
    out.sites.push({ offset: boxEdge(address) - textEdge(item.querySelector('strong')), dir: getComputedStyle(address).direction });
  }
  return out;`;

// In the given language: for each control whose text holds a left-to-right run (a file extension,
// an error text with a path), whether that run reads left to right and sits, as one block, where a
// right-to-left reading puts it: every character before it in the text to its right, every one
// after it to its left. Each character is located by a range around it alone.
export const BIDI_SCRIPT = `
  const [code] = arguments;
  corvanePage.i18n.applyLanguage(code);
  corvanePage.dom.showToast(corvanePage.i18n.t('toastExportFailed', { err: 'Failed to save TXT: /tmp/out.txt: Permission denied' }));
  const targets = [
    ['#exportTxtBtn', /\\.txt/],
    ['#exportVerticalXlsxBtn', /\\.xlsx/],
    ['#exportHorizontalXlsxBtn', /\\.xlsx/],
    ['#toast', /Failed to save TXT: \\/tmp\\/out\\.txt: Permission denied/],
  ];
  const isMark = (ch) => /[\\s\\u200e\\u200f\\u2066-\\u2069\\u061c]/.test(ch);
  const results = [];
  for (const [selector, pattern] of targets) {
    const el = document.querySelector(selector);
    const node = [...el.childNodes].find((n) => n.nodeType === 3 && pattern.test(n.data));
    if (!node) {
      results.push({ selector, problem: 'no text matching ' + pattern });
      continue;
    }
    const text = node.data;
    const m = pattern.exec(text);
    const at = (i) => {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = [...range.getClientRects()].find((x) => x.width > 0);
      return r ? { left: r.left, right: r.right, mid: (r.left + r.right) / 2 } : null;
    };
    const problems = [];
    const run = [];
    for (let i = m.index; i < m.index + m[0].length; i++) if (!isMark(text[i])) run.push([i, at(i)]);
    for (let k = 1; k < run.length; k++) {
      if (run[k][1] && run[k - 1][1] && run[k][1].mid <= run[k - 1][1].mid) {
        problems.push(JSON.stringify(text[run[k][0]]) + ' is not right of ' + JSON.stringify(text[run[k - 1][0]]));
      }
    }
    const runLeft = Math.min(...run.map(([, r]) => r.left));
    const runRight = Math.max(...run.map(([, r]) => r.right));
    for (let i = 0; i < text.length; i++) {
      if (i >= m.index && i < m.index + m[0].length) continue;
      if (isMark(text[i])) continue;
      const r = at(i);
      if (!r) continue;
      if (i < m.index && r.mid < runRight - 0.5) problems.push(JSON.stringify(text[i]) + ' (before the run) is not right of it');
      if (i >= m.index + m[0].length && r.mid > runLeft + 0.5) problems.push(JSON.stringify(text[i]) + ' (after the run) is not left of it');
    }
    results.push({ selector, text, problems });
  }
  return results;`;

// In the given language, for the History dialog's first entry: the characters of its name, folder
// and result line, each located by a range around it alone, as they show: `order` lists the runs
// whose characters do not read left to right in their logical order, `start` says whether each
// run's first character shows at the run's left edge; for a line longer than its place, `cutAtEnd`
// says whether it is cut with its first characters showing. (WebKit puts the characters past an
// ellipsis at the ellipsis, so where the last one lies tells nothing.)
export const HISTORY_BIDI_SCRIPT = `
  const [code] = arguments;
  corvanePage.i18n.applyLanguage(code);
  const item = document.querySelector('#historyList .history-item');
  const runIn = (sel) => {
    const cell = item.querySelector(sel);
    return cell.querySelector('.ltr-run') || cell.querySelector('code, a') || cell;
  };
  const glyphs = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const out = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = [...range.getClientRects()].find((x) => x.width > 0);
        out.push({ ch: node.data[i], r: r ? { left: r.left, right: r.right, mid: (r.left + r.right) / 2 } : null });
      }
    }
    return out;
  };
  const result = { rtl: document.documentElement.dir === 'rtl', runs: {} };
  for (const [what, sel] of [['name', '.history-name'], ['folder', '.history-folder'], ['line', '.history-line']]) {
    const el = runIn(sel);
    const box = el.getBoundingClientRect();
    const all = glyphs(el).filter((g) => g.r && g.ch.trim() !== '');
    const problems = [];
    for (let k = 1; k < all.length; k++) {
      if (all[k].r.mid <= all[k - 1].r.mid) {
        problems.push(JSON.stringify(all[k].ch) + ' (' + k + ') is not right of ' + JSON.stringify(all[k - 1].ch));
        break;
      }
    }
    const first = all[0];
    const leftmost = Math.min(...all.map((g) => g.r.left));
    const cut = el.scrollWidth > el.clientWidth;
    result.runs[what] = {
      text: el.textContent.slice(0, 40),
      dir: getComputedStyle(el).direction,
      order: problems,
      start: !!first && first.r.left <= leftmost + 0.5 && first.r.left >= box.left - 0.5,
      cut,
      // the text runs on past the box, and what shows is its beginning
      cutAtEnd: cut && all.length > 20 && all.slice(0, 20).every((g) => g.r.left >= box.left - 0.5 && g.r.right <= box.right + 0.5),
    };
  }
  return result;`;
