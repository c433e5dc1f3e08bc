/*
 * Loads a CLAP plug-in, plays timed parameter and MIDI events into it as a host would, and returns
 * the audio. Module holds the library and its factory; an Instance creates the first plug-in in it
 * and must be destroyed before its Module. Parameters can be flushed only while inactive; after
 * that the order is activate, start_processing, process, stop_processing, deactivate. A run gives
 * the plug-in one thread as its main thread and a second for audio, and the two never work at the
 * same time. Errors travel as text, from Module to Instance to Recording.
 */
#include "clap_session.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>

namespace claptest {

// Called with true just before and false just after the plug-in's process, on the thread that
// processes. It is read without a lock, so set it while nothing is running; null turns it off.
void (*process_watch)(bool inside) = nullptr;

namespace {

// What the host offers: nothing beyond the core; requests are noted, not served.
const void *host_extension(const clap_host_t *, const char *) { return nullptr; }
void host_request(const clap_host_t *) {}

// Lets parameters be named loosely: "Filter Cutoff" and "filter_cutoff" compare equal. The cast to
// unsigned char is needed because tolower is undefined for negative values.
std::string folded(const std::string &s) {
    std::string f;
    for (char c : s) f += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

// Holds pointers only. The events belong to the caller's vectors, which must neither grow nor go
// away while the plug-in reads the list.
struct InEvents {
    std::vector<const clap_event_header_t *> list;
    static uint32_t size(const clap_input_events_t *l) {
        return static_cast<uint32_t>(static_cast<const InEvents *>(l->ctx)->list.size());
    }
    static const clap_event_header_t *get(const clap_input_events_t *l, uint32_t i) {
        const auto &v = static_cast<const InEvents *>(l->ctx)->list;
        return i < v.size() ? v[i] : nullptr;
    }
};

// Events the plug-in sends are dropped, but it is told they were accepted.
bool out_push(const clap_output_events_t *, const clap_event_header_t *) { return true; }

// A value for every note, port, channel and key of the parameter.
clap_event_param_value_t param_event(const ParamAt &p) {
    // Zeroing leaves the cookie null, so the plug-in has to find the parameter by its id.
    clap_event_param_value_t e{};
    e.header = {sizeof e, p.offset, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = p.id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = p.value;
    return e;
}

// Both directions of a state stream over a byte vector. A non-zero `chunk` caps what one call
// moves, to exercise a plug-in's handling of partial transfers; 0 sets no cap.
struct Bytes {
    const std::vector<uint8_t> *in = nullptr;
    std::vector<uint8_t> *out = nullptr;
    size_t at = 0;
    size_t chunk = 0;
    static int64_t write(const clap_ostream_t *s, const void *b, uint64_t n) {
        auto *self = static_cast<Bytes *>(s->ctx);
        // With a chunk of 4, a write of 10 bytes takes 4 and says so; the plug-in must come back
        // with the other 6.
        if (self->chunk) n = std::min<uint64_t>(n, self->chunk);
        self->out->insert(self->out->end(), static_cast<const uint8_t *>(b), static_cast<const uint8_t *>(b) + n);
        return static_cast<int64_t>(n);
    }
    static int64_t read(const clap_istream_t *s, void *b, uint64_t n) {
        auto *self = static_cast<Bytes *>(s->ctx);
        // `at` never passes the end, so the subtraction cannot wrap. Once all is read this gives
        // 0, which the plug-in sees as the end of the stream.
        size_t k = std::min<size_t>(n, self->in->size() - self->at);
        if (self->chunk) k = std::min(k, self->chunk);
        std::memcpy(b, self->in->data() + self->at, k);
        self->at += k;
        return static_cast<int64_t>(k);
    }
};

}  // namespace

Module::Module(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = std::string("cannot load ") + path + ": " + dlerror();
        return;
    }
    entry_ = static_cast<const clap_plugin_entry_t *>(dlsym(handle_, "clap_entry"));
    // init is reached only with an entry of a compatible version. On failure entry_ is cleared, so
    // that the destructor does not call deinit without a successful init.
    if (!entry_ || !clap_version_is_compatible(entry_->clap_version) || !entry_->init(path.c_str())) {
        error_ = path + ": no usable clap_entry";
        entry_ = nullptr;
        return;
    }
    factory_ = static_cast<const clap_plugin_factory_t *>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory_ || factory_->get_plugin_count(factory_) < 1) error_ = path + ": no plug-in factory";
}

Module::~Module() {
    // deinit is code inside the library, so it has to run before dlclose.
    if (entry_) entry_->deinit();
    if (handle_) dlclose(handle_);
}

Instance::Instance(const Module &module) {
    // Passing on the module's error means a caller need only check the instance.
    if (!module.error().empty()) {
        error_ = module.error();
        return;
    }
    host_.clap_version = CLAP_VERSION;
    // The plug-in keeps the address of host_ for its whole life, so the struct is a member and the
    // Instance must stay where it is.
    host_.host_data = this;
    host_.name = "claptest";
    host_.vendor = "plinq-zurodor";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = host_extension;
    host_.request_restart = host_request;
    host_.request_process = host_request;
    host_.request_callback = host_request;
    const clap_plugin_factory_t *f = module.factory();
    descriptor_ = f->get_plugin_descriptor(f, 0);
    if (!descriptor_) {
        error_ = "no descriptor";
        return;
    }
    plugin_ = f->create_plugin(f, &host_, descriptor_->id);
    // A plug-in whose init fails must still be destroyed. Clearing the pointer afterwards keeps
    // the destructor from doing it again.
    if (!plugin_ || !plugin_->init(plugin_)) {
        error_ = std::string("cannot create ") + descriptor_->id;
        if (plugin_) plugin_->destroy(plugin_);
        plugin_ = nullptr;
        return;
    }
    // Extensions may be queried only once init has succeeded.
    params_ = static_cast<const clap_plugin_params_t *>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    state_ = static_cast<const clap_plugin_state_t *>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    const auto *audio = static_cast<const clap_plugin_audio_ports_t *>(plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
    clap_audio_port_info_t port{};
    // process hands over one output buffer and no input, so any other layout is refused here. The
    // plug-in exists by now and is left to the destructor.
    if (!audio || audio->count(plugin_, true) != 0 || audio->count(plugin_, false) != 1 ||
        !audio->get(plugin_, 0, false, &port)) {
        error_ = "expected no audio input and one output port";
        return;
    }
    channels_ = static_cast<int>(port.channel_count);
    const auto *notes = static_cast<const clap_plugin_note_ports_t *>(plugin_->get_extension(plugin_, CLAP_EXT_NOTE_PORTS));
    clap_note_port_info_t np{};
    // Stays off unless there is exactly one note input and it takes raw MIDI; process then refuses
    // any MIDI event.
    if (notes && notes->count(plugin_, true) == 1 && notes->get(plugin_, 0, true, &np))
        midi_in_ = (np.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0;
}

Instance::~Instance() {
    if (!plugin_) return;
    if (active_) deactivate();
    plugin_->destroy(plugin_);
}

bool Instance::activate(double rate, uint32_t max_block) {
    if (!plugin_ || active_) return false;
    // The smallest block is declared as 1 frame, because splitting at parameter events can leave
    // blocks that short.
    active_ = plugin_->activate(plugin_, rate, 1, max_block);
    return active_;
}

void Instance::deactivate() {
    if (plugin_ && active_) plugin_->deactivate(plugin_);
    active_ = false;
}

bool Instance::start_processing() { return plugin_ && active_ && plugin_->start_processing(plugin_); }

void Instance::stop_processing() {
    if (plugin_ && active_) plugin_->stop_processing(plugin_);
}

bool Instance::flush(const std::vector<ParamAt> &params) {
    // While the plug-in is active, parameter changes go through process instead.
    if (!params_ || active_) return false;
    std::vector<clap_event_param_value_t> pv;
    for (const ParamAt &p : params) pv.push_back(param_event(p));
    InEvents in;
    // A second loop on purpose: push_back may move the elements, so addresses are taken only once
    // `pv` is complete.
    for (const auto &e : pv) in.list.push_back(&e.header);
    const clap_input_events_t in_events{&in, InEvents::size, InEvents::get};
    const clap_output_events_t out_events{nullptr, out_push};
    params_->flush(plugin_, &in_events, &out_events);
    return true;
}

bool Instance::process(uint32_t n, const std::vector<ParamAt> &params, const std::vector<MidiAt> &midi,
                       std::vector<std::vector<float>> &outs) {
    if (!midi.empty() && !midi_in_) return false;
    outs.resize(static_cast<size_t>(channels_));
    std::vector<float *> data;
    for (auto &o : outs) {
        // NaN marks any frame the plug-in leaves unwritten, which would otherwise pass for silence
        // or for the previous block.
        o.assign(n, std::numeric_limits<float>::quiet_NaN());
        data.push_back(o.data());
    }
    // The events in time order, parameters before MIDI at equal offsets.
    std::vector<clap_event_param_value_t> pv;
    std::vector<clap_event_midi_t> mv;
    for (const ParamAt &p : params) pv.push_back(param_event(p));
    for (const MidiAt &m : midi) {
        clap_event_midi_t e{};
        e.header = {sizeof e, m.offset, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        e.port_index = 0;
        std::memcpy(e.data, m.bytes, 3);
        mv.push_back(e);
    }
    InEvents in;
    for (const auto &e : pv) in.list.push_back(&e.header);
    for (const auto &e : mv) in.list.push_back(&e.header);
    // CLAP wants the list sorted by time. Because parameters were added first, a stable sort keeps
    // them ahead of MIDI at the same offset; a plain sort would not promise that.
    std::stable_sort(in.list.begin(), in.list.end(), [](auto *a, auto *b) { return a->time < b->time; });
    const clap_input_events_t in_events{&in, InEvents::size, InEvents::get};
    const clap_output_events_t out_events{nullptr, out_push};
    clap_audio_buffer_t out{data.data(), nullptr, static_cast<uint32_t>(channels_), 0, 0};
    clap_process_t p{};
    p.steady_time = steady_;
    p.frames_count = n;
    p.audio_outputs = &out;
    p.audio_outputs_count = 1;
    p.in_events = &in_events;
    p.out_events = &out_events;
    // Runs on over all calls and is not reset by deactivate, so the plug-in sees a continuous
    // sample clock.
    steady_ += n;
    if (process_watch) process_watch(true);
    const clap_process_status status = plugin_->process(plugin_, &p);
    if (process_watch) process_watch(false);
    // Sleep, tail and continue all count as success.
    return status != CLAP_PROCESS_ERROR;
}

clap_id Instance::param(const std::string &name) const {
    if (!params_) return CLAP_INVALID_ID;
    const std::string want = folded(name);
    // The first match wins if two names fold to the same text.
    for (uint32_t i = 0, n = params_->count(plugin_); i < n; ++i) {
        clap_param_info_t info{};
        if (params_->get_info(plugin_, i, &info) && folded(info.name) == want) return info.id;
    }
    return CLAP_INVALID_ID;
}

bool Instance::value(clap_id id, double &out) const { return params_ && params_->get_value(plugin_, id, &out); }

std::vector<clap_param_info_t> Instance::params() const {
    std::vector<clap_param_info_t> out;
    for (uint32_t i = 0, n = params_ ? params_->count(plugin_) : 0; i < n; ++i) {
        clap_param_info_t info{};
        if (params_->get_info(plugin_, i, &info)) out.push_back(info);
    }
    return out;
}

// Bytes are appended to `state`, so pass an empty vector to get this state alone.
bool Instance::save(std::vector<uint8_t> &state, size_t chunk) const {
    if (!state_) return false;
    Bytes b;
    b.out = &state;
    b.chunk = chunk;
    const clap_ostream_t s{&b, Bytes::write};
    return state_->save(plugin_, &s);
}

bool Instance::load(const std::vector<uint8_t> &state, size_t chunk) {
    if (!state_) return false;
    Bytes b;
    b.in = &state;
    b.chunk = chunk;
    const clap_istream_t s{&b, Bytes::read};
    return state_->load(plugin_, &s);
}

namespace {

Recording run_on_threads(const Options &o, const std::vector<Event> &events) {
    Recording rec;
    // Declared before the instance and so destroyed after it, while the library's code is still
    // needed.
    Module module(o.path);
    Instance inst(module);
    if (!inst.error().empty()) {
        rec.error = inst.error();
        return rec;
    }
    struct Timed {
        int64_t frame;
        const Event *event;
        clap_id id;
    };
    std::vector<Timed> timed;
    std::vector<ParamAt> first;
    for (const auto &[name, value] : o.params) {
        const clap_id id = inst.param(name);
        if (id == CLAP_INVALID_ID) {
            rec.error = "no parameter " + name;
            return rec;
        }
        first.push_back({0, id, value});
    }
    for (const Event &e : events) {
        const clap_id id = e.param.empty() ? CLAP_INVALID_ID : inst.param(e.param);
        if (!e.param.empty() && id == CLAP_INVALID_ID) {
            rec.error = "no parameter " + e.param;
            return rec;
        }
        if (e.param.empty() && e.midi.size() != 3) {
            rec.error = "a MIDI event of three bytes only";
            return rec;
        }
        // Event frames count from the start of the recording. With a preroll of 512, an event at
        // frame 0 falls on frame 512 of the run.
        timed.push_back({o.preroll + e.frame, &e, id});
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed &a, const Timed &b) { return a.frame < b.frame; });
    uint32_t max_block = 1;
    for (uint32_t b : o.blocks) max_block = std::max(max_block, b);
    rec.channels = inst.output_channels();
    // Reserved up front so that the audio thread need not grow the vector, and so that a length
    // too big for memory becomes an error text.
    try {
        rec.samples.reserve(static_cast<size_t>(o.frames) * static_cast<size_t>(rec.channels));
    } catch (const std::exception &) {
        rec.error = "not enough memory to hold " + std::to_string(o.frames) + " frames";
        return rec;
    }
    // The initial values while inactive, as a host restores a session.
    if (!inst.flush(first)) {
        rec.error = "flush failed";
        return rec;
    }
    // The flush has delivered these values; left in the list, they would be sent again with the
    // first block.
    first.clear();
    if (!inst.activate(o.rate, max_block)) {
        rec.error = "activate failed";
        return rec;
    }
    std::string audio_error;
    // This thread writes audio_error and rec.samples without a lock, which works because the other
    // thread does nothing but wait in join until it ends.
    std::thread audio([&] {
        if (!inst.start_processing()) {
            audio_error = "start_processing failed";
            return;
        }
        std::vector<std::vector<float>> outs;
        const int64_t total = o.preroll + o.frames;
        size_t next = 0, block_index = 0;
        for (int64_t pos = 0; pos < total;) {
            // Sizes are taken in turn and start over: {64, 128} runs 64, 128, 64 and so on, with
            // the last block cut to fit. The list must hold at least one size.
            uint32_t n = o.blocks[block_index++ % o.blocks.size()];
            n = static_cast<uint32_t>(std::min<int64_t>(n, total - pos));
            // Ends the block at the first parameter event inside it, so that the event opens the
            // next block at offset 0. At position 0 with n = 256 and an event at 100, this block
            // has 100 frames, and the next takes the following size in the list, not the 156 left
            // over. MIDI does not split a block; it keeps its offset.
            for (size_t j = next; j < timed.size() && timed[j].frame < pos + n; ++j)
                if (!timed[j].event->param.empty() && timed[j].frame > pos) {
                    n = static_cast<uint32_t>(timed[j].frame - pos);
                    break;
                }
            std::vector<ParamAt> params = pos == 0 ? first : std::vector<ParamAt>{};
            std::vector<MidiAt> midi;
            for (; next < timed.size() && timed[next].frame < pos + n; ++next) {
                const Event &e = *timed[next].event;
                // An event placed before the run begins has a negative distance and is delivered
                // at the start of the first block.
                const auto offset = static_cast<uint32_t>(std::max<int64_t>(0, timed[next].frame - pos));
                if (!e.param.empty())
                    params.push_back({offset, timed[next].id, e.value});
                else
                    midi.push_back({offset, {e.midi[0], e.midi[1], e.midi[2]}});
            }
            if (!inst.process(n, params, midi, outs)) {
                // Leaves the loop but not the thread function, so stop_processing still follows,
                // and what was recorded so far is kept beside the error.
                audio_error = "process failed";
                break;
            }
            for (uint32_t i = 0; i < n; ++i) {
                // Preroll frames are played but not kept. With a preroll of 100 and blocks of 64,
                // the second block is recorded from its frame 36 on.
                if (pos + i < o.preroll) continue;
                // Interleaved: one sample of every channel for a frame, then the next frame.
                for (const auto &ch : outs) rec.samples.push_back(ch[i]);
            }
            pos += n;
        }
        inst.stop_processing();
    });
    audio.join();
    // Only after the join, since deactivate belongs to the main thread and must not overlap
    // processing.
    inst.deactivate();
    rec.error = audio_error;
    return rec;
}

}  // namespace

std::string clap_dir() { return CLAP_DIR; }

Recording run(const Options &options, const std::vector<Event> &events) {
    Recording rec;
    // Module and Instance are created, used and destroyed on this new thread, so each run gives
    // the plug-in a main thread of its own, whichever thread the caller is on.
    std::thread main_thread([&] { rec = run_on_threads(options, events); });
    main_thread.join();
    return rec;
}

}  // namespace claptest
