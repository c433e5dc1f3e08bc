// Records the LV2 instrument in the project's lilv test host, for the web
// tests to hold the page's voices against: reads a plain list on standard
// input and writes the outputs, interleaved 32-bit floats, to the file named.
//   rate RATE | frames N | block N | control SYMBOL VALUE (from the start)
//   | set FRAME SYMBOL VALUE | midi FRAME BYTE BYTE BYTE
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "lv2_session.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lv2_record URI OUTPUT < events\n");
        return 2;
    }
    lv2test::Options o;
    o.uri = argv[1];
    o.blocks = {128};
    std::vector<lv2test::Event> events;
    std::string line;
    for (int n = 1; std::getline(std::cin, line); ++n) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        bool ok = true;
        if (word == "rate") {
            ok = static_cast<bool>(in >> o.rate);
        } else if (word == "frames") {
            ok = static_cast<bool>(in >> o.frames);
        } else if (word == "block") {
            uint32_t b = 0;
            ok = static_cast<bool>(in >> b) && b > 0;
            o.blocks = {b};
        } else if (word == "control") {
            std::string symbol;
            float value = 0.0f;
            ok = static_cast<bool>(in >> symbol >> value);
            o.controls[symbol] = value;
        } else if (word == "set") {
            lv2test::Event e{};
            ok = static_cast<bool>(in >> e.frame >> e.symbol >> e.value);
            events.push_back(e);
        } else if (word == "midi") {
            lv2test::Event e{};
            unsigned b[3] = {};
            ok = static_cast<bool>(in >> e.frame >> b[0] >> b[1] >> b[2]);
            e.midi = {static_cast<uint8_t>(b[0]), static_cast<uint8_t>(b[1]), static_cast<uint8_t>(b[2])};
            events.push_back(e);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "lv2_record: line %d: cannot read '%s'\n", n, line.c_str());
            return 2;
        }
    }
    const lv2test::Recording r = lv2test::run(o, events);
    if (!r.error.empty()) {
        std::fprintf(stderr, "lv2_record: %s\n", r.error.c_str());
        return 1;
    }
    std::FILE *f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(r.samples.data(), sizeof(float), r.samples.size(), f) != r.samples.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "lv2_record: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%d\n", r.channels);
    return 0;
}
