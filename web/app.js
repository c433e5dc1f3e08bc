// The page: both instruments live in one AudioContext, the spectrogram, and
// window.renderScore, which renders a score of render's offline through the
// same worklet and modules.
import { hasSimd, moduleFileName, ScorePlayer, WasmPlugin } from './wasm-object.js';

// The SIMD modules where the browser runs them, the plain ones elsewhere:
// the same samples either way.
const SIMD = hasSimd();
const MODULE_FILES = Object.fromEntries(['plinq~', 'zurodor~'].map((o) => [o, moduleFileName(o, SIMD)]));
// OfflineAudioContext's range of rates in Chromium and Firefox.
const MIN_RATE = 3000;
const MAX_RATE = 768000;

// What the page has seen, for anyone who asks (the tests do).
// `trace`: ask the worklets to answer every message (into `received`);
// `queued`: messages that waited for the sound to start.
const state = {
  received: [], console: [], levels: { plinq: 0, zurodor: 0 }, quanta: { plinq: 0, zurodor: 0 },
  performed: { plinq: 0, zurodor: 0 }, trace: false, queued: 0, modules: SIMD ? 'simd' : 'plain',
};
window.webState = state;

const $ = (id) => document.getElementById(id);

function rainOn() { return $('plinq-rain').getAttribute('aria-pressed') === 'true'; }

function showStatus(text, kind = 'info') {
  const el = $('status');
  el.textContent = text;
  el.dataset.kind = kind;
}

// ---------------------------------------------------------------- modules

const bytesCache = {};
const moduleCache = {};

function moduleBytes(object) {
  bytesCache[object] ??= fetch(MODULE_FILES[object]).then((r) => {
    if (!r.ok) throw new Error(`${MODULE_FILES[object]}: ${r.status} ${r.statusText}`);
    return r.arrayBuffer();
  });
  return bytesCache[object];
}

function compiled(object) {
  moduleCache[object] ??= moduleBytes(object).then((b) => WebAssembly.compile(b));
  return moduleCache[object];
}

// The worklet and the code it imports, fetched with the page and handed to
// the audio side as blob URLs, so that starting the sound needs no network.
let workletUrl = null;

async function sourceText(name) {
  const r = await fetch(name);
  if (!r.ok) throw new Error(`${name}: ${r.status} ${r.statusText}`);
  return r.text();
}

function workletModule() {
  if (!workletUrl) {
    workletUrl = Promise.all([sourceText('wasm-object.js'), sourceText('worklet.js')]).then(([library, worklet]) => {
      const url = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
      const from = "from './wasm-object.js'";
      if (!worklet.includes(from)) throw new Error('worklet.js: no import of wasm-object.js');
      return url(worklet.replace(from, `from '${url(library)}'`));
    });
    workletUrl.catch(() => { workletUrl = null; });  // a later start tries again
  }
  return workletUrl;
}

// Why this browser cannot run the audio code, or null when it can.
function noAudioReason() {
  if (!window.isSecureContext) return 'sound needs a secure page: open it over https, or from 127.0.0.1 or localhost';
  if (typeof AudioWorkletNode === 'undefined') return 'this browser cannot run audio code (it has no AudioWorklet)';
  return null;
}

// ---------------------------------------------------------------- renderScore

let lastWarnings = [];  // the last render's console lines

// Renders `scoreText` into `object` at `sampleRate` for `seconds`, offline,
// through the worklet: one Float32Array per outlet of round(seconds * rate)
// samples. `files` may give readsf~ its mono samples by name; without them a
// readsf~ line is refused like any bad line, with the reader's message.
async function renderScore(object, scoreText, sampleRate, seconds, files = {}) {
  if (!Object.hasOwn(MODULE_FILES, object))
    throw new Error(`renderScore: no object named '${object}' (${Object.keys(MODULE_FILES).join(', ')})`);
  if (typeof scoreText !== 'string') throw new Error('renderScore: the score must be text');
  if (!Number.isInteger(sampleRate) || sampleRate < MIN_RATE || sampleRate > MAX_RATE)
    throw new Error(`renderScore: sample rate ${sampleRate}: a whole number of Hz from ${MIN_RATE} to ${MAX_RATE}`);
  if (typeof seconds !== 'number') throw new Error('renderScore: the duration must be a number of seconds');

  // The score is read here first, so that a bad one is refused before any
  // rendering starts, with the same words as in the worklet.
  const plugin = await WasmPlugin.instantiate(await compiled(object));
  for (const [name, samples] of Object.entries(files)) plugin.addFile(name, samples);
  const probe = plugin.newObject(sampleRate);
  if (!probe) throw new Error(`${object}: the object was not created`);
  const player = new ScorePlayer(probe, scoreText, seconds);  // throws the reader's line
  const { frames } = player;
  const outlets = probe.outlets;
  // The reader's warnings (events past the end) for the page to show.
  lastWarnings = plugin.takeConsole();
  player.free();
  probe.free();
  if (frames === 0) return Array.from({ length: outlets }, () => new Float32Array(0));

  const reason = noAudioReason();
  if (reason) throw new Error(`renderScore: ${reason}`);
  const ctx = new OfflineAudioContext({ numberOfChannels: outlets, length: frames, sampleRate });
  await ctx.audioWorklet.addModule(await workletModule());
  const node = new AudioWorkletNode(ctx, 'wasm-object', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [outlets],
    processorOptions: { mode: 'score', bytes: await moduleBytes(object), text: scoreText, seconds, files },
  });
  const failure = new Promise((_, reject) => {
    node.port.onmessage = (e) => {
      if (e.data.type === 'error') reject(new Error(e.data.text));
      if (e.data.type === 'console') state.console.push(...e.data.lines);
    };
  });
  ctx.destination.channelInterpretation = 'discrete';
  node.connect(ctx.destination);
  const buffer = await Promise.race([ctx.startRendering(), failure]);
  return Array.from({ length: outlets }, (_, k) => buffer.getChannelData(k).slice());
}

window.renderScore = async (...args) => {
  try {
    lastWarnings = [];
    const out = await renderScore(...args);
    const done = `rendered ${args[0]}: ${out.length} outlet(s), ${out[0]?.length ?? 0} samples at ${args[2]} Hz`;
    if (lastWarnings.length > 0) showStatus(`${done}; ${lastWarnings.join('; ')}`, 'warning');
    else showStatus(done);
    return out;
  } catch (e) {
    showStatus(e.message, 'error');
    throw e;
  }
};

// ---------------------------------------------------------------- WAV files

function wavFile(channels, rate, gain = 1) {
  const n = channels[0].length;
  const c = channels.length;
  const data = new Float32Array(n * c);
  for (let k = 0; k < c; k++) for (let i = 0; i < n; i++) data[i * c + k] = channels[k][i] * gain;
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, s) => { for (let i = 0; i < s.length; i++) header.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF'); header.setUint32(4, 36 + data.byteLength, true); text(8, 'WAVE');
  text(12, 'fmt '); header.setUint32(16, 16, true); header.setUint16(20, 3, true); header.setUint16(22, c, true);
  header.setUint32(24, rate, true); header.setUint32(28, rate * 4 * c, true); header.setUint16(32, 4 * c, true);
  header.setUint16(34, 32, true); text(36, 'data'); header.setUint32(40, data.byteLength, true);
  return new Blob([header, data], { type: 'audio/wav' });
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

async function renderToFile(object, text, seconds, name, gainDb, rate = 44100) {
  showStatus(`rendering ${name}…`);
  try {
    const out = await window.renderScore(object, text, rate, seconds);
    download(wavFile(out, rate, dbToGain(gainDb)), name);
  } catch {
    // renderScore has shown the reason
  }
}

// ---------------------------------------------------------------- live audio

// `off`: the listener switched the sound off, and only the Sound button
// switches it on again. `queue`: MIDI bytes that wait, in order, for the
// context a gesture is starting; null when nothing is starting.
const live = {
  ctx: null, starting: null, off: false, queue: null,
  plinq: null, zurodor: null, plinqGain: null, meter: null, mixMeter: null, scope: null,
};

function dbToGain(db) { return db <= -70 ? 0 : 10 ** (db / 20); }

// The worklet answers a message only when asked to: the tests ask, through
// webState.trace, to see what each object made of it.
function post(which, message) {
  const node = live[which];
  if (node) node.port.postMessage(state.trace ? { ...message, reply: true } : message);
}

function listen(which, node) {
  node.port.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'received') {
      state.received.push({ node: which, ...m });
      if (state.received.length > 500) state.received.splice(0, 100);
    } else if (m.type === 'level') {
      state.levels[which] = m.peak;
      state.quanta[which] = m.quanta;
      state.performed[which] = m.performed;
    } else if (m.type === 'console') {
      state.console.push(...m.lines);
    } else if (m.type === 'error') {
      showStatus(`${which}: ${m.text}`, 'error');
    }
  };
}

async function startAudio() {
  if (live.ctx) return live.ctx;
  live.starting ??= (async () => {
    const reason = noAudioReason();
    if (reason) throw new Error(reason);
    const ctx = new AudioContext({ latencyHint: 'interactive' });
    try {
      await ctx.audioWorklet.addModule(await workletModule());
    } catch (e) {
      ctx.close();
      throw e;
    }
    const [plinqBytes, zurodorBytes] = await Promise.all([moduleBytes('plinq~'), moduleBytes('zurodor~')]);
    const plinq = new AudioWorkletNode(ctx, 'wasm-object', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { mode: 'object', bytes: plinqBytes, running: rainOn() },
    });
    const zurodor = new AudioWorkletNode(ctx, 'wasm-object', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
      processorOptions: { mode: 'voices', bytes: zurodorBytes },
    });
    listen('plinq', plinq);
    listen('zurodor', zurodor);
    const plinqGain = new GainNode(ctx, { gain: dbToGain(Number($('plinq-gain').value)) });
    const meter = new AnalyserNode(ctx, { fftSize: 1024 });
    const mix = new GainNode(ctx);
    const mixMeter = new AnalyserNode(ctx, { fftSize: 1024 });
    // The hard ceiling: a two-point curve is the identity inside ±1 and holds
    // its ends outside it.
    const ceiling = new WaveShaperNode(ctx, { curve: new Float32Array([-1, 1]) });
    const scope = new AnalyserNode(ctx, { fftSize: 2048, smoothingTimeConstant: 0, minDecibels: -115, maxDecibels: -25 });
    plinq.connect(plinqGain).connect(mix);
    plinqGain.connect(meter);
    zurodor.connect(mix);
    mix.connect(mixMeter);
    mix.connect(ceiling).connect(scope).connect(ctx.destination);
    Object.assign(live, { ctx, plinq, zurodor, plinqGain, meter, mixMeter, scope });
    for (const input of document.querySelectorAll('#plinq input[data-inlet]')) sendPlinq(input);
    for (const input of document.querySelectorAll('#zurodor input[data-control]')) sendMarimba(input);
    sendPedal();
    frequencyAxis(ctx.sampleRate);
    return ctx;
  })();
  return live.starting;
}

function setPower(on) {
  $('scope-idle').hidden = on;
  const b = $('power');
  b.setAttribute('aria-pressed', String(on));
  b.querySelector('.power-label').textContent = on ? 'Sound on' : 'Sound off';
}

// The running context, or null with the reason on the page: whoever calls
// it from an event handler needs no error handling of its own. What waited
// in the queue is played once the context runs, and dropped when it fails.
async function ensureAudio() {
  try {
    const ctx = await startAudio();
    if (ctx.state !== 'running') await ctx.resume();
    if (live.off) return null;  // switched off while it started
    setPower(true);
    const queue = live.queue ?? [];
    live.queue = null;
    for (const bytes of queue) midi(bytes);
    return ctx;
  } catch (e) {
    live.starting = null;
    live.queue = null;
    showStatus(`no sound: ${e.message}`, 'error');
    return null;
  }
}

// A gesture that plays: starts the sound unless the listener switched it
// off; false when it stays off.
function wake() {
  if (live.off) {
    showStatus('the sound is off: switch it on with the Sound button', 'warning');
    return false;
  }
  if (live.ctx?.state !== 'running' || live.queue) {
    live.queue ??= [];
    ensureAudio();
  }
  return true;
}

// MIDI bytes for the voices: sent when the sound runs, queued while it starts.
function play(bytes) {
  if (live.queue) {
    live.queue.push(bytes);
    state.queued++;
  } else if (live.ctx?.state === 'running') {
    midi(bytes);
  }
}

async function switchPower() {
  if (live.ctx?.state === 'running' && !live.off) {
    releaseAll();
    live.off = true;
    live.queue = null;
    setPower(false);
    await live.ctx.suspend();
  } else {
    live.off = false;
    live.queue ??= [];
    await ensureAudio();
  }
}

// ---------------------------------------------------------------- controls

const formats = {
  'plinq-count': (v) => String(v),
  'plinq-frequency': (v) => `${v} Hz`,
  'plinq-spacing': (v) => v.toFixed(2),
  'plinq-spread': (v) => v.toFixed(2),
  'plinq-gain': (v) => (v <= -70 ? 'off' : `${v} dB`),
  'zurodor-hardness': (v) => v.toFixed(2),
  'zurodor-position': (v) => v.toFixed(2),
  'zurodor-vibrato-frequency': (v) => `${v.toFixed(1)} Hz`,
  'zurodor-vibrato-gain': (v) => v.toFixed(2),
  'zurodor-polyphony': (v) => String(v),
  'zurodor-gain': (v) => `${v} dB`,
};

// What a screen reader says of a value where the number alone says too little.
const spoken = {
  'plinq-count': (v) => `${v} drop source${v === 1 ? '' : 's'}`,
  'plinq-gain': (v) => (v <= -70 ? 'off' : `${v} decibels`),
  'plinq-frequency': (v) => `${v} hertz`,
  'zurodor-vibrato-frequency': (v) => `${v.toFixed(1)} hertz`,
  'zurodor-polyphony': (v) => `${v} voice${v === 1 ? '' : 's'}`,
  'zurodor-gain': (v) => `${v} decibels`,
};

function showValue(input) {
  const v = Number(input.value);
  const out = document.querySelector(`output[for="${input.id}"]`);
  if (out) out.textContent = formats[input.id](v);
  input.setAttribute('aria-valuetext', (spoken[input.id] ?? formats[input.id])(v));
}

function sendPlinq(input) {
  const value = Number(input.value);
  post('plinq', input.id === 'plinq-count'
    ? { kind: 'int', inlet: 0, value }
    : { kind: 'float', inlet: Number(input.dataset.inlet), value });
}

function sendMarimba(input) {
  post('zurodor', { kind: 'control', control: Number(input.dataset.control), value: Number(input.value) });
}

function controlChanged(input) {
  showValue(input);
  if (input.id === 'plinq-gain') {
    if (live.plinqGain) live.plinqGain.gain.value = dbToGain(Number(input.value));
  } else if (input.dataset.inlet !== undefined) {
    sendPlinq(input);
  } else if (input.dataset.control !== undefined) {
    sendMarimba(input);
  }
}

// A control set from a script: a value that is not a finite number is
// refused, and said so, and the control keeps what it had.
function setControl(id, value) {
  const input = $(id);
  if (!input || input.type !== 'range') {
    showStatus(`no control '${id}'`, 'error');
    return false;
  }
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    showStatus(`${id}: ${String(value)} is not a finite number; it keeps ${input.value}`, 'error');
    return false;
  }
  input.value = String(value);
  controlChanged(input);
  return true;
}

// `midiIn` takes what a MIDI keyboard would send.
window.instruments = { set: setControl, post, start: ensureAudio, midiIn: (bytes) => fromMidi(bytes) };

// ---------------------------------------------------------------- marimba bars

const FIRST_NOTE = 60;  // C4
const LAST_NOTE = 84;   // C6
const NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];
const isSharp = (n) => [1, 3, 6, 8, 10].includes(n % 12);
const down = new Map();  // what holds each note: pointer ids and keys

function midi(bytes) { post('zurodor', { kind: 'midi', bytes }); }

// The sustain pedal (controller 64), down from the start: a bar struck with a
// click rings on after the button is up, as a struck bar does.
function sendPedal() {
  midi([0xb0, 64, $('zurodor-pedal').getAttribute('aria-pressed') === 'true' ? 127 : 0]);
}

function barOf(note) { return document.querySelector(`.bar[data-note="${note}"]`); }

// The holder is counted at once, whether or not the sound is up yet, so that
// a lift that comes first still finds it; the note-on waits in the queue.
function press(note, velocity, holder) {
  if (!wake()) return;
  const holders = down.get(note) ?? new Set();
  if (holders.has(holder)) return;
  holders.add(holder);
  down.set(note, holders);
  if (holders.size === 1) {
    play([0x90, note, velocity]);
    barOf(note)?.classList.add('down');
  }
}

function lift(note, holder) {
  const holders = down.get(note);
  if (!holders || (!holders.delete(holder) && holders.size > 0)) return;
  if (holders.size === 0) {
    down.delete(note);
    play([0x80, note, 0]);
    barOf(note)?.classList.remove('down');
  }
}

// Everything held lets go: the page lost the keyboard or the sound went off.
function releaseAll() {
  for (const [note, holders] of down) {
    holders.clear();
    lift(note, null);
  }
  keyNotes.clear();
}

function buildBars() {
  const bars = $('bars');
  const naturals = [];
  for (let n = FIRST_NOTE; n <= LAST_NOTE; n++) if (!isSharp(n)) naturals.push(n);
  const width = 100 / naturals.length;
  for (let n = FIRST_NOTE; n <= LAST_NOTE; n++) {
    const bar = document.createElement('button');
    bar.className = `bar ${isSharp(n) ? 'sharp' : 'natural'}`;
    bar.dataset.note = String(n);
    bar.setAttribute('aria-label', `${NAMES[n % 12]}${Math.floor(n / 12) - 1}`);
    const slot = isSharp(n) ? naturals.indexOf(n - 1) + 0.5 : naturals.indexOf(n);
    // Bars shorten as they rise, as on the instrument.
    const length = 100 - ((n - FIRST_NOTE) / (LAST_NOTE - FIRST_NOTE)) * 34;
    bar.style.left = `${slot * width}%`;
    bar.style.width = `${width}%`;
    bar.style.setProperty('--length', `${length}%`);
    bar.innerHTML = `<span class="wood"></span><span class="name">${NAMES[n % 12]}</span>`;
    bar.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      const r = bar.getBoundingClientRect();
      // Struck near the middle of the bar it sounds fullest.
      const off = Math.min(1, Math.abs((e.clientY - r.top) / r.height - 0.5) * 2);
      press(n, Math.max(1, Math.round(127 - 70 * off)), `p${e.pointerId}`);
    });
    for (const type of ['pointerup', 'pointerleave', 'pointercancel'])
      bar.addEventListener(type, (e) => lift(n, `p${e.pointerId}`));
    // A focused bar plays with Enter or Space, for those who use no pointer.
    bar.addEventListener('keydown', (e) => {
      if ((e.key === 'Enter' || e.key === ' ') && !e.repeat) {
        e.preventDefault();
        e.stopPropagation();
        press(n, 100, 'focus');
      }
    });
    bar.addEventListener('keyup', (e) => {
      if (e.key === 'Enter' || e.key === ' ') lift(n, 'focus');
    });
    bar.addEventListener('blur', () => lift(n, 'focus'));
    bars.append(bar);
  }
  // A ruler of the octaves under the bars: where the frame is narrower than
  // the bars, a swipe along it scrolls them (the bars themselves strike), and
  // a tap on an octave brings it into view, as the octave buttons step.
  const frame = $('bars-frame');
  const strip = $('bars-strip');
  for (let n = FIRST_NOTE; n <= LAST_NOTE; n += 12) {
    const mark = document.createElement('span');
    mark.textContent = `C${n / 12 - 1}`;
    mark.style.left = `${naturals.indexOf(n) * width}%`;
    mark.addEventListener('click', () => frame.scrollTo({ left: barOf(n).offsetLeft, behavior: 'smooth' }));
    strip.append(mark);
  }
  const octaveWidth = () => barOf(FIRST_NOTE + 12).offsetLeft - barOf(FIRST_NOTE).offsetLeft;
  $('bars-lower').addEventListener('click', () => frame.scrollBy({ left: -octaveWidth(), behavior: 'smooth' }));
  $('bars-higher').addEventListener('click', () => frame.scrollBy({ left: octaveWidth(), behavior: 'smooth' }));
  const ends = () => {
    $('bars-lower').disabled = frame.scrollLeft <= 1;
    $('bars-higher').disabled = frame.scrollLeft + frame.clientWidth >= frame.scrollWidth - 1;
  };
  frame.addEventListener('scroll', ends, { passive: true });
  window.addEventListener('resize', ends);
  ends();
}

// The computer keyboard: one octave and a third from A, sharps on the row above.
const KEY_OFFSETS = { a: 0, w: 1, s: 2, e: 3, d: 4, f: 5, t: 6, g: 7, y: 8, h: 9, u: 10, j: 11, k: 12, o: 13, l: 14, p: 15, ';': 16 };
let octave = 60;
const keyNotes = new Map();

function typing(target) {
  return target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type !== 'range') ||
    target instanceof HTMLSelectElement;
}

document.addEventListener('keydown', (e) => {
  if (typing(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
  const key = e.key.toLowerCase();
  if (key === 'z' || key === 'x') {
    octave = Math.min(96, Math.max(24, octave + (key === 'z' ? -12 : 12)));
    showStatus(`keys play from C${octave / 12 - 1}`);
    return;
  }
  if (!(key in KEY_OFFSETS) || e.repeat || keyNotes.has(key)) return;
  const note = octave + KEY_OFFSETS[key];
  keyNotes.set(key, note);
  press(note, 100, `k${key}`);
});

document.addEventListener('keyup', (e) => {
  const key = e.key.toLowerCase();
  const note = keyNotes.get(key);
  if (note === undefined) return;
  keyNotes.delete(key);
  lift(note, `k${key}`);
});

// A key let go in another window or tab never comes back as a keyup.
window.addEventListener('blur', releaseAll);
document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });

// ---------------------------------------------------------------- Web MIDI

// A message from a MIDI keyboard. The sound may start only after a gesture
// on the page; until then, and while the sound is off, messages are dropped
// with a word on the page, not kept to sound all at once later.
function fromMidi(bytes) {
  if (live.ctx?.state === 'running' && !live.off) {
    play(bytes);
    return;
  }
  if (live.queue) {
    play(bytes);
  } else if (live.off) {
    showStatus('MIDI: the sound is off; switch it on with the Sound button', 'warning');
  } else if (navigator.userActivation && !navigator.userActivation.hasBeenActive) {
    showStatus('MIDI: click to start sound', 'warning');
  } else if (wake()) {
    play(bytes);
  }
}

// MIDI is asked for at once only where the browser has already allowed it;
// elsewhere a button asks, so that loading the page raises no prompt.
async function startMidi(asked = false) {
  const status = $('midi-status');
  if (!navigator.requestMIDIAccess) {
    status.textContent = 'no Web MIDI in this browser';
    return;
  }
  if (!asked) {
    let granted = false;
    try {
      granted = (await navigator.permissions.query({ name: 'midi' })).state === 'granted';
    } catch {
      // a browser that cannot tell is asked when the button is pressed
    }
    if (!granted) {
      const button = document.createElement('button');
      button.className = 'link';
      button.textContent = 'connect a MIDI keyboard';
      button.addEventListener('click', () => startMidi(true));
      status.replaceChildren(button);
      return;
    }
  }
  try {
    const access = await navigator.requestMIDIAccess({ sysex: false });
    const attach = () => {
      const names = [];
      for (const input of access.inputs.values()) {
        names.push(input.name);
        input.onmidimessage = (e) => { if (e.data.length === 3) fromMidi(Array.from(e.data)); };
      }
      status.textContent = names.length ? `MIDI: ${names.join(', ')}` : 'no MIDI input';
    };
    access.onstatechange = attach;
    attach();
  } catch {
    status.textContent = 'MIDI not allowed';
  }
}

// ---------------------------------------------------------------- spectrogram

// Night blue through violet and amber to white, by level.
const STOPS = [[0, [8, 11, 26]], [0.3, [40, 30, 110]], [0.55, [170, 60, 120]], [0.78, [240, 160, 60]], [1, [255, 250, 225]]];

function colour(v) {
  const t = v / 255;
  let k = 1;
  while (k < STOPS.length - 1 && STOPS[k][0] < t) k++;
  const [t0, c0] = STOPS[k - 1];
  const [t1, c1] = STOPS[k];
  const u = Math.min(1, Math.max(0, (t - t0) / (t1 - t0)));
  const [r, g, b] = c0.map((c, i) => Math.round(c + (c1[i] - c) * u));
  return `rgb(${r},${g},${b})`;
}

function drawScope() {
  const canvas = $('scope');
  const g = canvas.getContext('2d');
  const palette = Array.from({ length: 256 }, (_, v) => colour(v));
  let bins = null;
  // Sized to its pixels; what it has drawn is kept, stretched, across a resize.
  const fit = () => {
    const r = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(r.width * dpr));
    const h = Math.max(1, Math.round(r.height * dpr));
    if (w === canvas.width && h === canvas.height && canvas.dataset.fitted) return;
    const old = document.createElement('canvas');
    old.width = canvas.width;
    old.height = canvas.height;
    old.getContext('2d').drawImage(canvas, 0, 0);
    canvas.width = w;
    canvas.height = h;
    g.fillStyle = palette[0];
    g.fillRect(0, 0, w, h);
    if (canvas.dataset.fitted) g.drawImage(old, 0, 0, w, h);
    canvas.dataset.fitted = 'yes';
  };
  fit();
  window.addEventListener('resize', fit);
  const step = 2;
  const frame = () => {
    requestAnimationFrame(frame);
    const a = live.scope;
    if (!a || live.ctx.state !== 'running') return;
    bins ??= new Uint8Array(a.frequencyBinCount);
    a.getByteFrequencyData(bins);
    const w = canvas.width, h = canvas.height;
    g.drawImage(canvas, step, 0, w - step, h, 0, 0, w - step, h);
    // Log frequency from 40 Hz to the Nyquist rate, low at the bottom.
    const nyquist = live.ctx.sampleRate / 2;
    for (let y = 0; y < h; y++) {
      const f = 40 * (nyquist / 40) ** (1 - y / h);
      const bin = Math.min(bins.length - 1, Math.round((f / nyquist) * bins.length));
      g.fillStyle = palette[bins[bin]];
      g.fillRect(w - step, y, step, 1);
    }
    meter('master-meter', peakOf(live.mixMeter));
    meter('plinq-meter', peakOf(live.meter));
  };
  requestAnimationFrame(frame);
}

// Labels of the spectrogram's frequency axis, placed as the columns are drawn.
function frequencyAxis(rate) {
  const axis = $('scope-axis');
  const nyquist = rate / 2;
  axis.replaceChildren();
  for (const [f, name] of [[100, '100 Hz'], [300, '300'], [1000, '1 kHz'], [3000, '3k'], [10000, '10k']]) {
    if (f >= nyquist) continue;
    const mark = document.createElement('span');
    mark.textContent = name;
    mark.style.top = `${(1 - Math.log(f / 40) / Math.log(nyquist / 40)) * 100}%`;
    axis.append(mark);
  }
}

const meterBuffers = new Map();

function peakOf(analyser) {
  let buffer = meterBuffers.get(analyser);
  if (!buffer) meterBuffers.set(analyser, (buffer = new Float32Array(analyser.fftSize)));
  analyser.getFloatTimeDomainData(buffer);
  let peak = 0;
  for (const v of buffer) peak = Math.max(peak, Math.abs(v));
  return peak;
}

// What each meter shows: a peak that falls back at about 20 dB a second, and
// "over" held for OVER_HOLD ms after the last sample at or past full scale.
const OVER_HOLD = 1500;
const shown = {};

function meter(id, peak) {
  const now = performance.now();
  const m = (shown[id] ??= { held: 0, overUntil: 0, spoken: 0 });
  m.held = Math.max(peak, m.held * 0.94);
  if (peak >= 1) m.overUntil = now + OVER_HOLD;
  const over = now < m.overUntil;
  // -60 dBFS to 0 dBFS across the bar; red past full scale.
  const db = m.held > 0 ? 20 * Math.log10(m.held) : -Infinity;
  const el = $(id);
  el.style.width = `${Math.max(0, Math.min(100, ((db + 60) / 60) * 100))}%`;
  el.classList.toggle('over', over);
  if (id === 'master-meter') $('ceiling').hidden = !over;
  // The meter's value for assistive technology, a few times a second.
  if (now - m.spoken > 250) {
    m.spoken = now;
    const box = el.parentElement;
    const value = Math.max(-60, Math.min(0, Math.round(db)));
    box.setAttribute('aria-valuenow', String(value));
    box.setAttribute('aria-valuetext', over ? 'over full scale' : db < -60 ? 'silent' : `${value} dB`);
  }
}

// ---------------------------------------------------------------- the page

function plinqScore() {
  const v = (id) => $(id).value;
  return `0 0 ${v('plinq-count')}\n0 1 ${v('plinq-frequency')}\n0 2 ${v('plinq-spacing')}\n0 3 ${v('plinq-spread')}\n`;
}

function marimbaScore() {
  const v = (id) => $(id).value;
  const lines = [`0 0 ${v('zurodor-hardness')}`, `0 1 ${v('zurodor-position')}`,
    `0 3 ${v('zurodor-vibrato-frequency')}`, `0 4 ${v('zurodor-vibrato-gain')}`];
  // A rising and falling arpeggio; each strike changes the amplitude, which strikes.
  const notes = [60, 64, 67, 72, 76, 79, 84, 79, 76, 72, 67, 64, 60];
  notes.forEach((n, i) => {
    const t = i * 250;
    lines.push(`${t} 5 ${(440 * 2 ** ((n - 69) / 12)).toFixed(4)}`, `${t} 2 ${(0.8 - (i % 2) * 0.05).toFixed(2)}`);
  });
  return `${lines.join('\n')}\n`;
}

function scoreSeconds() {
  const text = $('score-seconds').value.trim();
  const seconds = Number(text);
  if (text === '' || !Number.isFinite(seconds) || seconds <= 0) {
    showStatus(`seconds: '${text}' is not a length; give a number of seconds above 0`, 'error');
    return null;
  }
  return seconds;
}

function init() {
  if (SIMD) $('modules').textContent = ' SIMD';
  buildBars();
  for (const input of document.querySelectorAll('input[type=range]')) {
    showValue(input);
    input.addEventListener('input', () => {
      if (!live.off) wake();
      controlChanged(input);
    });
  }
  $('power').addEventListener('click', switchPower);
  $('plinq-rain').addEventListener('click', () => {
    const b = $('plinq-rain');
    b.setAttribute('aria-pressed', String(!rainOn()));
    b.querySelector('.rain-label').textContent = rainOn() ? 'rain on' : 'rain off';
    post('plinq', { kind: 'running', value: rainOn() });
  });
  $('zurodor-pedal').addEventListener('click', () => {
    const b = $('zurodor-pedal');
    b.setAttribute('aria-pressed', String(b.getAttribute('aria-pressed') !== 'true'));
    sendPedal();
  });
  $('plinq-clear').addEventListener('click', () => post('plinq', { kind: 'bang', inlet: 0 }));
  $('plinq-wav').addEventListener('click', () =>
    renderToFile('plinq~', plinqScore(), 10, 'plinq-drops.wav', Number($('plinq-gain').value)));
  $('zurodor-wav').addEventListener('click', () =>
    renderToFile('zurodor~', marimbaScore(), 4.5, 'zurodor-phrase.wav', Number($('zurodor-gain').value)));
  $('score-render').addEventListener('click', () => {
    const object = $('score-object').value;
    const seconds = scoreSeconds();
    if (seconds === null) return;
    renderToFile(object, $('score-text').value, seconds,
      `${object.replace('~', '')}-score.wav`, 0, Number($('score-rate').value));
  });
  drawScope();
  frequencyAxis(44100);
  startMidi();
  const reason = noAudioReason();
  if (reason) showStatus(reason, 'error');
  // The modules and the worklet load while the page is read.
  for (const object of Object.keys(MODULE_FILES)) compiled(object).catch((e) => showStatus(e.message, 'error'));
  workletModule().catch((e) => showStatus(e.message, 'error'));
  // A page once loaded plays, and loads, without the network.
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch((e) => state.console.push(`service worker: ${e.message}`));
  }
}

init();
