#pragma once

#include "limits/limits.h"
#include "results/verdict.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kzd {

// What the control frames carry: the levels and the reset request in every frame, the
// store and clear commands once, in the first.
struct ControlRequest : SentRequest {
    bool Store = false;
    bool ClearClips = false;
};

// The latest value of a reading and its range over the frames seen.
struct Spread {
    double Last = 0.0;
    double Min = 0.0;
    double Max = 0.0;
};

// What a run of decoded status frames showed. Supplies in volts, in the order of Supply.
struct CheckResult {
    int Frames = 0;
    Spread RawRef;
    std::array<Spread, kSupplyReportCount> Supplies{};
    std::uint8_t Flags = 0; // of the latest frame
    std::uint8_t ClipsB = 0;
    std::uint8_t ClipsMT = 0;
    // The highest clip counts of the frames seen.
    std::uint8_t ClipsBHighest = 0;
    std::uint8_t ClipsMTHighest = 0;
    // For each check (kIndicators' rows, then kCheckV5D...): whether the limits judge it,
    // and in how many frames it failed.
    std::array<bool, kCheckCount> Judged{};
    std::array<int, kCheckCount> FailedFrames{};

    // By the check's number.
    bool Passes(std::size_t check) const { return FailedFrames[check] == 0; }
    // Every check passed in every frame, and there was at least one.
    bool Passed() const;
};

// Who checked which board where, what the check sent and what it judged by: for the
// report, the record, the JUnit file and the watch log.
struct CheckContext {
    std::string AttemptId; // made on the station for each attempt (results/attempt_id.h)
    std::string Port;      // as given
    std::string Serial;
    ControlRequest Sent;
    Limits Judged;                                 // the limits in force
    LimitsSource FromFile;                         // empty without a limits file
    std::chrono::system_clock::time_point Started; // when the attempt began
    std::chrono::system_clock::time_point Time;    // when it ended
    std::string Station;
    std::string Operator;
    std::string Version;
    std::string PortById; // the /dev/serial/by-id name of the port, when one points to it
};

// How results are printed: a report for people (a CSV log with --watch), or JSON (JSON
// Lines with --watch).
enum class OutputFormat { Text, Json };

struct CheckOutcome {
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason; // empty for a pass
};

// What a whole watch saw.
struct WatchSummary {
    CheckResult Frames; // every frame, judged together
    // Without a status frame (a second or more at a time): nothing came (silent), or bytes
    // came that made no frame (unreadable); each stretch counts where its event put it.
    double SecondsSilent = 0.0;
    double SecondsUnreadable = 0.0;
    double SecondsAway = 0.0;
};

// What a watch's record line says beyond a check's: what ended it, and the log it wrote.
struct WatchRecord {
    std::string EndedBy;   // as its end line says it
    std::string Log;       // the log's file name; empty when it went to no regular file
    std::string LogSha256; // of the bytes the watch wrote; empty when they did not all go out
};

// One line of a watch log.
struct WatchEntry {
    std::chrono::system_clock::time_point Time;
    std::string_view Event;                // "start", "frame", "silent", "unreadable", "answering",
                                           // "unplugged", "reconnected", "end"
    const CheckResult* Frame = nullptr;    // "frame": its values and verdicts
    std::optional<CheckVerdict> Verdict;   // "frame" and "end"
    std::string Reason;                    // what an event saw; for "end", why the verdict
    std::string EndedBy;                   // "end": what ended the watch
    const WatchSummary* Summary = nullptr; // "end" in JSON Lines
};

} // namespace kzd
