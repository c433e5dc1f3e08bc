// The page's live marimba against the LV2 instrument, on the same controls
// and MIDI events at the same frames (quantum starts): bit for bit, at
// polyphony 1, 3, 8 and 16, with chords, stolen voices, the pedal, bend,
// the mod wheel, all-notes-off and control moves.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { QUANTUM, WasmPlugin } from '../../web/wasm-object.js';
import { firstDifference, moduleFile } from './common.mjs';
import { generator } from './random_scenes.mjs';

const CONTROLS = ['hardness', 'position', 'vibrato_frequency', 'vibrato_gain', 'polyphony', 'bend_range', 'gain'];
const URI = 'urn:plinq-zurodor:lv2:zurodor';

// A scene: controls from the start, control moves and MIDI at quanta.
function lv2(scene, rate, quanta) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-lv2-'));
  try {
    const lines = [`rate ${rate}`, `frames ${quanta * QUANTUM}`, 'block 128'];
    for (const [k, v] of Object.entries(scene.controls)) lines.push(`control ${k} ${v}`);
    for (const e of scene.events) {
      lines.push(e.midi ? `midi ${e.q * QUANTUM} ${e.midi.join(' ')}` : `set ${e.q * QUANTUM} ${e.control} ${e.value}`);
    }
    const out = path.join(dir, 'out.f32');
    const r = spawnSync(process.env.WEB_LV2_RECORD, [URI, out], { input: `${lines.join('\n')}\n`, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const channels = Number(r.stdout.trim());
    const raw = fs.readFileSync(out);
    const all = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    return Array.from({ length: channels }, (_, k) => all.filter((_, i) => i % channels === k));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function web(scene, rate, quanta) {
  const plugin = new WasmPlugin(fs.readFileSync(moduleFile('zurodor~')));
  const x = plugin.x;
  x.web_rate_independent(0);  // the LV2 instrument plays the per-sample arithmetic at every rate
  const v = x.web_voices_new(rate);
  for (const [k, value] of Object.entries(scene.controls)) x.web_voices_control(v, CONTROLS.indexOf(k), value);
  const out = new Float32Array(quanta * QUANTUM);
  for (let q = 0; q < quanta; q++) {
    for (const e of scene.events.filter((ev) => ev.q === q)) {
      if (e.midi) x.web_voices_midi(v, ...e.midi);
      else x.web_voices_control(v, CONTROLS.indexOf(e.control), e.value);
    }
    out.set(new Float32Array(plugin.memory, x.web_voices_process(v), QUANTUM), q * QUANTUM);
  }
  x.web_voices_free(v);
  return out;
}

const on = (q, n, vel) => ({ q, midi: [0x90, n, vel] });
const off = (q, n) => ({ q, midi: [0x80, n, 0] });
const cc = (q, c, val) => ({ q, midi: [0xb0, c, val] });

function randomScene(seed, polyphony) {
  const r = generator(seed);
  const events = [];
  const held = new Set();
  for (let q = 0; q < 360; q += r.int(1, 6)) {
    const n = r.int(36, 96);
    if (held.has(n) && r.next() < 0.7) {
      events.push(off(q, n));
      held.delete(n);
    } else {
      events.push(on(q, n, r.int(1, 127)));
      held.add(n);
    }
    if (r.next() < 0.05) events.push({ q, midi: [0xe0, r.int(0, 127), r.int(0, 127)] });
  }
  return { controls: { polyphony, hardness: 0.7, position: 0.2, gain: -3 }, events };
}

const scenes = {
  'polyphony 1, repeated notes and offs': {
    controls: { polyphony: 1 },
    events: [on(2, 60, 100), on(30, 60, 100), off(40, 60), on(41, 67, 90), on(42, 72, 20), off(90, 72), off(91, 67)],
  },
  'polyphony 3, a chord of four steals a voice': {
    controls: { polyphony: 3, hardness: 0.8, position: 0.45 },
    events: [on(0, 60, 110), on(0, 64, 100), on(0, 67, 90), on(10, 71, 80), off(50, 64), on(51, 76, 127),
      { q: 70, control: 'polyphony', value: 2 }, on(80, 79, 60), off(120, 60)],
  },
  'polyphony 8, pedal, bend, mod wheel, all notes off': {
    controls: { polyphony: 8, vibrato_gain: 0.4, vibrato_frequency: 7, gain: -6 },
    events: [cc(0, 64, 127), on(1, 62, 100), off(5, 62), on(8, 65, 90), off(9, 65), { q: 20, midi: [0xe0, 0, 100] },
      cc(30, 1, 64), on(31, 69, 70), cc(40, 64, 0), { q: 50, control: 'hardness', value: 0.2 }, on(51, 74, 100),
      { q: 60, control: 'bend_range', value: 12 }, { q: 61, midi: [0xe0, 127, 127] }, cc(80, 123, 0), on(90, 81, 50)],
  },
  'polyphony 16, random notes and bends': randomScene(5, 16),
  'polyphony 4, random notes and bends': randomScene(9, 4),
};

for (const [name, scene] of Object.entries(scenes)) for (const rate of [44100, 48000]) {
  test(`${name} at ${rate} Hz`, () => {
    const quanta = 400;
    const [left, right] = lv2(scene, rate, quanta);
    const page = web(scene, rate, quanta);
    assert.ok(page.some((s) => s !== 0), 'the voices sound');
    const at = firstDifference(page, left);
    assert.equal(at, -1, `first difference at sample ${at}: ${page[at]} vs ${left[at]}`);
    assert.equal(firstDifference(left, right), -1, 'the LV2 instrument copies its mix to both channels');
  });
}
