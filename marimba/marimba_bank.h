// A bank of marimba voices rendered together: each voice's samples and state
// come out bit for bit as marimba_render_samples gives them for that voice
// alone, with the voices side by side in the lanes of a vector (four to a
// 256-bit register, in double precision), so that their recurrences overlap
// where one voice's alone would wait on its own roundings.
#pragma once

#include <cstdint>

struct MarimbaVoice;

enum class MarimbaBankPath : int {
    plain = 0,     // marimba_render_samples on each voice in turn
    portable = 1,  // voices as lanes of generic vectors, as the compiler lowers them for the target
    avx = 2,       // x86-64 with AVX: four voices to a 256-bit register
};
inline constexpr int marimba_bank_path_count = 3;

const char *marimba_bank_path_name(MarimbaBankPath path);
bool marimba_bank_path_supported(MarimbaBankPath path);
// The path marimba_bank_render_samples takes: the fastest this CPU runs, or the forced one.
MarimbaBankPath marimba_bank_path();
// Test hook: every later call takes PATH, which must be one this CPU runs (an
// unsupported one is ignored). marimba_bank_unforce_path gives the choice back.
void marimba_bank_force_path(MarimbaBankPath path);
void marimba_bank_unforce_path();

// n samples of each of COUNT voices, voice k's into out[k] (the voices are
// distinct, and no output overlaps a voice or another output). A voice at a
// fixed point is filled with its sample, a block of one or two samples is
// ticked on each voice, as marimba_render_samples does.
void marimba_bank_render_samples(MarimbaVoice *const *voices, float *const *out, int count, int32_t n);

// The lane kernels: 1 to marimba_bank_lanes_max voices, n of 1 or more, no
// voice at a fixed point.
inline constexpr int marimba_bank_lanes_max = 16;
void marimba_bank_lanes_portable(MarimbaVoice *const *voices, float *const *out, int count, int32_t n);
void marimba_bank_lanes_avx(MarimbaVoice *const *voices, float *const *out, int count, int32_t n);
