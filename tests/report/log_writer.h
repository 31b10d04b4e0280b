#pragma once

// Burn-in logs for the tests, written line by line by kzd-check's own code (its header and
// its lines), so the report is tested on what the check writes, in both formats.

#include "check/check_judging.h"
#include "limits/limits.h"
#include "link/indicators.h"
#include "results/layouts.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kzd::testing {

// 2024-05-01T12:00:00.000Z, the start of every test log.
inline constexpr std::int64_t kLogStartMs = 1714564800000;

// A check's number by its key: "v50", "fault_b", "v5d", ...
inline std::size_t CheckNamed(std::string_view key) {
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (NameOfCheck(i).Key == key) {
            return i;
        }
    }
    throw std::invalid_argument("no check " + std::string(key));
}

class LogWriter {
public:
    explicit LogWriter(OutputFormat format) : format_(format) {
        who_.Port = "/dev/ttyUSB0";
        who_.Serial = "SN1041";
        who_.Station = "bench-3";
        who_.Operator = "O'Brien, \"Pat\"";
        who_.Version = "1.0.0";
        if (format_ == OutputFormat::Text) {
            text_ = WatchHeader();
        }
    }

    CheckContext& Who() { return who_; }
    // Lines from now on at `ms` after `startMs` (since the epoch) instead of kLogStartMs.
    LogWriter& StartingAt(std::int64_t startMs) {
        startMs_ = startMs;
        return *this;
    }

    // Lines at `ms` after the start.
    LogWriter& Start() { return Put(0, "start"); }
    // A frame with nominal supplies but for `mv` (millivolts by supply; 0 keeps nominal),
    // failing the indicators named.
    LogWriter& Frame(std::int64_t ms, std::initializer_list<std::string_view> failing = {},
                     std::array<int, kSupplyReportCount> mv = {}, std::uint8_t flags = 0x80) {
        static constexpr std::array<int, kSupplyReportCount> kNominal{50000, 12000, 5000, -5000,
                                                                      5000};
        CheckResult frame;
        frame.Frames = 1;
        frame.RawRef = {512, 512, 512};
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            const double volts = (mv[i] != 0 ? mv[i] : kNominal[i]) / 1000.0;
            frame.Supplies[i] = {volts, volts, volts};
        }
        frame.Flags = flags;
        for (std::size_t i = 0; i < kCheckCount; ++i) {
            frame.Judged[i] = who_.Judged.Judges(i);
        }
        for (const std::string_view key : failing) {
            frame.FailedFrames[CheckNamed(key)] = 1;
        }
        WatchEntry entry;
        entry.Frame = &frame;
        entry.Verdict = failing.size() == 0 ? CheckVerdict::Pass : CheckVerdict::Fail;
        entry.Reason = FailureReason(frame, who_);
        return Put(ms, "frame", entry);
    }
    LogWriter& Event(std::int64_t ms, std::string_view kind, std::string reason = {}) {
        WatchEntry entry;
        entry.Reason = std::move(reason);
        return Put(ms, kind, entry);
    }
    LogWriter& End(std::int64_t ms, CheckVerdict verdict, std::string reason,
                   std::string endedBy = "duration") {
        WatchEntry entry;
        entry.Verdict = verdict;
        entry.Reason = std::move(reason);
        entry.EndedBy = std::move(endedBy);
        entry.Summary = &summary_;
        return Put(ms, "end", entry);
    }

    const std::string& Text() const { return text_; }

private:
    LogWriter& Put(std::int64_t ms, std::string_view event, WatchEntry entry = {}) {
        entry.Time =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(startMs_ + ms));
        entry.Event = event;
        text_ += WatchLine(who_, entry, format_);
        return *this;
    }

    OutputFormat format_;
    std::int64_t startMs_ = kLogStartMs;
    CheckContext who_;
    WatchSummary summary_;
    std::string text_;
};

} // namespace kzd::testing
