#pragma once

// What a slot shows of a check's end: the verdict's word, its tone and the lines under it,
// large enough to read from a metre away. Words and colour both: the word alone says it.

#include "results/attempt.h"

#include <string>
#include <vector>

namespace kzd {

enum class VerdictTone { Pass, Fail, Attention, Stopped };

struct SlotVerdict {
    std::string Word; // "PASS", "FAIL", "NO-ANSWER", "PORT-ERROR", "STOPPED"
    VerdictTone Tone = VerdictTone::Stopped;
    // FAIL: each failing check with its reading; otherwise what happened and what to do.
    std::vector<std::string> Lines;
};

// `reason` is the outcome's reason: for FAIL the failing checks joined by "; ".
SlotVerdict VerdictOf(const CheckOutcome& outcome);

// The one line that says what to do when a slot cannot reach its board.
inline constexpr const char* kSeatedHint = "Is the board seated? Is the cable in?";

} // namespace kzd
