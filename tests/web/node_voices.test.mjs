// The marimba's live path (sixteen voices, the MIDI rule, the mix) under node.
// At polyphony 1 it is one zurodor~ fed numbers and "noteoff", so it must
// equal render -b 128 on the score of those numbers, bit for bit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { QUANTUM, WasmPlugin } from '../../web/wasm-object.js';
import { firstDifference, moduleFile, renderNative } from './common.mjs';

const RATE = 48000;
const CONTROL = { hardness: 0, position: 1, vibratoFrequency: 2, vibratoGain: 3, polyphony: 4, bendRange: 5, gain: 6 };

// Plays MIDI messages at quanta through the voices: { quantum: [[status, d1, d2], ...] }.
function playVoices(events, quanta, controls = {}) {
  const plugin = new WasmPlugin(fs.readFileSync(moduleFile('zurodor~')));
  const x = plugin.x;
  const voices = x.web_voices_new(RATE);
  assert.notEqual(voices, 0);
  for (const [name, value] of Object.entries(controls)) assert.equal(x.web_voices_control(voices, CONTROL[name], value), 1);
  const out = new Float32Array(quanta * QUANTUM);
  for (let q = 0; q < quanta; q++) {
    for (const [s, d1, d2] of events[q] ?? []) assert.equal(x.web_voices_midi(voices, s, d1, d2), 1);
    const ptr = x.web_voices_process(voices);
    out.set(new Float32Array(plugin.memory, ptr, QUANTUM), q * QUANTUM);
  }
  x.web_voices_free(voices);
  return out;
}

// A time inside quantum q, so that the event lands just before it.
const at = (q) => (((q * QUANTUM + 0.5) * 1000) / RATE).toPrecision(17);
const float = (v) => Math.fround(v).toPrecision(9);

test('at polyphony 1 the voices are one zurodor~ fed numbers and noteoff', () => {
  // A notes, whose frequencies are exact powers of two times 440 Hz.
  const notes = [[3, 69, 100], [40, 81, 64], [90, 57, 127], [130, 93, 30]];
  const offs = [[30, 69], [85, 81], [150, 93]];
  const events = {};
  const lines = ['0 0 0.5', '0 1 0.3', '0 3 5', '0 4 0'];
  for (const [q, n, v] of notes) {
    (events[q] ??= []).push([0x90, n, v]);
    lines.push(`${at(q)} 5 ${float(440 * 2 ** ((n - 69) / 12))}`, `${at(q)} 2 ${float(v / 127)}`);
  }
  for (const [q, n] of offs) {
    (events[q] ??= []).push([0x80, n, 0]);
    lines.push(`${at(q)} noteoff`);
  }
  const quanta = 200;
  const web = playVoices(events, quanta, { polyphony: 1, gain: 0 });
  const native = renderNative({ object: 'zurodor~', text: `${lines.join('\n')}\n`, seconds: (quanta * QUANTUM) / RATE }, RATE);
  assert.ok(web.some((v) => v !== 0), 'the voices sound');
  const d = firstDifference(web, native.frames);
  assert.equal(d, -1, `first difference at sample ${d}: ${web[d]} vs ${native.frames[d]}`);
});

test('NaN controls and malformed MIDI leave the mix finite and sounding', () => {
  const events = { 0: [[0x90, 200, 100], [0x90, 60, 300], [0xf8, 0, 0]], 2: [[0x90, 64, 90], [0x90, 67, 90]] };
  const nan = Object.fromEntries(Object.keys(CONTROL).map((k) => [k, NaN]));
  const out = playVoices(events, 40, nan);
  assert.ok(out.every(Number.isFinite), 'finite');
  assert.ok(out.some((v) => v !== 0), 'the notes after the bad ones sound');
});
