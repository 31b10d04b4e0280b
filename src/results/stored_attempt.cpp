/*
 * Copies a finished attempt record, field by field, into the flat form that is stored, leaving out
 * checks that were not judged and composing a watch's summary.
 */
#include "stored_attempt.h"

#include "results/plural.h"

namespace kzd {

StoredAttempt StoredAttemptOf(const AttemptRecord& record) {
    const CheckContext& who = record.Who;
    StoredAttempt attempt;
    attempt.Id = who.AttemptId;
    attempt.Kind = record.IsWatch() ? AttemptKind::Watch : AttemptKind::Check;
    attempt.Time = who.Time;
    attempt.Serial = who.Serial;
    attempt.Station = who.Station;
    attempt.Operator = who.Operator;
    attempt.ProgramVersion = who.Version;
    attempt.Port = who.Port;
    attempt.PortById = who.PortById;
    attempt.Variant = who.FromFile.Variant;
    attempt.LimitsVersion = who.FromFile.Version;
    attempt.LimitsSha256 = who.FromFile.Sha256;
    attempt.Verdict = record.Outcome.Verdict;
    attempt.Reason = record.Outcome.Reason;
    attempt.Frames = record.Frames.Frames;
    // Only a run that measured was judged; one that never saw a frame has no checks.
    for (const CheckRow& row : record.Checks) {
        // Skipped here because StoredCheck has only passed or not: a row not judged would
        // otherwise be stored as a failure.
        if (row.Outcome != Judgement::NotJudged) {
            attempt.Checks.push_back({std::string(NameOfCheck(row.Check).Key), row.Worst,
                                      row.WindowMin(), row.WindowMax(),
                                      row.Outcome == Judgement::Pass});
        }
    }
    // Kind above comes from IsWatch() and this part from record.Watch; ParseSpoolLine refuses a
    // line in which the two disagree.
    if (record.Watch) {
        // 13 frames and a FAIL give "13 frames, FAIL: " and the reason; one frame and a PASS
        // without a reason give "1 frame, PASS".
        std::string summary =
            Plural(static_cast<std::size_t>(record.Frames.Frames), "frame", "frames") + ", " +
            std::string(VerdictWord(record.Outcome.Verdict));
        if (!record.Outcome.Reason.empty()) {
            summary += ": " + record.Outcome.Reason;
        }
        attempt.Watch = StoredWatch{who.Started, who.Time,          record.Watch->EndedBy,
                                    summary,     record.Watch->Log, record.Watch->LogSha256};
    }
    return attempt;
}

} // namespace kzd
