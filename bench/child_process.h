#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace kzd::bench {

// A program started for measurement, with its output appended to a log file. Its CPU
// time and peak memory are read from /proc while it runs.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts `executable` with no arguments; `StartedAt` is taken just before the spawn.
    ChildProcess(const std::string& executable, const std::string& logPath);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    pid_t Pid() const { return pid_; }
    Clock::time_point StartedAt() const { return startedAt_; }
    bool Running();
    // User plus system time of all its threads so far (clock-tick resolution).
    std::chrono::nanoseconds CpuTime() const;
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
