// The DAW formats' presets are the LV2 bundles' presets: the same names, in
// the same order, setting the same parameters to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daw_presets.h"

namespace {

// Pairs stay in file order and repeats are kept, so the size of values counts every setting
// written in the file.
struct TtlPreset {
    std::string name;
    std::vector<std::pair<std::string, float>> values;
};

// Each `rdfs:label "NAME"` opens a preset, up to its closing " .", of
// `lv2:symbol "SYMBOL" ; pset:value VALUE` pairs.
std::vector<TtlPreset> read_presets(const std::string &file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string ttl = text.str();
    // Returns the text between the first two double quotes at or after key, so quoted(sym) on
    // lv2:symbol "gain" gives gain.
    auto quoted = [&](size_t key) {
        const size_t open = ttl.find('"', key) + 1;
        return ttl.substr(open, ttl.find('"', open) - open);
    };
    std::vector<TtlPreset> out;
    for (size_t at = ttl.find("rdfs:label"); at != std::string::npos; at = ttl.find("rdfs:label", at + 1)) {
        TtlPreset p{quoted(at), {}};
        // The space in the needle keeps a decimal point, as in 0.5, from ending the preset early.
        const size_t end = ttl.find(" .", at);
        // A failed find gives npos, the largest size_t, so sym < end also stops the loop when no
        // symbol is left.
        for (size_t sym = ttl.find("lv2:symbol", at); sym < end; sym = ttl.find("lv2:symbol", sym + 1)) {
            const size_t value = ttl.find("pset:value", sym);
            // 10 is the length of "pset:value"; stof skips the blanks after it and stops at the
            // first character that is not part of the number.
            p.values.emplace_back(quoted(sym), std::stof(ttl.substr(value + 10)));
        }
        out.push_back(p);
    }
    return out;
}

// symbols[k] names the parameter held in value[k], so the list must follow the table's order.
template <size_t N>
void expect_same(const std::string &file, const DawPreset (&presets)[N], const std::vector<std::string> &symbols) {
    ASSERT_LE(symbols.size(), static_cast<size_t>(daw_max_parameters));
    const std::vector<TtlPreset> ttl = read_presets(file);
    // A mismatch returns here, which keeps ttl[i] in range below.
    ASSERT_EQ(ttl.size(), N) << file;
    for (size_t i = 0; i < N; ++i) {
        EXPECT_EQ(ttl[i].name, presets[i].name);
        size_t set = 0;
        for (size_t k = 0; k < symbols.size(); ++k) {
            const float v = presets[i].value[k];
            // NaN marks a parameter the preset leaves unset.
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
        // Catches the opposite gap: if the file sets three symbols and the table two of them,
        // every lookup succeeds but 2 != 3.
        EXPECT_EQ(set, ttl[i].values.size()) << ttl[i].name;
    }
}

TEST(Presets, AreTheBundlesOwn) {
    expect_same(TTL_DIR "/plinq-presets.ttl", plinq_presets, {"count", "frequency", "spacing", "spread", "clear", "gain", "seed", "rate_independent"});
    expect_same(TTL_DIR "/zurodor-presets.ttl", zurodor_presets,
                {"hardness", "position", "vibrato_frequency", "vibrato_gain", "polyphony", "bend_range", "gain", "width",
                 "rate_independent"});
}

}  // namespace
