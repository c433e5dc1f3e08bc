// Reading the golden streams: block scripts, raw float32 outputs, SHA-256 of
// the long tails; and a bit-for-bit comparison that names the first mismatch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace golden {

struct Command {
    std::string op;
    std::vector<std::string> args;
    int line = 0;  // line in the script, for messages
};

std::filesystem::path dir();
bool available(const std::string &file);
// The commands of NAME.blocks, with `*K` repeats expanded.
std::vector<Command> read_script(const std::string &name);
std::vector<float> read_f32(const std::string &file);
// The digest that tails.sha256 lists for a file, or "".
std::string expected_sha256(const std::string &file);
std::string sha256_hex(std::span<const float> samples);

// Bitwise equality of two streams; the message gives the first differing index.
testing::AssertionResult same_bits(std::span<const float> expected, std::span<const float> actual);

// The output of case NAME against its expected stream, or against the digest
// that tails.sha256 lists when the stream itself is not kept.
testing::AssertionResult matches_case(const std::string &name, std::span<const float> actual);

}  // namespace golden
