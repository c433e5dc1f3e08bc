// The stand-in host: the host core with a backend that accounts for every
// block and keeps every console line and fault, a plug-in loader, and
// instances that own their signal vectors. Tests and render drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_core.h"

namespace standin {

using Class = hostcore::Class;
using Atom = hostcore::Atom;

// One console line; `source` is "host" for the host's own words, otherwise the
// class name of the object whose call posted it (empty outside any call).
struct ConsoleLine {
    std::string source;
    std::string text;
    bool operator==(const ConsoleLine &) const = default;
};

class Instance;

// Process-wide host state. Host functions are plain C symbols, so there is one.
class Runtime {
public:
    // Console. Lines go to standard error as they come (when echoing); the
    // latest are kept for tests, at most kConsoleKept of them, so a long run
    // of posts costs no memory.
    static constexpr std::size_t kConsoleKept = 10000;
    const std::vector<ConsoleLine> &console() const { return console_; }
    void clear_console() { console_.clear(); }
    void set_echo(bool on) { echo_ = on; }  // copy lines to standard error
    void host_post(const std::string &text);

    // sys_getsr's answer while an object is created.
    void set_sample_rate(float sr) { sample_rate_ = sr; }
    float sample_rate() const { return sample_rate_; }

    // Accounting of t_getbytes / t_freebytes.
    std::size_t live_blocks() const { return blocks_.size(); }
    std::size_t live_bytes() const;
    // The sizes of the blocks taken during calls into `inst` and still held.
    std::vector<std::size_t> blocks_of(const Instance *inst) const;
    // Frees the blocks that deleted instances leaked, once a test has seen the fault.
    void reclaim_leaks();
    // Refuse the k-th t_getbytes from now on (1 = the next one).
    void refuse_getbytes(int k) { refusals_.push_back(getbytes_calls_ + static_cast<std::uint64_t>(k)); }
    void refuse_next_newobject() { refuse_newobject_ = true; }
    void clear_refusals() {
        refusals_.clear();
        refuse_newobject_ = false;
    }

    // Faults the host detected in a plug-in's calls (bad free, bad perform
    // return, a call outside its context). Tests expect none.
    const std::vector<std::string> &faults() const { return faults_; }
    void clear_faults() { faults_.clear(); }
    void fault(const std::string &what);

    // --- the backend's side ---
    void console_line(std::string source, std::string text);
    void *getbytes(std::size_t size, const Instance *owner);
    void freebytes(void *block, std::size_t size);
    void disown(const Instance *inst);
    bool take_newobject_refusal();

private:
    std::vector<ConsoleLine> console_;
    bool echo_ = true;
    float sample_rate_ = 44100.0f;
    struct Block {
        std::size_t size;
        const Instance *owner;  // the instance whose call took it, or null
        bool leaked = false;    // its instance was deleted while holding it
    };
    std::map<void *, Block> blocks_;
    std::uint64_t getbytes_calls_ = 0;
    std::vector<std::uint64_t> refusals_;
    bool refuse_newobject_ = false;
    std::vector<std::string> faults_;
};

Runtime &runtime();

// What a host may tell a plug-in's constructor through host_option.
struct InstanceOptions {
    bool rate_independent = false;  // the model acts per second at every rate as at 44100 Hz
};

// A loaded plug-in file and the class its `main` registered.
class Plugin {
public:
    // Loads the file; on failure returns nullptr and fills `error`.
    static std::unique_ptr<Plugin> load(const std::filesystem::path &path, std::string &error);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    const Class &cls() const { return cls_; }
    // Creates an instance at the runtime's sample rate; nullptr when the
    // constructor gave no record.
    std::unique_ptr<Instance> create(double creation_argument = 0.0, InstanceOptions options = {});

private:
    Plugin() = default;
    void *handle_ = nullptr;
    Class cls_;
};

// One object and its signal vectors, each exactly one vector long, so that a
// read past its end is the sanitizer's to see.
class Instance {
public:
    ~Instance();  // destructor entry point, then the record is freed
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    const Class &cls() const { return *object_.cls; }
    const InstanceOptions &options() const { return options_; }
    // The core's record of this object, for drivers over the core (the score player).
    hostcore::Object &object() { return object_; }
    const hostcore::Object &object() const { return object_; }
    void *record() const { return object_.record; }
    int32_t inlets() const { return object_.inlets; }
    int32_t outlets() const { return object_.outlets; }
    std::vector<std::string> outlet_types() const;

    // Deliveries; each returns false (after posting a host line) when the
    // class has no handler for what was sent.
    bool send_float(int32_t inlet, double value) { return hostcore::send_float(object_, inlet, value); }
    bool send_int(int32_t inlet, int32_t value) { return hostcore::send_int(object_, inlet, value); }
    bool send_bang(int32_t inlet) { return hostcore::send_bang(object_, inlet); }
    bool send_message(const std::string &name, std::span<const Atom> args = {}, int32_t inlet = 0);
    std::optional<std::string> assist(int32_t kind, int32_t number);

    // Builds the signal chain over vectors of `n` samples and calls "dsp".
    // `connected` holds the inlets' connection counts (missing entries are 0);
    // every outlet counts as connected.
    bool dsp(float sr, int32_t n, std::span<const int16_t> connected);
    // Inlet vectors for the caller to fill before perform(); outlet vectors to read.
    std::span<float> inlet_vector(int32_t k);
    std::span<const float> outlet_vector(int32_t k) const;
    // Runs the perform routines once: one vector.
    void perform() { hostcore::perform(object_); }
    bool has_perform() const { return object_.chain_size > 0; }

private:
    friend class Plugin;
    Instance() = default;
    hostcore::Object object_{};
    InstanceOptions options_;
    std::vector<std::unique_ptr<float[]>> buffers_;
};

}  // namespace standin
