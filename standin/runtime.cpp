// The stand-in host's backend, loader and instances.
#include "runtime.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace standin {

namespace {

// `user` is the Instance that Plugin::create handed to the core. A null object means the request
// came from outside any object, and the block is then booked without an owner.
const Instance *owner_of(hostcore::Object *o) { return o ? static_cast<const Instance *>(o->user) : nullptr; }

// The entries are positional and must keep the order in which hostcore::Backend declares its
// members. The lambdas capture nothing, so they reach all their state through runtime().
const hostcore::Backend backend = {
    [](std::size_t size, hostcore::Object *o) { return runtime().getbytes(size, owner_of(o)); },
    [](void *block, std::size_t size, hostcore::Object *) { runtime().freebytes(block, size); },
    [](hostcore::Object &, std::size_t size) -> void * {
        if (runtime().take_newobject_refusal()) return nullptr;
        return std::calloc(1, size);
    },
    [](hostcore::Object &, void *record) { std::free(record); },
    [](const Class *cls, bool from_host, const char *text) {
        // The host's own words take precedence over the class, and a missing class gives an empty
        // source, which the echo prints as "?".
        runtime().console_line(from_host ? "host" : cls ? cls->name : "", text);
    },
    [](const Class *, const char *what) { runtime().fault(what); },
    [] { return runtime().sample_rate(); },
    [](const hostcore::Object &o, const char *name) -> int32_t {
        const auto *inst = static_cast<const Instance *>(o.user);
        return std::strcmp(name, "rate_independent") == 0 && inst && inst->options().rate_independent ? 1 : 0;
    },
    nullptr,
    nullptr,
};

}  // namespace

// In place before any plug-in, or a test of the DSP libraries, calls a host function.
struct Install {
    // `backend` is defined earlier in this file, so it is initialised by the time this constructor
    // passes it on.
    Install() { hostcore::use(backend); }
} install;

// A local static is built on the first call, so code that runs during static initialisation
// already finds a complete Runtime.
Runtime &runtime() {
    static Runtime r;
    return r;
}

void Runtime::console_line(std::string source, std::string text) {
    if (echo_) std::fprintf(stderr, "[%s] %s\n", source.empty() ? "?" : source.c_str(), text.c_str());
    // The older half goes at once: one move per kConsoleKept / 2 lines.
    if (console_.size() >= kConsoleKept)
        console_.erase(console_.begin(), console_.begin() + static_cast<std::ptrdiff_t>(kConsoleKept / 2));
    // The strings are moved only here, after the echo has read them. A line that finds 10000 kept
    // leaves 5001: the newer 5000 and itself.
    console_.push_back({std::move(source), std::move(text)});
}

void Runtime::host_post(const std::string &text) { console_line("host", text); }

// Kept in a list of its own, so a fault outlives both clear_console and the trimming of old
// console lines.
void Runtime::fault(const std::string &what) {
    faults_.push_back(what);
    host_post("fault: " + what);
}

std::size_t Runtime::live_bytes() const {
    std::size_t total = 0;
    // Sizes are those asked for, so a block of 0 bytes adds nothing. Leaked blocks count until
    // they are reclaimed.
    for (const auto &[block, b] : blocks_) total += b.size;
    return total;
}

// `inst` is only compared, not read, so a destructor may pass itself. Null selects the blocks that
// have no owner, including disowned ones.
std::vector<std::size_t> Runtime::blocks_of(const Instance *inst) const {
    std::vector<std::size_t> sizes;
    for (const auto &[block, b] : blocks_)
        if (b.owner == inst) sizes.push_back(b.size);
    return sizes;
}

// A later Instance may be given the same address, and blocks still naming the old one would then
// be counted as its own. The memory stays allocated until reclaim_leaks.
void Runtime::disown(const Instance *inst) {
    for (auto &[block, b] : blocks_)
        if (b.owner == inst) {
            b.owner = nullptr;
            b.leaked = true;
        }
}

void Runtime::reclaim_leaks() {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
        if (it->second.leaked) {
            std::free(it->first);
            // erase returns the next entry; stepping an iterator whose entry is gone would be
            // undefined.
            it = blocks_.erase(it);
        } else {
            ++it;
        }
    }
}

void *Runtime::getbytes(std::size_t size, const Instance *owner) {
    // Counted before the search, because refusals hold absolute call numbers. After 7 calls,
    // refuse_getbytes(2) stores 9, and the call that brings the counter to 9 gets null. A refused
    // call counts as well.
    ++getbytes_calls_;
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        if (*it == getbytes_calls_) {
            refusals_.erase(it);
            return nullptr;
        }
    }
    // A request for 0 bytes still gets a block with an address of its own. It is recorded with
    // size 0, and that is the size its release must state.
    void *block = std::calloc(1, size == 0 ? 1 : size);
    if (block) blocks_[block] = Block{size, owner, false};
    return block;
}

void Runtime::freebytes(void *block, std::size_t size) {
    if (!block) {
        fault("t_freebytes of a null block");
        return;
    }
    // A block freed twice ends here too, since the first release removed its entry.
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
        fault("t_freebytes of a block the host did not give");
        return;
    }
    // On a mismatch the block stays held and booked, so it can be reported again when its instance
    // is deleted.
    if (it->second.size != size) {
        fault("t_freebytes size " + std::to_string(size) + " for a block of " + std::to_string(it->second.size));
        return;
    }
    blocks_.erase(it);
    std::free(block);
}

// Reading the flag clears it, so one request refuses one record.
bool Runtime::take_newobject_refusal() { return std::exchange(refuse_newobject_, false); }

// ---------------------------------------------------------------- Plugin

std::unique_ptr<Plugin> Plugin::load(const std::filesystem::path &path, std::string &error) {
    std::unique_ptr<Plugin> p(new Plugin());
    // RTLD_NOW makes unresolved symbols fail here and not at some later call. RTLD_LOCAL keeps the
    // symbols of one plug-in, `main` among them, from being used to resolve another's. Each early
    // return below closes the handle through the destructor.
    p->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!p->handle_) {
        const char *why = dlerror();
        error = why ? why : "cannot load";
        return nullptr;
    }
    void *sym = dlsym(p->handle_, "main");
    if (!sym) {
        error = path.string() + ": no `main` exported";
        return nullptr;
    }
    p->cls_.name = path.stem().string();
    int (*entry)(void);
    // Copies the bits, since dlsym returns an object pointer and C++ does not promise a cast from
    // that to a function pointer.
    std::memcpy(&entry, &sym, sizeof entry);
    if (!hostcore::load(p->cls_, entry)) {
        error = path.string() + ": `main` registered no class";
        return nullptr;
    }
    return p;
}

Plugin::~Plugin() {
    // Instances must be gone by now: their destructor calls the plug-in's code, which this may
    // unmap.
    if (handle_) dlclose(handle_);
}

std::unique_ptr<Instance> Plugin::create(double creation_argument, InstanceOptions options) {
    std::unique_ptr<Instance> inst(new Instance());
    // Set before the core runs the constructor, which may already ask for them through
    // host_option.
    inst->options_ = options;
    if (!hostcore::create(inst->object_, cls_, creation_argument, runtime().sample_rate(), inst.get()))
        return nullptr;
    return inst;
}

// ---------------------------------------------------------------- Instance

Instance::~Instance() {
    if (!object_.record) return;
    hostcore::destroy(object_);
    // Counted after destroy, because the plug-in's own destructor is its last chance to free its
    // blocks.
    if (const std::size_t n = runtime().blocks_of(this).size()) {
        runtime().fault(object_.cls->name + ": " + std::to_string(n) + " t_getbytes block(s) not freed at deletion");
        runtime().disown(this);  // they outlive this instance; keep no dangling owner
    }
}

std::vector<std::string> Instance::outlet_types() const {
    std::vector<std::string> types;
    for (int32_t k = 0; k < object_.outlets; ++k) types.emplace_back(object_.signal_outlet[k] ? "signal" : "other");
    return types;
}

bool Instance::send_message(const std::string &name, std::span<const Atom> args, int32_t inlet) {
    return hostcore::send_message(object_, inlet, name.c_str(), static_cast<int32_t>(args.size()), args.data());
}

std::optional<std::string> Instance::assist(int32_t kind, int32_t number) {
    char buffer[512];
    if (!hostcore::assist(object_, kind, number, buffer)) return std::nullopt;
    return std::string(buffer);
}

bool Instance::dsp(float sr, int32_t n, std::span<const int16_t> connected) {
    if (n < 0 || !object_.cls->method("dsp")) return false;
    const auto total = static_cast<std::size_t>(object_.inlets + object_.outlets);
    // Frees the vectors of the previous chain, so spans taken from inlet_vector or outlet_vector
    // before this call no longer hold.
    buffers_.clear();
    std::vector<float *> vectors(total);
    std::vector<int16_t> counts(total, 1);  // every outlet is recorded
    // Inlets come first, then outlets. Two inlets, one outlet and `connected` = {1} give the
    // counts 1, 0, 1.
    for (std::size_t k = 0; k < total; ++k) {
        buffers_.emplace_back(new float[static_cast<std::size_t>(n)]());
        vectors[k] = buffers_.back().get();
        if (k < static_cast<std::size_t>(object_.inlets)) counts[k] = k < connected.size() ? connected[k] : int16_t{0};
    }
    return hostcore::dsp(object_, sr, n, vectors.data(), counts.data());
}

std::span<float> Instance::inlet_vector(int32_t k) {
    if (k < 0 || k >= object_.inlets || static_cast<std::size_t>(k) >= buffers_.size()) return {};
    return {buffers_[static_cast<std::size_t>(k)].get(), static_cast<std::size_t>(object_.vector_length)};
}

std::span<const float> Instance::outlet_vector(int32_t k) const {
    // A negative k wraps as an unsigned number: with two inlets, -1 would land on index 1, an
    // inlet. The test for k < 0 is therefore needed beside the bound.
    const std::size_t index = static_cast<std::size_t>(object_.inlets) + static_cast<std::size_t>(k);
    if (k < 0 || index >= buffers_.size()) return {};
    return {buffers_[index].get(), static_cast<std::size_t>(object_.vector_length)};
}

}  // namespace standin
