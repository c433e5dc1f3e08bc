// zurodor in the DAW formats: a MIDI instrument with a stereo output.
#pragma once

#define DISTRHO_PLUGIN_BRAND "plinq-zurodor"
#define DISTRHO_PLUGIN_NAME "zurodor"
#define DISTRHO_PLUGIN_URI "urn:plinq-zurodor:lv2:zurodor"
#define DISTRHO_PLUGIN_CLAP_ID "plinq-zurodor.zurodor"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
// The slash-free names are joined by bars, the separator VST3 uses between subcategories.
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
// Gives run its event list and count, the form that DawZurodor overrides; at 0 that override would
// match nothing in the base class.
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_HAS_UI 0
