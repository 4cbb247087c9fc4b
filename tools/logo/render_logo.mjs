// Renders the page logo (140 x 40) and the window icon (32 x 32) as PNG with Debian's Chromium.
// Run from the project root after `npm ci` in tests/page:  node tools/logo/render_logo.mjs
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(path.join(root, 'tests', 'page', 'package.json'));
const { chromium } = require('playwright-core');

// The application icon's one source, also rendered by the build into the icon theme and the window icon.
const MARK = readFileSync(path.join(root, 'data', 'com.corvane.uploader.svg'), 'utf8');

const LOGO = `<!doctype html><html><head><style>
  html, body { margin: 0; background: transparent; }
  .logo { width: 140px; height: 40px; display: flex; align-items: center; gap: 6px;
          font-family: "DejaVu Sans", "Noto Sans", sans-serif; }
  .logo svg { width: 30px; height: 30px; flex: none; }
  .word { display: flex; flex-direction: column; line-height: 1; }
  .name { font-size: 19px; font-weight: 700; color: #1f2937; letter-spacing: -0.3px; }
  .sub { font-size: 9.5px; font-weight: 600; color: #2563eb; letter-spacing: 2.2px; margin-top: 2px; }
</style></head><body><div class="logo">${MARK}<div class="word"><span class="name">Corvane</span><span class="sub">UPLOADER</span></div></div></body></html>`;

const ICON = `<!doctype html><html><head><style>
  html, body { margin: 0; background: transparent; }
  svg { display: block; width: 32px; height: 32px; }
</style></head><body>${MARK}</body></html>`;

const browser = await chromium.launch({
  executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
});
try {
  for (const [html, w, h, out] of [
    [LOGO, 140, 40, 'ui/assets/corvane_logo.png'],
    [ICON, 32, 32, 'ui/assets/corvane_icon_32.png'],
  ]) {
    const page = await browser.newPage({ viewport: { width: w, height: h }, deviceScaleFactor: 1 });
    await page.setContent(html);
    await page.screenshot({ path: path.join(root, out), omitBackground: true, clip: { x: 0, y: 0, width: w, height: h } });
    await page.close();
    console.log(`wrote ${out}`);
  }
} finally {
  await browser.close();
}
