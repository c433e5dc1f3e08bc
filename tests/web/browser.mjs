// Headless Chromium on the built page, served from 127.0.0.1: for the
// browser tests and the screenshots.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { serve } from '../../scripts/serve-web.mjs';

// puppeteer-core from the folder the test setup installed it in; it brings no browser.
function puppeteer() {
  const require = createRequire(path.join(process.env.WEB_NODE_MODULES, 'index.js'));
  return require('puppeteer-core');
}

export async function openPage(site, { width = 1280, height = 800, mobile = false } = {}) {
  const { server, url } = await serve(site, 0);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'web-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses root without it
  const browser = await puppeteer().launch({
    executablePath: process.env.CHROMIUM, headless: true, args, ignoreDefaultArgs: ['--headless'],
    defaultViewport: { width, height, isMobile: mobile, hasTouch: mobile, deviceScaleFactor: mobile ? 2 : 1 },
  });
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.renderScore === 'function');
  const close = async () => {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { page, problems, close };
}
