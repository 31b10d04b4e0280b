#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kzd {

// kzd-check's exit statuses.
enum ExitStatus : int {
    kExitPassed = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitPortFailed = 3,
    kExitNoAnswer = 4,
    kExitWriteFailed = 5,
    kExitDatabase = 6,
};

// How a check, or a watch, ended.
enum class CheckVerdict { Pass, Fail, NoAnswer, PortError, Stopped };

// Each verdict with the word the record, the log and the report write for it (in JSON in
// lower case), the status kzd-check exits with, and whether it judges the board: a PASS or
// a FAIL came from the board's frames; the others say nothing of the board (no answer, no
// port, a stop), so no yield, first verdict or test case counts them. In the order of
// CheckVerdict.
struct VerdictRow {
    CheckVerdict Verdict;
    std::string_view Word;
    ExitStatus Status;
    bool JudgesTheBoard;
};
inline constexpr std::array<VerdictRow, 5> kVerdictRows{{
    {CheckVerdict::Pass, "PASS", kExitPassed, true},
    {CheckVerdict::Fail, "FAIL", kExitFailed, true},
    {CheckVerdict::NoAnswer, "NO-ANSWER", kExitNoAnswer, false},
    {CheckVerdict::PortError, "PORT-ERROR", kExitPortFailed, false},
    {CheckVerdict::Stopped, "STOPPED", kExitNoAnswer, false},
}};
inline constexpr std::size_t kVerdictCount = kVerdictRows.size();

// Where a verdict's row is, for arrays kept by verdict.
constexpr std::size_t VerdictIndex(CheckVerdict verdict) {
    return static_cast<std::size_t>(verdict);
}

// "PASS", "FAIL", "NO-ANSWER", "PORT-ERROR", "STOPPED".
std::string_view VerdictWord(CheckVerdict verdict);
// The verdict a word names, exactly as VerdictWord writes it; none for any other text.
std::optional<CheckVerdict> ParseVerdict(std::string_view word);
// The verdict a word names in either case: "FAIL" as CSV writes it, "fail" as JSON does.
std::optional<CheckVerdict> ParseVerdictAnyCase(std::string_view word);
// The words a verdict may be, for messages: "PASS, FAIL, NO-ANSWER, PORT-ERROR, STOPPED".
std::string VerdictWordList();
// The status kzd-check exits with after a check with this verdict.
ExitStatus StatusOf(CheckVerdict verdict);
// Whether the verdict judges the board (PASS, FAIL).
bool JudgesTheBoard(CheckVerdict verdict);

// ASCII letters in lower case ("no-answer"), every other byte as it is.
std::string LowerCase(std::string_view text);

} // namespace kzd
