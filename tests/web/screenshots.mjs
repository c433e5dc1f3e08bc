// Screenshots of the page while it plays, to look at: at 1280x800 and at a
// phone's width. node tests/web/screenshots.mjs OUT_DIR (with the web tests'
// environment: WEB_SITE, CHROMIUM, WEB_NODE_MODULES).
import path from 'node:path';

import { openPage } from './browser.mjs';

const out = process.argv[2] ?? '.';
for (const [name, view] of [['desktop', { width: 1280, height: 800 }], ['phone', { width: 390, height: 844, mobile: true }]]) {
  const { page, problems, close } = await openPage(process.env.WEB_SITE, view);
  await page.click('#power');
  await page.evaluate(() => window.instruments.set('plinq-count', 12));
  for (const note of [60, 64, 67, 72, 76, 79, 84]) {
    const bar = await page.$(`.bar[data-note="${note}"]`);
    await bar.scrollIntoView();
    const box = await bar.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.6);
    await page.mouse.down();
    await new Promise((r) => setTimeout(r, 260));
    await page.mouse.up();
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  await new Promise((r) => setTimeout(r, 300));
  const file = path.join(out, `page-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  console.log(`${file}${problems.length ? ` (problems: ${problems.join('; ')})` : ''}`);
  await close();
}
