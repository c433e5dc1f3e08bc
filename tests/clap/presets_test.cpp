// The DAW formats' presets are the LV2 bundles' presets: the same names, in
// the same order, setting the same parameters to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "daw_presets.h"

namespace {

struct TtlPreset {
    std::string name;
    std::vector<std::pair<std::string, float>> values;
};

std::vector<TtlPreset> read_presets(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string ttl = text.str();
    std::vector<TtlPreset> out;
    const std::regex label("rdfs:label \"([^\"]+)\""), port("lv2:symbol \"([a-z_]+)\" ;\\s*pset:value ([-0-9.]+)");
    for (std::sregex_iterator l(ttl.begin(), ttl.end(), label), end; l != end; ++l) {
        TtlPreset p{(*l)[1].str(), {}};
        const size_t from = static_cast<size_t>(l->position()), to = ttl.find(" .", from);
        const std::string block = ttl.substr(from, to - from);
        for (std::sregex_iterator v(block.begin(), block.end(), port); v != end; ++v)
            p.values.emplace_back((*v)[1].str(), std::stof((*v)[2].str()));
        out.push_back(p);
    }
    return out;
}

template <size_t N>
void expect_same(const std::string &file, const DawPreset (&presets)[N], const std::vector<std::string> &symbols) {
    const std::vector<TtlPreset> ttl = read_presets(file);
    ASSERT_EQ(ttl.size(), N) << file;
    for (size_t i = 0; i < N; ++i) {
        EXPECT_EQ(ttl[i].name, presets[i].name);
        size_t set = 0;
        for (size_t k = 0; k < symbols.size(); ++k) {
            const float v = presets[i].value[k];
            if (std::isnan(v)) continue;
            ++set;
            bool found = false;
            for (const auto &[symbol, value] : ttl[i].values)
                if (symbol == symbols[k]) {
                    found = true;
                    EXPECT_EQ(value, v) << ttl[i].name << ": " << symbol;
                }
            EXPECT_TRUE(found) << ttl[i].name << " sets " << symbols[k] << " only in the DAW formats";
        }
        EXPECT_EQ(set, ttl[i].values.size()) << ttl[i].name;
    }
}

TEST(Presets, AreTheBundlesOwn) {
    expect_same(TTL_DIR "/plinq-presets.ttl", plinq_presets, {"count", "frequency", "spacing", "spread", "clear", "gain"});
    expect_same(TTL_DIR "/zurodor-presets.ttl", zurodor_presets,
                {"hardness", "position", "vibrato_frequency", "vibrato_gain", "polyphony", "bend_range", "gain", "width"});
}

}  // namespace
