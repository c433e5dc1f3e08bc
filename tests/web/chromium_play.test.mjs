// The page played as a listener plays it, in headless Chromium at a desktop's
// and a phone's size: a tap before the sound is up, every bar within reach
// and hit where it is drawn, the rain switched off and on, Sound off that
// stays off, the page offline, and no accessibility violation.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DESKTOP, PHONE, openPage, testPackage, waitInPage } from './browser.mjs';
import { env } from './common.mjs';

const NOTES = Array.from({ length: 25 }, (_, k) => 60 + k);  // C4 to C6

async function withPage(view, fn) {
  const session = await openPage(env.site, view);
  try {
    await session.page.evaluate(() => { window.webState.trace = true; });
    await fn(session);
    assert.deepEqual(session.problems, [], 'the page logged no error');
  } finally {
    await session.close();
  }
}

// The MIDI messages that reached the voices, as [status, note] pairs.
const heard = (page) => page.evaluate(() => window.webState.received
  .filter((m) => m.node === 'zurodor' && m.kind === 'midi' && m.handled && m.bytes[0] !== 0xb0)
  .map((m) => [m.bytes[0], m.bytes[1]]));

async function waitForNoteOns(page, note, count) {
  await waitInPage(page, (a) => window.webState.received.filter((m) => m.kind === 'midi' && m.bytes[0] === 0x90 &&
    m.bytes[1] === a.note).length >= a.count, { note, count }, `note-on ${count} of ${note} reached the voices`);
}

// Brings a bar into view (the frame scrolls on a phone) and gives the middle
// of its wood, after checking that points all over the wood hit the bar.
async function barTarget(page, note) {
  const r = await page.evaluate((n) => {
    const bar = document.querySelector(`.bar[data-note="${n}"]`);
    bar.scrollIntoView({ block: 'center', inline: 'center' });
    const frame = document.getElementById('bars-frame').getBoundingClientRect();
    const w = bar.querySelector('.wood').getBoundingClientRect();
    const missed = [];
    for (const fx of [0.2, 0.5, 0.8]) {
      for (const fy of [0.08, 0.3, 0.5, 0.7, 0.92]) {
        const x = w.left + fx * w.width, y = w.top + fy * w.height;
        const hit = document.elementFromPoint(x, y)?.closest('.bar');
        if (hit !== bar) missed.push(`${fx},${fy} on ${hit?.dataset.note ?? document.elementFromPoint(x, y)?.id ?? '?'}`);
      }
    }
    return { x: w.left + w.width / 2, y: w.top + w.height / 2, width: w.width, missed,
      inside: w.left >= frame.left - 0.5 && w.right <= frame.right + 0.5 };
  }, note);
  assert.deepEqual(r.missed, [], `bar ${note}: points of its wood that hit something else`);
  assert.ok(r.inside, `bar ${note} is in view`);
  return r;
}

async function tap(page, view, { x, y }) {
  if (view.mobile) await page.touchscreen.tap(x, y);
  else await page.mouse.click(x, y);
}

test('a tap before the sound is up plays, and the bar plays again', async (t) => {
  const ways = [
    ['a click', DESKTOP, (page, at) => page.mouse.click(at.x, at.y)],
    ['Enter on a focused bar', DESKTOP, async (page) => { await page.focus('.bar[data-note="67"]'); await page.keyboard.press('Enter'); }],
    ['a touch', PHONE, (page, at) => page.touchscreen.tap(at.x, at.y)],
  ];
  for (const [name, view, strike] of ways) {
    await t.test(name, () => withPage(view, async ({ page }) => {
      const at = await barTarget(page, 67);
      await strike(page, at);
      await waitForNoteOns(page, 67, 1);
      await strike(page, at);
      await waitForNoteOns(page, 67, 2);
      await waitInPage(page, () => window.webState.received.filter((m) => m.kind === 'midi' && m.bytes[0] === 0x80).length >= 2,
        null, 'both note-offs reached the voices');
      assert.deepEqual(await heard(page), [[0x90, 67], [0x80, 67], [0x90, 67], [0x80, 67]]);
      assert.equal(await page.$eval('.bar[data-note="67"]', (b) => b.classList.contains('down')), false);
      await waitInPage(page, () => window.webState.levels.zurodor > 0.001, null, 'the marimba sounds');
      // The first tap was over before the sound ran: its note-on and note-off waited, in order.
      assert.ok(await page.evaluate(() => window.webState.queued) >= 2, 'the tap came before the sound was up');
    }));
  }
});

test('every bar is hit where it is drawn, is a finger wide, and plays', async (t) => {
  for (const [name, view] of [['desktop', DESKTOP], ['phone', PHONE]]) {
    await t.test(name, () => withPage(view, async ({ page }) => {
      await page.click('#power');
      for (const note of NOTES) {
        const at = await barTarget(page, note);
        assert.ok(at.width >= 44 - 6, `bar ${note}: its wood is ${at.width} px wide`);
        await tap(page, view, at);
        await waitForNoteOns(page, note, 1);
      }
      const widths = await page.$$eval('.bar', (bars) => bars.map((b) => b.getBoundingClientRect().width));
      assert.ok(Math.min(...widths) >= 44, `the narrowest bar is ${Math.min(...widths)} px`);
    }));
  }
});

test('on a phone the bars are on the first screen, and "higher" steps to the top octave', () => withPage(PHONE, async ({ page }) => {
  const frame = await page.$eval('#bars-frame', (f) => f.getBoundingClientRect().bottom);
  assert.ok(frame <= 844, `the bars end ${frame} px down, past the first screen`);
  assert.equal(await page.$eval('#bars-lower', (b) => b.disabled), true, 'no lower octave at first');
  const c6Visible = () => page.evaluate(() => {
    const f = document.getElementById('bars-frame').getBoundingClientRect();
    const c6 = document.querySelector('.bar[data-note="84"]').getBoundingClientRect();
    return c6.right <= f.right + 0.5 && c6.left >= f.left - 0.5;
  });
  for (let step = 0; step < 3 && !(await c6Visible()); step++) {
    const b = await page.$eval('#bars-higher', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.touchscreen.tap(b.x, b.y);
    await new Promise((r) => setTimeout(r, 600));
  }
  assert.equal(await c6Visible(), true, 'C6 came into view');
  assert.equal(await page.$eval('#bars-higher', (b) => b.disabled), true, 'no higher octave at the top');
}));

test('on a phone a swipe along the ruler reaches the top octave', () => withPage(PHONE, async ({ page }) => {
  const place = () => page.evaluate(() => {
    const frame = document.getElementById('bars-frame');
    const f = frame.getBoundingClientRect();
    const c6 = document.querySelector('.bar[data-note="84"]').getBoundingClientRect();
    const strip = document.getElementById('bars-strip').getBoundingClientRect();
    return { scroll: frame.scrollLeft, c6Visible: c6.right <= f.right && c6.left >= f.left,
      strip: { y: strip.top + strip.height / 2, left: f.left + 20, right: f.right - 20 } };
  });
  await page.evaluate(() => document.getElementById('bars-frame').scrollIntoView({ block: 'center' }));
  const first = await place();
  assert.equal(first.c6Visible, false, 'C6 is out of view at first');
  for (let swipe = 0; swipe < 4 && !(await place()).c6Visible; swipe++) {
    const { strip } = await place();
    await page.touchscreen.touchStart(strip.right, strip.y);
    for (let k = 1; k <= 10; k++) await page.touchscreen.touchMove(strip.right - ((strip.right - strip.left) * k) / 10, strip.y);
    await page.touchscreen.touchEnd();
    await new Promise((r) => setTimeout(r, 400));
  }
  const last = await place();
  assert.ok(last.scroll > first.scroll, 'the swipe scrolled the bars');
  assert.equal(last.c6Visible, true, 'C6 came into view');
  // A swipe on the ruler strikes nothing; a tap on C6 then plays it.
  assert.deepEqual(await heard(page), []);
  const c6 = await page.$eval('.bar[data-note="84"] .wood', (w) => {
    const r = w.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.touchscreen.tap(c6.x, c6.y);
  await waitForNoteOns(page, 84, 1);
}));

test('MIDI before the first gesture on the page is dropped with "click to start sound"', () => withPage(DESKTOP, async (session) => {
  // A second page that nothing has touched: puppeteer's own evaluations
  // count as gestures, so this one is asked through the protocol alone.
  const page = await session.browser.newPage();
  await page.goto(session.url, { waitUntil: 'load' });
  const cdp = await page.createCDPSession();
  const ask = async (expression) => (await cdp.send('Runtime.evaluate',
    { expression, returnByValue: true, awaitPromise: true, userGesture: false })).result.value;
  assert.equal(await ask('navigator.userActivation.hasBeenActive'), false);
  assert.equal(await ask('window.webState.trace = true; window.instruments.midiIn([0x90, 62, 100]); ' +
    "document.getElementById('status').textContent"), 'MIDI: click to start sound');
  await page.click('#power');
  await waitInPage(page, () => window.webState.quanta.zurodor > 20, null, 'the sound runs');
  await page.evaluate(() => window.instruments.midiIn([0x90, 65, 100]));
  await waitForNoteOns(page, 65, 1);
  assert.deepEqual(await heard(page), [[0x90, 65]], 'only the note after the click sounds');
  await page.close();
}));

test('a page that is not a secure origin says why it has no sound, next to the Sound button', () =>
  withPage({ ...DESKTOP, host: 'plain-http.test' }, async ({ page }) => {
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    const status = () => page.$eval('#status', (s) => [s.textContent, s.dataset.kind, !!s.closest('.power')]);
    assert.deepEqual(await status(), ['sound needs a secure page: open it over https, or from 127.0.0.1 or localhost',
      'error', true]);
    await page.click('#power');
    assert.match((await status())[0], /^no sound: sound needs a secure page/);
    await page.click('.bar[data-note="64"]');
    assert.match((await status())[0], /^no sound: sound needs a secure page/);
  }));

test('rain off fades out and stops performing the drops; rain on takes up again', () => withPage(DESKTOP, async ({ page }) => {
  await page.click('#power');
  await page.evaluate(() => window.instruments.set('plinq-count', 20));
  await waitInPage(page, () => window.webState.levels.plinq > 0.001, null, 'the rain sounds');
  await page.click('#plinq-rain');
  assert.equal(await page.$eval('#plinq-rain', (b) => b.getAttribute('aria-pressed')), 'false');
  // After the fade the object is no longer performed while the quanta go on.
  await waitInPage(page, () => window.webState.levels.plinq === 0, null, 'the rain went silent');
  const a = await page.evaluate(() => ({ ...window.webState.performed, quanta: window.webState.quanta.plinq }));
  await waitInPage(page, (q) => window.webState.quanta.plinq > q + 40, a.quanta, 'the audio goes on');
  const b = await page.evaluate(() => ({ ...window.webState.performed, level: window.webState.levels.plinq }));
  assert.equal(b.plinq, a.plinq, 'plinq~ was not performed while the rain was off');
  assert.equal(b.level, 0);
  await page.click('#plinq-rain');
  await waitInPage(page, (p) => window.webState.performed.plinq > p + 20 && window.webState.levels.plinq > 0.001,
    b.plinq, 'the rain took up again');
}));

test('Sound off stays off through keys, bars and sliders until switched on', () => withPage(DESKTOP, async ({ page }) => {
  await page.click('#power');
  await waitInPage(page, () => window.webState.quanta.zurodor > 0, null, 'the sound runs');
  await page.click('#power');
  assert.equal(await page.$eval('#power', (b) => b.getAttribute('aria-pressed')), 'false');
  const quanta = await page.evaluate(() => window.webState.quanta.zurodor);
  await page.keyboard.press('a');
  await page.click('.bar[data-note="64"]');
  await page.focus('#plinq-frequency');
  await page.keyboard.press('ArrowRight');
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(await page.evaluate(() => window.webState.quanta.zurodor), quanta, 'no audio ran');
  assert.equal(await page.$eval('#power', (b) => b.getAttribute('aria-pressed')), 'false');
  assert.match(await page.$eval('#status', (s) => s.textContent), /sound is off/);
  assert.ok(!(await heard(page)).some(([s, n]) => s === 0x90 && n === 64), 'no note-on was sent while off');
  // MIDI while the sound is off is dropped, with a word, not kept to sound later.
  await page.evaluate(() => window.instruments.midiIn([0x90, 62, 100]));
  assert.match(await page.$eval('#status', (s) => s.textContent), /^MIDI: the sound is off/);
  await page.click('#power');
  await waitInPage(page, (q) => window.webState.quanta.zurodor > q + 10, quanta, 'the sound runs again');
  await page.evaluate(() => window.instruments.midiIn([0x90, 65, 100]));
  await waitForNoteOns(page, 65, 1);
  assert.ok(!(await heard(page)).some(([s, n]) => s === 0x90 && n === 62), 'the note sent while off never sounds');
}));

test('the page says when the ceiling clips, and holds it where it can be read', () => withPage(DESKTOP, async ({ page }) => {
  await page.click('#power');
  assert.equal(await page.$eval('#ceiling', (c) => c.hidden), true);
  // Sixteen bars struck at once, as hard as the controls allow. On a loaded
  // machine the notes can reach the worklet spread over a few quanta, and
  // a chord spread so loses its peak: strike again until it clips.
  await page.evaluate(() => {
    for (const [id, v] of [['zurodor-gain', 0], ['zurodor-polyphony', 16], ['zurodor-hardness', 1]]) window.instruments.set(id, v);
  });
  let said = false;
  for (let i = 0; i < 8 && !said; i++) {
    await page.evaluate(() => { for (let n = 60; n < 76; n++) window.instruments.midiIn([0x90, n, 127]); });
    said = await page.waitForFunction(() => !document.getElementById('ceiling').hidden, { timeout: 1500 })
      .then(() => true, () => false);
  }
  if (!said) await waitInPage(page, () => !document.getElementById('ceiling').hidden, null, 'the page said the ceiling clips');
  const shownAt = Date.now();
  assert.equal(await page.$eval('#master-meter', (m) => m.classList.contains('over')), true);
  await waitInPage(page, () => document.getElementById('ceiling').hidden, null, 'the word went once the clipping ended');
  assert.ok(Date.now() - shownAt >= 1000, `the word stayed ${Date.now() - shownAt} ms`);
}));

test('keys held when the page loses focus are let go', () => withPage(DESKTOP, async ({ page }) => {
  await page.click('#power');
  await page.keyboard.down('a');
  await waitForNoteOns(page, 60, 1);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await waitInPage(page, () => window.webState.received.some((m) => m.kind === 'midi' && m.bytes[0] === 0x80 &&
    m.bytes[1] === 60), null, 'the note-off reached the voices');
  await page.keyboard.up('a');
}));

test('a page once loaded plays, renders and reloads with the server gone', () => withPage(DESKTOP, async (session) => {
  const { page } = session;
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    const cache = await caches.open('plinq-zurodor-page');
    while ((await cache.keys()).length < 8) await new Promise((r) => setTimeout(r, 50));
  });
  await session.stopServer();
  const strike = async () => {
    const at = await barTarget(page, 72);
    await page.mouse.click(at.x, at.y);
    await waitInPage(page, () => window.webState.levels.zurodor > 0.001, null, 'the marimba sounds offline');
  };
  await strike();
  const rendered = await page.evaluate(async () => (await window.renderScore('zurodor~', '0 5 440\n0 2 0.8\n', 44100, 0.2))[0]
    .some((v) => v !== 0));
  assert.equal(rendered, true, 'renderScore ran offline');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.renderScore === 'function');
  await page.evaluate(() => { window.webState.trace = true; });
  await strike();
  // The reload's requests were answered by the service worker, not lost.
  session.problems.splice(0, session.problems.length, ...session.problems.filter((p) => !p.startsWith('request failed')));
}));

test('axe-core finds no WCAG 2.2 AA violation, dark or light, wide or narrow', async (t) => {
  const { AxePuppeteer } = testPackage('@axe-core/puppeteer');
  for (const [name, view] of [['desktop', DESKTOP], ['phone', PHONE]]) {
    for (const scheme of ['dark', 'light']) {
      await t.test(`${name}, ${scheme}`, () => withPage(view, async ({ page }) => {
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        await page.click('#power');
        await page.evaluate(() => window.renderScore('zurodor~', '0 5 440\n5000 2 0.5\n', 44100, 0.5));
        const results = await new AxePuppeteer(page)
          .withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']).analyze();
        const found = results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        assert.deepEqual(found, []);
      }));
    }
  }
});

// Pixels of a screenshot, decoded by the page's own canvas.
async function pixels(page, png) {
  return page.evaluate(async (b64) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = c.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, data: Array.from(g.getImageData(0, 0, bitmap.width, bitmap.height).data) };
  }, Buffer.from(png).toString('base64'));
}

test('in forced colours the sliders, bars, meters and LED stay visible', () => withPage(DESKTOP, async ({ page }) => {
  const client = await page.createCDPSession();
  await client.send('Emulation.setEmulatedMedia', { features: [{ name: 'forced-colors', value: 'active' }] });
  assert.equal(await page.evaluate(() => matchMedia('(forced-colors: active)').matches), true);
  const canvasColour = await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.backgroundColor = 'Canvas';
    document.body.append(probe);
    const colour = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return colour;
  });
  for (const selector of ['#plinq-frequency', '#zurodor-gain', '.bar[data-note="60"]', '.bar[data-note="61"]',
    '.meter.master', '.gain .meter', '.led']) {
    const element = await page.$(selector);
    const box = await element.boundingBox();
    const shot = await pixels(page, await page.screenshot({ clip: box, encoding: 'binary' }));
    // The share of pixels that differ clearly from the page's background.
    const [r0, g0, b0] = canvasColour.match(/\d+/g).map(Number);
    let marked = 0;
    for (let i = 0; i < shot.data.length; i += 4) {
      const d = Math.abs(shot.data[i] - r0) + Math.abs(shot.data[i + 1] - g0) + Math.abs(shot.data[i + 2] - b0);
      if (d > 120) marked++;
    }
    const share = marked / (shot.width * shot.height);
    assert.ok(share > 0.04, `${selector}: ${(share * 100).toFixed(1)} % of its pixels stand out`);
  }
}));
