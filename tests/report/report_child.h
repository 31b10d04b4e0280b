#pragma once

// kzd-report as a child process whose peak memory is measured: wait4 reports the resident
// memory of the child alone (Linux counts in it the memory of the process that spawned
// it, keeping the larger, so a test's own stays far below what it bounds).

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kzd::testing {

struct ReportRun {
    int Status = -1;
    long PeakKiB = 0;
    std::string Error;
};

// `program` with `arguments` in `dir`, standard input empty, standard error kept (in
// dir/stderr); its status and peak resident memory.
inline ReportRun RunMeasured(const char* program, const std::string& dir,
                             const std::vector<std::string>& arguments) {
    const std::string errors = dir + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    ReportRun run;
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.PeakKiB = usage.ru_maxrss;
    std::ifstream file(errors, std::ios::binary);
    run.Error.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return run;
}

} // namespace kzd::testing
