// The project's LV2 test host on lilv: loads a bundle's plug-in by URI, sets
// control ports and sends MIDI events at given frames, and records the audio
// outputs, in host blocks of chosen sizes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lv2test {

struct Event {
    int64_t frame;  // from the first recorded frame; negative lands in the pre-roll
    std::string symbol;         // a control port to set, or empty for MIDI
    float value = 0.0f;
    std::vector<uint8_t> midi;  // one message, as the host hands it on
};

enum class Threads {
    one,  // instantiate, run and clean up on one fresh thread
    two,  // instantiate and clean up on one fresh thread, run on another, as DAWs do
};

struct Options {
    std::string uri;
    double rate = 44100.0;
    int64_t frames = 0;            // recorded
    int64_t preroll = 0;           // run before recording, output dropped
    std::vector<uint32_t> blocks{64};  // host block sizes, used in turn
    Threads threads = Threads::one;
    bool flush_denormals = false;  // FTZ and DAZ while running, as DAWs run plug-ins
    std::map<std::string, float> controls;  // initial values; others keep their defaults
};

struct Recording {
    std::string error;  // empty when the plug-in ran
    int channels = 0;
    std::vector<float> samples;  // interleaved, frames × channels
};

// Events of equal frame keep their order.
Recording run(const Options &options, const std::vector<Event> &events);

// Where the build puts the bundles.
std::string bundle_dir();

}  // namespace lv2test
