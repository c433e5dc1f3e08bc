// score: the timed events of a score file, parsed for the Pd patch generator
// and the reference renderer of the Pd tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pdtest {

struct Event {
    enum class Kind { number, integer, bang, message, sig, line, file, disconnect };
    double time_ms = 0.0;
    int line = 0;
    int32_t inlet = 0;
    Kind kind = Kind::number;
    double number = 0.0;  // number; sig~ value
    int32_t integer = 0;
    std::string name;                // message name
    std::vector<std::string> args;   // message arguments as written
    double from = 0.0, to = 0.0, ms = 0.0;  // line~
    std::filesystem::path path;      // readsf~, resolved against the score's folder
};

// Events in delivery order (stable by time). Throws std::runtime_error with
// "FILE:LINE: what" on a malformed line.
std::vector<Event> read_score(const std::filesystem::path &file);

// The vector an event at `time_ms` reaches the object before.
int64_t vector_of(double time_ms, double rate, int32_t vector_length);

}  // namespace pdtest
