// The marimba voice against the golden streams of an independent implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "marimba_paths.h"
#include "marimba_voice.h"

namespace {

bool rings(const MarimbaVoice &v) {
    for (const ModeResonator &m : v.modal.modes)
        if (m.memory1 != 0.0f || m.memory2 != 0.0f) return true;
    return false;
}

// Runs a marimba script on a fresh voice, in the rate-independent form if
// asked; returns the concatenated output. `first_retune` gets the index of
// the first sample after a command that changes the base frequency while a
// mode rings (the whole length when none does).
std::vector<float> run_script(const std::string &name, bool rate_independent, std::size_t *first_retune = nullptr) {
    std::vector<float> out;
    std::size_t retune = SIZE_MAX;
    MarimbaVoice v{};
    auto retuning = [&](bool changes) {
        if (changes && retune == SIZE_MAX && rings(v)) retune = out.size();
    };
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
            retuning(!std::isnan(in[marimba_frequency]) && in[marimba_frequency] != v.last_frequency);
            const int n = std::stoi(c.args.at(6));
            block.assign(static_cast<std::size_t>(n), 0.0f);
            marimba_render(v, in, block.data(), n);
            out.insert(out.end(), block.begin(), block.end());
        } else if (c.op == "noteon") {
            retuning(std::stof(c.args.at(0)) != v.modal.base_frequency);
            modal_note_on(v.modal, std::stof(c.args.at(0)), std::stof(c.args.at(1)));
        } else if (c.op == "noteoff") {
            modal_note_off(v.modal, std::stof(c.args.at(0)));
        } else if (c.op == "rate") {
            retuning(std::stof(c.args.at(0)) != v.modal.sample_rate);
            marimba_set_host_rate(v, std::stof(c.args.at(0)));
        } else {
            ADD_FAILURE() << name << ".blocks line " << c.line << ": unknown command " << c.op;
        }
    }
    if (live) marimba_free(v);
    if (first_retune) *first_retune = std::min(retune, out.size());
    return out;
}

class MarimbaGolden : public testing::TestWithParam<std::string> {};

// The streams were recorded with a ringing mode's two state values kept as
// they are across a change of base frequency: with that arithmetic every
// sample matches. As the voice plays (its state carried over), every sample
// up to the first retuning of a ringing mode matches, and all of a stream
// without one.
TEST_P(MarimbaGolden, ReproducesStreamBitForBit) {
    const std::string name = GetParam();
    ASSERT_TRUE(golden::available(name + ".blocks")) << "no golden stream " << name;
    // Every sample loop this CPU runs, the plug-in's among them.
    for (int k = 0; k < marimba_path_count; ++k) {
        const auto path = static_cast<MarimbaPath>(k);
        if (!marimba_path_supported(path)) continue;
        marimba_force_path(path);
        // Each stream is created at 44100 Hz, where the rate-independent form
        // is the voice's own arithmetic (a later change of host rate keeps the
        // creation rate's per-sample values in either form).
        for (bool rate_independent : {false, true}) {
            const std::string form = rate_independent ? ", rate-independent" : "";
            // A fresh thread: the repeated-strike generator starts from state 1.
            std::vector<float> actual;
            modal_carry_state_on_retune(false);
            std::thread([&] { actual = run_script(name, rate_independent); }).join();
            modal_carry_state_on_retune(true);
            EXPECT_TRUE(golden::matches_case(name, actual)) << marimba_path_name(path) << " path, state kept" << form;

            std::size_t retune = 0;
            std::thread([&] { actual = run_script(name, rate_independent, &retune); }).join();
            if (retune == actual.size()) {
                EXPECT_TRUE(golden::matches_case(name, actual)) << marimba_path_name(path) << " path" << form;
            } else {
                const std::vector<float> expected = golden::read_f32(name + ".f32");
                ASSERT_LE(retune, expected.size());
                EXPECT_TRUE(golden::same_bits(std::span(expected).first(retune), std::span(actual).first(retune)))
                    << marimba_path_name(path) << " path, before sample " << retune << form;
            }
        }
    }
    marimba_unforce_path();
}

INSTANTIATE_TEST_SUITE_P(Streams, MarimbaGolden,
                         testing::Values("marimba-notes", "marimba-strikes", "marimba-tail", "marimba-fold"));

}  // namespace
