// Random scores for both objects, from a seed: wide controls, signals and
// messages, to look for scenes where the module and render part (a libm
// difference that survives the rounding to float, say).
//   node tests/web/random_scenes.mjs COUNT [SEED [RATE]]   (the web tests' environment)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { renderScore } from '../../web/wasm-object.js';
import { firstDifference, interleave, moduleFile, renderNative } from './common.mjs';

// A small linear congruential generator: the same scenes for the same seed.
export function generator(seed) {
  let s = seed >>> 0;
  const next = () => { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; return s / 2 ** 32; };
  return { next, range: (lo, hi) => lo + (hi - lo) * next(), int: (lo, hi) => lo + Math.floor((hi - lo + 1) * next()) };
}

const num = (v) => String(Number(v.toPrecision(7)));

export function scene(r, index) {
  const object = index % 2 === 0 ? 'plinq~' : 'zurodor~';
  const lines = [];
  const events = r.int(4, 24);
  for (let k = 0; k < events; k++) {
    const t = num(r.range(0, 1400));
    const pick = r.next();
    if (object === 'plinq~') {
      if (pick < 0.2) lines.push(`${t} 0 ${r.int(0, 80)}`);
      else if (pick < 0.45) lines.push(`${t} 1 ${num(r.range(20, 9000))}`);
      else if (pick < 0.55) lines.push(`${t} 2 ${num(r.range(-0.2, 1.2))}`);
      else if (pick < 0.65) lines.push(`${t} 3 ${num(r.range(-0.2, 1.2))}`);
      else if (pick < 0.75) lines.push(`${t} bang`);
      else if (pick < 0.9) lines.push(`${t} 1 line~ ${num(r.range(20, 4000))} ${num(r.range(20, 12000))} ${num(r.range(0, 800))}`);
      else lines.push(`${t} ${r.int(0, 3)} disconnect`);
    } else {
      if (pick < 0.12) lines.push(`${t} 0 ${num(r.range(-0.1, 1.1))}`);
      else if (pick < 0.24) lines.push(`${t} 1 ${num(r.range(-0.1, 1.1))}`);
      else if (pick < 0.45) lines.push(`${t} 2 ${num(r.range(0, 1))}`);
      else if (pick < 0.52) lines.push(`${t} 3 ${num(r.range(0, 15))}`);
      else if (pick < 0.6) lines.push(`${t} 4 ${num(r.range(0, 0.5))}`);
      else if (pick < 0.75) lines.push(`${t} 5 ${num(r.range(20, 6000))}`);
      else if (pick < 0.85) lines.push(`${t} noteon`);
      else if (pick < 0.92) lines.push(`${t} noteoff`);
      else lines.push(`${t} 5 line~ ${num(r.range(50, 2000))} ${num(r.range(50, 4000))} ${num(r.range(0, 500))}`);
    }
  }
  return { name: `random-${index}`, object, seconds: 1.5, text: `${lines.join('\n')}\n` };
}

// The scenes where the module and render part, with the first sample that differs.
export function differences(count, seed, rate = 44100) {
  const r = generator(seed);
  const found = [];
  const bytes = { 'plinq~': fs.readFileSync(moduleFile('plinq~')), 'zurodor~': fs.readFileSync(moduleFile('zurodor~')) };
  for (let i = 0; i < count; i++) {
    const c = scene(r, i);
    const native = renderNative(c, rate);
    const web = renderScore(bytes[c.object], c.text, rate, c.seconds);
    const at = firstDifference(interleave(web.outlets), native.frames);
    if (at !== -1 || JSON.stringify(web.console) !== JSON.stringify(native.console)) found.push({ scene: c, at });
  }
  return found;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const count = Number(process.argv[2] ?? 100);
  const seed = Number(process.argv[3] ?? 1);
  const found = differences(count, seed, Number(process.argv[4] ?? 44100));
  for (const { scene: c, at } of found) console.log(`${c.name} (${c.object}) differs at sample ${at}:\n${c.text}`);
  console.log(`${count - found.length} of ${count} random scenes equal render bit for bit`);
  process.exit(found.length ? 1 : 0);
}
