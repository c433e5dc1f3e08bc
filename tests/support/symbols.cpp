/*
 * Runs nm as a child process and returns what it prints, either as raw lines or cut down to bare
 * symbol names. nm_lines spawns the tool, drains its standard output through a pipe, reaps the
 * child and only then splits the text; nm calls it and filters each line. A failed run is recorded
 * as a test failure, yet the lines read until then are still returned.
 */
#include "symbols.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

extern char **environ;

namespace symbols {

std::vector<std::string> nm_lines(const std::vector<std::string> &options, const std::filesystem::path &file) {
    std::vector<std::string> args{"nm"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file.string());
    std::vector<char *> argv;
    // These pointers go into the strings of args, so args must not change from here to the spawn.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> lines;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe for nm";
        return lines;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "nm", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, the read loop would never see end of file.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = -1;
    // Waiting comes after the draining: a child blocked on a full pipe would never exit.
    if (spawned == 0) waitpid(pid, &status, 0);
    EXPECT_TRUE(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nm failed on " << file;

    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> nm(const std::vector<std::string> &options, const std::filesystem::path &file) {
    std::vector<std::string> names;
    for (const std::string &line : nm_lines(options, file)) {
        if (line.empty() || line.back() == ':') continue;  // archive member headers
        const auto space = line.find_last_of(' ');
        // A line ending in " T foo@@V1" gives "foo@@V1" here, then "foo".
        std::string name = space == std::string::npos ? line : line.substr(space + 1);
        name = name.substr(0, name.find('@'));
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

}  // namespace symbols
