// Child-process runner and sound-file helpers for the render tests.
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs the render executable as a child process and collects its exit status and output, with
// helpers for sound files, text and scratch folders. Both ways of running it go through
// spawn_render, which waits for the child to end before it reads the captured streams into a
// Result. The terminal variant adds a thread that empties the pseudo-terminal meanwhile, then
// merges those bytes into the same Result. The child inherits the environment through `environ`.
extern char **environ;

namespace rt {

namespace fs = std::filesystem;

// A closing newline adds no empty last line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> Result::err_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

namespace {

// render with `args` in `cwd`; standard output to `out_fd` when it is one,
// else captured.
Result spawn_render(const std::vector<std::string> &args, const fs::path &cwd, int out_fd) {
    static int serial = 0;
    // The process id and the serial number keep the capture files of parallel test processes and
    // successive calls apart.
    const fs::path io =
        fs::temp_directory_path() / ("render-io-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(io);
    const std::string out_file = (io / "out").string(), err_file = (io / "err").string();
    std::vector<std::string> argv_s = {RENDER_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of `argv_s`, which must stay unchanged until the spawn;
    // the list must end with a null pointer.
    for (std::string &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With a descriptor given, the "out" file is never created, and `r.out` ends up empty.
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Relative paths in `args` resolve against `cwd` from here on.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    Result r;
    if (posix_spawn(&pid, RENDER_EXE, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting first means the capture files are complete when they are read below.
        waitpid(pid, &status, 0);
        // The status also keeps its initial -1 when the spawn itself fails.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = read_bytes(out_file);
    r.err = read_bytes(err_file);
    fs::remove_all(io);
    return r;
}

}  // namespace

Result render(const std::vector<std::string> &args, const fs::path &cwd) { return spawn_render(args, cwd, -1); }

std::optional<Result> render_on_terminal(const std::vector<std::string> &args, const fs::path &cwd,
                                         const std::string &link) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return std::nullopt;
    const char *name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    // This process holds its own end open until the reader has finished, so the terminal does not
    // hang up before render opens it or once render closes it.
    const int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        ::close(master);
        return std::nullopt;
    }
    if (!link.empty()) fs::create_symlink(name, cwd / link);
    // Drained while render runs, so that a render writing into it never waits.
    std::string seen;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            const bool more = poll(&p, 1, 20) > 0 && (p.revents & POLLIN);
            // `done` alone does not end the loop while bytes are waiting: 10000 bytes left at exit
            // still take at least three reads of up to 4096.
            if (!more && done) return;
            if (!more) continue;
            const ssize_t got = ::read(master, buf, sizeof buf);
            if (got <= 0) return;
            seen.append(buf, static_cast<std::size_t>(got));
        }
    });
    // With a link, render reaches the terminal by name, and its standard output is captured in a
    // file as usual.
    Result r = spawn_render(args, cwd, link.empty() ? slave : -1);
    done = true;
    // `seen` has no lock, so it may be read only after the join.
    reader.join();
    ::close(slave);
    ::close(master);
    // With a link, the captured standard output comes first and the terminal's bytes after it,
    // whatever their order in time.
    if (link.empty()) r.out = seen;
    else r.out += seen;
    return r;
}

Sound read_sound(const fs::path &file) {
    // libsndfile expects a zeroed format field when it opens a file for reading.
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + file.string());
    Sound s;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.frames = info.frames;
    // Frames times channels: 100 stereo frames need 200 floats, while the read call below counts
    // in frames.
    s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

void write_mono(const fs::path &file, const std::vector<float> &samples, int rate) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = rate;
    // Float samples are stored as they are, without rounding to integers.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + file.string());
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

void write_text(const fs::path &file, const std::string &text) { std::ofstream(file) << text; }

// A file that cannot be opened gives an empty string, not an exception; spawn_render relies on
// this when no "out" file exists.
std::string read_bytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path fresh_dir(const std::string &name) {
    // One folder per test process, removed when it ends.
    struct Root {
        fs::path path = fs::temp_directory_path() / ("render-test-" + std::to_string(getpid()));
        ~Root() {
            // The error code keeps a failed removal from throwing out of a destructor.
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static const Root root;
    const fs::path d = root.path / name;
    // Asking again for the same name empties the folder that the earlier call returned.
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::vector<std::string> listing(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace rt
