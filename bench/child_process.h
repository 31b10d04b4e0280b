#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kzd::bench {

// User plus system time of all threads of a running process so far.
std::chrono::nanoseconds CpuTimeOf(pid_t pid);

// A program started for measurement, with its output appended to a log file. Its CPU
// time and peak memory are read while it runs.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `command` (the program, found on PATH when it names no directory, then its
    // arguments); `StartedAt` is taken just before the spawn.
    ChildProcess(const std::vector<std::string>& command, const std::string& logPath);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    pid_t Pid() const { return pid_; }
    Clock::time_point StartedAt() const { return startedAt_; }
    bool Running();
    // User plus system time of all its threads so far.
    std::chrono::nanoseconds CpuTime() const { return CpuTimeOf(pid_); }
    // Peak resident set size (VmHWM) in KiB.
    long PeakResidentKiB() const;
    // Waits up to `timeout` for the exit; true once it has exited (and was reaped).
    bool WaitExit(std::chrono::milliseconds timeout);
    void Signal(int signal) const;

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    Clock::time_point startedAt_;
};

} // namespace kzd::bench
