// The web modules' speed under node, in ns per sample (both channels of
// plinq~ count as one): each scene played through each module set's score
// player, and through the native plug-in with render -b 128 (the same
// quanta), in turns; the minimum of the repetitions.
//   taskset -c CPU node bench/web_bench.mjs [SITE [RENDER]]
// (SITE: build/web/site; RENDER: build/tools/render/render; REPS=7, SECONDS=10.)
// render's time is its wall time less that of a render of no length, so it
// holds its process start and its writing of the samples to a pipe.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { moduleFileName, ScorePlayer, WasmPlugin } from '../web/wasm-object.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const site = process.argv[2] ?? path.join(root, 'build/web/site');
const render = process.argv[3] ?? path.join(root, 'build/tools/render/render');
const REPS = Number(process.env.REPS ?? 7);
const SECONDS = Number(process.env.SECONDS ?? 10);
const RATE = 44100;

// Strikes of the marimba every PERIOD ms, at alternating amplitudes.
function strikes(period, head) {
  const lines = [head];
  for (let t = 0, k = 0; t < SECONDS * 1000; t += period, k++) lines.push(`${t} 2 ${k % 2 ? 0.6 : 0.8}`);
  return lines.join('\n');
}

const scenes = [
  { name: 'drops count 4', object: 'plinq~', text: '0 0 4\n0 1 1000\n0 2 0.25\n0 3 0.25' },
  { name: 'drops count 200', object: 'plinq~', text: '0 0 200\n0 1 1000\n0 2 0.25\n0 3 0.25' },
  { name: 'drops count 32767', object: 'plinq~', text: '0 0 32767\n0 1 1000\n0 2 0.25\n0 3 0.25' },
  { name: 'marimba struck every 100 ms', object: 'zurodor~', text: strikes(100, '0 5 440') },
  { name: 'marimba, vibrato, every 100 ms', object: 'zurodor~', text: strikes(100, '0 5 440\n0 3 6\n0 4 0.05') },
  { name: 'marimba ringing (a strike a second)', object: 'zurodor~', text: strikes(1000, '0 5 440') },
];

function timeModule(module, text) {
  const plugin = new WasmPlugin(module);
  const object = plugin.newObject(RATE);
  const player = new ScorePlayer(object, text, SECONDS);
  const start = process.hrtime.bigint();
  while (player.quantum() > 0);
  const ns = Number(process.hrtime.bigint() - start);
  player.free();
  object.free();
  return ns;
}

function timeRender(dir, object, seconds) {
  const start = process.hrtime.bigint();
  const r = spawnSync(render, [object, '-s', 'score', '-b', '128', '-r', String(RATE), '-d', String(seconds),
    '--rate-independent', '-o', '-'], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 1 << 30 });
  const ns = Number(process.hrtime.bigint() - start);
  if (r.status !== 0) throw new Error(`render failed: ${r.stderr}`);
  return ns;
}

const sets = { plain: false, simd: true };
// Each module compiled once: its instances share the code, which the engine
// tiers up while the first (untimed) play of each scene runs.
const modules = {};
for (const object of ['plinq~', 'zurodor~']) {
  for (const [set, simd] of Object.entries(sets))
    modules[`${object} ${set}`] = new WebAssembly.Module(fs.readFileSync(path.join(site, moduleFileName(object, simd))));
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'web-bench-'));
const samples = SECONDS * RATE;
const rows = [];
try {
  for (const s of scenes) {
    fs.writeFileSync(path.join(dir, 'score'), `${s.text}\n`);
    const best = { native: Infinity, plain: Infinity, simd: Infinity };
    for (const set of Object.keys(sets)) timeModule(modules[`${s.object} ${set}`], s.text);
    for (let r = 0; r < REPS; r++) {
      best.native = Math.min(best.native, timeRender(dir, s.object, SECONDS) - timeRender(dir, s.object, 0));
      for (const set of Object.keys(sets)) best[set] = Math.min(best[set], timeModule(modules[`${s.object} ${set}`], s.text));
    }
    const ns = Object.fromEntries(Object.entries(best).map(([k, v]) => [k, v / samples]));
    rows.push({ scene: s.name, native: ns.native.toFixed(1), plain: ns.plain.toFixed(1), simd: ns.simd.toFixed(1),
      'simd/plain': (ns.simd / ns.plain).toFixed(2), 'plain/native': (ns.plain / ns.native).toFixed(2),
      'simd/native': (ns.simd / ns.native).toFixed(2) });
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`ns per sample, ${SECONDS} s at ${RATE} Hz in quanta of 128, minimum of ${REPS}; node ${process.version}`);
console.table(rows);
