// Any bytes as a limits file. ParseLimits either returns limits that keep every rule of
// the file or throws LimitsError at a place inside the text; what it returns is printed,
// parsed again unchanged, and printed again to the same bytes.

#include "limits/limits.h"
#include "link/board_status.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

const std::string kPath = "fuzz.toml";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_limits: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) {
        Fail(what);
    }
}

// std::nullopt for a LimitsError, which must name the file and a place in it. Any other
// exception leaves the target and ends the run through std::terminate, which names it.
std::optional<kzd::LimitsFile> Parse(std::string_view text) {
    try {
        return kzd::ParseLimits(text, kPath);
    } catch (const kzd::LimitsError& error) {
        Check(error.File() == kPath, "a LimitsError names another file");
        const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
        Check(error.Line() >= 1 && error.Line() <= lines,
              "a LimitsError's line is not in the text");
        Check(error.Column() >= 1, "a LimitsError's column is below 1");
        Check(std::string_view(error.what()) == kPath + ":" + std::to_string(error.Line()) + ":" +
                                                    std::to_string(error.Column()) + ": " +
                                                    error.Message(),
              "a LimitsError does not read FILE:LINE:COLUMN: message");
        Check(!error.Message().empty(), "a LimitsError says nothing");
        return std::nullopt;
    }
}

bool Inside(const kzd::ToleranceWindow& window, const kzd::ToleranceWindow& range) {
    return window.LowMv <= window.HighMv && window.LowMv >= range.LowMv &&
           window.HighMv <= range.HighMv;
}

// What a file can never give: windows the board cannot report or upside down, counts out
// of range, a variant that is missing or would not go in a record.
void CheckRules(const kzd::LimitsFile& file) {
    const kzd::Limits& limits = file.Values;
    for (std::size_t s = 0; s < kzd::kSupplyReportCount; ++s) {
        if (const auto window = limits.Window(static_cast<kzd::Supply>(s))) {
            Check(Inside(*window, kzd::kReportableMv[s]),
                  "a window is upside down or unreportable");
        }
    }
    Check(limits.Frames >= 1 && limits.Frames <= kzd::kMaxFrames, "a frame count out of range");
    for (const std::optional<int>& most : {limits.ClipsBMax, limits.ClipsMTMax}) {
        Check(!most || (*most >= 0 && *most <= 255), "a clip limit out of range");
    }
    Check((limits.JudgedFlags & ~kzd::kShownFlags) == 0, "a flag no indicator shows is judged");
    Check(!file.Source.Variant.empty() && kzd::NameProblem(file.Source.Variant).empty(),
          "a variant that is missing or unfit for a record");
    Check(kzd::NameProblem(file.Source.Version).empty(), "a version unfit for a record");
    Check(file.Source.Path == kPath && file.Source.Sha256.empty(), "the source is not the text's");

    // Every check the limits make is judged in a frame, and no other.
    const kzd::FrameJudgements judged = kzd::JudgeFrame(limits, kzd::BoardStatus{}, true);
    for (std::size_t i = 0; i < kzd::kCheckCount; ++i) {
        Check((judged[i] != kzd::Judgement::NotJudged) == limits.Judges(i),
              "a frame is judged on a check the limits do not make, or not on one they do");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<kzd::LimitsFile> parsed = Parse(text);
    if (!parsed) {
        return 0;
    }
    CheckRules(*parsed);

    const std::string printed = kzd::FormatLimits(parsed->Values, &parsed->Source);
    const std::optional<kzd::LimitsFile> again = Parse(printed);
    Check(again.has_value(), "printed limits do not parse");
    Check(again->Values == parsed->Values, "printed limits parse to other limits");
    Check(again->Source == parsed->Source, "printed limits name another variant or version");
    Check(kzd::FormatLimits(again->Values, &again->Source) == printed,
          "limits printed twice differ");
    return 0;
}
