// [zurodor.poly-notes]: the note-to-voice rule of the MIDI instruments inside
// the abstraction zurodor.poly~. Its six inlets are the abstraction's; its
// outlet feeds a [clone] of voices with "VOICE INLET VALUE", "VOICE noteoff"
// and "all INLET VALUE". Messages and errors name zurodor.poly~, which is
// what a patch holds.
#include <cmath>
#include <cstdint>
#include <string>

#include <m_pd.h>

#include "library_line.h"
#include "midi_voices.h"
#include "voice_bank.h"

namespace {

// Pd keeps every method as one generic function type and calls it with the
// arguments its type list names.
template <typename To, typename From>
To pd_fn(From f) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}

const char *const poly_name = "zurodor.poly~";
constexpr int default_voices = static_cast<int>(voice_bank_range[voice_bank_polyphony].default_value);

// What the inlets from the 3rd on set in every voice, in zurodor~'s inlets.
constexpr int control_inlet[4] = {0, 1, 3, midi_voices_vibrato_gain_inlet};
const char *const control_name[4] = {"hardness", "position", "vibrato frequency", "vibrato gain"};
// What the voices play with until a control arrives: the MIDI instruments' defaults.
constexpr VoiceBankControl control_of[4] = {voice_bank_hardness, voice_bank_position, voice_bank_vibrato_frequency,
                                            voice_bank_vibrato_gain};

struct PolyNotes;

struct Proxy {  // inlets 2 to 6: one each, to know which one a message came to
    t_pd pd;
    PolyNotes *owner;
    int index;  // 1 velocity, 2 to 5 the controls
};

struct PolyNotes {
    t_object obj;
    t_outlet *out;
    Proxy *proxy[5];
    t_clock *announce;  // tells the voices how many of them play, once the patch stands
    bool control_seen[4];
    float velocity;
    float vibrato_control;  // the vibrato gain last received, before the mod wheel
    MidiVoices midi;
};

t_class *poly_class = nullptr;
t_class *proxy_class = nullptr;

void to_voice(void *context, int voice, int inlet, float value) {
    auto *x = static_cast<PolyNotes *>(context);
    t_atom a[3];
    SETFLOAT(&a[0], static_cast<t_float>(voice));
    SETFLOAT(&a[1], static_cast<t_float>(inlet));
    SETFLOAT(&a[2], value);
    outlet_list(x->out, &s_list, 3, a);
}

void noteoff_to_voice(void *context, int voice) {
    auto *x = static_cast<PolyNotes *>(context);
    t_atom a[2];
    SETFLOAT(&a[0], static_cast<t_float>(voice));
    SETSYMBOL(&a[1], gensym("noteoff"));
    outlet_list(x->out, &s_list, 2, a);
}

void to_all(PolyNotes *x, int inlet, float value) {
    t_atom a[2];
    SETFLOAT(&a[0], static_cast<t_float>(inlet));
    SETFLOAT(&a[1], value);
    outlet_anything(x->out, gensym("all"), 2, a);
}

void midi(PolyNotes *x, int status, int d1, int d2) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2)};
    const float depth_before = midi_voices_vibrato_gain(x->midi, x->vibrato_control);
    midi_voices_message(x->midi, bytes, 3, MidiVoiceSink{x, to_voice, noteoff_to_voice});
    const float depth = midi_voices_vibrato_gain(x->midi, x->vibrato_control);
    if (depth != depth_before) to_all(x, midi_voices_vibrato_gain_inlet, depth);
}

// A MIDI data byte from a number: rounded; outside 0 to 127 (or not a
// number) it is no MIDI value, and -1 says so.
int data_byte(t_float f) {
    const double r = std::round(static_cast<double>(f));
    return r >= 0.0 && r <= 127.0 ? static_cast<int>(r) : -1;
}

int clip_velocity(t_float f) {
    if (std::isnan(f)) return 0;
    const double r = std::round(static_cast<double>(f));
    return r < 0.0 ? 0 : r > 127.0 ? 127 : static_cast<int>(r);
}

void play(PolyNotes *x, t_float note, t_float velocity) {
    const int n = data_byte(note);
    if (n < 0) {
        pd_error(x, "%s: note %g is outside MIDI's 0 to 127", poly_name, static_cast<double>(note));
        return;
    }
    midi(x, 0x90, n, clip_velocity(velocity));
}

void poly_float(PolyNotes *x, t_float note) { play(x, note, x->velocity); }

void poly_list(PolyNotes *x, t_symbol *, int argc, t_atom *argv) {
    if (argc == 1 && argv[0].a_type == A_FLOAT) {
        poly_float(x, argv[0].a_w.w_float);
        return;
    }
    if (argc != 2 || argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT) {
        pd_error(x, "%s: the 1st inlet takes a note, or a note and a velocity: two numbers at most", poly_name);
        return;
    }
    x->velocity = argv[1].a_w.w_float;
    play(x, argv[0].a_w.w_float, x->velocity);
}

void poly_sustain(PolyNotes *x, const t_float *v) { midi(x, 0xB0, 64, v[0] != 0 ? 127 : 0); }

// As [bendin] gives it: 0 to 16383, 8192 at rest.
void poly_bend(PolyNotes *x, const t_float *v) {
    if (!(v[0] >= 0 && v[0] <= 16383)) {
        pd_error(x, "%s: bend %g is outside [bendin]'s 0 to 16383", poly_name, static_cast<double>(v[0]));
        return;
    }
    const int b = static_cast<int>(std::lround(static_cast<double>(v[0])));
    midi(x, 0xE0, b & 0x7F, b >> 7);
}

void poly_bendrange(PolyNotes *x, const t_float *v) {
    if (!std::isfinite(v[0])) {
        pd_error(x, "%s: bendrange needs a finite number of semitones", poly_name);
        return;
    }
    midi_voices_set_bend_range(x->midi, v[0]);
}

// As [ctlin] gives them: the value, then the controller's number.
void poly_ctl(PolyNotes *x, const t_float *v) {
    const int value = data_byte(v[0]), number = data_byte(v[1]);
    if (value < 0 || number < 0) {
        pd_error(x, "%s: ctl takes a value and a controller number, each 0 to 127", poly_name);
        return;
    }
    midi(x, 0xB0, number, value);
}

void poly_stop(PolyNotes *x, const t_float *) { midi(x, 0xB0, 123, 0); }

struct Method {
    const char *name;
    int numbers;  // how many it takes
    void (*fn)(PolyNotes *, const t_float *);
};

const Method methods[] = {{"sustain", 1, poly_sustain}, {"bend", 1, poly_bend}, {"bendrange", 1, poly_bendrange},
                          {"ctl", 2, poly_ctl},         {"stop", 0, poly_stop}, {"flush", 0, poly_stop}};

// Every message but notes, checked here so that a mistake names the
// abstraction and what it takes.
void poly_anything(PolyNotes *x, t_symbol *s, int argc, t_atom *argv) {
    for (const Method &m : methods) {
        if (s->s_name != std::string(m.name)) continue;
        t_float v[2] = {0, 0};
        bool ok = argc == m.numbers;
        for (int k = 0; ok && k < argc; ++k) {
            ok = argv[k].a_type == A_FLOAT;
            if (ok) v[k] = argv[k].a_w.w_float;
        }
        if (!ok) {
            pd_error(x, "%s: '%s' takes %s", poly_name, m.name,
                     m.numbers == 0 ? "no arguments" : m.numbers == 1 ? "one number" : "two numbers");
            return;
        }
        m.fn(x, v);
        return;
    }
    pd_error(x, "%s: no method for '%s' at the 1st inlet (notes; sustain, bend, bendrange, ctl, stop, flush)",
             poly_name, s->s_name);
}

// The vibrato depth is the control scaled by the mod wheel, once it has moved.
void set_control(PolyNotes *x, int k, float value) {
    if (control_inlet[k] == midi_voices_vibrato_gain_inlet) {
        x->vibrato_control = value;
        value = midi_voices_vibrato_gain(x->midi, value);
    }
    to_all(x, control_inlet[k], value);
}

void proxy_float(Proxy *p, t_float f) {
    PolyNotes *x = p->owner;
    if (p->index == 1) {
        x->velocity = f;
        return;
    }
    x->control_seen[p->index - 2] = true;
    set_control(x, p->index - 2, f);
}

void proxy_anything(Proxy *p, t_symbol *s, int argc, t_atom *argv) {
    if (s == &s_list && argc == 1 && argv[0].a_type == A_FLOAT) {
        proxy_float(p, argv[0].a_w.w_float);
        return;
    }
    static const char *const ordinal[] = {"", "2nd", "3rd", "4th", "5th", "6th"};
    pd_error(p->owner, "%s: the %s inlet (%s) takes a number, not '%s'", poly_name, ordinal[p->index],
             p->index == 1 ? "velocity" : control_name[p->index - 2], s == &s_list ? "a list" : s->s_name);
}

void announce(PolyNotes *x) {
    t_atom a[2];
    SETSYMBOL(&a[0], gensym("voices"));
    SETFLOAT(&a[1], static_cast<t_float>(midi_voices_polyphony(x->midi)));
    outlet_anything(x->out, gensym("all"), 2, a);
    // A control that the patch set while loading keeps its value.
    for (int k = 0; k < 4; ++k)
        if (!x->control_seen[k]) set_control(x, k, voice_bank_range[control_of[k]].default_value);
}

// The abstraction's argument, as $1 hands it on: 0 when there is none.
int voices_from(PolyNotes *x, int argc, t_atom *argv) {
    if (argc < 1) return default_voices;
    if (argv[0].a_type != A_FLOAT || std::isnan(argv[0].a_w.w_float)) {
        char given[64];
        atom_string(&argv[0], given, sizeof given);
        pd_error(x, "%s: the argument is the number of voices, 1 to %d, not '%s': playing %d", poly_name,
                 midi_voices_max, given, default_voices);
        return default_voices;
    }
    const double n = argv[0].a_w.w_float;
    if (n == 0) return default_voices;
    const double r = std::round(n);
    const int voices = r < 1 ? 1 : r > midi_voices_max ? midi_voices_max : static_cast<int>(r);
    if (r != n || r < 1 || r > midi_voices_max)
        pd_error(x, "%s: %g voices: it plays 1 to %d, so here %d", poly_name, n, midi_voices_max, voices);
    return voices;
}

void *poly_new(t_symbol *, int argc, t_atom *argv) {
    auto *x = reinterpret_cast<PolyNotes *>(pd_new(poly_class));
    midi_voices_init(x->midi);
    midi_voices_set_polyphony(x->midi, static_cast<float>(voices_from(x, argc, argv)));
    x->velocity = 0;
    x->vibrato_control = 0;
    for (bool &seen : x->control_seen) seen = false;
    for (int k = 0; k < 5; ++k) {
        auto *p = reinterpret_cast<Proxy *>(pd_new(proxy_class));
        p->owner = x;
        p->index = k + 1;
        inlet_new(&x->obj, &p->pd, nullptr, nullptr);
        x->proxy[k] = p;
    }
    x->out = outlet_new(&x->obj, &s_list);
    // At the next tick the patch around is complete, however it was made
    // (opened, typed, or created by a message, which sends no loadbang).
    x->announce = clock_new(x, pd_fn<t_method>(announce));
    clock_delay(x->announce, 0);
    return x;
}

void poly_free(PolyNotes *x) {
    clock_free(x->announce);
    for (Proxy *p : x->proxy) pd_free(&p->pd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void setup_zurodor0x2epoly0x2dnotes(void) {
    pd_library_line();
    poly_class = class_new(gensym("zurodor.poly-notes"), pd_fn<t_newmethod>(poly_new),
                           pd_fn<t_method>(poly_free), sizeof(PolyNotes), CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addfloat(poly_class, pd_fn<t_method>(poly_float));
    class_addlist(poly_class, pd_fn<t_method>(poly_list));
    class_addanything(poly_class, pd_fn<t_method>(poly_anything));
    proxy_class = class_new(gensym("zurodor.poly-notes inlet"), nullptr, nullptr, sizeof(Proxy), CLASS_PD, A_NULL);
    class_addfloat(proxy_class, pd_fn<t_method>(proxy_float));
    class_addanything(proxy_class, pd_fn<t_method>(proxy_anything));
}
