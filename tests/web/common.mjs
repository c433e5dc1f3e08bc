// What the web tests share: the cases, render's side of each, the drip file.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { moduleFileName } from '../../web/wasm-object.js';

// WEB_MODULES: which of the site's module sets the tests play, 'plain'
// (the default) or 'simd'.
export const env = {
  render: process.env.RENDER,
  site: process.env.WEB_SITE,
  root: process.env.PROJECT_ROOT,
  simd: (process.env.WEB_MODULES ?? 'plain') === 'simd',
};
if (!['plain', 'simd', undefined].includes(process.env.WEB_MODULES))
  throw new Error(`WEB_MODULES=${process.env.WEB_MODULES}: 'plain' or 'simd'`);

// The project's scores, each with its object and a length that covers its events.
export function cases() {
  const list = [];
  for (const dir of ['scores', 'tests/pd/scores']) {
    for (const name of fs.readdirSync(path.join(env.root, dir)).sort()) {
      if (!name.endsWith('.txt')) continue;
      const object = name.startsWith('plinq') ? 'plinq~' : 'zurodor~';
      const seconds = dir === 'scores' ? 6 : 1.5;
      list.push({ name, object, seconds, text: fs.readFileSync(path.join(env.root, dir, name), 'utf8') });
    }
  }
  return list;
}

// The mono float file that the signal scores read: a decaying wave, a
// denormal, a loud stretch, and an end well inside the render.
export function dripSamples() {
  const s = new Float32Array(3000);
  for (let i = 0; i < s.length; i++) s[i] = Math.sin(0.05 * i) * Math.exp(-0.001 * i);
  s[10] = 1e-40;
  s.fill(2000, 1000, 1100);
  return s;
}

function floatWav(samples, rate) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVE', 8);
  h.write('fmt ', 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(3, 20); h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24); h.writeUInt32LE(rate * 4, 28); h.writeUInt16LE(4, 32); h.writeUInt16LE(32, 34);
  h.write('data', 36); h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

// `render -b 128 --rate-independent` (the modules' form) on the score, saved
// as a file named "score" so that its messages name lines as the page does:
// the outlets and the console lines.
export function renderNative(c, rate, extra = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-test-'));
  try {
    fs.writeFileSync(path.join(dir, 'score'), c.text);
    fs.writeFileSync(path.join(dir, 'drip.wav'), floatWav(dripSamples(), 44100));
    const options = extra.filter((o) => o !== '--refusal-expected');
    const r = spawnSync(env.render, [c.object, '-s', 'score', '-b', '128', '-r', String(rate), '-d', String(c.seconds),
      '-o', 'out.raw', '--rate-independent', ...options], { cwd: dir, encoding: 'utf8' });
    if (r.status === 2 && extra.includes('--refusal-expected')) return { refusal: r.stderr.trim() };
    if (r.status !== 0) throw new Error(`render failed: ${r.stderr}`);
    const raw = fs.readFileSync(path.join(dir, 'out.raw'));
    const frames = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
    const console = r.stderr.split('\n').filter((l) => l !== '' && !l.startsWith('render:'));
    return { frames, console };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Interleaves outlets as render writes them.
export function interleave(outlets) {
  const n = outlets[0].length;
  const out = new Float32Array(n * outlets.length);
  for (let k = 0; k < outlets.length; k++) for (let i = 0; i < n; i++) out[i * outlets.length + k] = outlets[k][i];
  return out;
}

// Where two float streams first differ in their bits, or -1.
export function firstDifference(a, b) {
  const x = new Uint32Array(a.buffer, a.byteOffset, a.length);
  const y = new Uint32Array(b.buffer, b.byteOffset, b.length);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return i;
  return x.length === y.length ? -1 : n;
}

export function moduleFile(object) {
  return path.join(env.site, moduleFileName(object, env.simd));
}
