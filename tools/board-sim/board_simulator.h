#pragma once

#include "board_model.h"
#include "pseudo_terminal.h"
#include "sim_options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kzd {

// The running board: one pseudo-terminal, the model behind it and the faults the
// options ask for. One thread, one poll() loop that wakes for bytes, for room to send,
// for a signal and for its own deadlines (period, parts of a split frame, unplug,
// replug); it never spins.
class BoardSimulator {
public:
    // `signalFd` is a signalfd for the signals that end the run (SIGINT, SIGTERM) and pull
    // the board and plug it back in (SIGUSR1, SIGUSR2).
    BoardSimulator(const SimOptions& options, int signalFd);
    BoardSimulator(const BoardSimulator&) = delete;
    BoardSimulator& operator=(const BoardSimulator&) = delete;
    // Removes the link if it still points to our terminal.
    ~BoardSimulator();

    // Opens the terminal, prints its path and serves it until a signal comes. Throws
    // std::exception when the terminal or the link cannot be made.
    void Run();

private:
    using Clock = std::chrono::steady_clock;

    void OpenTerminal();
    void Unplug();
    // A new terminal behind the same link, its path printed.
    void PlugBackIn();
    void ReadControlFrames();
    void HandleControlFrame(const ControlFrame& frame);
    void SendStatus();
    // The next status frame's bytes: the model's, or random ones under --garbage.
    std::string StatusBytes();
    // --split-at-poll: what is left of the frame held for the poll goes out now.
    void FinishHeldFrame();
    // Queues the bytes (with stray bytes around them under --noise) and writes what
    // the terminal takes now.
    void Send(std::string bytes);
    void Queue(std::string bytes);
    void Flush();
    void FillFlood();
    void RunDueDeadlines(Clock::time_point now);
    int MillisecondsToNextDeadline(Clock::time_point now) const;
    // The timeline's events that are due.
    void RunTimeline(Clock::time_point now);
    void Apply(const TimelineEvent& event);
    bool Answers() const;
    bool Quiet() const;

    SimOptions options_;
    int signalFd_ = -1;
    BoardModel model_;
    NoiseGenerator strayBytes_;
    NoiseGenerator garbageBytes_;
    PseudoTerminal terminal_;
    std::optional<DeviceLink> link_;
    std::string terminalPath_; // the latest terminal, also after an unplug
    ControlFrameReader reader_;
    std::string outgoing_;
    std::string splitTail_;
    std::uint64_t controlFrames_ = 0;
    std::optional<Clock::time_point> splitTailDue_;
    std::string heldFrame_; // --split-at-poll: the frame whose first part is not sent yet
    std::optional<Clock::time_point> heldHeadDue_;
    std::optional<Clock::time_point> nextPeriod_;
    std::optional<Clock::time_point> unplugDue_;
    std::optional<Clock::time_point> replugDue_;
    std::optional<Clock::time_point> quietUntil_;
    // What the timeline changes as the run goes: start as the options say.
    bool silent_ = false;
    bool garbage_ = false;
    Clock::time_point start_;
    std::size_t nextEvent_ = 0;
};

} // namespace kzd
