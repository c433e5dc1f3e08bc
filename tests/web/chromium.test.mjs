// The page in headless Chromium: loads with no console error; renderScore
// equals `render -b 128` bit for bit at 44100 and 48000 Hz; a bad score is
// refused with render's own line, on the page too; a click on a bar and a
// slider's move reach the worklet and make sound; NaN from a script neither
// stops the audio nor leaves it non-finite. All on the module set that
// WEB_MODULES names, which the page must have taken.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { openPage, waitInPage } from './browser.mjs';
import { cases, dripSamples, env, firstDifference, interleave, renderNative } from './common.mjs';

let session;

// The module set of WEB_MODULES: SIMD as this browser has it, or plain as one
// without SIMD would take.
before(async () => {
  session = await openPage(env.site, { withoutSimd: !env.simd });
  await session.page.evaluate(() => { window.webState.trace = true; });
});
after(async () => { await session?.close(); });

// renderScore in the page; the outlets come back as base64 of their bytes.
async function renderInPage(object, text, rate, seconds, withDrip = true) {
  const encoded = await session.page.evaluate(async (o, t, r, s, drip) => {
    const files = drip ? { 'drip.wav': Float32Array.from(drip) } : {};
    const out = await window.renderScore(o, t, r, s, files);
    return out.map((a) => {
      const bytes = new Uint8Array(a.buffer, a.byteOffset, a.byteLength);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    });
  }, object, text, rate, seconds, withDrip ? Array.from(dripSamples()) : null);
  return encoded.map((b64) => {
    const buf = Buffer.from(b64, 'base64');
    return new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4);
  });
}

async function pageError(object, text, rate, seconds) {
  return session.page.evaluate(async (o, t, r, s) => {
    try {
      await window.renderScore(o, t, r, s);
      return null;
    } catch (e) {
      return { message: e.message, shown: document.getElementById('status').textContent };
    }
  }, object, text, rate, seconds);
}

// render's one line for a bad score saved as "score".
function renderRefusal(object, text) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-refusal-'));
  try {
    fs.writeFileSync(path.join(dir, 'score'), text);
    const r = spawnSync(env.render, [object, '-s', 'score', '-b', '128', '-d', '1', '-o', 'x.raw'],
      { cwd: dir, encoding: 'utf8' });
    assert.equal(r.status, 2, `render accepted the score: ${r.stderr}`);
    return r.stderr.trim();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('renderScore equals render -b 128 on the project scores', async (t) => {
  for (const c of cases()) {
    for (const rate of [44100, 48000]) {
      await t.test(`${c.name} at ${rate} Hz`, async () => {
        const native = renderNative(c, rate);
        const frames = interleave(await renderInPage(c.object, c.text, rate, c.seconds));
        assert.equal(frames.length, native.frames.length, 'sample count');
        const at = firstDifference(frames, native.frames);
        assert.equal(at, -1, `first difference at sample ${at}: ${frames[at]} vs ${native.frames[at]}`);
      });
    }
  }
});

test('a bad score is refused with render\'s line, shown on the page', async () => {
  const bad = [
    ['plinq~', '0 1 440\n10 9 5\n'],
    ['zurodor~', '0 noteon\n# a comment\n5 2 0.5 0.7\n'],
    ['zurodor~', '0 5 440\nabc 2 0.5\n'],
    ['plinq~', '0 2 line~ 0 1 -5\n'],
  ];
  for (const [object, text] of bad) {
    const got = await pageError(object, text, 44100, 1);
    const expected = renderRefusal(object, text);
    assert.equal(got?.message, expected);
    assert.equal(got.shown, expected);
  }
  // readsf~ needs a file, which the page has only when given one.
  const got = await pageError('plinq~', '0 0 4\n20 1 readsf~ drip.wav\n', 44100, 1);
  assert.match(got?.message ?? '', /^score:2: readsf~: cannot read 'drip.wav': /);
  assert.match((await pageError('violin~', '0 1', 44100, 1))?.message ?? '', /no object named 'violin~'/);
  assert.match((await pageError('plinq~', '', 44100, NaN))?.message ?? '', /duration/);
});

test('the page takes the modules its browser runs, and says so when they are the SIMD ones', async () => {
  const { page } = session;
  assert.equal(await page.evaluate(() => window.webState.modules), env.simd ? 'simd' : 'plain');
  const modules = [...new Set(session.requested.filter((p) => p.endsWith('.wasm')))].sort();
  assert.deepEqual(modules, env.simd ? ['/plinq-simd.wasm', '/zurodor-simd.wasm'] : ['/plinq.wasm', '/zurodor.wasm']);
  assert.match(await page.$eval('header .brand p', (p) => p.textContent),
    env.simd ? /compiled to WebAssembly SIMD, running/ : /compiled to WebAssembly, running/);
});

test('a render of zero seconds gives empty outlets', async () => {
  const out = await renderInPage('plinq~', '0 1 440\n', 48000, 0, false);
  assert.deepEqual(out.map((a) => a.length), [0, 0]);
});

const until = (check, arg, what) => waitInPage(session.page, check, arg, what);

test('a click on a bar and a slider move reach the worklet and sound', async () => {
  const { page } = session;
  await page.click('.bar[data-note="67"]');
  await until(() => window.webState.received.some((m) => m.node === 'zurodor' && m.kind === 'midi' &&
    m.bytes[0] === 0x90 && m.bytes[1] === 67 && m.handled), null, 'the note-on reached the voices');
  await until(() => window.webState.levels.zurodor > 0.001, null, 'the marimba sounds');

  await page.focus('#plinq-frequency');
  await page.keyboard.press('ArrowRight');
  await until(() => window.webState.received.some((m) => m.node === 'plinq' && m.kind === 'float' &&
    m.inlet === 1 && m.value === 501 && m.handled), null, 'the frequency reached plinq~ inlet 1');
  await until(() => window.webState.levels.plinq > 0.001, null, 'the drops sound');
  assert.equal(await page.$eval('output[for="plinq-frequency"]', (o) => o.textContent), '501 Hz');
});

test('NaN from a script neither stops the audio nor makes it non-finite', async () => {
  const { page } = session;
  const refused = await page.evaluate(() => window.instruments.set('plinq-count', NaN));
  assert.equal(refused, false);
  assert.match(await page.$eval('#status', (s) => s.textContent), /plinq-count: NaN is not a finite number/);
  assert.equal(await page.$eval('#plinq-count', (s) => s.value), '4');

  // Past the page's guard, straight into the worklet: the objects take it.
  const before = await page.evaluate(() => ({ ...window.webState.quanta }));
  await page.evaluate(() => {
    for (let inlet = 0; inlet < 4; inlet++) window.instruments.post('plinq', { kind: 'float', inlet, value: NaN });
    for (let control = 0; control < 7; control++)
      window.instruments.post('zurodor', { kind: 'control', control, value: NaN });
    window.instruments.post('zurodor', { kind: 'midi', bytes: [0x90, 72, 100] });
  });
  await until(() => window.webState.received.filter((m) => m.node === 'plinq' && Number.isNaN(m.value)).length === 4,
    null, 'the NaNs reached plinq~');
  await until((q) => window.webState.quanta.plinq > q.plinq + 40 && window.webState.quanta.zurodor > q.zurodor + 40,
    before, 'the audio goes on');
  const levels = await page.evaluate(() => window.webState.levels);
  assert.ok(Number.isFinite(levels.plinq) && Number.isFinite(levels.zurodor), JSON.stringify(levels));

  // An inlet, control or MIDI byte that is no whole number in range is refused, not rounded to another.
  const bad = [['plinq', { kind: 'float', inlet: NaN, value: 5 }], ['plinq', { kind: 'float', inlet: 1.5, value: 5 }],
    ['plinq', { kind: 'int', inlet: 0, value: 2.5 }], ['zurodor', { kind: 'midi', bytes: [0x90, 300, 100] }],
    ['zurodor', { kind: 'control', control: 9, value: 1 }], ['zurodor', { kind: 'midi', bytes: 'noteon' }]];
  await page.evaluate((list) => { for (const [n, m] of list) window.instruments.post(n, { ...m, tag: 'bad' }); }, bad);
  await until((n) => window.webState.received.filter((m) => m.tag === 'bad').length === n, bad.length,
    'the bad messages were answered');
  const answers = await page.evaluate(() => window.webState.received.filter((m) => m.tag === 'bad').map((m) => m.handled));
  assert.deepEqual(answers, bad.map(() => false));
});

test('"download 10 s WAV" holds renderScore of the current settings, at the output gain', async () => {
  const { page } = session;
  const result = await page.evaluate(async () => {
    for (const [id, v] of [['plinq-count', 7], ['plinq-frequency', 640], ['plinq-spacing', 0.5], ['plinq-spread', 0.3],
      ['plinq-gain', -35]]) window.instruments.set(id, v);
    const saved = HTMLAnchorElement.prototype.click;
    const link = new Promise((resolve) => { HTMLAnchorElement.prototype.click = function () { resolve(this); }; });
    document.getElementById('plinq-wav').click();
    const a = await link;
    HTMLAnchorElement.prototype.click = saved;
    const wav = new DataView(await (await fetch(a.href)).arrayBuffer());
    const [left, right] = await window.renderScore('plinq~', '0 0 7\n0 1 640\n0 2 0.5\n0 3 0.3\n', 44100, 10);
    const gain = 10 ** (-35 / 20);
    let differ = 0;
    for (let i = 0; i < left.length; i++) {
      if (wav.getFloat32(44 + 8 * i, true) !== Math.fround(left[i] * gain)) differ++;
      if (wav.getFloat32(48 + 8 * i, true) !== Math.fround(right[i] * gain)) differ++;
    }
    return { name: a.download, channels: wav.getUint16(22, true), rate: wav.getUint32(24, true),
      bytes: wav.getUint32(40, true), frames: left.length, differ, loud: left.some((v) => v !== 0) };
  });
  assert.deepEqual(result, { name: 'plinq-drops.wav', channels: 2, rate: 44100, bytes: 441000 * 8, frames: 441000,
    differ: 0, loud: true });
});

test('the score box: an empty length is refused, a warning of render\'s reaches the page', async () => {
  const { page } = session;
  const shown = () => page.$eval('#status', (s) => [s.textContent, s.dataset.kind]);
  await page.$eval('#score-seconds', (i) => { i.value = ''; });
  await page.click('#score-render');
  const [text, kind] = await shown();
  assert.match(text, /^seconds: '' is not a length/);
  assert.equal(kind, 'error');
  const expected = renderNative({ object: 'plinq~', text: '0 1 440\n5000 bang\n', seconds: 1 }, 44100).console;
  await page.evaluate(() => window.renderScore('plinq~', '0 1 440\n5000 bang\n', 44100, 1));
  const [warned, warnedKind] = await shown();
  const warning = expected.find((l) => /warning/.test(l));
  assert.ok(warning, `render warns: ${expected.join(' | ')}`);
  assert.ok(warned.includes(warning), `the page shows '${warning}': ${warned}`);
  assert.equal(warnedKind, 'warning');
});

test('the page says what it is: the project\'s version and licence', async () => {
  const version = fs.readFileSync(path.join(env.root, 'CMakeLists.txt'), 'utf8').match(/project\(plinq_zurodor VERSION ([0-9.]+)/)[1];
  assert.equal(await session.page.$eval('#version', (v) => v.textContent), version);
  assert.match(await session.page.$eval('footer', (f) => f.textContent), new RegExp(`${version.replace(/\./g, '\\.')} · BSD 3-Clause`));
});

test('the page logged no error', () => {
  assert.deepEqual(session.problems, []);
});
