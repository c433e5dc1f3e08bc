// The stand-in host: implements every host function of host_abi.h, loads
// plug-ins by path and drives their instances on the calling thread.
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

#include "host_abi.h"
#include "host_header.h"

namespace standin {

// One console line; `source` is "host" for the host's own words, otherwise the
// class name of the object whose call posted it (empty outside any call).
struct ConsoleLine {
    std::string source;
    std::string text;
    bool operator==(const ConsoleLine &) const = default;
};

// A message argument as the host hands it to a type-8 handler.
struct Atom {
    enum class Type : int32_t { number = 1, symbol = 2 } type = Type::number;
    double number = 0.0;
    const char *symbol = nullptr;
};

struct Method {
    host_method_fn fn = nullptr;
    int32_t type = 0;
};

// A registered class, with the transcript of the calls that registered it.
struct Class {
    std::string name;
    void **class_var = nullptr;
    host_ctor_fn ctor = nullptr;
    host_dtor_fn dtor = nullptr;
    int32_t record_size = 0;
    void *menu = nullptr;
    std::vector<int32_t> arg_types;
    std::map<std::string, Method> messages;
    host_float_fn on_float = nullptr;
    host_int_fn on_int = nullptr;
    host_bang_fn on_bang = nullptr;
    bool signal_class = false;
    std::vector<std::string> transcript;
};

class Runtime;
class Instance;

// Process-wide host state. Host functions are plain C symbols, so there is one.
Runtime &runtime();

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

    // Sample rate that sys_getsr reports.
    void set_sample_rate(float sr) { sample_rate_ = sr; }
    float sample_rate() const { return sample_rate_; }

    // Allocation accounting for t_getbytes / t_freebytes.
    std::size_t live_blocks() const { return blocks_.size(); }
    std::size_t live_bytes() const;
    // Blocks still held that were taken during calls into `inst`; an instance
    // that still holds some after its destructor has leaked them.
    std::size_t blocks_of(const Instance *inst) const;
    void disown(const Instance *inst);
    // Frees the blocks that deleted instances leaked, once a test has seen the fault.
    void reclaim_leaks();
    // Refuse the k-th t_getbytes from now on (1 = the next one).
    void refuse_getbytes(int k) { refusals_.push_back(getbytes_calls_ + static_cast<std::uint64_t>(k)); }
    void refuse_next_newobject() { refuse_newobject_ = true; }
    // Withdraws refusals not yet used.
    void clear_refusals() {
        refusals_.clear();
        refuse_newobject_ = false;
    }

    // Faults the host detected in a plug-in's calls (bad free, bad perform
    // return, a call outside its context). Tests expect none.
    const std::vector<std::string> &faults() const { return faults_; }
    void clear_faults() { faults_.clear(); }
    void fault(const std::string &what);

    // Host-call log of the instance currently being created (for transcripts).
    std::vector<std::string> &call_log() { return call_log_; }

    // --- used by the host functions and the loader ---
    struct Context;
    Context *context = nullptr;
    void console_line(std::string source, std::string text);
    void *getbytes(std::size_t size);
    void freebytes(void *block, std::size_t size);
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
    std::vector<std::string> call_log_;
};

// The host's own view of the object header: the instance that owns the record.
using Header = HostHeader<Instance, Class>;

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
    // Creates an instance; nullptr when the constructor gave no record.
    std::unique_ptr<Instance> create(double creation_argument = 0.0, InstanceOptions options = {});

private:
    Plugin() = default;
    void *handle_ = nullptr;
    Class cls_;
};

// One object: its record, its inlets and outlets, and its signal chain.
class Instance {
public:
    ~Instance();  // destructor entry point, then the record is freed
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    const Class &cls() const { return *cls_; }
    const InstanceOptions &options() const { return options_; }
    void *record() const { return record_; }
    int32_t inlets() const { return inlets_; }
    int32_t outlets() const { return static_cast<int32_t>(outlet_types_.size()); }
    const std::vector<std::string> &outlet_types() const { return outlet_types_; }

    // Message delivery. Each returns false (after posting a host line) when
    // the class has no handler for what was sent.
    bool send_float(int32_t inlet, double value);
    bool send_int(int32_t inlet, int32_t value);
    bool send_bang(int32_t inlet);
    bool send_message(const std::string &name, std::span<const Atom> args = {}, int32_t inlet = 0);
    std::optional<std::string> assist(int32_t kind, int32_t number);

    // Builds the signal chain: one record per inlet, then per outlet, each
    // with its own vector of `n` samples, and calls "dsp". `connected` holds
    // the inlets' connection counts (missing entries are 0).
    bool dsp(float sr, int32_t n, std::span<const int16_t> connected);
    // Inlet vectors for the caller to fill before perform(); outlet vectors to read.
    std::span<float> inlet_vector(int32_t k);
    std::span<const float> outlet_vector(int32_t k) const;
    const std::vector<t_signal> &signal_records() const { return signals_; }
    // Runs the registered perform routines once: one vector.
    void perform();
    bool has_perform() const { return !performs_.empty(); }

    // --- used by the host functions ---
    struct Perform {
        host_perform_fn fn;
        std::vector<intptr_t> w;
    };
    void add_perform(Perform p) { performs_.push_back(std::move(p)); }
    void detach() { performs_.clear(); detached_ = true; }
    void set_inlets(int32_t n) { inlets_ = n; }
    void adopt_record(void *record) { record_ = record; }
    void add_outlet(std::string type) { outlet_types_.push_back(std::move(type)); }
    bool detached() const { return detached_; }

private:
    friend class Plugin;
    Instance() = default;
    void set_inlet_field(int32_t inlet);
    // Calls a number, integer or bang handler at `inlet`, or says there is none.
    template <class Handler, class... Args>
    bool deliver(Handler handler, const char *what, int32_t inlet, Args... args);
    Class *cls_ = nullptr;
    InstanceOptions options_;
    void *record_ = nullptr;
    int32_t inlets_ = 0;
    std::vector<std::string> outlet_types_;
    std::vector<std::unique_ptr<float[]>> buffers_;
    std::vector<t_signal> signals_;
    std::vector<Perform> performs_;
    bool detached_ = false;
};

// What the host is doing right now, so host functions know whom a call concerns.
struct Runtime::Context {
    Class *loading = nullptr;      // inside `main`
    Instance *instance = nullptr;  // inside a call into this instance
};

}  // namespace standin
