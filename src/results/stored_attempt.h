#pragma once

#include "results/attempt.h"
#include "results/verdict.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// One attempt as a line's database keeps it: who checked which board where, by which
// limits, the verdict and why, each judged check, and for a watch what it ran through.

enum class AttemptKind { Check, Watch };

// "check", "watch": the words the database keeps.
constexpr std::string_view AttemptKindWord(AttemptKind kind) {
    return kind == AttemptKind::Watch ? "watch" : "check";
}

// One judged check: its key as the record names it ("v50", "fault_b"), its reading and
// the window it was judged by (none for a flag), and whether it passed. The reading is the
// check's worst (CheckRow::Worst: of a supply, in volts, the one furthest out of its
// window, or nearest an edge while all were inside; of a clip count, the highest count),
// the one its reason names, so a check passed exactly when its reading is inside its
// window. A clip count's window has only its top.
struct StoredCheck {
    std::string Key;
    std::optional<double> Reading;
    std::optional<double> WindowMin;
    std::optional<double> WindowMax;
    bool Passed = true;
};

// What only a watch has: when it ran, what ended it, its summary and its log.
struct StoredWatch {
    std::chrono::system_clock::time_point Start;
    std::chrono::system_clock::time_point End;
    std::string EndedBy;
    std::string Summary;
    std::string LogName;
    std::string LogSha256;
};

struct StoredAttempt {
    std::string Id; // made by the station, the same each time the attempt is sent
    AttemptKind Kind = AttemptKind::Check;
    std::chrono::system_clock::time_point Time;
    std::string Serial;
    std::string Station;
    std::string Operator;
    std::string ProgramVersion;
    std::string Port;     // as given
    std::string PortById; // empty when no /dev/serial/by-id name points to it
    std::string Variant;  // the limits file's; empty without one
    std::string LimitsVersion;
    std::string LimitsSha256;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason; // empty for a pass
    int Frames = 0;
    std::vector<StoredCheck> Checks;
    std::optional<StoredWatch> Watch; // set exactly for a watch
};

// The attempt as the database keeps it: the checks its limits judged, none when no frame
// came; for a watch, its start and end, what ended it, its summary and its log.
StoredAttempt StoredAttemptOf(const AttemptRecord& attempt);

} // namespace kzd
