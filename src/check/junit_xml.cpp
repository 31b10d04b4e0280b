#include "junit_xml.h"

#include "check_wording.h"
#include "link/indicators.h"
#include "results/cell_forms.h"
#include "results/iso_time.h"
#include "results/text_escapes.h"
#include "results/verdict.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace kzd {

namespace {

bool FlagSet(const CheckResult& result, std::size_t i) {
    return (result.Flags & kIndicators[i].FlagMask) != 0;
}

// The readings and what they were judged by of a failing check, for the JUnit file.
std::string CheckDetail(const CheckRow& row, const AttemptRecord& attempt) {
    const std::size_t i = row.Check;
    const CheckResult& result = attempt.Frames;
    std::string detail;
    const CheckSubject subject = SubjectOfCheck(i);
    switch (subject.Reads) {
    case CheckReads::Supply: {
        const Spread& s = result.Supplies[static_cast<std::size_t>(subject.Of)];
        detail = "worst " + VoltsText(row.Worst.value_or(0.0)) + " V, last " +
                 VoltsText(row.Last.value_or(0.0)) + " V (min " + VoltsText(s.Min) + " V, max " +
                 VoltsText(s.Max) + " V), window " +
                 (row.Window ? WindowText(*row.Window, " to ") : std::string("none"));
        break;
    }
    case CheckReads::ClipCount:
        detail = Printf("highest %d, last %d, limit %d", static_cast<int>(row.Worst.value_or(0)),
                        static_cast<int>(row.Last.value_or(0)), row.MostCounts.value_or(0));
        break;
    case CheckReads::Flag: {
        const bool wanted = kIndicators[i].AnswersResetRequest && attempt.Who.Sent.HoldReset;
        detail = std::string("reading ") + (FlagSet(result, i) ? "set" : "clear") + " (flag byte " +
                 FlagByteText(result.Flags) + "), wanted " + (wanted ? "set" : "clear");
        break;
    }
    }
    return detail + "; failed in " + FramesOf(row.FailedFrames, result.Frames);
}

} // namespace

std::string JunitClassName(const CheckContext& context) {
    // CI servers take the dots of a class name as package separators: a dot inside the
    // variant or the serial number would split the board in two.
    const auto part = [](std::string_view text, std::string_view missing) {
        std::string out(text.empty() ? missing : text);
        std::replace(out.begin(), out.end(), '.', '_');
        return out;
    };
    return part(context.FromFile.Variant, "kzd-check") + "." + part(context.Serial, "no-serial");
}

std::string JunitXml(const AttemptRecord& attempt, std::chrono::milliseconds elapsed) {
    const CheckContext& context = attempt.Who;
    const CheckOutcome& outcome = attempt.Outcome;
    const bool judged = JudgesTheBoard(outcome.Verdict);
    // A judged board has a case for every indicator, one the limits leave out skipped, and
    // a case for each check the limits add. A board that was not judged has one case, its
    // link, in error: its checks were never run.
    std::vector<std::size_t> cases;
    int failures = 0;
    int skipped = 0;
    if (judged) {
        for (std::size_t i = 0; i < kCheckCount; ++i) {
            const bool made = context.Judged.Judges(i);
            if (i >= kIndicatorCount && !made) {
                continue;
            }
            cases.push_back(i);
            skipped += made ? 0 : 1;
            failures += attempt.Checks[i].Outcome == Judgement::Fail ? 1 : 0;
        }
    }
    const int errors = judged ? 0 : 1;
    const std::size_t tests = judged ? cases.size() : 1;
    const std::string seconds = Printf("%.3f", static_cast<double>(elapsed.count()) / 1000.0);
    const std::string suite = "kzd-check" + (context.Serial.empty() ? "" : " " + context.Serial);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuite name=\"" + MarkupText(suite) + "\" tests=\"" + std::to_string(tests) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
           "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds + "\" timestamp=\"" +
           IsoTime(context.Time) + "\" hostname=\"" + MarkupText(context.Station) +
           "\">\n  <properties>\n";
    const std::string verdict(VerdictWord(outcome.Verdict));
    const std::pair<const char*, const std::string*> properties[] = {
        {"attempt_id", &context.AttemptId},
        {"serial", &context.Serial},
        {"station", &context.Station},
        {"operator", &context.Operator},
        {"version", &context.Version},
        {"port", &context.Port},
        {"port_by_id", &context.PortById},
        {"variant", &context.FromFile.Variant},
        {"limits_version", &context.FromFile.Version},
        {"limits_sha256", &context.FromFile.Sha256},
        {"verdict", &verdict},
        {"reason", &outcome.Reason},
    };
    for (const auto& [name, value] : properties) {
        xml += std::string("    <property name=\"") + name + "\" value=\"" + MarkupText(*value) +
               "\"/>\n";
    }
    xml += "  </properties>\n";
    const std::string classname = MarkupText(JunitClassName(context));
    if (!judged) {
        // The whole attempt was spent on the link.
        return xml + "  <testcase classname=\"" + classname + "\" name=\"" + kJunitLinkCase +
               "\" time=\"" + seconds + "\">\n    <error type=\"" + verdict + "\" message=\"" +
               MarkupText(outcome.Reason) + "\"/>\n  </testcase>\n</testsuite>\n";
    }
    // The checks judge the same frames side by side: no case took a time of its own, and
    // the suite carries the check's.
    for (const std::size_t i : cases) {
        xml += "  <testcase classname=\"" + classname + "\" name=\"" + MarkupText(Label(i)) + "\"";
        if (!context.Judged.Judges(i)) {
            xml += ">\n    <skipped message=\"not judged by the limits\"/>\n  </testcase>\n";
        } else if (const CheckRow& row = attempt.Checks[i]; row.Outcome == Judgement::Fail) {
            xml += ">\n    <failure type=\"FAIL\" message=\"" +
                   MarkupText(CheckFailure(row, context)) + "\">" +
                   MarkupText(CheckDetail(row, attempt)) + "</failure>\n  </testcase>\n";
        } else {
            xml += "/>\n";
        }
    }
    return xml + "</testsuite>\n";
}

} // namespace kzd
