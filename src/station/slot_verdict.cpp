/*
 * Turns a check's outcome into what the slot shows: the verdict's word, a tone and the lines under
 * it, a failure's reason being cut into one line per part.
 */
#include "slot_verdict.h"

#include "results/verdict.h"

namespace kzd {

namespace {

// "a; b" is cut at 1, the search resumes at 3, and the rest, "b", ends the loop; an empty text
// gives one empty part. The separator must not be empty, or the search would not advance.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            break;
        }
        from = at + separator.size();
    }
    return parts;
}

} // namespace

SlotVerdict VerdictOf(const CheckOutcome& outcome) {
    SlotVerdict shown;
    shown.Word = std::string(VerdictWord(outcome.Verdict));
    switch (outcome.Verdict) {
    case CheckVerdict::Pass:
        shown.Tone = VerdictTone::Pass;
        break;
    case CheckVerdict::Fail:
        shown.Tone = VerdictTone::Fail;
        shown.Lines = Split(outcome.Reason, "; ");
        break;
    case CheckVerdict::NoAnswer:
    case CheckVerdict::PortError:
        shown.Tone = VerdictTone::Attention;
        shown.Lines = {kSeatedHint, outcome.Reason};
        break;
    case CheckVerdict::Stopped:
        shown.Tone = VerdictTone::Stopped;
        shown.Lines = {outcome.Reason};
        break;
    }
    return shown;
}

} // namespace kzd
