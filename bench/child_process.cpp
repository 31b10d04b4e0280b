/*
 * Spawns a command with its output sent to a log, then measures, signals and reaps it. The
 * constructor sets pid_; after that, exited_ decides whether the pid may still be used. Running
 * sets it when it reaps the child, WaitExit polls Running, and Signal and the destructor check it
 * first. CPU time and peak memory are looked up by pid, so read them before the child exits.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace kzd::bench {

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::chrono::nanoseconds CpuTimeOf(pid_t pid) {
    clockid_t clock{};
    timespec spent{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &spent) != 0) {
        throw std::runtime_error("cannot read the CPU time of process " + std::to_string(pid));
    }
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so stdout is already the log when it is
    // copied to stderr.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // argv needs writable char pointers, so they point into this copy, which must stay unchanged
    // until the spawn.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    startedAt_ = Clock::now();
    // The error number is the return value, not errno.
    const int error =
        ::posix_spawnp(&pid_, words.at(0).c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "starting " + words.at(0));
    }
}

ChildProcess::~ChildProcess() {
    if (!exited_) {
        Signal(SIGKILL);
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
    }
}

bool ChildProcess::Running() {
    if (exited_) {
        return false;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it is reaped. From then
    // on the system may reuse that pid.
    exited_ = done == pid_;
    return !exited_;
}

bool ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Running()) {
        // Running is asked before the deadline is, so a zero timeout still checks once.
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ChildProcess::Signal(int signal) const {
    if (!exited_) {
        (void)::kill(pid_, signal);
    }
}

long ChildProcess::PeakResidentKiB() const {
    std::istringstream status(ReadWhole("/proc/" + std::to_string(pid_) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            // For "VmHWM:    5120 kB", stol skips the blanks after the label and stops at the
            // unit, giving 5120.
            return std::stol(line.substr(6));
        }
    }
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid_));
}

} // namespace kzd::bench
