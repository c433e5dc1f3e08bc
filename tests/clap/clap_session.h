// The project's CLAP test host: loads a .clap, runs an instance in the order
// CLAP asks (main-thread calls on one thread, processing on another), sets
// parameters by name and sends MIDI at given frames, and records the audio
// outputs, in process calls of chosen sizes.
#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace claptest {

// A loaded .clap: its entry initialised, its plug-in factory.
class Module {
public:
    explicit Module(const std::string &path);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    const std::string &error() const { return error_; }
    const clap_plugin_factory_t *factory() const { return factory_; }

private:
    void *handle_ = nullptr;
    const clap_plugin_entry_t *entry_ = nullptr;
    const clap_plugin_factory_t *factory_ = nullptr;
    std::string error_;
};

struct MidiAt {
    uint32_t offset;
    uint8_t bytes[3];
};
struct ParamAt {
    uint32_t offset;
    clap_id id;
    double value;
};

// Called with true just before the plug-in's process and with false just
// after, on the audio thread, when set (a test's allocation counter).
extern void (*process_watch)(bool inside);

// One plug-in instance of a module's first descriptor. Every call but
// start/stop/process belongs on the main thread.
class Instance {
public:
    explicit Instance(const Module &module);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    const std::string &error() const { return error_; }
    const clap_plugin_descriptor_t *descriptor() const { return descriptor_; }
    bool activate(double rate, uint32_t max_block);
    void deactivate();
    // Audio thread.
    bool start_processing();
    void stop_processing();
    // Outputs are filled with a NaN pattern first, so a sample left unwritten shows.
    bool process(uint32_t n, const std::vector<ParamAt> &params, const std::vector<MidiAt> &midi,
                 std::vector<std::vector<float>> &outs);
    int output_channels() const { return channels_; }
    // A parameter by name, matched without case and with spaces and
    // underscores alike; CLAP_INVALID_ID when there is none.
    clap_id param(const std::string &name) const;
    bool value(clap_id id, double &out) const;
    // Parameter values through the params extension's flush, as a host sets
    // them while the plug-in is inactive (main thread).
    bool flush(const std::vector<ParamAt> &params);
    // Streams that move at most `chunk` bytes a call (0: as many as asked).
    bool save(std::vector<uint8_t> &state, size_t chunk = 0) const;
    bool load(const std::vector<uint8_t> &state, size_t chunk = 0);
    // Every parameter's id, range and default, in the plug-in's order.
    std::vector<clap_param_info_t> params() const;

private:
    clap_host_t host_{};
    const clap_plugin_t *plugin_ = nullptr;
    const clap_plugin_descriptor_t *descriptor_ = nullptr;
    const clap_plugin_params_t *params_ = nullptr;
    const clap_plugin_state_t *state_ = nullptr;
    bool midi_in_ = false;
    bool active_ = false;
    int channels_ = 0;
    int64_t steady_ = 0;
    std::string error_;
};

struct Event {
    int64_t frame;              // from the first recorded frame; negative lands in the pre-roll
    std::string param;          // a parameter to set, or empty for MIDI
    double value = 0.0;
    std::vector<uint8_t> midi;  // three bytes
};

struct Options {
    std::string path;
    double rate = 44100.0;
    int64_t frames = 0;
    int64_t preroll = 0;
    std::vector<uint32_t> blocks{64};
    std::map<std::string, double> params;  // initial values, at the first frame
};

struct Recording {
    std::string error;
    int channels = 0;
    std::vector<float> samples;  // interleaved
};

// On a fresh main thread and a fresh audio thread. Events of equal frame
// keep their order; a parameter change splits the process call at its frame.
Recording run(const Options &options, const std::vector<Event> &events);

// Where the build puts the .clap files.
std::string clap_dir();

}  // namespace claptest
