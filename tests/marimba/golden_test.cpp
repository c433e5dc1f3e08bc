// The marimba voice against the golden streams of an independent implementation.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "marimba_paths.h"
#include "marimba_voice.h"

namespace {

// Runs a marimba script on a fresh voice, in the rate-independent form if
// asked; returns the concatenated output.
std::vector<float> run_script(const std::string &name, bool rate_independent) {
    std::vector<float> out;
    MarimbaVoice v{};
    bool live = false;
    std::vector<float> block;
    for (const golden::Command &c : golden::read_script(name)) {
        if (c.op == "init") {
            if (live) marimba_free(v);
            v = MarimbaVoice{};
            marimba_init(v, std::stof(c.args.at(0)), rate_independent);
            live = true;
        } else if (c.op == "render") {
            const float in[marimba_input_count] = {std::stof(c.args.at(0)), std::stof(c.args.at(1)),
                                                   std::stof(c.args.at(2)), std::stof(c.args.at(3)),
                                                   std::stof(c.args.at(4)), std::stof(c.args.at(5))};
            const int n = std::stoi(c.args.at(6));
            block.assign(static_cast<std::size_t>(n), 0.0f);
            marimba_render(v, in, block.data(), n);
            out.insert(out.end(), block.begin(), block.end());
        } else if (c.op == "noteon") {
            modal_note_on(v.modal, std::stof(c.args.at(0)), std::stof(c.args.at(1)));
        } else if (c.op == "noteoff") {
            modal_note_off(v.modal, std::stof(c.args.at(0)));
        } else if (c.op == "rate") {
            marimba_set_host_rate(v, std::stof(c.args.at(0)));
        } else {
            ADD_FAILURE() << name << ".blocks line " << c.line << ": unknown command " << c.op;
        }
    }
    if (live) marimba_free(v);
    return out;
}

class MarimbaGolden : public testing::TestWithParam<std::string> {};

TEST_P(MarimbaGolden, ReproducesStreamBitForBit) {
    const std::string name = GetParam();
    ASSERT_TRUE(golden::available(name + ".blocks")) << "no golden stream " << name;
    // Every sample loop this CPU runs, the plug-in's among them; each stream
    // is created at 44100 Hz, where the rate-independent form is the voice's
    // own arithmetic (a later change of host rate keeps the creation rate's
    // per-sample values in either form).
    for (int k = 0; k < marimba_path_count; ++k) {
        const auto path = static_cast<MarimbaPath>(k);
        if (!marimba_path_supported(path)) continue;
        marimba_force_path(path);
        for (bool rate_independent : {false, true}) {
            // A fresh thread: the repeated-strike generator starts from state 1.
            std::vector<float> actual;
            std::thread([&] { actual = run_script(name, rate_independent); }).join();
            EXPECT_TRUE(golden::matches_case(name, actual))
                << marimba_path_name(path) << " path" << (rate_independent ? ", rate-independent" : "");
        }
    }
    marimba_unforce_path();
}

INSTANTIATE_TEST_SUITE_P(Streams, MarimbaGolden,
                         testing::Values("marimba-notes", "marimba-strikes", "marimba-tail", "marimba-fold"));

}  // namespace
