#pragma once

#include "board_check.h"
#include "link/serial_ports.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// Who checked which board where, what the check sent and what it judged by: for the
// report, the record, the JUnit file and the watch log.
struct CheckContext {
    std::string Port; // as given
    std::string Serial;
    ControlRequest Sent;
    Limits Judged;         // the limits in force
    LimitsSource FromFile; // empty without a limits file
    std::chrono::system_clock::time_point Time;
    std::string Station;
    std::string Operator;
    std::string Version;
    std::string PortById; // the /dev/serial/by-id name of the port, when one points to it
};

// How results are printed: a report for people (a CSV log with --watch), or JSON (JSON
// Lines with --watch).
enum class OutputFormat { Text, Json };

// How a check, or a watch, ended.
enum class CheckVerdict { Pass, Fail, NoAnswer, PortError, Stopped };

// "PASS", "FAIL", "NO-ANSWER", "PORT-ERROR", "STOPPED" (in JSON in lower case).
std::string_view VerdictWord(CheckVerdict verdict);

struct CheckOutcome {
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason; // empty for a pass
};

// The failing checks by the panel's names, each supply and clip count with its reading
// and what it was judged by: "+50V 55.400 V outside 42.000..55.000 V; Fault B set".
std::string FailureReason(const CheckResult& result, const CheckContext& context);
// Bytes came, but never a whole status frame (as opposed to silence).
bool Unreadable(const LineTraffic& traffic);
std::string UnreadableReason(const LineTraffic& traffic);
// A check's port, or a watch's at the moment it went: "the port went away after 4 frames".
std::string GoneReason(int frames);
// A watch's port that went away, for its end line: when it first did (the time, and how
// long into the watch), and how often when more than once.
std::string AwayReason(std::chrono::system_clock::time_point first, double secondsIn, int times);
// A watch stopped by a signal before its duration was over: "stopped by SIGTERM after 3.1
// of 3600 s".
std::string StoppedWatchReason(int signal, double secondsIn, double secondsAsked);
// "SIGINT", "SIGTERM", "SIGHUP".
std::string SignalName(int signal);

// A check's verdict and reason from how its run ended; `signal` is the one that stopped it.
CheckOutcome JudgeCheck(const CheckRun& run, const CheckContext& context, int framesAsked,
                        std::chrono::milliseconds timeout, int signal);

// --list-ports: a line per device, "name" or "name -> device", names escaped.
std::string PortListText(const std::vector<SerialPortEntry>& entries);

// The line for standard error when the output could not be written.
std::string LostOutputText(int error);

// ISO 8601 in UTC with milliseconds: "2024-05-01T12:34:56.789Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// The check's report for people: aligned, with units and PASS/FAIL words.
std::string CheckText(const CheckContext& context, const CheckResult& result);
// The check as one JSON object (one line), on every ending; what was not measured is null.
std::string CheckJson(const CheckContext& context, const CheckResult& result,
                      const CheckOutcome& outcome);

// The record of one check: the CSV header line and the check's line, each ending in a
// newline. What was not measured is left empty.
std::string RecordHeader();
std::string RecordLine(const CheckContext& context, const CheckResult& result,
                       const CheckOutcome& outcome);

// A text cell of the record as a spreadsheet must get it: text the program writes itself
// that would read as a formula (FormulaLead: a reason that starts with "+50V") goes
// after an apostrophe, the mark spreadsheets take for text ("'+50V ..."). Text given to
// the program is refused by the same rule where it comes in, so it never needs the mark.
std::string SpreadsheetText(std::string_view text);
// A text cell of a record as it was meant: the apostrophe before a formula's lead dropped.
std::string RecordText(std::string_view cell);

// Text as valid UTF-8: every byte that does not begin a whole, shortest-form sequence
// becomes U+FFFD.
std::string ValidUtf8(std::string_view text);
// Text for XML and HTML, in elements and attribute values: the five special characters
// escaped; characters XML cannot carry and bytes that are not UTF-8 become U+FFFD.
std::string MarkupText(std::string_view text);

// The class name of the board's test cases in a JUnit file, "<variant>.<serial>":
// "kzd-check" without a limits file, "no-serial" without a serial number, and a dot
// inside either written '_', so that a CI server keeps each board's tests apart.
std::string JunitClassName(const CheckContext& context);
// The one test case of a check that judged nothing (NO-ANSWER, PORT-ERROR, STOPPED).
inline constexpr const char* kJunitLinkCase = "link";

// The check as a JUnit XML test suite, its cases named under the board: one test case
// per indicator (and per check a limits file adds), a failure for each failing one; a
// check that judged nothing is one error case, "link", with the reason. Only the suite
// carries a time: the check's.
std::string JunitXml(const CheckContext& context, const CheckResult& result,
                     const CheckOutcome& outcome, std::chrono::milliseconds elapsed);

// What a whole watch saw.
struct WatchSummary {
    CheckResult Frames; // every frame, judged together
    // Without a status frame (a second or more at a time): nothing came (silent), or bytes
    // came that made no frame (unreadable); each stretch counts where its event put it.
    double SecondsSilent = 0.0;
    double SecondsUnreadable = 0.0;
    double SecondsAway = 0.0;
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

// The watch log's CSV header, and one line of it (CSV at the header's width, or one JSON
// object). Serial and station are on every line; the rest of who and what was sent on
// the start line.
std::string WatchHeader();
std::string WatchLine(const CheckContext& context, const WatchEntry& entry, OutputFormat format);
// The columns naming the limits file that judged (its variant, version and SHA-256), in
// the record and the watch log alike; files written before limits files lack them.
std::vector<std::string> LimitsFileColumns();

// A column of the watch log, for readers: its CSV header name, and where a JSON Lines log
// puts it (a JSON pointer).
struct ColumnName {
    std::string Csv;
    std::string JsonPointer;
};
// Every column of the watch log, in the CSV header's order.
std::vector<ColumnName> WatchColumnNames();

// The summary for standard error, a few lines.
std::string WatchSummaryText(const CheckContext& context, const WatchSummary& summary,
                             const WatchEntry& end);

} // namespace kzd
