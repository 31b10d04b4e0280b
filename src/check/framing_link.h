#pragma once

#include "link/board_link.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kzd {

// What came over a line without making a status frame.
struct LineTraffic {
    std::size_t Bytes = 0;
    int Reads = 0; // reads that brought bytes
};

// A pause of the line this long ends a frame. The board answers each poll, so between two
// status frames the line is quiet for most of a poll period (100 ms less the 6.8 ms a frame
// takes at 19200 baud); inside a frame the bytes follow each other at 0.52 ms, but they
// reach the program in pieces: a USB serial adapter holds bytes back for up to its
// latency timer (16 ms by default on FTDI's chips), and a busy PC wakes the program
// late. Half a poll period leaves both sides the same room. docs/design.md says more.
inline constexpr std::chrono::milliseconds kFrameGap{50};

// Cuts what a line brings into status frames by its pauses, not by how the bytes happen to
// be read: the bytes between two pauses of at least `gap` are one burst, and a burst of
// exactly one status frame's length is that frame. A burst of several frames' length is
// those frames run together (the latest counts); any other burst (stray bytes, part of a
// frame, a frame with bytes around it) is no frame, and its bytes are counted in
// Unframed(). Plain logic: the caller says when each piece of the line came.
class SilenceFramer {
public:
    using Clock = std::chrono::steady_clock;

    explicit SilenceFramer(Clock::duration gap = kFrameGap) : gap_(gap) {}

    // Bytes read from the line at `when` (not earlier than the previous piece).
    void Arrived(std::string_view bytes, Clock::time_point when);
    // The latest status frame of the bursts that had ended by `now`, each given once;
    // empty when there is none. A burst still going on at `now` waits for its pause.
    std::string TakeFrame(Clock::time_point now);
    // Forgets everything, as if the line had just been opened.
    void Clear();
    // The bytes (and the reads that brought them) since the latest whole frame, or since
    // the start or Clear(): a line that brings bytes but no frames is told apart from a
    // silent one.
    const LineTraffic& Unframed() const { return unframed_; }

private:
    void EndBurst();

    Clock::duration gap_;
    bool inBurst_ = false;
    std::size_t burstSize_ = 0;
    std::string burstEnd_; // the burst's latest bytes, at most one frame's
    Clock::time_point lastArrival_{};
    std::string frame_; // the latest whole frame not yet taken
    LineTraffic unframed_;
};

// Hands the poll whole status frames however the line delivers them. Between polls it
// listens (Listen), reading bytes as they arrive and noting when, so a frame is known by
// the line's pauses around it: a poll that comes early or late no longer decides where a
// frame starts. Each poll's read gives the latest frame the line has ended, or nothing.
class FramingLink final : public BoardLink {
public:
    using Clock = SilenceFramer::Clock;

    explicit FramingLink(BoardLink& line) : line_(line) {}

    // Reads the line as bytes arrive until `until`; returns earlier when a signal comes.
    // Reads are at least kReadSpacing apart, so a flood costs a few hundred small reads a
    // second, not a spinning core.
    void Listen(Clock::time_point until);
    // Reads what is queued now, then gives one whole status frame, or nothing.
    std::string ReadAvailable() override;
    void WriteBytes(std::string_view bytes) override { line_.WriteBytes(bytes); }
    bool WaitForBytes(std::chrono::nanoseconds timeout) override {
        return line_.WaitForBytes(timeout);
    }

    // Forgets a part frame (after the line was reopened).
    void Clear() { framer_.Clear(); }
    // The bytes read since the latest whole frame (or the start, or Clear()).
    const LineTraffic& Unframed() const { return framer_.Unframed(); }

    // Far below kFrameGap, so a pause is measured to within a few milliseconds.
    static constexpr std::chrono::milliseconds kReadSpacing{5};

private:
    void ReadNow();

    BoardLink& line_;
    SilenceFramer framer_;
    Clock::time_point lastRead_{};
};

} // namespace kzd
