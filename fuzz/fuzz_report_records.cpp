// Any bytes as a record file. ReadRecordFiles either reads attempts that keep the record's
// rules or throws InputError naming the file and a line inside it, in a short line of
// text; what it reads, FigureYield figures, each attempt counted once.

#include "report/record_set.h"
#include "report/yield_figures.h"
#include "report_scratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kTarget = "fuzz_report_records";

void Check(bool holds, const char* what) {
    if (!holds) {
        kzd::fuzzing::Fail(kTarget, what);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC0", 1); // the days of the figures, without the zone database
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const kzd::fuzzing::ScratchFile file(kTarget, "records.csv");
    file.Write(bytes);
    kzd::RecordSet set;
    try {
        set = kzd::ReadRecordFiles({file.Path()});
    } catch (const kzd::InputError& error) {
        kzd::fuzzing::CheckError(kTarget, error, file.Path(), bytes);
        return 0;
    }
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    Check(set.Files.size() == 1, "one file read as other than one");
    Check(set.Attempts.size() < lines, "more attempts than lines after the header");
    std::size_t previous = 1;
    for (const kzd::Attempt& attempt : set.Attempts) {
        Check(attempt.Line > previous && attempt.Line <= lines, "an attempt out of its place");
        previous = attempt.Line;
        Check(!attempt.Serial.empty(), "an attempt without a serial");
        for (const std::size_t check : attempt.FailedChecks) {
            Check(check < set.Checks.size(), "a failed check that is none of the file's");
        }
    }
    for (const kzd::ReadNote& note : set.Notes) {
        Check(note.Line <= lines, "a note on a line past the end");
    }
    const kzd::YieldFigures figures = kzd::FigureYield(set);
    int attempts = 0;
    for (const int count : figures.All.Attempts) {
        attempts += count;
    }
    Check(attempts + figures.Repeats == static_cast<int>(set.Attempts.size()),
          "attempts counted and repeats left out are not the attempts read");
    Check(figures.All.FirstPass <= figures.All.Boards &&
              figures.All.FinalPass <= figures.All.Boards,
          "more boards passed than judged");
    return 0;
}
