// plinq in the DAW formats: a stereo generator, no input, no MIDI.
#pragma once

#define DISTRHO_PLUGIN_BRAND "plinq-zurodor"
#define DISTRHO_PLUGIN_NAME "plinq"
#define DISTRHO_PLUGIN_URI "urn:plinq-zurodor:lv2:plinq"
#define DISTRHO_PLUGIN_CLAP_ID "plinq-zurodor.plinq"
// DPF pastes this list into an array initializer, so it stays bare comma-separated strings.
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "stereo"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Generator|Stereo"
#define DISTRHO_PLUGIN_NUM_INPUTS 0
// layer() clears this many buffers when there is no instrument, and run writes outputs[0] and
// outputs[1].
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 0
// At 0, run has no event arguments, the form that DawPlinq overrides.
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 0
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_HAS_UI 0
