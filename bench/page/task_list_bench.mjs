// Task-list benchmark in headless Chromium: a batch of 10,000 files (until every row is in the
// table and every upload has finished) and a full rebuild of 10,000 rows, each as a ratio to a
// baseline in the same page that puts 10,000 plain rows into a table with one assignment.
// Also prints the JavaScript heap held by the list and the longest stretch the page was blocked.
//
//   node bench/page/task_list_bench.mjs [--rows 10000] [--runs 3]
// (needs `npm ci` in tests/page; serves BUILD/ui when CORVANE_PAGE_DIR is set, else the source ui/)
import { startHarness } from '../../tests/page/harness.mjs';
import { answerWith } from '../../tests/page/task-helpers.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROWS = arg('rows', 10000);
const RUNS = arg('runs', 3);

async function heapUsed(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

// Runs in the page: the three timings and the blocked stretches while each ran.
async function measureInPage(rows) {
  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  let longest = 0;
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
  });
  observer.observe({ type: 'longtask', buffered: false });
  let frameGap = 0;
  let lastFrame = performance.now();
  let watching = true;
  const onFrame = (now) => {
    frameGap = Math.max(frameGap, now - lastFrame);
    lastFrame = now;
    if (watching) requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  const takeBlocked = () => {
    observer.takeRecords().forEach((e) => (longest = Math.max(longest, e.duration)));
    const out = { longTask: longest, frameGap };
    longest = 0;
    frameGap = 0;
    return out;
  };

  // Baseline: plain rows, six cells each, one assignment into a table beside the real one.
  await nextFrame();
  takeBlocked();
  const wrap = document.getElementById('tableWrap');
  const table = document.createElement('table');
  const body = document.createElement('tbody');
  table.appendChild(body);
  wrap.appendChild(table);
  let t0 = performance.now();
  let html = '';
  for (let i = 0; i < rows; i++) {
    html += `<tr><td>${i + 1}</td><td>photo_${i}.jpg</td><td>Queued</td><td></td><td></td><td></td></tr>`;
  }
  body.innerHTML = html;
  void body.offsetHeight;
  await nextFrame();
  const baseline = performance.now() - t0;
  const baselineBlocked = takeBlocked();
  table.remove();
  await nextFrame();
  takeBlocked();

  // A batch: drop, expand, sort, append, upload all, every row settled.
  const paths = Array.from({ length: rows }, (_, i) => `/bench/photo_${rows - i}.jpg`);
  const done = `Total ${rows} · Success ${rows} · Failed 0`;
  const stats = document.getElementById('statsText');
  t0 = performance.now();
  const finished = new Promise((resolve) => {
    const mo = new MutationObserver(() => {
      if (stats.textContent === done) {
        mo.disconnect();
        resolve();
      }
    });
    mo.observe(stats, { childList: true, characterData: true, subtree: true });
  });
  window.__corvaneFake.emit('drag-drop', { paths });
  await finished;
  void wrap.offsetHeight;
  await nextFrame();
  const batch = performance.now() - t0;
  const batchBlocked = takeBlocked();
  const rowCount = corvanePage.model.tasks.length;

  // A full rebuild of every row.
  await nextFrame();
  takeBlocked();
  t0 = performance.now();
  corvanePage.table.renderTasksFull();
  void wrap.offsetHeight;
  await nextFrame();
  const rebuild = performance.now() - t0;
  const rebuildBlocked = takeBlocked();
  watching = false;
  observer.disconnect();
  return { baseline, batch, rebuild, rowCount, baselineBlocked, batchBlocked, rebuildBlocked };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const h = await startHarness();
try {
  const results = [];
  for (let run = 0; run < RUNS; run++) {
    const app = await h.open();
    try {
      // Zero latency, but each answer in a task of its own, as the real shell delivers them.
      await answerWith(app, 'upload_image', '(a) => defaultUpload(a)', { viaTask: true });
      const cdp = await app.context.newCDPSession(app.page);
      const heapBefore = await heapUsed(cdp);
      const r = await app.page.evaluate(measureInPage, ROWS);
      if (r.rowCount !== ROWS) throw new Error(`expected ${ROWS} rows, found ${r.rowCount}`);
      r.heapHeld = (await heapUsed(cdp)) - heapBefore;
      results.push(r);
      console.log(
        `run ${run + 1}: baseline ${ms(r.baseline)}, batch ${ms(r.batch)}, rebuild ${ms(r.rebuild)}, ` +
          `longest task ${ms(Math.max(r.batchBlocked.longTask, r.rebuildBlocked.longTask))}`,
      );
    } finally {
      await app.close();
    }
  }
  const pick = (f) => median(results.map(f));
  const baseline = pick((r) => r.baseline);
  const batch = pick((r) => r.batch);
  const rebuild = pick((r) => r.rebuild);
  console.log(`\n${ROWS} rows, median of ${RUNS} runs`);
  console.log(`baseline (plain rows, one assignment): ${ms(baseline)}`);
  console.log(`batch (append + ${ROWS} uploads):       ${ms(batch)}  ratio ${(batch / baseline).toFixed(2)}`);
  console.log(`full rebuild:                          ${ms(rebuild)}  ratio ${(rebuild / baseline).toFixed(2)}`);
  console.log(`per upload completion:                 ${((batch - baseline) / ROWS * 1000).toFixed(1)} µs beyond the baseline`);
  console.log(`JS heap held by the list:              ${(pick((r) => r.heapHeld) / 1048576).toFixed(2)} MiB`);
  const worst = (k) => Math.max(...results.map((r) => r[k].longTask));
  const gap = (k) => Math.max(...results.map((r) => r[k].frameGap));
  console.log(`longest blocked task (long-task API, reports > 50 ms; 0 = none):`);
  console.log(`  baseline ${ms(worst('baselineBlocked'))}, batch ${ms(worst('batchBlocked'))}, rebuild ${ms(worst('rebuildBlocked'))}`);
  console.log(`longest gap between frames: baseline ${ms(gap('baselineBlocked'))}, batch ${ms(gap('batchBlocked'))}, rebuild ${ms(gap('rebuildBlocked'))}`);
} finally {
  await h.close();
}
