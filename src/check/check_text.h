#pragma once

#include "link/serial_ports.h"
#include "results/attempt.h"

#include <chrono>
#include <string>
#include <vector>

namespace kzd {

// The check's report for people: aligned, with units and PASS/FAIL words.
std::string CheckText(const CheckContext& context, const CheckResult& result);

// A watch's summary for standard error, a few lines.
std::string WatchSummaryText(const CheckContext& context, const WatchSummary& summary,
                             const WatchEntry& end);

// --list-ports: a line per device, "name" or "name -> device", names escaped.
std::string PortListText(const std::vector<SerialPortEntry>& entries);

// --print-station's lines on the spool at path: where it is, how many attempts wait in it
// and how old the oldest is at `now`, lines the next send will set aside, or why it
// cannot be used (a spool that is not the user's own).
std::string SpoolText(const std::string& path, std::chrono::system_clock::time_point now);

// The line for standard error when the output could not be written.
std::string LostOutputText(int error);

} // namespace kzd
