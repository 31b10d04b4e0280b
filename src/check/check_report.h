#pragma once

#include "board_check.h"
#include "link/serial_ports.h"
#include "results/attempt.h"
#include "results/iso_time.h"
#include "results/layouts.h"
#include "results/text_escapes.h"
#include "results/verdict.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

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

// The check's report for people: aligned, with units and PASS/FAIL words.
std::string CheckText(const CheckContext& context, const CheckResult& result);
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

// The summary for standard error, a few lines.
std::string WatchSummaryText(const CheckContext& context, const WatchSummary& summary,
                             const WatchEntry& end);

} // namespace kzd
