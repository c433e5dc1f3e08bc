#!/usr/bin/env python3
"""Writes the generated part of the fuzz seed corpus (tests/fuzz/corpus/):
the golden block scripts turned into host-call sequences for each plug-in
and into scores, and a few hand-made hostile inputs. Run it from anywhere;
the files it writes are kept in the tree, with the regression inputs beside
them (regression-*), which it never touches."""
import math
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
root = here.parent.parent
corpus = here / "corpus"

# Host-call opcodes of plugin_fuzz.cpp (slot 0; add 12 for the second instance).
FLOAT, INT, BANG, MESSAGE, CONNECT, DSP, PERFORM, DELETE, CREATE, CREATE_REFUSED, ASSIST, DSP_PICK = range(12)
MESSAGES = {"noteon": 0, "noteoff": 1, "frob": 2}


def f32(x):
    return struct.pack("<f", x)


def f64(x):
    return struct.pack("<d", x)


def script(name):
    """The commands of a golden block script, repeats expanded as (op, args, times)."""
    for line in (root / "tests" / "golden" / (name + ".blocks")).read_text().splitlines():
        line = line.split("#")[0].split()
        if not line:
            continue
        times = 1
        if line[-1].startswith("*"):
            times = int(line[-1][1:])
            line = line[:-1]
        yield line[0], [float(a) for a in line[1:]], times


def calls_from_blocks(name, inlets):
    """A golden script as host calls: controls as numbers, render blocks as performs."""
    out = bytearray()
    rate, n = 44100.0, None
    for op, args, times in script(name):
        if op == "init":
            rate, n = args[0], None
            out += bytes([CREATE]) + f32(rate)
        elif op == "render":
            controls, size = args[:-1], int(args[-1])
            for k, v in enumerate(controls[:inlets]):
                out += bytes([FLOAT, k]) + f64(v)
            if size != n:
                n = size
                out += bytes([DSP]) + f32(rate) + struct.pack("<H", n)
            times = min(times, 8)  # the target's sample budget would end longer runs anyway
            while times > 0:
                out += bytes([PERFORM, min(times, 8) - 1])
                times -= 8
        elif op == "zero":
            out += bytes([BANG, 0])
        elif op == "rate":
            rate = args[0]
            out += bytes([DSP]) + f32(rate) + struct.pack("<H", n or 64)
        elif op in ("noteon", "noteoff"):
            if op == "noteon":
                out += bytes([FLOAT, 5]) + f64(args[0]) + bytes([FLOAT, 2]) + f64(args[1])
            else:
                out += bytes([FLOAT, 2]) + f64(args[0])
            out += bytes([MESSAGE, MESSAGES[op], 0, 0])
    return bytes(out)


def score_from_blocks(name, inlets):
    """A golden script as a score: each block's controls at its time."""
    lines, t, rate, last = [], 0.0, 44100.0, None
    for op, args, times in script(name):
        if op == "init":
            rate = args[0]
        elif op == "render":
            controls, size = args[:-1], int(args[-1])
            if controls != last:
                lines += ["%.17g %d %.9g" % (t, k, v) for k, v in enumerate(controls[:inlets])]
                last = controls
            t += times * size * 1000.0 / rate
        elif op == "zero":
            lines.append("%.17g bang" % t)
        elif op in ("noteon", "noteoff"):
            lines.append("%.17g %s" % (t, op))
    return "\n".join(lines) + "\n"


def write(folder, name, data):
    path = corpus / folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data if isinstance(data, bytes) else data.encode())


NAN, INF = float("nan"), float("inf")

for case in ("plinq-default", "plinq-changes", "plinq-storm", "plinq-tail"):
    write("plinq", "golden-" + case, calls_from_blocks(case, 4))
    write("score", "golden-" + case + ".txt", score_from_blocks(case, 4))
for case in ("marimba-strikes", "marimba-notes", "marimba-tail", "marimba-fold"):
    write("zurodor", "golden-" + case, calls_from_blocks(case, 6))
    write("score", "golden-" + case + ".txt", score_from_blocks(case, 6))

# The bar re-pitched while it rings: 46 Hz and 1480 Hz in turn, each change struck, a few vectors apart.
repitched = bytes([CREATE]) + f32(48000) + bytes([FLOAT, 0]) + f64(0.5) + bytes([DSP]) + f32(48000) + struct.pack("<H", 32)
for k in range(12):
    repitched += bytes([FLOAT, 5]) + f64((46.0, 1480.0)[k % 2]) + bytes([FLOAT, 2]) + f64((0.8, 0.9)[k % 2]) + bytes([PERFORM, 1])
write("zurodor", "repitched-strikes", repitched)

# Hostile host calls, for both plug-ins.
for plugin, inlets in (("plinq", 4), ("zurodor", 6)):
    dsp = lambda rate, n: bytes([DSP]) + f32(rate) + struct.pack("<H", n)
    perform = bytes([PERFORM, 7])
    numbers = b"".join(bytes([FLOAT, k]) + f64(v) for k in range(inlets) for v in (NAN, INF, -INF, 1e300, -0.0, 5e-324))
    write(plugin, "hostile-numbers", dsp(44100, 64) + numbers + perform + bytes([MESSAGE, 0, 0, 0]) + perform)
    write(plugin, "hostile-rates", b"".join(dsp(r, 64) + perform for r in (NAN, INF, -INF, 0.0, -44100.0, 1e-40, 3e38, 1.0)))
    write(plugin, "hostile-create-rates", b"".join(bytes([CREATE]) + f32(r) + dsp(44100, 64) + perform
                                                   for r in (NAN, 0.0, -1.0, INF, 1e-45, 3e38)))
    write(plugin, "hostile-vectors", b"".join(dsp(48000, n) + perform for n in (0, 1, 2048, 17, 0)))
    connect = b"".join(bytes([CONNECT, k]) + struct.pack("<hf", 1, v) for k, v in zip(range(inlets), (NAN, INF, -INF, 1e30, 0.0, -1.0)))
    write(plugin, "hostile-signals", connect + dsp(44100, 64) + perform + bytes([CONNECT, 0]) + struct.pack("<hf", -1, 2.0) + dsp(44100, 64) + perform)
    write(plugin, "hostile-lifecycle", bytes([DELETE, FLOAT, 0]) + f64(1.0) + bytes([PERFORM, 0, CREATE_REFUSED, 1]) + dsp(44100, 64) + perform +
          bytes([CREATE_REFUSED, 0, CREATE_REFUSED, 2, CREATE + 12]) + f32(22050) + bytes([DSP_PICK + 12, 9, PERFORM + 12, 7]) +
          bytes([ASSIST]) + struct.pack("<ii", 1, 0) + bytes([ASSIST]) + struct.pack("<ii", 2, 99) + bytes([ASSIST]) + struct.pack("<ii", -7, -1))
    write(plugin, "hostile-ints-bangs", dsp(44100, 64) + b"".join(bytes([INT, k]) + struct.pack("<i", v) + bytes([BANG, k])
                                                                  for k in range(inlets + 1) for v in (-2**31, 2**31 - 1, 0)) + perform)

# The player: rate, vector, frames, then events (kind, time, payload).
def player(rate, vector, frames, events):
    return struct.pack("<IHH", rate - 1, vector - 1, frames) + b"".join(events)

def at(kind, inlet, ms_fraction, payload=b""):
    return bytes([kind | (inlet << 4)]) + struct.pack("<H", int(ms_fraction * 64000)) + payload

def at_ms(kind, inlet, ms, payload=b""):
    return bytes([kind | (inlet << 4) | 0x80]) + f64(ms) + payload

write("player", "numbers-and-marks", player(44100, 64, 4096, [at(0, 0, 0.0), at(0, 1, 0.1), at(0, 0, 0.1), at(1, 0, 0.5, b"\x03"), at(0, 1, 1.02)]))
write("player", "sources", player(48000, 48, 8000, [at(2, 0, 0.0, f32(0.25)), at(3, 1, 0.2, f32(-1) + f32(1) + struct.pack("<H", 800)),
                                                    at(4, 0, 0.4, b"\x01"), at(5, 1, 0.6), at(4, 1, 0.7, b"\x00"), at(5, 0, 0.9)]))
write("player", "long-file-two-inlets", player(44100, 37, 8000, [at(4, 0, 0.0, b"\x01"), at(4, 1, 0.3, b"\x01"), at(4, 0, 0.5, b"\x02")]))
write("player", "vector-one", player(1, 1, 50, [at_ms(0, 0, 1000.0), at_ms(0, 1, 999.999), at_ms(3, 0, 5000.0, f32(0) + f32(10) + struct.pack("<H", 16 * 3000))]))
write("player", "boundaries", player(44100, 64, 384, [at_ms(0, 0, 64000 / 44100), at_ms(0, 0, math.nextafter(64000 / 44100, 0)), at_ms(0, 1, 8.0), at_ms(0, 1, 1e300)]))
write("player", "huge-vector", player(16777216, 65536, 8191, [at(2, 1, 0.5, f32(3e38)), at(3, 0, 0.0, f32(-3e38) + f32(3e38) + struct.pack("<H", 1))]))
write("player", "empty", player(44100, 64, 0, [at(0, 0, 0.0)]))

# Scores: hostile text.
write("score", "hostile-bom.txt", b"\xef\xbb\xbf0 1 800\n")
write("score", "hostile-binary.txt", bytes(b for b in range(256) if b != 0x2F) + b"\n0 bang\n")  # no "/": the target skips paths
write("score", "hostile-semicolons.txt", ";" * 5000 + "\n")
# The reader stops at a line's first fault: one faulty line a file.
hostile_lines = ["0 0x10", "0 1e999", "0 nan", "0 -inf", "0 1 2.5.5", "0 int 2147483648", "0 -0 800", "5 4 3 2 1",
                 "0 1 line~ 0 1 1e300", "0 1 line~ 3e38 -3e38 0", "0 readsf~ d", "0 readsf~ s.wav", "0 readsf~ ..",
                 "0 readsf~ nothere.wav", "0 1 sig~ 3.5e38", "0 1 sig~ 1e-50", "1e308 bang", "0 -1 800", "0 99999999999 1"]
for k, line in enumerate(hostile_lines):
    write("score", "hostile-line-%02d.txt" % k, "0 1 800\n" + line + "\n10 bang\n")
write("score", "hostile-files.txt", "0 2 readsf~ m.wav\n0 2 readsf~ l.wav\n5 1 disconnect\n")
write("score", "hostile-crlf.txt", "0 1 800\r\n10 bang ;\r\n# comment\r\n\r\n20 2 disconnect\r\n")

# The LV2 adapters: a rate pick, then runs (length, controls, and for zurodor MIDI events).
def lv2_control(unit=None, raw=None):
    if raw is not None:
        return bytes([1]) + f32(raw)
    return bytes([0]) + f32(0) + struct.pack("<H", int(unit * 65535))

def lv2_run(n, controls, events=None):
    out = struct.pack("<H", n) + b"".join(controls)
    if events is not None:
        out += bytes([len(events)]) + b"".join(struct.pack("<h", frame) + bytes([len(m)]) + bytes(m) for frame, m in events)
    return out

zurodor_controls = [lv2_control(u) for u in (0.5, 0.3, 0.25, 0.0, 0.2, 0.1, 0.7)]
write("lv2_zurodor", "notes", bytes([0]) + lv2_run(512, zurodor_controls, [(10, [0x90, 60, 100]), (200, [0x90, 64, 127]), (400, [0x80, 60, 0])])
      + lv2_run(1024, zurodor_controls, [(0, [0xB0, 64, 127]), (100, [0x80, 64, 0]), (300, [0xE0, 0, 127]), (500, [0xB0, 64, 0])]) + lv2_run(2048, zurodor_controls, []))
write("lv2_zurodor", "hostile-midi", bytes([1]) + lv2_run(256, zurodor_controls, [(-5, [0x90]), (9999, [0x90, 200, 200]), (3, [0xF0, 1, 2, 3]), (3, [0x90, 60, 0]),
                                                                                (4, [0xE0, 127, 127]), (5, [0xB0, 1, 127]), (6, [0x80, 60]), (7, []), (8, [0xFF, 0xFF, 0xFF, 0xFF])])
      + lv2_run(0, zurodor_controls, [(0, [0x90, 61, 1])]) + lv2_run(4096, zurodor_controls, []))
write("lv2_zurodor", "hostile-controls", bytes([2]) + lv2_run(300, [lv2_control(raw=v) for v in (NAN, INF, -INF, 1e30, NAN, -1e30, 20.0)], [(0, [0x90, 60, 100])])
      + lv2_run(300, [lv2_control(raw=v) for v in (0.5, 0.5, 0.0, 1.0, 16.0, 24.0, -60.0)], [(0, [0x90, 127, 127])]))
# One voice re-pitched by every note while it rings, a few frames apart: where a voice that gains level
# from retuning would show it.
retune_controls = [lv2_control(u) for u in (1.0, 0.3, 0.25, 0.0, 0.0, 0.1, 0.7)]
write("lv2_zurodor", "retuned-notes", bytes([1]) + b"".join(
    lv2_run(256, retune_controls, [(e * 16, [0x90, (30, 96)[(r + e) % 2], 120]) for e in range(8)]) for r in range(1)))
plinq_controls = [lv2_control(u) for u in (0.0002, 0.05, 0.9, 0.9, 0.0, 0.5)]
write("lv2_plinq", "default", bytes([0]) + lv2_run(4096, plinq_controls) + lv2_run(1, plinq_controls) + lv2_run(1500, plinq_controls))
write("lv2_plinq", "clear-and-storm", bytes([3]) + lv2_run(1024, [lv2_control(u) for u in (1.0, 0.1, 1.0, 1.0, 1.0, 1.0)])
      + lv2_run(1024, [lv2_control(u) for u in (1.0, 0.1, 1.0, 1.0, 0.0, 1.0)]) + lv2_run(1024, [lv2_control(u) for u in (1.0, 0.1, 1.0, 1.0, 1.0, 1.0)]))
write("lv2_plinq", "hostile-controls", bytes([4]) + lv2_run(700, [lv2_control(raw=v) for v in (NAN, INF, -INF, 3e38, NAN, 0.0)])
      + lv2_run(700, [lv2_control(raw=v) for v in (-1e9, -5.0, 1e-45, -0.0, -1.0, -90.0)]))
