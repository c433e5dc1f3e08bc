// Running render as a child process, and reading what it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rt {

struct Result {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;  // standard output, bytes
    std::string err;  // standard error
    std::vector<std::string> err_lines() const;
};

// Runs render with `args` in folder `cwd`.
Result render(const std::vector<std::string> &args, const std::filesystem::path &cwd);
// The same with a pseudo-terminal for its sound: standard output, or, when
// `link` is given, that name in `cwd` leading to the terminal. `out` is what
// reached the terminal (and standard output). None where the system gives no
// pseudo-terminal.
std::optional<Result> render_on_terminal(const std::vector<std::string> &args, const std::filesystem::path &cwd,
                                         const std::string &link = {});

struct Sound {
    int channels = 0;
    int rate = 0;
    int64_t frames = 0;
    std::vector<float> samples;  // interleaved
};
Sound read_sound(const std::filesystem::path &file);
void write_mono(const std::filesystem::path &file, const std::vector<float> &samples, int rate);
void write_text(const std::filesystem::path &file, const std::string &text);
std::string read_bytes(const std::filesystem::path &file);

// A fresh empty folder under the test's temporary directory.
std::filesystem::path fresh_dir(const std::string &name);
// File names in a folder, sorted.
std::vector<std::string> listing(const std::filesystem::path &dir);

}  // namespace rt
