// pd_run: child processes for the Pd tests (see pd_run.h).
#include "pd_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Starts a child process, waits for it to end and turns its exit status and standard error into a
// Run. The Pd launcher only builds an argument list and hands it to the general runner, which
// blocks until the child exits, so a patch has to make Pd quit. Sample data takes a separate path:
// a patch writes raw floats to a file, and the reader loads them after the run.
extern char **environ;

namespace pdtest {

Run run(const std::vector<std::string> &argv, const std::filesystem::path &out_file,
        const std::vector<std::string> &extra_env) {
    Run r;
    // The process id keeps test programs running side by side apart; calls within one process
    // share the name, so they must not overlap.
    const std::filesystem::path err_file =
        std::filesystem::temp_directory_path() / ("pdtest-err-" + std::to_string(getpid()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    // The pointers borrow from the caller's strings, which must stay unchanged until the spawn
    // returns.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The extra entries first: the first of two equal names is the one read.
    std::vector<char *> env;
    for (const std::string &e : extra_env) env.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        r.err = "cannot start " + argv[0];
        r.error_lines.push_back(r.err);
        return r;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal has no exit code and gives -1, the same status as a failed start.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    std::ifstream in(err_file);
    std::ostringstream text;
    text << in.rdbuf();
    r.err = text.str();
    std::filesystem::remove(err_file);
    std::istringstream lines(r.err);
    // The match is case-sensitive, and "ouldn't" catches both "Couldn't" and "couldn't".
    for (std::string line; std::getline(lines, line);)
        if (line.find("error") != std::string::npos || line.find("couldn't create") != std::string::npos ||
            line.find("ouldn't") != std::string::npos)
            r.error_lines.push_back(line);
    return r;
}

Run run_pd(double rate, const std::vector<std::filesystem::path> &paths,
           const std::vector<std::filesystem::path> &patches, bool verbose,
           const std::vector<std::string> &extra_env) {
    // Neither the user's preferences nor Pd's standard folders: only `paths`
    // are searched, so an installed copy of the library is never what runs.
    std::vector<std::string> argv{PD_EXECUTABLE, "-nogui", "-batch", "-nosound", "-noprefs", "-nostdpath", "-nrt",
                                  "-r", std::to_string(static_cast<long>(rate))};
    if (verbose) argv.push_back("-verbose");
    for (const auto &p : paths) {
        argv.push_back("-path");
        argv.push_back(p.string());
    }
    for (const auto &p : patches) {
        argv.push_back("-open");
        argv.push_back(p.string());
    }
    std::vector<std::string> env = extra_env;
#ifdef PD_SANITIZER_PRELOAD
    // The externals carry the sanitizers; Pd itself does not, so their
    // runtimes are loaded first. Pd's own allocations at exit are not ours.
    env.insert(env.end(), {"LD_PRELOAD=" PD_SANITIZER_PRELOAD, "ASAN_OPTIONS=detect_leaks=0"});
#endif
    return run(argv, {}, env);
}

std::vector<float> read_floats(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<float> v;
    if (!in) return v;
    in.seekg(0, std::ios::end);
    // Whole floats only: 258 bytes give 64 values and the last 2 bytes are ignored. A file that
    // cannot be opened has already returned an empty vector.
    v.resize(static_cast<size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return v;
}

}  // namespace pdtest
