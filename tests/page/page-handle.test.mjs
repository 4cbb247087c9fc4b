// The page keeps its parts off the global scope but one handle, `window.corvanePage`, made by the
// root: the stores, the task list and queue it created, shared with the views they were handed to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { dropAndSettle, statsText } from './task-helpers.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.close();
});

test('the page puts none of its functions or state on the window but the one handle', async () => {
  const app = await h.open();
  try {
    await app.page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    const leaked = await app.page.evaluate(() =>
      ['enqueueFiles', 'renderTasks', 'renderTasksFull', 'tasks', 'sites', 'currentLang', 't', 'escapeHtml',
        'getFormattedOutput', 'applyLanguage', 'openHistory'].filter((name) => name in window));
    assert.deepEqual(leaked, []);
    assert.equal(await app.page.evaluate(() => Object.isFrozen(window.corvanePage)), true);
  } finally {
    await app.close();
  }
});

test('the handle reaches the very objects the views draw from', async () => {
  const app = await h.open();
  try {
    await app.page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
    await dropAndSettle(app, ['/p/b.png', '/p/a.png']);
    const live = await app.page.evaluate(() => corvanePage.model.tasks.map((x) => [x.fileName, x.status]));
    assert.deepEqual(live, [['a.png', 'ok'], ['b.png', 'ok']]);
    // A task the handle's model takes is one the table counts once it is drawn again.
    await app.page.evaluate(() => {
      corvanePage.model.tasks.push({ ...corvanePage.model.tasks[0], id: 'extra', fileName: 'c.png', status: 'err', error: 'x' });
      corvanePage.table.renderTasksFull();
    });
    assert.equal(await statsText(app), 'Total 3 · Success 2 · Failed 1');
    // The format the toolbar chose is the handle's, and so is the language applied.
    await app.page.selectOption('#formatSelect', 'markdown');
    assert.equal(await app.page.evaluate(() => corvanePage.formats.getOutputFormat()), 'markdown');
    assert.equal(await app.page.evaluate(() => corvanePage.i18n.applyLanguage('de')), 'de');
    assert.equal(await app.page.evaluate(() => document.documentElement.lang), 'de');
  } finally {
    await app.close();
  }
});
