#pragma once

#include "board_check.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace kzd {

// How a supply is named: the label an operator reads, and the key of the JSON field and
// CSV column. Indicators are named by their rows in kIndicators (link/indicators.h).
struct ReportName {
    std::string_view Label;
    std::string_view Key;
};

// By Supply.
inline constexpr std::array<ReportName, kSupplyReportCount> kSupplyNames{{
    {"+50V", "v50"},
    {"+12V", "v12"},
    {"+5A", "v5a"},
    {"-5A", "vmin5a"},
    {"+5D", "v5d"},
}};

// What a check was asked to do, for its report and its record.
struct CheckContext {
    std::string Port;
    std::string Serial;
    ControlRequest Sent;
    std::chrono::system_clock::time_point Time;
};

// ISO 8601 in UTC with milliseconds: "2024-05-01T12:34:56.789Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// The check's report for people: aligned, with units and PASS/FAIL words.
std::string CheckText(const CheckContext& context, const CheckResult& result);
// The same as one JSON object (one line).
std::string CheckJson(const CheckContext& context, const CheckResult& result);

// The record of one check: the CSV header line and the check's line, each ending in a
// newline.
std::string RecordHeader();
std::string RecordLine(const CheckContext& context, const CheckResult& result);

// Watch mode: one line per decoded frame and per event ("silent", "answering",
// "unplugged", "reconnected"), as CSV under a header or as JSON Lines.
std::string WatchHeader();
std::string WatchFrameLine(std::chrono::system_clock::time_point time, const CheckResult& frame,
                           bool json);
std::string WatchEventLine(std::chrono::system_clock::time_point time, std::string_view event,
                           bool json);

} // namespace kzd
