// The stand-in host's state, its loader and instance driver. The C host
// functions themselves are in host_functions.cpp.
#include "runtime.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace standin {

namespace {


// Sets the host's context for the duration of one call into a plug-in.
class Scope {
public:
    explicit Scope(Instance *inst) {
        ctx_.instance = inst;
        prev_ = runtime().context;
        runtime().context = &ctx_;
    }
    explicit Scope(Class *loading) : Scope(static_cast<Instance *>(nullptr)) { ctx_.loading = loading; }
    ~Scope() { runtime().context = prev_; }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Runtime::Context ctx_;
    Runtime::Context *prev_ = nullptr;
};

}  // namespace

Runtime &runtime() {
    static Runtime r;
    return r;
}

void Runtime::console_line(std::string source, std::string text) {
    if (echo_) std::fprintf(stderr, "[%s] %s\n", source.empty() ? "?" : source.c_str(), text.c_str());
    // The older half goes at once: one move per kConsoleKept / 2 lines.
    if (console_.size() >= kConsoleKept)
        console_.erase(console_.begin(), console_.begin() + static_cast<std::ptrdiff_t>(kConsoleKept / 2));
    console_.push_back({std::move(source), std::move(text)});
}

void Runtime::host_post(const std::string &text) { console_line("host", text); }

void Runtime::fault(const std::string &what) {
    faults_.push_back(what);
    host_post("fault: " + what);
}

std::size_t Runtime::live_bytes() const {
    std::size_t total = 0;
    for (const auto &[block, b] : blocks_) total += b.size;
    return total;
}

std::size_t Runtime::blocks_of(const Instance *inst) const {
    std::size_t n = 0;
    for (const auto &[block, b] : blocks_) n += b.owner == inst ? 1 : 0;
    return n;
}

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
            it = blocks_.erase(it);
        } else {
            ++it;
        }
    }
}

void *Runtime::getbytes(std::size_t size) {
    ++getbytes_calls_;
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        if (*it == getbytes_calls_) {
            refusals_.erase(it);
            return nullptr;
        }
    }
    void *block = std::calloc(1, size == 0 ? 1 : size);
    if (block) blocks_[block] = Block{size, context ? context->instance : nullptr, false};
    return block;
}

void Runtime::freebytes(void *block, std::size_t size) {
    if (!block) {
        fault("t_freebytes of a null block");
        return;
    }
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
        fault("t_freebytes of a block the host did not give");
        return;
    }
    if (it->second.size != size) {
        fault("t_freebytes size " + std::to_string(size) + " for a block of " + std::to_string(it->second.size));
        return;
    }
    blocks_.erase(it);
    std::free(block);
}

bool Runtime::take_newobject_refusal() { return std::exchange(refuse_newobject_, false); }

// ---------------------------------------------------------------- Plugin

std::unique_ptr<Plugin> Plugin::load(const std::filesystem::path &path, std::string &error) {
    std::unique_ptr<Plugin> p(new Plugin());
    p->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!p->handle_) {
        const char *why = dlerror();
        error = why ? why : "cannot load";
        return nullptr;
    }
    using MainFn = int (*)();
    void *sym = dlsym(p->handle_, "main");
    if (!sym) {
        error = path.string() + ": no `main` exported";
        return nullptr;
    }
    p->cls_.name = path.stem().string();
    runtime().call_log().clear();
    {
        Scope scope(&p->cls_);
        MainFn entry;
        std::memcpy(&entry, &sym, sizeof entry);
        entry();
    }
    if (!p->cls_.ctor) {
        error = path.string() + ": `main` registered no class";
        return nullptr;
    }
    return p;
}

Plugin::~Plugin() {
    if (handle_) dlclose(handle_);
}

std::unique_ptr<Instance> Plugin::create(double creation_argument, InstanceOptions options) {
    std::unique_ptr<Instance> inst(new Instance());
    inst->cls_ = &cls_;
    inst->options_ = options;
    void *record = nullptr;
    {
        Scope scope(inst.get());
        record = cls_.ctor(creation_argument);
    }
    if (!record) {
        if (inst->record_) runtime().fault(cls_.name + ": constructor dropped the record it was given");
        return nullptr;
    }
    if (record != inst->record_) {
        runtime().fault(cls_.name + ": constructor returned a record the host did not give");
        inst->record_ = nullptr;  // not ours to free
        return nullptr;
    }
    return inst;
}

// ---------------------------------------------------------------- Instance

Instance::~Instance() {
    if (!record_) return;
    {
        Scope scope(this);
        if (cls_->dtor) cls_->dtor(record_);
    }
    std::free(record_);
    if (const std::size_t n = runtime().blocks_of(this)) {
        runtime().fault(cls_->name + ": " + std::to_string(n) + " t_getbytes block(s) not freed at deletion");
        runtime().disown(this);  // they outlive this instance; keep no dangling owner
    }
}

void Instance::set_inlet_field(int32_t inlet) {
    auto *h = static_cast<Header *>(record_);
    h->inlet = inlet;
}

template <class Handler, class... Args>
bool Instance::deliver(Handler handler, const char *what, int32_t inlet, Args... args) {
    if (!handler) {
        runtime().host_post(cls_->name + ": no method for " + what);
        return false;
    }
    Scope scope(this);
    set_inlet_field(inlet);
    handler(record_, args...);
    return true;
}

bool Instance::send_float(int32_t inlet, double value) { return deliver(cls_->on_float, "float", inlet, value); }

bool Instance::send_int(int32_t inlet, int32_t value) { return deliver(cls_->on_int, "int", inlet, value); }

bool Instance::send_bang(int32_t inlet) { return deliver(cls_->on_bang, "bang", inlet); }

bool Instance::send_message(const std::string &name, std::span<const Atom> args, int32_t inlet) {
    auto it = cls_->messages.find(name);
    if (it == cls_->messages.end() || it->second.type != HOST_A_GIMME) {
        runtime().host_post(cls_->name + ": no method for '" + name + "'");
        return false;
    }
    host_gimme_fn fn = reinterpret_cast<host_gimme_fn>(it->second.fn);
    Scope scope(this);
    set_inlet_field(inlet);
    fn(record_, name.c_str(), static_cast<int16_t>(args.size()), args.data());
    return true;
}

std::optional<std::string> Instance::assist(int32_t kind, int32_t number) {
    auto it = cls_->messages.find("assist");
    if (it == cls_->messages.end()) return std::nullopt;
    host_assist_fn fn = reinterpret_cast<host_assist_fn>(it->second.fn);
    char buffer[512] = {};
    Scope scope(this);
    fn(record_, nullptr, kind, number, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return std::string(buffer);
}

bool Instance::dsp(float sr, int32_t n, std::span<const int16_t> connected) {
    auto it = cls_->messages.find("dsp");
    if (it == cls_->messages.end() || n < 0) return false;
    const std::size_t total = static_cast<std::size_t>(inlets_) + outlet_types_.size();
    buffers_.clear();
    signals_.assign(total, t_signal{});
    std::vector<int16_t> counts(total, 0);
    std::vector<t_signal *> records(total);
    for (std::size_t k = 0; k < total; ++k) {
        // Exactly n samples, so a read past the end is caught by the sanitizer.
        buffers_.emplace_back(new float[static_cast<std::size_t>(n)]());
        signals_[k] = t_signal{n, buffers_.back().get(), sr};
        records[k] = &signals_[k];
        if (k < static_cast<std::size_t>(inlets_))
            counts[k] = k < connected.size() ? connected[k] : int16_t{0};
        else
            counts[k] = 1;  // every outlet is recorded
    }
    performs_.clear();
    host_dsp_fn fn = reinterpret_cast<host_dsp_fn>(it->second.fn);
    Scope scope(this);
    fn(record_, records.data(), counts.data());
    return true;
}

std::span<float> Instance::inlet_vector(int32_t k) {
    if (k < 0 || k >= inlets_ || static_cast<std::size_t>(k) >= signals_.size()) return {};
    return {signals_[k].vec, static_cast<std::size_t>(signals_[k].n)};
}

std::span<const float> Instance::outlet_vector(int32_t k) const {
    const std::size_t index = static_cast<std::size_t>(inlets_) + static_cast<std::size_t>(k);
    if (k < 0 || index >= signals_.size()) return {};
    return {signals_[index].vec, static_cast<std::size_t>(signals_[index].n)};
}

void Instance::perform() {
    Scope scope(this);
    for (auto &p : performs_) {
        intptr_t *w = p.w.data();
        intptr_t *next = p.fn(w);
        if (next != w + p.w.size()) runtime().fault(cls_->name + ": perform routine returned a wrong address");
    }
}

}  // namespace standin
