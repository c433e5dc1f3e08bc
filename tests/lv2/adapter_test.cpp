// The instrument's adapter without an LV2 host: MIDI events out of order or
// past the run's end are taken at the nearest frame they can still have; the
// instruments' control ranges against the bundles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_queue.h"
#include "plinq_adapter.h"
#include "zurodor_adapter.h"

extern "C" int lv2host_plugin_main(void);

namespace {

struct Timed {
    int64_t frame;
    std::vector<uint8_t> bytes;
};

using Runs = std::vector<std::pair<uint32_t, std::vector<Timed>>>;
struct Controls {
    float port[zurodor_control_count];
};
constexpr Controls usual = {{0.5f, 0.3f, 5.0f, 0.0f, 4.0f, 2.0f, 0.0f, 0.0f}};

std::vector<float> play_here(const Runs &runs, const Controls &controls) {
    auto a = std::make_unique<ZurodorAdapter>();
    EXPECT_TRUE(zurodor_adapter_init(*a, 44100.0f, lv2host_plugin_main));
    zurodor_adapter_activate(*a);
    std::vector<float> out;
    for (const auto &[n, events] : runs) {
        std::vector<float> left(n), right(n);
        zurodor_adapter_begin(*a, controls.port, left.data(), right.data(), n);
        for (const Timed &e : events) zurodor_adapter_event(*a, e.frame, e.bytes.data(), e.bytes.size());
        zurodor_adapter_end(*a);
        EXPECT_TRUE(left == right);
        out.insert(out.end(), left.begin(), left.end());
    }
    zurodor_adapter_free(*a);
    return out;
}

// Plays `runs` (each a length and its events) on a fresh adapter and a fresh
// thread, since the voices' generator is one per thread; returns the left output.
std::vector<float> play(const Runs &runs, const Controls &controls = usual) {
    std::vector<float> out;
    std::thread t([&] { out = play_here(runs, controls); });
    t.join();
    return out;
}

bool same(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ZurodorAdapter, EventsOutOfOrderOrPastTheEndTakeTheNearestFrameLeft) {
    const std::vector<uint8_t> c4{0x90, 60, 100}, e4{0x90, 64, 90}, off{0x80, 60, 0};
    // Out of order: 64 at frame 100 after 60 at 300 sounds at 300.
    const auto shuffled = play({{512, {{300, c4}, {100, e4}, {-5, off}}}, {512, {}}});
    const auto ordered = play({{512, {{300, c4}, {300, e4}, {300, off}}}, {512, {}}});
    EXPECT_TRUE(same(shuffled, ordered));
    // Past the end: applied after the run's last frame, that is, at the next run's first.
    const auto late = play({{512, {{100, c4}, {9999, e4}}}, {512, {}}});
    const auto next = play({{512, {{100, c4}}}, {512, {{0, e4}}}});
    EXPECT_TRUE(same(late, next));
    float peak = 0.0f;
    for (float x : ordered) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.0f);
}

TEST(ZurodorAdapter, EmptyRunsAndEmptyMessagesAreHarmless) {
    const std::vector<uint8_t> c4{0x90, 60, 100};
    const auto with_empty = play({{0, {{0, {}}}}, {256, {{0, c4}}}, {0, {{5, c4}}}, {256, {}}});
    const auto plain = play({{256, {{0, c4}}}, {0, {}}, {256, {{0, c4}}}});
    EXPECT_EQ(with_empty.size(), 512u);
    EXPECT_TRUE(same(with_empty, plain));
}

// A host may send any value to a control port: the voices' controls are held
// to the ranges the bundle declares, so a value past an edge plays as the edge.
TEST(ZurodorAdapter, ControlsPastTheirRangesPlayAsTheEdges) {
    Runs chord{{256, {}}, {1024, {}}, {1024, {}}};
    for (uint8_t k = 0; k < 16; ++k) chord[0].second.push_back({k, {0x90, static_cast<uint8_t>(48 + 3 * k), 127}});
    struct Case {
        int port;
        float beyond, edge;
    };
    const Case cases[] = {{zurodor_hardness, -1.7e38f, 0.0f},  {zurodor_hardness, 1e30f, 1.0f},
                          {zurodor_position, -3e38f, 0.0f},    {zurodor_vibrato_frequency, 1e38f, 20.0f},
                          {zurodor_vibrato_gain, 1e38f, 1.0f}, {zurodor_vibrato_gain, -5.0f, 0.0f}};
    for (const Case &c : cases) {
        Controls beyond = usual, edge = usual;
        beyond.port[zurodor_polyphony] = edge.port[zurodor_polyphony] = 16.0f;
        beyond.port[zurodor_gain] = edge.port[zurodor_gain] = 24.0f;
        beyond.port[c.port] = c.beyond;
        edge.port[c.port] = c.edge;
        const auto out = play(chord, beyond);
        EXPECT_TRUE(same(out, play(chord, edge))) << "port " << c.port << " at " << c.beyond;
        for (float x : out) ASSERT_TRUE(std::isfinite(x)) << "port " << c.port << " at " << c.beyond;
    }
}

// The ranges and defaults the instruments' layers hold, which the DAW formats
// show hosts and zurodor's voices are held to, are the ones the bundles declare.
TEST(InstrumentPorts, RangesAndDefaultsAreTheBundlesOwn) {
    struct Bundle {
        const char *file;
        std::vector<std::string> symbols;
        const ControlRange *range;
        size_t count;
    };
    const Bundle bundles[] = {
        {ZURODOR_TTL,
         {"hardness", "position", "vibrato_frequency", "vibrato_gain", "polyphony", "bend_range", "gain", "width",
          "rate_independent"},
         zurodor_port_range, zurodor_control_count},
        {PLINQ_TTL, {"count", "frequency", "spacing", "spread", "clear", "gain", "seed", "rate_independent"},
         plinq_port_range, plinq_control_count},
    };
    for (const Bundle &b : bundles) {
        std::ifstream file(b.file);
        ASSERT_TRUE(file) << b.file;
        std::stringstream text;
        text << file.rdbuf();
        const std::string ttl = text.str();
        ASSERT_EQ(b.symbols.size(), b.count) << b.file;
        for (size_t i = 0; i < b.count; ++i) {
            const std::string &symbol = b.symbols[i];
            const size_t at = ttl.find("lv2:symbol \"" + symbol + "\"");
            ASSERT_NE(at, std::string::npos) << b.file << ": " << symbol;
            const size_t end = ttl.find(']', at);
            auto value = [&](const std::string &key) {
                const size_t k = ttl.find(key, at);
                EXPECT_LT(k, end) << b.file << ": " << symbol << " has no " << key;
                return k < end ? std::stof(ttl.substr(k + key.size())) : NAN;
            };
            EXPECT_EQ(value("lv2:minimum"), b.range[i].minimum) << b.file << ": " << symbol;
            EXPECT_EQ(value("lv2:maximum"), b.range[i].maximum) << b.file << ": " << symbol;
            EXPECT_EQ(value("lv2:default"), b.range[i].default_value) << b.file << ": " << symbol;
        }
    }
}

// Console lines from several threads at once reach standard error whole,
// each once, each thread's in its order.
TEST(ConsoleQueue, LinesFromManyThreadsArriveWholeAndInOrder) {
    console_queue_start();
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int k = 0; k < 16; ++k)
                EXPECT_TRUE(console_queue_line("test", ("thread " + std::to_string(t) + " line " + std::to_string(k)).c_str()));
        });
    for (auto &th : threads) th.join();
    console_queue_flush();
    const std::string err = testing::internal::GetCapturedStderr();
    for (int t = 0; t < 4; ++t) {
        size_t at = 0;
        for (int k = 0; k < 16; ++k) {
            const std::string line = "[test] thread " + std::to_string(t) + " line " + std::to_string(k) + "\n";
            const size_t found = err.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << " in order, in:\n" << err;
            EXPECT_EQ(err.find(line, found + 1), std::string::npos) << line << " twice";
            at = found + line.size();
        }
    }
}

}  // namespace
