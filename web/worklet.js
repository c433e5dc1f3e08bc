// The AudioWorklet side: a plug-in's module in the audio thread. Three ways
// to play it, named by processorOptions.mode:
//   'score'  - a score of render's into one object (offline rendering);
//   'object' - one object driven live by messages from the page;
//   'voices' - the marimba's sixteen voices driven by MIDI (zurodor only).
import { QUANTUM, ScorePlayer, WasmPlugin } from './wasm-object.js';

const REPORT_EVERY = 8;  // quanta between level reports, about 23 ms at 44.1 kHz
const FADE_QUANTA = 8;   // a live object switched off or on fades over these, about 23 ms

class WasmObjectProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.mode = o.mode;
    this.peak = 0;
    this.quanta = 0;
    this.failed = false;
    // A live object switched off fades out and is then no longer performed:
    // it costs nothing, and takes up where it stopped when switched on.
    this.running = o.running ?? true;
    this.fade = this.running ? 1 : 0;  // the gain at the end of the last quantum
    this.performed = 0;
    this.plugin = new WasmPlugin(o.bytes);
    for (const [name, samples] of Object.entries(o.files ?? {})) this.plugin.addFile(name, samples);
    this.port.onmessage = (e) => this.receive(e.data);
    try {
      if (this.mode === 'voices') {
        this.voices = this.plugin.x.web_voices_new(sampleRate);
        if (this.voices === 0) throw new Error('the voices were not created');
        this.outlets = 1;
      } else {
        this.object = this.plugin.newObject(sampleRate);
        if (!this.object) throw new Error(`${this.plugin.className}: the object was not created`);
        this.outlets = this.object.outlets;
        if (this.mode === 'score') this.player = new ScorePlayer(this.object, o.text, o.seconds);
      }
    } catch (e) {
      this.failed = true;
      this.port.postMessage({ type: 'error', text: e.message });
    }
    this.flushConsole();
  }

  // A message from the page; answered with what the object made of it when
  // it asks (`reply`).
  // An inlet, control or byte that is not a whole number in range is refused
  // here: passed on, JavaScript would turn it into some other integer.
  receive(m) {
    if (this.failed || this.mode === 'score' || typeof m !== 'object' || m === null) return;
    let handled = false;
    const x = this.plugin.x;
    const whole = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
    const inletOk = whole(m.inlet, 0, 2 ** 31 - 1);
    const numberOk = typeof m.value === 'number';
    switch (inletOk || ['midi', 'control', 'running'].includes(m.kind) ? m.kind : 'refused') {
      case 'float': handled = numberOk && (this.object?.float(m.inlet, m.value) ?? false); break;
      case 'int': handled = whole(m.value, -(2 ** 31), 2 ** 31 - 1) && (this.object?.int(m.inlet, m.value) ?? false); break;
      case 'bang': handled = this.object?.bang(m.inlet) ?? false; break;
      case 'message': handled = typeof m.name === 'string' && (this.object?.message(m.inlet, m.name) ?? false); break;
      case 'midi':
        if (this.voices && Array.isArray(m.bytes) && m.bytes.length === 3 && m.bytes.every((b) => whole(b, 0, 255)))
          handled = x.web_voices_midi(this.voices, m.bytes[0], m.bytes[1], m.bytes[2]) === 1;
        break;
      case 'running':
        if (this.object && this.mode === 'object' && typeof m.value === 'boolean') {
          this.running = m.value;
          handled = true;
        }
        break;
      case 'control':
        if (this.voices && whole(m.control, 0, 6) && numberOk)
          handled = x.web_voices_control(this.voices, m.control, m.value) === 1;
        break;
      default: break;
    }
    if (m.reply) this.port.postMessage({ type: 'received', ...m, handled });
    this.flushConsole();
  }

  flushConsole() {
    const lines = this.plugin.takeConsole();
    if (lines.length > 0) this.port.postMessage({ type: 'console', lines });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (this.failed) return true;  // silence, and the graph keeps running
    if (this.mode === 'score') {
      // Exactly the object's samples: the score's bits are the point.
      const n = this.player.quantum();
      const views = this.object.outletViews();
      for (let k = 0; k < out.length && k < views.length; k++) out[k].set(views[k].subarray(0, n));
    } else if (!this.running && this.fade === 0) {
      for (const channel of out) channel.fill(0);
    } else {
      let views;
      if (this.voices) {
        const ptr = this.plugin.x.web_voices_process(this.voices);
        if (this.voicesOut?.buffer !== this.plugin.memory)
          this.voicesOut = new Float32Array(this.plugin.memory, ptr, QUANTUM);
        views = [this.voicesOut];
      } else {
        views = this.object.process();
      }
      this.performed++;
      // A fade steps the gain each sample; outside a fade the samples pass as they are.
      const from = this.fade;
      const to = this.running ? Math.min(1, from + 1 / FADE_QUANTA) : Math.max(0, from - 1 / FADE_QUANTA);
      this.fade = to;
      const step = (to - from) / QUANTUM;
      // Whatever arrived, nothing but finite samples leaves for the speakers.
      let peak = this.peak;
      for (let k = 0; k < out.length; k++) {
        const source = views[Math.min(k, views.length - 1)];
        const sink = out[k];
        for (let i = 0; i < QUANTUM; i++) {
          const v = source[i];
          let s = Number.isFinite(v) ? v : 0;
          if (step !== 0) s *= from + step * (i + 1);
          sink[i] = s;
          const a = Math.abs(s);
          if (a > peak) peak = a;
        }
      }
      this.peak = peak;
    }
    if (++this.quanta % REPORT_EVERY === 0) {
      this.port.postMessage({ type: 'level', peak: this.peak, quanta: this.quanta, performed: this.performed });
      this.peak = 0;
      this.flushConsole();
    }
    return true;
  }
}

registerProcessor('wasm-object', WasmObjectProcessor);
