/*
 * Builds the text a person reads in a terminal: the port list, the report of a check, the summary
 * of a watch and the state of the spool. Each function returns a complete string with its line
 * ends and leaves the printing to its caller. CheckText and WatchSummaryText work only from the
 * context and results handed to them, whereas SpoolText reads the spool itself and turns a failure
 * to read it into part of its text. No state is kept between calls.
 */
#include "check_text.h"

#include "check_wording.h"
#include "link/indicators.h"
#include "link/levels.h"
#include "results/cell_forms.h"
#include "results/iso_time.h"
#include "results/plural.h"
#include "results/text_escapes.h"
#include "results/verdict.h"
#include "spool.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace kzd {

namespace {

std::string Word(bool passes) {
    return std::string(VerdictWord(passes ? CheckVerdict::Pass : CheckVerdict::Fail));
}

std::string Db(std::uint8_t level) {
    return Printf("%.1f", LevelToDb(level));
}

// A check's verdict word for the text report, with the frames it failed in.
std::string VerdictWithFrames(const CheckResult& result, std::size_t i) {
    // This has to come first: a check the limits leave out has no failed frames and would
    // otherwise read as passed.
    if (!result.Judged[i]) {
        return "not judged";
    }
    std::string verdict = Word(result.FailedFrames[i] == 0);
    if (result.FailedFrames[i] != 0) {
        verdict += " (" + FramesOf(result.FailedFrames[i], result.Frames) + ")";
    }
    return verdict;
}

// Which limits judged, in a line.
std::string LimitsLine(const LimitsSource& file) {
    // The path decides whether a file judged at all. The version is optional within a file's
    // description, and its word is dropped along with it when empty.
    if (file.Path.empty()) {
        return "kzd-check's defaults";
    }
    return file.Variant + (file.Version.empty() ? "" : " version " + file.Version) + " (" +
           file.Path + ", SHA-256 " + file.Sha256 + ")";
}

} // namespace

// Takes an errno value, so the caller must keep it from being overwritten between the failed write
// and this call.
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

std::string CheckText(const CheckContext& context, const CheckResult& result) {
    // The request is repeated in the report because it changes what a good reading is: the flag
    // that answers the reset request is judged against it.
    const ControlRequest& sent = context.Sent;
    std::string text = "Board check of " + context.Port;
    if (!context.Serial.empty()) {
        text += ", serial number " + context.Serial;
    }
    text += ", " + Plural(static_cast<std::size_t>(result.Frames), "frame", "frames") + " at " +
            IsoTime(context.Time) + "\n";
    text += "Sent: reset " + std::string(sent.HoldReset ? "held" : "released") + ", bass " +
            Db(sent.BassLevel) + " dB, mid/treble " + Db(sent.MidLevel) + " dB" +
            (sent.Store ? ", store EEPROM" : "") + (sent.ClearClips ? ", clear clip counts" : "") +
            "\n";
    text += "Limits: " + LimitsLine(context.FromFile) + "\n\n";

    text += Printf("%-12s %10s %10s %10s   %-20s %s\n", "Supply", "last", "min", "max", "window",
                   "verdict");
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        // The dashes stay for a supply that has no window in the limits in force; its last, lowest
        // and highest readings are printed all the same. The index serves as Supply, as
        // SupplyIndex and as position in kSupplyNames, so these must keep one order.
        const Spread& s = result.Supplies[i];
        std::string window = "-";
        std::string verdict = "-";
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
    // The reference is shown as raw integers and has no verdict column, as it is not compared with
    // a window here. The casts give %d the int it requires.
    text += Printf("%-12s %10d %10d %10d\n\n", "Reference", static_cast<int>(result.RawRef.Last),
                   static_cast<int>(result.RawRef.Min), static_cast<int>(result.RawRef.Max));

    // Each flag as the panel's caption names it. The words say the bit, not the
    // condition: "Mains OK" with its bit clear is the good state.
    text += Printf("%-12s %-34s %s\n", "Flag", "last", "verdict");
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        const IndicatorRow& row = kIndicators[i];
        // Rows that stand for a supply were covered by the table above, so they are passed over
        // here.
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
    // Each tuple pairs a check with its highest count and its optional limit. Without a limit
    // there is no line, and the plain counts above are all that is said.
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

std::string WatchSummaryText(const CheckContext& context, const WatchSummary& summary,
                             const WatchEntry& end) {
    const CheckResult& all = summary.Frames;
    // A missing verdict counts as a failure, so an incomplete end entry cannot read as a pass.
    std::string text = "kzd-check: watch of " + context.Port + " ended by " + end.EndedBy + ": " +
                       std::string(VerdictWord(end.Verdict.value_or(CheckVerdict::Fail))) +
                       (end.Reason.empty() ? "" : " (" + end.Reason + ")") + "\n";
    text += "  " + Plural(static_cast<std::size_t>(all.Frames), "frame", "frames") +
            Printf("; silent %.1f s; unreadable %.1f s; away %.1f s\n", summary.SecondsSilent,
                   summary.SecondsUnreadable, summary.SecondsAway);
    // Lists how many frames failed each check, such as "Fault B 3, +50V 1". One frame can fail
    // several checks, so these numbers may add up to more than the frames that failed.
    std::string failed;
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (all.FailedFrames[i] != 0) {
            failed += Printf("%s%s %d", failed.empty() ? "" : ", ", Label(i).c_str(),
                             all.FailedFrames[i]);
        }
    }
    text += "  failed frames: " + (failed.empty() ? std::string("none") : failed) + "\n";
    // The lowest and highest readings mean something only once a frame has arrived; a watch that
    // received none ends after the line of failed frames.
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

namespace {

// An age as people read it: "45 s", "12 min", "3 h 05 min", "2 d 4 h".
std::string AgeText(std::chrono::seconds age) {
    // The age comes from the wall clock, which can be set back, so a negative one is shown as "0
    // s".
    const long long s = std::max<long long>(0, age.count());
    if (s < 60) {
        return Printf("%lld s", s);
    }
    // Divisions cut off and do not round: 119 s is "1 min". Each limit is the first value of the
    // next larger unit.
    if (s < 3600) {
        return Printf("%lld min", s / 60);
    }
    if (s < 86400) {
        // 11100 s gives 3 h, and the 300 s left over give 5 min, padded to "3 h 05 min".
        return Printf("%lld h %02lld min", s / 3600, s % 3600 / 60);
    }
    // 187200 s is two days of 86400 s with 14400 s left over, hence "2 d 4 h".
    return Printf("%lld d %lld h", s / 86400, s % 86400 / 3600);
}

} // namespace

std::string SpoolText(const std::string& path, std::chrono::system_clock::time_point now) {
    // No path means there is no place for a spool, so nothing is read. Here and below, each line
    // starts with "#".
    if (path.empty()) {
        return "# spool: none: neither XDG_STATE_HOME nor HOME is set\n";
    }
    std::string text = "# spool: " + path + "\n";
    SpoolWaiting waiting;
    try {
        // A spool that cannot be read must not end the caller's output: the RecordError becomes a
        // line of the text, with its message put on one line so that it stays behind its "#".
        waiting = ReadSpoolWaiting(path);
    } catch (const RecordError& error) {
        return text + "#   cannot be used: " + OneLine(error.what()) + "\n";
    }
    // Oldest is dereferenced only in the other branch, which relies on it being set whenever at
    // least one attempt waits.
    if (waiting.Attempts == 0) {
        text += "#   no attempt waits\n";
    } else {
        text +=
            Printf("#   %d %s for the database; the oldest, of %s, is %s old\n", waiting.Attempts,
                   waiting.Attempts == 1 ? "attempt waits" : "attempts wait",
                   IsoTime(*waiting.Oldest).c_str(),
                   AgeText(std::chrono::duration_cast<std::chrono::seconds>(now - *waiting.Oldest))
                       .c_str());
    }
    // Tested apart from the waiting attempts, since a spool can hold unreadable lines and no
    // attempt at all. Nothing is moved here; the text only announces what the next send does.
    if (waiting.Unreadable > 0) {
        text += Printf("#   %d %s no attempt: the next send moves %s to %s\n", waiting.Unreadable,
                       waiting.Unreadable == 1 ? "line is" : "lines are",
                       waiting.Unreadable == 1 ? "it" : "them", UnreadableSpoolPath(path).c_str());
    }
    return text;
}

} // namespace kzd
