/*
 * Turns the outcome of a board check or a watch into text: a verdict with its reason, a table for
 * people, a JUnit XML suite and the summary of a watch. The functions build and return strings,
 * write nothing themselves and share no state, so no order of calls is needed. JudgeCheck maps the
 * way a run ended to a verdict and a reason, and JunitXml takes such an outcome together with the
 * result it came from. Private helpers word a single check from its index; the reason line and the
 * JUnit failure message both use CheckFailure, so they agree word for word.
 */
#include "check_report.h"

#include "link/levels.h"
#include "results/cell_forms.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

namespace kzd {

namespace {

// The values pass through C varargs: each must match its conversion exactly, and a std::string has
// to be handed over as c_str(). The buffer holds 255 characters and the terminator, and snprintf
// cuts what is longer, so text of open length is better joined with +.
std::string Printf(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

std::string Word(bool passes) {
    return std::string(VerdictWord(passes ? CheckVerdict::Pass : CheckVerdict::Fail));
}

std::string Db(std::uint8_t level) {
    return Printf("%.1f", LevelToDb(level));
}

std::string Label(std::size_t check) {
    return std::string(NameOfCheck(check).Label);
}

// Valid only for an index inside kIndicators whose row is a flag, since the row is read without a
// bounds check.
bool FlagSet(const CheckResult& result, std::size_t i) {
    return (result.Flags & kIndicators[i].FlagMask) != 0;
}

// The supply a check judges, if it judges one.
std::optional<Supply> SupplyOf(std::size_t check) {
    // V5D is judged as a supply without being found through the indicator table, so it is answered
    // before the table is consulted.
    if (check == kCheckV5D) {
        return Supply::V5D;
    }
    // The bound is tested before the row is read. A check past the end of the table, other than
    // V5D, therefore yields no supply instead of an access out of range.
    if (check < kIndicatorCount && !kIndicators[check].IsFlag()) {
        return static_cast<Supply>(kIndicators[check].Supply);
    }
    return std::nullopt;
}

// Windows are kept in millivolts and shown in volts: 42000 and 55000 with ".." between them give
// "42.000..55.000 V". The unit is written once, after the upper bound.
std::string WindowText(const ToleranceWindow& window, const char* between) {
    return VoltsText(window.LowMv / 1000.0) + between + VoltsText(window.HighMv / 1000.0) + " V";
}

// Why one check failed, by the panel's name: a supply with the reading furthest out of
// its window and the window, a clip count with the highest count and its limit.
std::string CheckFailure(std::size_t i, const CheckResult& result, const CheckContext& context) {
    if (const std::optional<Supply> supply = SupplyOf(i)) {
        // The window is dereferenced unchecked, so this may be called only for a supply that the
        // limits in force judge. The clip limits below carry the same precondition.
        const ToleranceWindow window = *context.Judged.Window(*supply);
        const Spread& s = result.Supplies[static_cast<std::size_t>(*supply)];
        // Readings are in volts and the window in millivolts, hence the factor. With a window up
        // to 55000 mV, a maximum of 55.4 V gives 55400 and is the one named; if the maximum is
        // within the bound, the minimum must be what failed. When both ends are out, the high one
        // is named.
        const double worst = s.Max * 1000.0 > window.HighMv ? s.Max : s.Min;
        return Label(i) + " " + VoltsText(worst) + " V outside " + WindowText(window, "..");
    }
    // The clip counts are dealt with before kIndicators is indexed below. A new check without a
    // row in that table needs its own branch above that point too.
    if (i == kCheckClipsB || i == kCheckClipsMT) {
        const bool bass = i == kCheckClipsB;
        return Label(i) + " " +
               std::to_string(bass ? result.ClipsBHighest : result.ClipsMTHighest) + " above " +
               std::to_string(*(bass ? context.Judged.ClipsBMax : context.Judged.ClipsMTMax));
    }
    // This flag is expected to follow the request that was sent, so its failure is the opposite
    // state: "clear" when reset was held, "set" when it was released.
    if (kIndicators[i].AnswersResetRequest) {
        return Label(i) + (context.Sent.HoldReset ? " clear" : " set");
    }
    // A row may bring its own wording for a failure; without one, the label and "set" serve, as in
    // "Fault B set".
    if (!kIndicators[i].Failure.empty()) {
        return std::string(kIndicators[i].Failure);
    }
    return Label(i) + " set";
}

// The reading and what it was judged by of a failing check, for the JUnit file.
std::string CheckDetail(std::size_t i, const CheckResult& result, const CheckContext& context) {
    std::string detail;
    // The branches follow the order of CheckFailure, so a check is treated as the same kind in the
    // message and in the detail.
    if (const std::optional<Supply> supply = SupplyOf(i)) {
        const Spread& s = result.Supplies[static_cast<std::size_t>(*supply)];
        detail = "reading " + VoltsText(s.Last) + " V (min " + VoltsText(s.Min) + " V, max " +
                 VoltsText(s.Max) + " V), window " +
                 WindowText(*context.Judged.Window(*supply), " to ");
    } else if (i == kCheckClipsB || i == kCheckClipsMT) {
        const bool bass = i == kCheckClipsB;
        detail = Printf("reading %d (highest %d), limit %d", bass ? result.ClipsB : result.ClipsMT,
                        bass ? result.ClipsBHighest : result.ClipsMTHighest,
                        *(bass ? context.Judged.ClipsBMax : context.Judged.ClipsMTMax));
    } else {
        // Only the flag that answers the reset request can be wanted set, and only while reset is
        // held. Every other flag is wanted clear.
        const bool wanted = kIndicators[i].AnswersResetRequest && context.Sent.HoldReset;
        detail = std::string("reading ") + (FlagSet(result, i) ? "set" : "clear") + " (flag byte " +
                 FlagByteText(result.Flags) + "), wanted " + (wanted ? "set" : "clear");
    }
    // The reading above can be a good one although the check failed, because the fault may have
    // shown in earlier frames only. The count of failed frames explains that case.
    return detail + Printf("; failed in %d of %d frames", result.FailedFrames[i], result.Frames);
}

// A check's verdict word for the text report, with the frames it failed in.
std::string VerdictWithFrames(const CheckResult& result, std::size_t i) {
    // A check that was not judged has no failed frames either, so without this test it would be
    // reported as passed.
    if (!result.Judged[i]) {
        return "not judged";
    }
    std::string verdict = Word(result.FailedFrames[i] == 0);
    if (result.FailedFrames[i] != 0) {
        verdict += Printf(" (%d of %d frames)", result.FailedFrames[i], result.Frames);
    }
    return verdict;
}

// Which limits judged, in a line.
std::string LimitsLine(const LimitsSource& file) {
    // An empty path is the sign that no limits file was used; the variant, version and checksum
    // are then not looked at.
    if (file.Path.empty()) {
        return "kzd-check's defaults";
    }
    return file.Variant + (file.Version.empty() ? "" : " version " + file.Version) + " (" +
           file.Path + ", SHA-256 " + file.Sha256 + ")";
}

} // namespace

// The argument is an errno value. The caller must save it before another call can overwrite errno.
std::string LostOutputText(int error) {
    return std::string("kzd-check: could not write the output: ") + std::strerror(error) + "\n";
}

std::string PortListText(const std::vector<SerialPortEntry>& entries) {
    std::string text;
    for (const SerialPortEntry& entry : entries) {
        // Escaped: a device name may hold any byte but '/' and NUL, a newline too.
        text += EscapedName(entry.Path);
        if (!entry.Target.empty()) {
            text += " -> " + EscapedName(entry.Target);
        }
        text += '\n';
    }
    return text;
}

// The columns line up only while the heading and the row formats agree. A voltage cell is "%8s V",
// which is 8 + 2 = 10 characters, the width of "%10s" in the heading.
std::string CheckText(const CheckContext& context, const CheckResult& result) {
    const ControlRequest& sent = context.Sent;
    std::string text = "Board check of " + context.Port;
    if (!context.Serial.empty()) {
        text += ", serial number " + context.Serial;
    }
    text += Printf(", %d frames at %s\n", result.Frames, IsoTime(context.Time).c_str());
    text += "Sent: reset " + std::string(sent.HoldReset ? "held" : "released") + ", bass " +
            Db(sent.BassLevel) + " dB, mid/treble " + Db(sent.MidLevel) + " dB" +
            (sent.Store ? ", store EEPROM" : "") + (sent.ClearClips ? ", clear clip counts" : "") +
            "\n";
    text += "Limits: " + LimitsLine(context.FromFile) + "\n\n";

    text += Printf("%-12s %10s %10s %10s   %-20s %s\n", "Supply", "last", "min", "max", "window",
                   "verdict");
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        const Spread& s = result.Supplies[i];
        std::string window = "-";
        std::string verdict = "-";
        // A supply without a window is still shown with its readings, but keeps "-" for both
        // window and verdict. The casts rely on Supply, SupplyIndex, kSupplyNames and the result's
        // Supplies counting in the same order, with V5D after the first kSupplyCount.
        if (const auto judgedBy = context.Judged.Window(static_cast<Supply>(i))) {
            window = WindowText(*judgedBy, " to ");
            verdict = VerdictWithFrames(result, i < kSupplyCount
                                                    ? SupplyIndicator(static_cast<SupplyIndex>(i))
                                                    : kCheckV5D);
        }
        text += Printf("%-12s %8s V %8s V %8s V   %-20s %s\n",
                       std::string(kSupplyNames[i].Label).c_str(), VoltsText(s.Last).c_str(),
                       VoltsText(s.Min).c_str(), VoltsText(s.Max).c_str(), window.c_str(),
                       verdict.c_str());
    }
    text += Printf("%-12s %10d %10d %10d\n\n", "Reference", static_cast<int>(result.RawRef.Last),
                   static_cast<int>(result.RawRef.Min), static_cast<int>(result.RawRef.Max));

    // Each flag as the panel's caption names it. The words say the bit, not the
    // condition: "Mains OK" with its bit clear is the good state.
    text += Printf("%-12s %-34s %s\n", "Flag", "last", "verdict");
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        const IndicatorRow& row = kIndicators[i];
        if (!row.IsFlag()) {
            continue;
        }
        std::string state = (result.Flags & row.FlagMask) != 0 ? "bit set" : "bit clear";
        if (row.AnswersResetRequest) {
            state += sent.HoldReset ? " (reset held by request)" : " (reset released)";
        }
        text += Printf("%-12s %-34s %s\n", std::string(row.Caption).c_str(), state.c_str(),
                       VerdictWithFrames(result, i).c_str());
    }
    text += Printf("%-12s %s\n", "Flag byte", FlagByteText(result.Flags).c_str());
    text += Printf("%-12s bass %d, mid/treble %d\n", "Clip counts", result.ClipsB, result.ClipsMT);
    // The line above gives the last counts whatever the limits say. A verdict line follows only
    // for a count that has a limit, and it shows the highest count, since one frame over the limit
    // fails the check even if later frames are lower.
    for (const auto& [check, highest, most] :
         {std::tuple{kCheckClipsB, result.ClipsBHighest, context.Judged.ClipsBMax},
          std::tuple{kCheckClipsMT, result.ClipsMTHighest, context.Judged.ClipsMTMax}}) {
        if (most) {
            const std::string state = Printf("highest %d, limit %d", highest, *most);
            text += Printf("%-12s %-34s %s\n", Label(check).c_str(), state.c_str(),
                           VerdictWithFrames(result, check).c_str());
        }
    }
    text += "\n";
    text += std::string("Result: ") + Word(result.Passed()) + "\n";
    return text;
}

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

// Walks the checks in index order and joins the failures with "; ". The result is empty when
// nothing failed.
std::string FailureReason(const CheckResult& result, const CheckContext& context) {
    std::string reason;
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (result.FailedFrames[i] != 0) {
            reason += (reason.empty() ? "" : "; ") + CheckFailure(i, result, context);
        }
    }
    return reason;
}

// Fewer bytes than one status frame could never have formed one, so a few stray bytes still count
// as silence.
bool Unreadable(const LineTraffic& traffic) {
    return traffic.Bytes >= kStatusFrameSize;
}

std::string UnreadableReason(const LineTraffic& traffic) {
    return Printf("%zu bytes in %d reads, none of them a status frame: the wrong speed, the "
                  "wrong wiring, or another program on the port?",
                  traffic.Bytes, traffic.Reads);
}

std::string GoneReason(int frames) {
    return Printf("the port went away after %d frames", frames);
}

// One loss reads "the port went away at <time>, 12.5 s into the watch"; three read "the port went
// away 3 times, first at <time>, 12.5 s into the watch". The time and offset belong to the first
// loss in both forms.
std::string AwayReason(std::chrono::system_clock::time_point first, double secondsIn, int times) {
    const std::string when =
        Printf("at %s, %.1f s into the watch", IsoTime(first).c_str(), secondsIn);
    return times > 1 ? Printf("the port went away %d times, first %s", times, when.c_str())
                     : "the port went away " + when;
}

// The asked duration is printed with %g, so a whole number stays short: 3600.0 becomes "3600".
std::string StoppedWatchReason(int signal, double secondsIn, double secondsAsked) {
    return Printf("stopped by %s after %.1f of %g s", SignalName(signal).c_str(), secondsIn,
                  secondsAsked);
}

CheckOutcome JudgeCheck(const CheckRun& run, const CheckContext& context, int framesAsked,
                        std::chrono::milliseconds timeout, int signal) {
    // There is no default case, which lets a compiler warn when CheckEnd gains a value. Such a
    // value would otherwise fall through to the no-answer verdict below.
    switch (run.End) {
    case CheckEnd::Done:
        if (run.Result.Passed()) {
            return {CheckVerdict::Pass, {}};
        }
        return {CheckVerdict::Fail, FailureReason(run.Result, context)};
    case CheckEnd::Gone:
        return {CheckVerdict::PortError, GoneReason(run.Result.Frames)};
    case CheckEnd::Stopped:
        return {CheckVerdict::Stopped,
                Printf("stopped by %s after %d of %d frames", SignalName(signal).c_str(),
                       run.Result.Frames, framesAsked)};
    case CheckEnd::NoAnswer:
        break;
    }
    // Both cases are NO-ANSWER, but they send the reader to different causes: bytes without a
    // frame suggest speed or wiring, while silence suggests a missing board or the wrong port. A
    // timeout of 3000 ms is shown as "3.0 s".
    if (Unreadable(run.Unframed)) {
        return {CheckVerdict::NoAnswer, UnreadableReason(run.Unframed)};
    }
    return {CheckVerdict::NoAnswer,
            Printf("no status frame from %s for %.1f s (after %d of %d frames): no board, the "
                   "wrong port or the wrong wiring?",
                   context.Port.c_str(), static_cast<double>(timeout.count()) / 1000.0,
                   run.Result.Frames, framesAsked)};
}

std::string JunitClassName(const CheckContext& context) {
    // CI servers take the dots of a class name as package separators: a dot inside the
    // variant or the serial number would split the board in two.
    const auto part = [](std::string_view text, std::string_view missing) {
        // Only the dot that joins the two parts may remain: variant "A.1" with serial "7.2" gives
        // "A_1.7_2".
        std::string out(text.empty() ? missing : text);
        std::replace(out.begin(), out.end(), '.', '_');
        return out;
    };
    return part(context.FromFile.Variant, "kzd-check") + "." + part(context.Serial, "no-serial");
}

std::string JunitXml(const CheckContext& context, const CheckResult& result,
                     const CheckOutcome& outcome, std::chrono::milliseconds elapsed) {
    // Every other verdict takes the single "link" case, and the result is then not read at all.
    const bool judged =
        outcome.Verdict == CheckVerdict::Pass || outcome.Verdict == CheckVerdict::Fail;
    // A judged board has a case for every indicator, one the limits leave out skipped, and
    // a case for each check the limits add. A board that was not judged has one case, its
    // link, in error: its checks were never run.
    std::vector<std::size_t> cases;
    int failures = 0;
    int skipped = 0;
    if (judged) {
        for (std::size_t i = 0; i < kCheckCount; ++i) {
            // The counts gathered here must match the elements written at the end, which ask the
            // same questions of the same indices. With ten indicators, one of them left out by the
            // limits, and one added check, there are 11 tests, 1 of them skipped.
            const bool made = context.Judged.Judges(i);
            if (i >= kIndicatorCount && !made) {
                continue;
            }
            cases.push_back(i);
            skipped += made ? 0 : 1;
            failures += made && result.FailedFrames[i] != 0 ? 1 : 0;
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
    // The table holds pointers, not copies, so each string must outlive the loop below; that is
    // why the verdict word is stored in a local of its own first.
    const std::pair<const char*, const std::string*> properties[] = {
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
        // Being judged is asked before the failed frames are looked at, because CheckFailure and
        // CheckDetail dereference the limit of the check.
        if (!context.Judged.Judges(i)) {
            xml += ">\n    <skipped message=\"not judged by the limits\"/>\n  </testcase>\n";
        } else if (result.FailedFrames[i] != 0) {
            xml += ">\n    <failure type=\"FAIL\" message=\"" +
                   MarkupText(CheckFailure(i, result, context)) + "\">" +
                   MarkupText(CheckDetail(i, result, context)) + "</failure>\n  </testcase>\n";
        } else {
            xml += "/>\n";
        }
    }
    return xml + "</testsuite>\n";
}

std::string WatchSummaryText(const CheckContext& context, const WatchSummary& summary,
                             const WatchEntry& end) {
    const CheckResult& all = summary.Frames;
    // An end entry without a verdict is reported as a failure, never as a pass.
    std::string text = "kzd-check: watch of " + context.Port + " ended by " + end.EndedBy + ": " +
                       std::string(VerdictWord(end.Verdict.value_or(CheckVerdict::Fail))) +
                       (end.Reason.empty() ? "" : " (" + end.Reason + ")") + "\n";
    text += Printf("  %d frames; silent %.1f s; unreadable %.1f s; away %.1f s\n", all.Frames,
                   summary.SecondsSilent, summary.SecondsUnreadable, summary.SecondsAway);
    std::string failed;
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (all.FailedFrames[i] != 0) {
            failed += Printf("%s%s %d", failed.empty() ? "" : ", ", Label(i).c_str(),
                             all.FailedFrames[i]);
        }
    }
    text += "  failed frames: " + (failed.empty() ? std::string("none") : failed) + "\n";
    // Without a frame there is no reading to give a range for, so the line is left out.
    if (all.Frames > 0) {
        std::string ranges;
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            ranges += Printf("%s%s %s to %s V", ranges.empty() ? "" : "; ",
                             std::string(kSupplyNames[i].Label).c_str(),
                             VoltsText(all.Supplies[i].Min).c_str(),
                             VoltsText(all.Supplies[i].Max).c_str());
        }
        text += "  " + ranges + "\n";
    }
    return text;
}

} // namespace kzd
