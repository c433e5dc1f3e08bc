// Headless Chromium on the built page, served from 127.0.0.1: for the
// browser tests and the screenshots.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { serve } from '../../scripts/serve-web.mjs';

// A package from the folder the test setup installed the npm packages in
// (puppeteer-core brings no browser).
export function testPackage(name) {
  const require = createRequire(path.join(process.env.WEB_NODE_MODULES, 'index.js'));
  return require(name);
}

const puppeteer = () => testPackage('puppeteer-core');

export const DESKTOP = { width: 1280, height: 800 };
export const PHONE = { width: 390, height: 844, mobile: true };

// The page and its browser; `stopServer` takes the server away (every open
// connection too), as a network that has gone.
// `host`: a name the browser resolves to the server but does not take for a
// secure origin, as a page served over plain http from another machine.
// `withoutSimd`: the page's feature test finds no WebAssembly SIMD, as in a
// browser without it, so that the page takes the plain modules.
export async function openPage(site, { width = 1280, height = 800, mobile = false, host = null, withoutSimd = false } = {}) {
  const served = await serve(site, 0);
  const { server } = served;
  const url = host ? served.url.replace('127.0.0.1', host) : served.url;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'web-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium refuses root without it
  if (host) args.push(`--host-resolver-rules=MAP ${host} 127.0.0.1`);
  const browser = await puppeteer().launch({
    executablePath: process.env.CHROMIUM, headless: true, args, ignoreDefaultArgs: ['--headless'],
    defaultViewport: { width, height, isMobile: mobile, hasTouch: mobile, deviceScaleFactor: mobile ? 2 : 1 },
  });
  const page = await browser.newPage();
  if (withoutSimd) await page.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  const requested = [];
  page.on('request', (r) => requested.push(new URL(r.url()).pathname));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.renderScore === 'function');
  const stopServer = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  const close = async () => {
    await browser.close();
    if (server.listening) await stopServer();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { page, problems, requested, close, stopServer, url, browser };
}

// Waits until `check` holds in the page; fails with what the page saw.
export async function waitInPage(page, check, arg, what) {
  try {
    await page.waitForFunction(check, { timeout: 10000, polling: 50 }, arg);
  } catch {
    const state = await page.evaluate(() => JSON.stringify(window.webState).slice(0, 2000));
    throw new Error(`${what}; the page saw ${state}`);
  }
}
