// pd_run: runs headless Pd and the reference renderer for the Pd tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pdtest {

struct Run {
    int status = -1;          // exit status, -1 when it did not exit normally
    std::string err;          // standard error
    std::vector<std::string> error_lines;  // lines of `err` that report a failure
};

// Runs argv (no shell), standard output to `out_file` (or discarded when
// empty), standard error captured.
Run run(const std::vector<std::string> &argv, const std::filesystem::path &out_file = {},
        const std::vector<std::string> &extra_env = {});

// Pd headless at `rate`, externals from `paths` alone, opening `patches` in order;
// `verbose` shows the console's verbose lines too, as "verbose(4): ...";
// `extra_env` entries ("NAME=value") come before the test's own environment.
Run run_pd(double rate, const std::vector<std::filesystem::path> &paths,
           const std::vector<std::filesystem::path> &patches, bool verbose = false,
           const std::vector<std::string> &extra_env = {});

std::vector<float> read_floats(const std::filesystem::path &file);

}  // namespace pdtest
