// Fuzz target: one plug-in (PLUGIN_FILE) driven through the stand-in host by
// a fuzzed sequence of host calls: numbers, integers and bangs at any inlet,
// "noteon"/"noteoff" and unknown messages with number or symbol arguments,
// signal connections with any sample values, "dsp" at any rate (every float,
// NaN and infinities among them) and vector lengths 0 to 2048, perform calls,
// "assist", creation at any host rate (also with refused memory) and in
// either form (rate-independent where the rate's lowest bit is set), deletion;
// two instances at a time.
//
// Properties, for every input:
// - no crash, sanitizer report or host fault (bad free, wrong perform return);
// - every outlet sample of every perform call is finite; with LEVEL_BOUND
//   (zurodor~), also within LEVEL_BOUND of 0 while the instance's hardness
//   and vibrato depth have stayed within 0 to 1, where no sound of it
//   reaches that level (the bound's reasoning is the LV2 target's kLevel:
//   here one voice, no output gain, strikes of amplitude up to 2);
// - bounded work: at most 4096 calls and 2^13 performed samples per input, so
//   a slow input is the plug-in's own hang, which libFuzzer's -timeout reports;
// - no leak: after deletion the host's allocations are back where they were.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime.h"

namespace {

constexpr int kMaxCalls = 4096;
constexpr int64_t kMaxSamples = int64_t{1} << 13;
constexpr int32_t kMaxVector = 2048;

standin::Plugin &plugin() {
    static std::unique_ptr<standin::Plugin> p = [] {
        standin::runtime().set_echo(false);
        std::string error;
        auto loaded = standin::Plugin::load(PLUGIN_FILE, error);
        if (!loaded) std::fprintf(stderr, "cannot load %s: %s\n", PLUGIN_FILE, error.c_str());
        FUZZ_CHECK(loaded != nullptr);
        return loaded;
    }();
    return *p;
}

// What the host has wired to one instance.
struct Slot {
    std::unique_ptr<standin::Instance> inst;
    std::vector<int16_t> counts;
    std::vector<float> values;  // each connected inlet's signal: one value for the whole vector
    bool built = false;         // "dsp" has run since creation
    bool tame = true;           // no hardness or vibrato depth outside 0 to 1 has reached it
};

// Inlets 0 and 4 of zurodor~ (hardness, vibrato depth) scale its level.
void note_value(Slot &s, int32_t inlet, double v) {
    if ((inlet == 0 || inlet == 4) && !(v >= 0.0 && v <= 1.0)) s.tame = false;
}

void create(Slot &slot, float rate, bool rate_independent = false) {
    slot = Slot{};
    standin::runtime().set_sample_rate(rate);
    standin::InstanceOptions options;
    options.rate_independent = rate_independent;
    slot.inst = plugin().create(0.0, options);
    if (!slot.inst) return;
    slot.counts.assign(static_cast<std::size_t>(slot.inst->inlets()), 0);
    slot.values.assign(static_cast<std::size_t>(slot.inst->inlets()), 0.0f);
}

const float kRates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 8000.0f, 1.0f, 192000.0f, 16777216.0f};
const int32_t kVectors[] = {64, 1, 32, 128, 256, 0, 2048, 17};
const char *const kMessages[] = {"noteon", "noteoff", "frob", "dsp", "assist", "bang"};
const char *const kSymbols[] = {"a", "", "noteon", "set"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    standin::Runtime &host = standin::runtime();
    plugin();
    // The host keeps every console line; one input's worth is enough.
    host.clear_console();
    const std::size_t blocks = host.live_blocks();
    fuzz::Bytes in(data, size);
    Slot slots[2];
    create(slots[0], 44100.0f);
    int64_t samples = 0;

    for (int call = 0; call < kMaxCalls && !in.empty(); ++call) {
        const uint8_t op = in.byte();
        Slot &s = slots[(op / 12) % 2];
        standin::Instance *inst = s.inst.get();
        const int32_t inlets = inst ? inst->inlets() : 0;
        // One inlet past the last too: a plug-in must ignore what it does not have.
        const auto inlet = [&] { return static_cast<int32_t>(in.byte() % (inlets + 1)); };
        switch (op % 12) {
            case 0: {
                const int32_t k = inlet();
                const double v = in.take<double>();
                if (inst) inst->send_float(k, v);
                note_value(s, k, v);
                break;
            }
            case 1: {
                const int32_t k = inlet();
                const int32_t v = in.take<int32_t>();
                if (inst) inst->send_int(k, v);
                note_value(s, k, v);
                break;
            }
            case 2: {
                const int32_t k = inlet();
                if (inst) inst->send_bang(k);
                break;
            }
            case 3: {
                const char *name = kMessages[in.byte() % 6];
                const int argc = in.byte() % 5;
                std::vector<standin::Atom> atoms(static_cast<std::size_t>(argc));
                for (standin::Atom &a : atoms) {
                    const uint8_t kind = in.byte();
                    if (kind & 1) {
                        a.type = standin::Atom::Type::symbol;
                        a.symbol = kSymbols[(kind >> 1) % 4];
                    } else {
                        a.number = in.take<double>();
                    }
                }
                // The host's own methods are not messages a patch can send.
                if (inst && std::string(name) != "dsp" && std::string(name) != "assist")
                    inst->send_message(name, atoms, inlet());
                break;
            }
            case 4: {
                const int32_t k = inlet();
                const int16_t count = in.take<int16_t>();
                const float v = in.take<float>();
                if (inst && k < inlets) {
                    s.counts[static_cast<std::size_t>(k)] = count;
                    s.values[static_cast<std::size_t>(k)] = v;
                    note_value(s, k, v);
                }
                break;
            }
            case 5:
            case 11: {
                float rate;
                int32_t n;
                if (op % 12 == 5) {
                    rate = in.take<float>();
                    n = static_cast<int32_t>(in.take<uint16_t>() % (kMaxVector + 1));
                } else {
                    const uint8_t pick = in.byte();
                    rate = kRates[pick % 8];
                    n = kVectors[(pick >> 3) % 8];
                }
                if (inst) s.built = inst->dsp(rate, n, s.counts);
                break;
            }
            case 6: {
                const int times = 1 + in.byte() % 8;
                for (int t = 0; t < times && inst && s.built; ++t) {
                    const int32_t n = static_cast<int32_t>(inst->inlet_vector(0).size());
                    if (samples + n > kMaxSamples) break;
                    samples += n;
                    for (int32_t k = 0; k < inlets; ++k)
                        for (float &x : inst->inlet_vector(k))
                            x = s.counts[static_cast<std::size_t>(k)] ? s.values[static_cast<std::size_t>(k)] : 0.0f;
                    inst->perform();
                    for (int32_t k = 0; k < inst->outlets(); ++k)
                        for (float x : inst->outlet_vector(k)) {
                            FUZZ_CHECK(std::isfinite(x));
#ifdef LEVEL_BOUND
                            if (s.tame) FUZZ_CHECK(std::fabs(x) <= LEVEL_BOUND);
#endif
                        }
                }
                break;
            }
            case 7: s = Slot{}; break;
            case 8: {
                const auto rate = in.take<float>();
                uint32_t bits;
                std::memcpy(&bits, &rate, sizeof bits);
                create(s, rate, (bits & 1u) != 0);
                break;
            }
            case 9: {
                const uint8_t k = in.byte();
                if (k % 4 == 0)
                    host.refuse_next_newobject();
                else
                    host.refuse_getbytes(k % 4);
                create(s, 44100.0f);
                host.clear_refusals();
                break;
            }
            case 10: {
                const int32_t kind = in.take<int32_t>();
                const int32_t number = in.take<int32_t>();
                if (inst) inst->assist(kind, number);
                break;
            }
        }
        FUZZ_CHECK(host.faults().empty());
    }
    slots[0] = Slot{};
    slots[1] = Slot{};
    FUZZ_CHECK(host.faults().empty());
    FUZZ_CHECK(host.live_blocks() == blocks);
    return 0;
}
