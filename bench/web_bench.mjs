// The web modules' speed under node, in ns per sample (both channels of
// plinq~ count as one): each scene played by each module set, through its
// score player and live, and by the native plug-in with render -b 128 (the
// same quanta), in turns; the minimum of the repetitions.
//   taskset -c CPU node bench/web_bench.mjs [SITE [RENDER]]
// (SITE: build/web/site; RENDER: build/tools/render/render; REPS=7, SECONDS=10.)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { moduleFileName, QUANTUM, ScorePlayer, WasmPlugin } from '../web/wasm-object.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const site = path.resolve(process.argv[2] ?? path.join(root, 'build/web/site'));
const render = path.resolve(process.argv[3] ?? path.join(root, 'build/tools/render/render'));
const REPS = Number(process.env.REPS ?? 7);
const SECONDS = Number(process.env.SECONDS ?? 10);
const RATE = 44100;

// A scene's events: [ms, inlet, value]. Strikes of the marimba every PERIOD
// ms, at alternating amplitudes.
function strikes(period, head) {
  const events = [...head];
  for (let t = 0, k = 0; t < SECONDS * 1000; t += period, k++) events.push([t, 2, k % 2 ? 0.6 : 0.8]);
  return events;
}
const drops = (count) => [[0, 0, count], [0, 1, 1000], [0, 2, 0.25], [0, 3, 0.25]];

const scenes = [
  { name: 'drops count 4', object: 'plinq~', events: drops(4) },
  { name: 'drops count 200', object: 'plinq~', events: drops(200) },
  { name: 'drops count 32767', object: 'plinq~', events: drops(32767) },
  { name: 'marimba struck every 100 ms', object: 'zurodor~', events: strikes(100, [[0, 5, 440]]) },
  { name: 'marimba, vibrato, every 100 ms', object: 'zurodor~', events: strikes(100, [[0, 5, 440], [0, 3, 6], [0, 4, 0.05]]) },
  { name: 'marimba ringing (a strike a second)', object: 'zurodor~', events: strikes(1000, [[0, 5, 440]]) },
];
const scoreText = (events) => events.map((e) => e.join(' ')).join('\n');

// Through the module's score player, as renderScore plays it.
function timeScore(module, scene) {
  const plugin = new WasmPlugin(module);
  const object = plugin.newObject(RATE);
  const player = new ScorePlayer(object, scoreText(scene.events), SECONDS);
  const start = process.hrtime.bigint();
  while (player.quantum() > 0);
  const ns = Number(process.hrtime.bigint() - start);
  player.free();
  object.free();
  return ns;
}

// Live, as the page's worklet plays an object: numbers sent before the
// quantum they fall in, one process call a quantum.
function timeLive(module, scene) {
  const plugin = new WasmPlugin(module);
  const object = plugin.newObject(RATE);
  const quanta = Math.round((SECONDS * RATE) / QUANTUM);
  let next = 0;
  const start = process.hrtime.bigint();
  for (let q = 0; q < quanta; q++) {
    const end = ((q + 1) * QUANTUM * 1000) / RATE;
    for (; next < scene.events.length && scene.events[next][0] < end; next++) object.float(scene.events[next][1], scene.events[next][2]);
    object.process();
  }
  const ns = Number(process.hrtime.bigint() - start);
  object.free();
  return ns;
}
// The native plug-in: its wall time less that of a render of no length, so
// that it holds render's own work a sample (peaks, interleaving, writing to
// a pipe) but not its start.
function timeRender(dir, object, seconds) {
  const start = process.hrtime.bigint();
  const r = spawnSync(render, [object, '-s', 'score', '-b', String(QUANTUM), '-r', String(RATE), '-d', String(seconds),
    '--rate-independent', '-o', '-'], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  const ns = Number(process.hrtime.bigint() - start);
  if (r.status !== 0) throw new Error(`${render} failed: ${r.error?.message ?? r.stderr}`);
  return ns;
}

// The page's marimba voices (the MIDI bank): POLYPHONY voices, each struck
// anew every PERIOD ms (none: idle), at polyphony 16.
const voiceScenes = [
  { name: '16 voices idle', voices: 16, period: 0 },
  { name: '16 voices, each struck every 1000 ms', voices: 16, period: 1000 },
  { name: '16 voices, each struck every 100 ms', voices: 16, period: 100 },
];

function timeVoices(module, scene) {
  const plugin = new WasmPlugin(module);
  const x = plugin.x;
  const bank = x.web_voices_new(RATE);
  x.web_voices_control(bank, 4, 16);
  const quanta = Math.round((SECONDS * RATE) / QUANTUM);
  const every = scene.period ? Math.max(1, Math.round((scene.period * RATE) / 1000 / QUANTUM)) : 0;
  const start = process.hrtime.bigint();
  for (let q = 0; q < quanta; q++) {
    if (every && q % every === 0) {
      for (let k = 0; k < scene.voices; k++) {
        x.web_voices_midi(bank, 0x80, 48 + 2 * k, 0);
        x.web_voices_midi(bank, 0x90, 48 + 2 * k, 100);
      }
    }
    x.web_voices_process(bank);
  }
  const ns = Number(process.hrtime.bigint() - start);
  x.web_voices_free(bank);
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
const ways = { score: timeScore, live: timeLive };
try {
  for (const s of scenes) {
    fs.writeFileSync(path.join(dir, 'score'), `${scoreText(s.events)}\n`);
    const best = { native: Infinity };
    const timed = [];
    for (const [way, time] of Object.entries(ways)) {
      for (const set of Object.keys(sets)) {
        const module = modules[`${s.object} ${set}`];
        time(module, s);  // the engine's optimising tier, before timing
        timed.push([`${way} ${set}`, () => time(module, s)]);
        best[`${way} ${set}`] = Infinity;
      }
    }
    for (let r = 0; r < REPS; r++) {
      best.native = Math.min(best.native, timeRender(dir, s.object, SECONDS) - timeRender(dir, s.object, 0));
      for (const [key, time] of timed) best[key] = Math.min(best[key], time());
    }
    const ns = Object.fromEntries(Object.entries(best).map(([k, v]) => [k, v / samples]));
    const row = { scene: s.name };
    for (const [k, v] of Object.entries(ns)) row[k] = v.toFixed(1);
    row['simd/plain score'] = (ns['score simd'] / ns['score plain']).toFixed(2);
    row['simd/plain live'] = (ns['live simd'] / ns['live plain']).toFixed(2);
    row['plain/native'] = (ns['score plain'] / ns.native).toFixed(2);
    row['simd/native'] = (ns['score simd'] / ns.native).toFixed(2);
    rows.push(row);
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
const voiceRows = [];
for (const s of voiceScenes) {
  const best = {};
  for (const set of Object.keys(sets)) {
    timeVoices(modules[`zurodor~ ${set}`], s);
    best[set] = Infinity;
  }
  for (let r = 0; r < REPS; r++)
    for (const set of Object.keys(sets)) best[set] = Math.min(best[set], timeVoices(modules[`zurodor~ ${set}`], s));
  const perVoice = (v) => v / samples / s.voices;
  voiceRows.push({ scene: s.name, 'plain (ns a voice)': perVoice(best.plain).toFixed(2),
    'simd (ns a voice)': perVoice(best.simd).toFixed(2), 'simd/plain': (best.simd / best.plain).toFixed(2) });
}
console.log(`ns per sample, ${SECONDS} s at ${RATE} Hz in quanta of ${QUANTUM}, minimum of ${REPS}; node ${process.version}`);
console.log('native: render -b 128; score: the module\'s score player; live: numbers and one process call a quantum');
console.table(rows);
console.log('the marimba voices of the page (web_voices_process), ns per voice and sample');
console.table(voiceRows);
