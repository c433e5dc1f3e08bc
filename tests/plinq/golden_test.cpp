// The model against the golden streams of an independent implementation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drops.h"
#include "golden.h"

namespace {

// Runs a plinq script on a fresh model, in the rate-independent form if
// asked; returns the concatenated output.
std::vector<float> run_script(const std::string &name, bool rate_independent) {
    std::vector<float> out;
    DropModel m{};
    std::vector<float> left, right;
    for (const golden::Command &c : golden::read_script(name)) {
        if (c.op == "init") {
            m = DropModel{};
            drops_init(m, std::stof(c.args.at(0)), rate_independent);
        } else if (c.op == "render") {
            const int n = std::stoi(c.args.at(4));
            left.assign(n, 0.0f);
            right.assign(n, 0.0f);
            drops_render(m, std::stod(c.args.at(0)), std::stof(c.args.at(1)), std::stof(c.args.at(2)),
                         std::stof(c.args.at(3)), left.data(), right.data(), n);
            out.insert(out.end(), left.begin(), left.end());
            out.insert(out.end(), right.begin(), right.end());
        } else if (c.op == "zero") {
            drops_zero(m);
        } else if (c.op == "rate") {
            m.sample_rate = std::stof(c.args.at(0));
        } else {
            ADD_FAILURE() << name << ".blocks line " << c.line << ": unknown command " << c.op;
        }
    }
    return out;
}

class PlinqGolden : public testing::TestWithParam<std::string> {};

// Every stream is created at 44100 Hz, where the rate-independent form is the
// model's own arithmetic; a later change of host rate reaches only the sweep's
// angle in either form.
TEST_P(PlinqGolden, ReproducesStreamBitForBit) {
    const std::string name = GetParam();
    ASSERT_TRUE(golden::available(name + ".blocks")) << "no golden stream " << name;
    for (bool rate_independent : {false, true}) {
        const std::vector<float> actual = run_script(name, rate_independent);
        EXPECT_TRUE(golden::matches_case(name, actual)) << (rate_independent ? "rate-independent" : "own form");
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PlinqGolden,
                         testing::Values("plinq-default", "plinq-changes", "plinq-storm", "plinq-tail"));

}  // namespace
