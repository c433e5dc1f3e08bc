// The LV2 test host: lilv for discovery and instantiation, a URID map, and
// atom sequences built by hand.
#include "lv2_session.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace lv2test {

namespace {

// Plays one plug-in offline and collects its audio. run starts a host thread; there run_on_threads
// finds the plug-in, reads its ports, checks the symbols, instantiates, plays and cleans up.
// Control values reach the plug-in through the connected Port values and MIDI through one Sequence
// buffer, both written between calls of lilv_instance_run, and samples come back through outs.
// UridMap gives host and plug-in the same numbers for URIs, so it has to outlive the instance.
// Failures come back as text in Recording::error.
struct UridMap {
    std::mutex lock;
    std::vector<std::string> uris;
    static LV2_URID map(LV2_URID_Map_Handle h, const char *uri) {
        auto *m = static_cast<UridMap *>(h);
        std::lock_guard<std::mutex> g(m->lock);
        // An id is the index plus one, because LV2 reserves 0: the first URI mapped gets 1, the
        // second 2, and mapping the first again finds 1. Entries are never removed or reordered,
        // so an id keeps its meaning.
        for (size_t i = 0; i < m->uris.size(); ++i)
            if (m->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        m->uris.emplace_back(uri);
        return static_cast<LV2_URID>(m->uris.size());
    }
    static const char *unmap(LV2_URID_Unmap_Handle h, LV2_URID urid) {
        auto *m = static_cast<UridMap *>(h);
        std::lock_guard<std::mutex> g(m->lock);
        return urid >= 1 && urid <= m->uris.size() ? m->uris[urid - 1].c_str() : nullptr;
    }
};

// MXCSR belongs to the thread, so the object must be made on the thread that runs the plug-in, as
// play does. The destructor writes the saved value back even when `on` is false.
class FlushScope {
public:
    explicit FlushScope(bool on) : saved_(_mm_getcsr()) {
        if (on) _mm_setcsr(saved_ | 0x8040u);  // flush-to-zero, denormals-are-zero
    }
    ~FlushScope() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

struct Port {
    uint32_t index;
    bool audio_out = false;
    bool control_in = false;
    bool atom_in = false;
    std::string symbol;
    float value = 0.0f;
};

// An atom sequence of MIDI events, 8-byte aligned as LV2 asks.
class Sequence {
public:
    // The vector is never resized afterwards, so the pointer from seq() stays good once a port is
    // connected to it. A capacity of 65536 gives 8193 words.
    explicit Sequence(size_t capacity) : buf_(capacity / 8 + 1) {}
    void clear(LV2_URID sequence_type) {
        auto *s = seq();
        s->atom.type = sequence_type;
        // atom.size leaves out the LV2_Atom header but counts the body's unit and pad, so an empty
        // sequence has size 8.
        s->atom.size = sizeof(LV2_Atom_Sequence_Body);
        s->body.unit = 0;
        s->body.pad = 0;
    }
    bool add(int64_t frame, LV2_URID type, const std::vector<uint8_t> &bytes) {
        auto *s = seq();
        const size_t used = sizeof(LV2_Atom) + s->atom.size;
        // Payloads are padded to 8 bytes so that the next event starts aligned. A 3-byte MIDI
        // message takes 16 + 8 = 24 bytes: after clear, used is 16, the event lands there, and
        // atom.size goes from 8 to 32, while body.size keeps the true 3. An event that does not
        // fit leaves the sequence as it was.
        const size_t need = sizeof(LV2_Atom_Event) + ((bytes.size() + 7) / 8) * 8;
        if (used + need > buf_.size() * 8) return false;
        auto *ev = reinterpret_cast<LV2_Atom_Event *>(reinterpret_cast<char *>(buf_.data()) + used);
        ev->time.frames = frame;
        ev->body.size = static_cast<uint32_t>(bytes.size());
        ev->body.type = type;
        if (!bytes.empty()) std::memcpy(ev + 1, bytes.data(), bytes.size());
        s->atom.size += static_cast<uint32_t>(need);
        return true;
    }
    LV2_Atom_Sequence *seq() { return reinterpret_cast<LV2_Atom_Sequence *>(buf_.data()); }

private:
    std::vector<uint64_t> buf_;
};

struct WorldDeleter {
    void operator()(LilvWorld *w) const { lilv_world_free(w); }
};

// The early returns come before an instance exists, so the world is all that is left to release,
// and its deleter does that. What the plug-in holds pointers to are locals here, alive until
// lilv_instance_free.
Recording run_on_threads(const Options &o, const std::vector<Event> &events) {
    Recording rec;
    std::unique_ptr<LilvWorld, WorldDeleter> world(lilv_world_new());
    for (const char *name : {"plinq.lv2", "zurodor.lv2"}) {
        const std::string dir = bundle_dir() + "/" + name + "/";
        LilvNode *bundle = lilv_new_file_uri(world.get(), nullptr, dir.c_str());
        lilv_world_load_bundle(world.get(), bundle);
        lilv_node_free(bundle);
    }
    LilvNode *uri = lilv_new_uri(world.get(), o.uri.c_str());
    const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world.get()), uri);
    lilv_node_free(uri);
    if (!plugin) {
        rec.error = "no plug-in " + o.uri;
        return rec;
    }

    UridMap urids;
    LV2_URID_Map map{&urids, UridMap::map};
    LV2_URID_Unmap unmap{&urids, UridMap::unmap};
    const LV2_Feature map_feature{LV2_URID__map, &map};
    const LV2_Feature unmap_feature{LV2_URID__unmap, &unmap};
    const LV2_Feature *features[] = {&map_feature, &unmap_feature, nullptr};
    const LV2_URID midi_type = UridMap::map(&urids, LV2_MIDI__MidiEvent);
    const LV2_URID sequence_type = UridMap::map(&urids, LV2_ATOM__Sequence);

    // Ports, with their defaults and the options' values.
    const uint32_t nports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(nports);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode *audio = lilv_new_uri(world.get(), LV2_CORE__AudioPort);
    LilvNode *control = lilv_new_uri(world.get(), LV2_CORE__ControlPort);
    LilvNode *atom = lilv_new_uri(world.get(), LV2_ATOM__AtomPort);
    LilvNode *input = lilv_new_uri(world.get(), LV2_CORE__InputPort);
    LilvNode *output = lilv_new_uri(world.get(), LV2_CORE__OutputPort);
    std::vector<Port> ports(nports);
    std::map<std::string, uint32_t> by_symbol;
    for (uint32_t i = 0; i < nports; ++i) {
        const LilvPort *p = lilv_plugin_get_port_by_index(plugin, i);
        Port &port = ports[i];
        port.index = i;
        port.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, p));
        port.audio_out = lilv_port_is_a(plugin, p, audio) && lilv_port_is_a(plugin, p, output);
        port.control_in = lilv_port_is_a(plugin, p, control) && lilv_port_is_a(plugin, p, input);
        port.atom_in = lilv_port_is_a(plugin, p, atom) && lilv_port_is_a(plugin, p, input);
        port.value = defaults[i];
        by_symbol[port.symbol] = i;
    }
    for (LilvNode *n : {audio, control, atom, input, output}) lilv_node_free(n);
    for (const auto &[symbol, value] : o.controls) {
        auto it = by_symbol.find(symbol);
        if (it == by_symbol.end() || !ports[it->second].control_in) {
            rec.error = "no control port " + symbol;
            return rec;
        }
        ports[it->second].value = value;
    }
    for (const Event &e : events) {
        // count comes first so that operator[] cannot add an unknown symbol. With the events
        // checked here, play can look symbols up without a test.
        if (!e.symbol.empty() && (!by_symbol.count(e.symbol) || !ports[by_symbol[e.symbol]].control_in)) {
            rec.error = "no control port " + e.symbol;
            return rec;
        }
    }

    // Blocks only get shorter than the options ask, cut by a control change or by the end, so the
    // largest size is room enough in the output buffers.
    uint32_t max_block = 1;
    for (uint32_t b : o.blocks) max_block = std::max(max_block, b);
    std::vector<std::vector<float>> outs;
    std::vector<uint32_t> out_ports;
    for (const Port &p : ports)
        if (p.audio_out) out_ports.push_back(p.index);
    outs.assign(out_ports.size(), std::vector<float>(max_block));
    rec.channels = static_cast<int>(out_ports.size());
    Sequence sequence(65536);

    // Room for the whole recording first: a length beyond memory is an error
    // of the run, not an exception on a thread of its own.
    try {
        rec.samples.reserve(static_cast<size_t>(o.frames) * out_ports.size());
    } catch (const std::exception &) {  // bad_alloc, or length_error past what a vector holds
        rec.error = "not enough memory to hold " + std::to_string(o.frames) + " frames";
        return rec;
    }

    LilvInstance *inst = lilv_plugin_instantiate(plugin, o.rate, features);
    if (!inst) {
        rec.error = "instantiate failed";
        return rec;
    }
    // The plug-in keeps these addresses across runs, so ports, sequence and outs must not
    // reallocate from here on. Writing Port::value is all it takes to set a control.
    for (Port &p : ports) {
        if (p.control_in) lilv_instance_connect_port(inst, p.index, &p.value);
        if (p.atom_in) lilv_instance_connect_port(inst, p.index, sequence.seq());
    }
    for (size_t k = 0; k < out_ports.size(); ++k) lilv_instance_connect_port(inst, out_ports[k], outs[k].data());
    lilv_instance_activate(inst);

    // Events by absolute frame, in order, each frame's in their given order.
    std::vector<std::pair<int64_t, const Event *>> timed;
    for (const Event &e : events) timed.emplace_back(o.preroll + e.frame, &e);
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    auto play = [&] {
        FlushScope flush(o.flush_denormals);
        const int64_t total = o.preroll + o.frames;
        size_t next = 0, block_index = 0;
        for (int64_t pos = 0; pos < total;) {
            // A block cut short still uses up its entry. With {64} and a control change at 100,
            // the blocks start at 0, 64, 100 and 164. The modulo needs a list that is not empty.
            uint32_t n = o.blocks[block_index++ % o.blocks.size()];
            n = static_cast<uint32_t>(std::min<int64_t>(n, total - pos));
            // A control change splits the block, so that it holds from its frame.
            for (size_t j = next; j < timed.size() && timed[j].first < pos + n; ++j)
                if (!timed[j].second->symbol.empty() && timed[j].first > pos) {
                    n = static_cast<uint32_t>(timed[j].first - pos);
                    break;
                }
            sequence.clear(sequence_type);
            // Takes the events due before the block's end; next then stands at the first one left,
            // so none is applied twice. A control event found here is due at pos or earlier,
            // because a later one would have ended the block.
            for (; next < timed.size() && timed[next].first < pos + n; ++next) {
                const Event &e = *timed[next].second;
                // MIDI goes in at its offset into the block: frame 150 in a block from 128 gets
                // 22. An event from before the start of the run gets 0.
                if (!e.symbol.empty())
                    ports[by_symbol[e.symbol]].value = e.value;
                else
                    sequence.add(std::max<int64_t>(0, timed[next].first - pos), midi_type, e.midi);
            }
            lilv_instance_run(inst, n);
            for (uint32_t i = 0; i < n; ++i) {
                // The pre-roll may end inside a block: with a pre-roll of 100 and blocks of 64,
                // the second block drops its first 36 frames and records the other 28.
                if (pos + i < o.preroll) continue;
                for (size_t k = 0; k < outs.size(); ++k) rec.samples.push_back(outs[k][i]);
            }
            pos += n;
        }
    };
    if (o.threads == Threads::two) {
        std::thread runner(play);
        // The join must come before the deactivation: the plug-in may not be running then, and
        // play uses this function's locals by reference.
        runner.join();
    } else {
        play();
    }
    lilv_instance_deactivate(inst);
    lilv_instance_free(inst);
    return rec;
}

}  // namespace

std::string bundle_dir() { return LV2_BUNDLE_DIR; }

Recording run(const Options &options, const std::vector<Event> &events) {
    // A fresh thread: the plug-ins' generators are one per thread.
    Recording rec;
    std::thread host([&] { rec = run_on_threads(options, events); });
    host.join();
    return rec;
}

}  // namespace lv2test
