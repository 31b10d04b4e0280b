/*
 * Answers questions about verdicts from the one table kVerdictRows, by index from a verdict and by
 * search from a word.
 */
#include "verdict.h"

#include <algorithm>

namespace kzd {

// The lookups below use the enum's value as the row number, so a row out of order would give
// another verdict's word and status; this stops the build instead.
static_assert(
    [] {
        for (std::size_t i = 0; i < kVerdictRows.size(); ++i) {
            if (VerdictIndex(kVerdictRows[i].Verdict) != i) {
                return false;
            }
        }
        return true;
    }(),
    "kVerdictRows follows CheckVerdict's order");

std::string_view VerdictWord(CheckVerdict verdict) {
    return kVerdictRows.at(VerdictIndex(verdict)).Word;
}

std::optional<CheckVerdict> ParseVerdict(std::string_view word) {
    for (const VerdictRow& row : kVerdictRows) {
        if (row.Word == word) {
            return row.Verdict;
        }
    }
    return std::nullopt;
}

std::optional<CheckVerdict> ParseVerdictAnyCase(std::string_view word) {
    for (const VerdictRow& row : kVerdictRows) {
        // The sizes must match first, as std::equal reads as many characters of row.Word as word
        // has.
        if (row.Word.size() == word.size() &&
            std::equal(word.begin(), word.end(), row.Word.begin(), [](char a, char upper) {
                // Only the given word's letters are raised, so the table's words must stay in
                // upper case.
                return a == upper || (a >= 'a' && a <= 'z' && a - 'a' + 'A' == upper);
            })) {
            return row.Verdict;
        }
    }
    return std::nullopt;
}

std::string VerdictWordList() {
    std::string list;
    for (const VerdictRow& row : kVerdictRows) {
        list += (list.empty() ? "" : ", ") + std::string(row.Word);
    }
    return list;
}

ExitStatus StatusOf(CheckVerdict verdict) {
    return kVerdictRows.at(VerdictIndex(verdict)).Status;
}

bool JudgesTheBoard(CheckVerdict verdict) {
    return kVerdictRows.at(VerdictIndex(verdict)).JudgesTheBoard;
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lower;
}

} // namespace kzd
