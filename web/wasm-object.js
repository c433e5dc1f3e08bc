// One plug-in's WebAssembly module and its objects, through the module's C
// API (adapters/web/web_host.h). Runs in a page, an AudioWorklet and node:
// it needs nothing but the module's bytes, compiled synchronously where the
// scope allows no fetch.

const QUANTUM = 128;

// Each plug-in comes as two modules that give the same samples: NAME.wasm,
// and NAME-simd.wasm, built with WebAssembly SIMD, faster where the engine
// has it. The feature test: a function of one SIMD instruction validates.
const SIMD_PROBE = Uint8Array.of(0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0,
  65, 0, 253, 15, 253, 98, 11);

export function hasSimd() { return typeof WebAssembly === 'object' && WebAssembly.validate(SIMD_PROBE); }

export function moduleFileName(className, simd) { return `${className.replace('~', '')}${simd ? '-simd' : ''}.wasm`; }

// UTF-8 by hand: an AudioWorkletGlobalScope may have no TextEncoder or TextDecoder.
function utf8Encode(text) {
  const out = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return Uint8Array.from(out);
}

function utf8Decode(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    const n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    let c = n === 1 ? b : b & (0xff >> (n + 1));
    for (let k = 1; k < n; k++) c = (c << 6) | (bytes[i + k] & 63);
    text += String.fromCodePoint(c);
    i += n;
  }
  return text;
}

// The module imports a few WASI calls that the plug-ins never make: an
// empty environment and argument list, exit as an error, anything else "not
// supported" (WASI ENOSYS). `memory` is read when a call comes, after the
// instance exists.
function importsFor(module, holder) {
  const zeros = (...ptrs) => {
    const view = new DataView(holder.memory);
    for (const p of ptrs) view.setUint32(p, 0, true);
    return 0;
  };
  const known = {
    emscripten_notify_memory_growth: () => {},
    environ_sizes_get: zeros,
    args_sizes_get: zeros,
    environ_get: () => 0,
    args_get: () => 0,
    proc_exit: (code) => { throw new Error(`the module exited with status ${code}`); },
  };
  const imports = {};
  for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== 'function') continue;
    imports[from] ??= {};
    imports[from][name] = known[name] ?? (() => 52);
  }
  return imports;
}

export class WasmPlugin {
  // `source`: the module's bytes (ArrayBuffer or typed array), a
  // WebAssembly.Module, or an instance made with `instantiate` below. The
  // first two compile and instantiate synchronously, which a page's main
  // thread allows only for tiny modules.
  constructor(source) {
    if (source instanceof WebAssembly.Instance) {
      this.instance = source;
    } else {
      const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
      this.instance = new WebAssembly.Instance(module, importsFor(module, this));
    }
    this.x = this.instance.exports;
    if (this.x._initialize) this.x._initialize();
    this.className = this.readText(this.x.web_class_name());
  }

  // Asynchronously, as a page's main thread must.
  static async instantiate(module) {
    let exports = null;
    const holder = { get memory() { return exports.memory.buffer; } };
    const instance = await WebAssembly.instantiate(module, importsFor(module, holder));
    exports = instance.exports;
    return new WasmPlugin(instance);
  }

  get memory() { return this.x.memory.buffer; }

  readText(ptr) {
    const bytes = new Uint8Array(this.memory, ptr);
    let end = 0;
    while (bytes[end] !== 0) end++;
    return utf8Decode(bytes.subarray(0, end));
  }

  // A NUL-terminated UTF-8 copy of `text` in the module's memory, and its
  // length in bytes; free it with web_free.
  writeText(text) {
    const bytes = utf8Encode(text);
    const ptr = this.x.web_alloc(bytes.length + 1);
    const view = new Uint8Array(this.memory, ptr, bytes.length + 1);
    view.set(bytes);
    view[bytes.length] = 0;
    return [ptr, bytes.length];
  }

  withText(text, fn) {
    const [ptr, size] = this.writeText(text);
    try { return fn(ptr, size); } finally { this.x.web_free(ptr); }
  }

  // Console lines posted since the last call, without their newlines.
  takeConsole() {
    const text = this.readText(this.x.web_console_take());
    return text === '' ? [] : text.replace(/\n$/, '').split('\n');
  }

  // A file for the score reader's readsf~ (mono float samples).
  addFile(name, samples) {
    const ptr = this.x.web_alloc(samples.length * 4);
    new Float32Array(this.memory, ptr, samples.length).set(samples);
    const ok = this.withText(name, (n) => this.x.web_file_add(n, ptr, samples.length));
    this.x.web_free(ptr);
    return ok === 1;
  }

  newObject(sampleRate) {
    const handle = this.x.web_object_new(sampleRate);
    return handle === 0 ? null : new WasmObject(this, handle);
  }
}

export class WasmObject {
  constructor(plugin, handle) {
    this.plugin = plugin;
    this.x = plugin.x;
    this.handle = handle;
    this.inlets = this.x.web_inlets(handle);
    this.outlets = this.x.web_outlets(handle);
    this.views = null;
    this.viewsOf = null;
  }

  float(inlet, value) { return this.x.web_float(this.handle, inlet, value) === 1; }
  int(inlet, value) { return this.x.web_int(this.handle, inlet, value | 0) === 1; }
  bang(inlet) { return this.x.web_bang(this.handle, inlet) === 1; }
  message(inlet, name) {
    return this.plugin.withText(name, (n) => this.x.web_message(this.handle, inlet, n, 0, 0)) === 1;
  }
  connect(inlet, value) { return this.x.web_connect(this.handle, inlet, value) === 1; }
  disconnect(inlet) { return this.x.web_disconnect(this.handle, inlet) === 1; }

  // The outlets' current quantum, one Float32Array view each; valid until
  // the module's memory grows (the views are made anew then).
  outletViews() {
    const buffer = this.plugin.memory;
    if (this.viewsOf !== buffer) {
      this.views = [];
      for (let k = 0; k < this.outlets; k++)
        this.views.push(new Float32Array(buffer, this.x.web_outlet(this.handle, k), QUANTUM));
      this.viewsOf = buffer;
    }
    return this.views;
  }

  process() {
    this.x.web_process(this.handle);
    return this.outletViews();
  }

  free() {
    this.x.web_object_free(this.handle);
    this.handle = 0;
  }
}

// Plays a score of render's into `object`: throws an Error with the reader's
// one-line message for a bad score.
export class ScorePlayer {
  constructor(object, text, seconds) {
    const p = object.plugin;
    this.object = object;
    this.handle = p.withText(text, (t, size) => p.x.web_score_new(object.handle, t, size, seconds));
    if (this.handle === 0) throw new Error(p.readText(p.x.web_score_error()));
    this.frames = p.x.web_score_frames(this.handle);
  }

  // One quantum; the frames of it that belong to the render (0 when over).
  quantum() { return this.object.x.web_score_quantum(this.handle); }

  free() {
    this.object.x.web_score_free(this.handle);
    this.handle = 0;
  }
}

// A whole render in one go: one Float32Array per outlet and the console lines.
export function renderScore(bytes, text, sampleRate, seconds, files = {}) {
  const plugin = new WasmPlugin(bytes);
  for (const [name, samples] of Object.entries(files)) plugin.addFile(name, samples);
  const object = plugin.newObject(sampleRate);
  if (!object) throw new Error(`${plugin.className}: the object was not created`);
  const player = new ScorePlayer(object, text, seconds);
  const outs = Array.from({ length: object.outlets }, () => new Float32Array(player.frames));
  for (let at = 0; ; at += QUANTUM) {
    const n = player.quantum();
    if (n === 0) break;
    const views = object.outletViews();
    for (let k = 0; k < outs.length; k++) outs[k].set(views[k].subarray(0, n), at);
  }
  player.free();
  const console = plugin.takeConsole();
  object.free();
  return { outlets: outs, console: console.concat(plugin.takeConsole()) };
}

export { QUANTUM };
