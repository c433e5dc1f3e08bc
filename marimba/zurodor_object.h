// The zurodor~ object's record and its perform routine, for a host that
// performs a bank of these objects together: it runs each object's controls
// as the routine's first half does, in the objects' order, then renders every
// voice at once (marimba_bank_render_samples), which gives each the samples
// that the routine's second half would.
#pragma once

#include <cstdint>

#include "host_abi.h"
#include "marimba_voice.h"

struct t_marimba {
    t_header header;
    MarimbaVoice voice;  // its `connected` flags are the object's, one per inlet
};

// The perform routine that "dsp" adds, with w[1] the record, w[2] to w[7] the
// inlets' vectors, w[8] the outlet's and w[9] the length.
intptr_t *zurodor_perform(intptr_t *w);

// The first half of zurodor_perform(w): the block's controls taken and
// applied. Gives the voice, whose n samples are then due in *OUT.
struct ZurodorBlock {
    MarimbaVoice *voice;
    float *out;
    int32_t n;
};
ZurodorBlock zurodor_perform_controls(intptr_t *w);
