// Each object's WebAssembly module under node equals `render -b 128`, bit for
// bit, on the project's scores: samples and console lines.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { QUANTUM, renderScore, ScorePlayer, WasmPlugin } from '../../web/wasm-object.js';
import { cases, dripSamples, firstDifference, interleave, moduleFile, renderNative } from './common.mjs';
import { differences } from './random_scenes.mjs';

for (const c of cases()) {
  for (const rate of [44100, 48000]) {
    test(`${c.name} at ${rate} Hz`, () => {
      const native = renderNative(c, rate);
      const web = renderScore(fs.readFileSync(moduleFile(c.object)), c.text, rate, c.seconds,
        { 'drip.wav': dripSamples() });
      const frames = interleave(web.outlets);
      assert.equal(frames.length, native.frames.length, 'sample count');
      const at = firstDifference(frames, native.frames);
      assert.equal(at, -1, `first difference at sample ${at}: ${frames[at]} vs ${native.frames[at]}`);
      assert.deepEqual(web.console, native.console);
    });
  }
}

test('the C API refuses what no object can take, with host lines where render has them', () => {
  const plugin = new WasmPlugin(fs.readFileSync(moduleFile('zurodor~')));
  for (const rate of [NaN, Infinity, 0, -44100]) assert.equal(plugin.newObject(rate), null, `rate ${rate}`);
  const o = plugin.newObject(44100);
  assert.deepEqual([o.inlets, o.outlets], [6, 1]);
  assert.equal(o.float(6, 1), false, 'inlet past the last');
  assert.equal(o.float(-1, 1), false, 'negative inlet');
  assert.equal(o.connect(0, NaN), false, 'a non-finite signal');
  assert.equal(o.connect(0, Infinity), false, 'an infinite signal');
  assert.equal(o.int(0, 3), false);
  assert.equal(o.bang(0), false);
  assert.equal(o.message(0, 'wobble'), false);
  assert.equal(o.message(0, 'noteon'), true);
  assert.deepEqual(plugin.takeConsole(), ['[zurodor~] marimba...', '[host] zurodor~: no method for int',
    '[host] zurodor~: no method for bang', "[host] zurodor~: no method for 'wobble'"]);
  for (const v of [NaN, Infinity, -Infinity, 1e39]) for (let k = 0; k < 6; k++) o.float(k, v);
  o.message(0, 'noteon');
  for (let q = 0; q < 50; q++) assert.ok(o.process()[0].every(Number.isFinite), `quantum ${q} is finite`);
  o.free();
});

test('odd bytes in a score are read as render reads them', () => {
  const texts = ['\uFEFF0 1 700\r\n10 bang\r\n', '0 1 7\u000000\n', '0 1 700\n\u0000\n', '0 1 700 # é ü\n20 0 9',
    `0 ${'9'.repeat(400)}\n`, '0 1 7e999\n', '0 1 1e-50\n', '0 int 2147483648\n', '0 1 0x10\n'];
  const bytes = fs.readFileSync(moduleFile('plinq~'));
  for (const text of texts) {
    const c = { object: 'plinq~', text, seconds: 0.1 };
    const native = renderNative(c, 44100, ['--refusal-expected']);
    let web;
    try {
      web = renderScore(bytes, text, 44100, 0.1);
    } catch (e) {
      assert.equal(e.message, native.refusal, JSON.stringify(text));
      continue;
    }
    assert.equal(native.refusal, undefined, `render refused ${JSON.stringify(text)}, the module did not`);
    assert.equal(firstDifference(interleave(web.outlets), native.frames), -1, JSON.stringify(text));
    assert.deepEqual(web.console, native.console, JSON.stringify(text));
  }
});

test('random scenes equal render at both rates', () => {
  for (const rate of [44100, 48000]) {
    const found = differences(12, rate, rate);
    assert.deepEqual(found.map(({ scene, at }) => `${scene.name} at ${at}:\n${scene.text}`), []);
  }
});

// Objects of one module played in turns: each draws from a stream of its own,
// so each equals render playing it alone; and a stream set to a seed plays as
// the model's seeding with it.
test('every object has a random stream of its own', () => {
  const scores = { 'plinq~': '0 0 300\n0 1 700\n', 'zurodor~': '0 0 0.5\n0 5 440\n0 2 0.8\n200 2 0.6\n400 2 0.9\n' };
  for (const [object, text] of Object.entries(scores)) {
    const seconds = 1;
    const native = renderNative({ object, text, seconds }, 48000);
    const plugin = new WasmPlugin(fs.readFileSync(moduleFile(object)));
    const players = [0, 1].map(() => new ScorePlayer(plugin.newObject(48000), text, seconds));
    const outs = players.map(() => []);
    for (let q = 0; q * QUANTUM < players[0].frames; q++) {
      players.forEach((p, k) => {
        const n = p.quantum();
        const views = p.object.outletViews();
        for (let i = 0; i < n; i++) for (const v of views) outs[k].push(v[i]);
      });
    }
    for (const out of outs) assert.equal(firstDifference(Float32Array.from(out), native.frames), -1, object);
  }
  // A stream set to a seed plays as the model's seeding with it: plinq~ seeds with 0 at creation.
  const plugin = new WasmPlugin(fs.readFileSync(moduleFile('plinq~')));
  const play = (seed) => {
    const o = plugin.newObject(44100);
    o.float(0, 3000);
    if (seed !== undefined) plugin.x.web_object_seed(o.handle, seed);
    const out = Float32Array.from(o.process()[0]);
    o.free();
    return out;
  };
  const unseeded = play();
  assert.ok(unseeded.some((s) => s !== 0), 'drops fall');
  assert.equal(firstDifference(play(0), unseeded), -1, 'seed 0 is the stream of a new object');
  assert.notEqual(firstDifference(play(7), unseeded), -1, 'another seed, another stream');
  assert.equal(firstDifference(play(7), play(7)), -1, 'the same seed, the same stream');
});

test('readsf~ lines naming one file share its samples', () => {
  const plugin = new WasmPlugin(fs.readFileSync(moduleFile('plinq~')));
  const samples = new Float32Array(100000).map((_, i) => (i % 100) / 100);
  plugin.addFile('long.wav', samples);
  const object = plugin.newObject(44100);
  const before = plugin.memory.byteLength;
  // 3000 lines of a 400 kB file: 1.2 GB as copies.
  const text = Array.from({ length: 3000 }, (_, k) => `${k % 50} 1 readsf~ long.wav`).join('\n');
  const player = new ScorePlayer(object, text, 0.01);
  assert.ok(plugin.memory.byteLength - before < 16 << 20, `memory grew by ${plugin.memory.byteLength - before} bytes`);
  player.free();
  object.free();
});
