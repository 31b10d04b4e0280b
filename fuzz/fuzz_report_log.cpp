// Any bytes as a burn-in log. ReadBurnInLog either reads a log that keeps its rules or
// throws InputError naming the file and a line inside it, in a short line of text; what it
// reads, FigureBurnIn figures without failing.

#include "report/burn_in_figures.h"
#include "report/burn_in_log.h"
#include "report_scratch.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

constexpr const char* kTarget = "fuzz_report_log";

void Check(bool holds, const char* what) {
    if (!holds) {
        kzd::fuzzing::Fail(kTarget, what);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const kzd::fuzzing::ScratchFile file(kTarget, "log.csv");
    file.Write(bytes);
    kzd::BurnInLog log;
    try {
        log = kzd::ReadBurnInLog(file.Path());
    } catch (const kzd::InputError& error) {
        kzd::fuzzing::CheckError(kTarget, error, file.Path(), bytes);
        return 0;
    }
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    Check(log.Frames.size() + log.Events.size() < lines, "more frames and events than lines");
    Check(log.Checks.size() <= kzd::kMaxLogChecks, "more checks than a log may have");
    std::int64_t last = log.StartMs;
    for (const kzd::LogFrame& frame : log.Frames) {
        Check(frame.TimeMs >= last, "a frame before the one it follows");
        last = frame.TimeMs;
        Check(log.Checks.size() == 64 || frame.Failing >> log.Checks.size() == 0,
              "a frame fails a check the log does not have");
    }
    Check(log.LastMs >= log.StartMs, "the last line before the start");
    for (const kzd::LogEvent& event : log.Events) {
        Check(event.Line >= 2 && event.Line <= lines, "an event on a line that is not there");
        Check(event.FramesBefore <= log.Frames.size(), "an event after more frames than read");
    }
    const kzd::BurnInFigures figures = kzd::FigureBurnIn(log);
    Check(figures.Checks.size() == log.Checks.size(), "figures for other checks than the log's");
    return 0;
}
