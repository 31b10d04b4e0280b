/*
 * Builds the record of one attempt from the run's context, its measured result and its outcome. A
 * plain check copies these and adds an entry for each judged check; a watch starts from that same
 * record, then changes the kind and adds its own part.
 */
#include "stored_result.h"

#include "link/indicators.h"
#include "results/plural.h"

#include <string>

namespace kzd {

namespace {

// The judged check of number `check`: its reading and window as the database keeps them.
StoredCheck StoredCheckOf(std::size_t check, const CheckResult& result, const Limits& limits) {
    StoredCheck stored;
    stored.Key = std::string(NameOfCheck(check).Key);
    stored.Passed = result.Passes(check);
    // Without a frame there is no last value to keep, so Reading stays unset; the window is filled
    // in separately, and only when the limits have one for this supply.
    const auto window = [&](Supply supply) {
        if (result.Frames > 0) {
            stored.Reading = result.Supplies[static_cast<std::size_t>(supply)].Last;
        }
        if (const std::optional<ToleranceWindow> w = limits.Window(supply)) {
            stored.WindowMin = ToVolts(w->LowMv);
            stored.WindowMax = ToVolts(w->HighMv);
        }
    };
    // A clip count has only an upper limit, so WindowMin is left unset here.
    const auto clips = [&](std::uint8_t highest, const std::optional<int>& max) {
        if (result.Frames > 0) {
            stored.Reading = highest;
        }
        if (max) {
            stored.WindowMax = *max;
        }
    };
    // A check that matches no branch, such as an indicator that is a flag, keeps just its key and
    // whether it passed.
    if (check == kCheckV5D) {
        window(Supply::V5D);
    } else if (check == kCheckClipsB) {
        clips(result.ClipsBHighest, limits.ClipsBMax);
    } else if (check == kCheckClipsMT) {
        clips(result.ClipsMTHighest, limits.ClipsMTMax);
    } else if (!kIndicators[check].IsFlag()) {
        window(static_cast<Supply>(kIndicators[check].Supply));
    }
    return stored;
}

} // namespace

StoredAttempt StoredCheckAttempt(const CheckContext& context, const CheckResult& result,
                                 const CheckOutcome& outcome) {
    StoredAttempt attempt;
    attempt.Id = context.AttemptId;
    attempt.Kind = AttemptKind::Check;
    attempt.Time = context.Time;
    attempt.Serial = context.Serial;
    attempt.Station = context.Station;
    attempt.Operator = context.Operator;
    attempt.ProgramVersion = context.Version;
    attempt.Port = context.Port;
    attempt.PortById = context.PortById;
    // Variant, version and hash come from FromFile, while the windows stored with the checks below
    // come from context.Judged.
    attempt.Variant = context.FromFile.Variant;
    attempt.LimitsVersion = context.FromFile.Version;
    attempt.LimitsSha256 = context.FromFile.Sha256;
    attempt.Verdict = outcome.Verdict;
    attempt.Reason = outcome.Reason;
    attempt.Frames = result.Frames;
    // Only a run that measured was judged; one that never saw a frame has no checks.
    if (result.Frames > 0) {
        for (std::size_t check = 0; check < kCheckCount; ++check) {
            // Checks that were not judged are skipped, so a position in attempt.Checks is not the
            // check's number; Key tells which one it is.
            if (result.Judged[check]) {
                attempt.Checks.push_back(StoredCheckOf(check, result, context.Judged));
            }
        }
    }
    return attempt;
}

StoredAttempt StoredWatchAttempt(const CheckContext& context, const CheckResult& frames,
                                 const CheckOutcome& outcome, const WatchRecord& watch) {
    StoredAttempt attempt = StoredCheckAttempt(context, frames, outcome);
    attempt.Kind = AttemptKind::Watch;
    // Twelve frames give "12 frames, " and the verdict's word; a reason, if there is one, follows
    // after a colon.
    std::string summary = Plural(static_cast<std::size_t>(frames.Frames), "frame", "frames") +
                          ", " + std::string(VerdictWord(outcome.Verdict));
    if (!outcome.Reason.empty()) {
        summary += ": " + outcome.Reason;
    }
    // The values are matched to StoredWatch's fields by position, so their order must follow its
    // declaration.
    attempt.Watch = StoredWatch{context.Started, context.Time, watch.EndedBy,
                                summary,         watch.Log,    watch.LogSha256};
    return attempt;
}

} // namespace kzd
