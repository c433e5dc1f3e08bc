// make_pd_patch SCORE OBJECT OUTLETS RATE FRAMES RECORD_FILE PATCH_FILE:
// writes the Pd patch that plays SCORE into OBJECT and records its outlets
// (and the samples of its readsf~ sources beside the patch).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "patch.h"

int main(int argc, char **argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: make_pd_patch SCORE OBJECT OUTLETS RATE FRAMES RECORD_FILE PATCH_FILE\n");
        return 2;
    }
    try {
        pdtest::PatchOptions o;
        o.object = argv[2];
        o.outlets = std::stoi(argv[3]);
        o.rate = std::stod(argv[4]);
        o.frames = std::stoll(argv[5]);
        o.record_file = argv[6];
        o.patch_file = argv[7];
        o.source_dir = std::filesystem::absolute(o.patch_file).parent_path().string();
        const std::string patch = pdtest::make_patch(render::read_score(argv[1]), o);
        std::ofstream out(o.patch_file);
        out << patch;
        if (!out) throw std::runtime_error(o.patch_file + ": cannot be written");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
