#pragma once

#include "link/serial_ports.h"
#include "results/attempt.h"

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

// The line for standard error when the output could not be written.
std::string LostOutputText(int error);

} // namespace kzd
