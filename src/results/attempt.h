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

// One check of an attempt as every output gives it: its outcome, its reading and the
// window it was judged by.
//
// An attempt reports two readings of a check, each by its name: the worst, the one its
// outcome stands on (of a supply, the reading furthest out of its window, or nearest an
// edge while all were inside; of a clip count, the highest count), and the last, what the
// latest frame read. The reason, the JUnit failure and the database's `reading` give the
// worst; the record's reading columns (v50, clips_b) the last. A flag has neither.
struct CheckRow {
    std::size_t Check = 0; // its number: kIndicators' rows, then kCheckV5D...
    // Not judged: the limits leave it out, or no frame came.
    Judgement Outcome = Judgement::NotJudged;
    int FailedFrames = 0;
    std::optional<double> Worst; // volts, or a count
    std::optional<double> Last;
    // A supply's window (millivolts, as the limits hold it: shown and compared through
    // ToVolts); a clip count's highest count that passes.
    std::optional<ToleranceWindow> Window;
    std::optional<int> MostCounts;

    // The window's bounds in the reading's unit; none where it has no such bound.
    std::optional<double> WindowMin() const;
    std::optional<double> WindowMax() const;
};

// The row of check `check` over the frames of `result`, judged by `limits`.
CheckRow RowOfCheck(std::size_t check, const CheckResult& result, const Limits& limits);

// A supply's worst reading over its frames against its window: of the least and the
// greatest, the one further out of the window (nearer its edge while both are inside).
double WorstReading(const Spread& readings, const ToleranceWindow& window);

// One attempt, a check's or a watch's: who checked which board by which limits, what its
// frames showed, its verdict and why, and each check's row. The record line, the JSON,
// the JUnit file, the spool line and the database row are each written from this.
struct AttemptRecord {
    CheckContext Who;
    CheckResult Frames;
    CheckOutcome Outcome;
    std::optional<WatchRecord> Watch; // a watch's
    std::array<CheckRow, kCheckCount> Checks{};

    bool IsWatch() const { return Watch.has_value(); }
};

AttemptRecord MakeAttemptRecord(const CheckContext& who, const CheckResult& frames,
                                const CheckOutcome& outcome,
                                std::optional<WatchRecord> watch = std::nullopt);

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
