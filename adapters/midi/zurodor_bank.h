// The voice bank's zurodor~ objects performed as one: each object's controls
// as a call into it, in voice order (so a strike's random draw comes where
// performing the objects one after another would take it), then the samples
// of all of them together on the marimba bank's lanes. The samples and every
// object's state are those of hostcore::perform on each object in turn.
#pragma once

#include "host_core.h"

// VOICES[0] to VOICES[COUNT - 1], each made by zurodor~'s constructor (an
// object whose chain is not the one zurodor~'s "dsp" builds, or one without a
// record, is performed as it stands).
void zurodor_bank_perform(hostcore::Object *const *voices, int count);
