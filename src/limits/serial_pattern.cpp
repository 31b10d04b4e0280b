// The serial pattern of a limits file: a regular expression a whole serial must match.

#include "limits.h"

// GCC 12 sees std::function members of <regex>'s matcher states as maybe uninitialized
// when it optimizes them (a false positive of its own headers); the warning stays on for
// the rest of the program.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

namespace kzd {

namespace {

// libstdc++'s matcher by default backtracks, which a pattern such as (a|aa)*b makes take
// exponential time; its __polynomial flag makes it follow every path at once, in time
// linear in the serial, and refuses back-references, which only backtracking can match.
std::regex SerialRegex(std::string_view pattern) {
    return std::regex(pattern.begin(), pattern.end(),
                      std::regex::ECMAScript | std::regex_constants::__polynomial);
}

} // namespace

std::string SerialPatternProblem(std::string_view pattern) {
    if (pattern.empty()) {
        return "must not be empty (leave it out to take any serial)";
    }
    if (pattern.size() > kMaxSerialPatternBytes) {
        return "takes at most " + std::to_string(kMaxSerialPatternBytes) + " bytes";
    }
    try {
        (void)SerialRegex(pattern);
    } catch (const std::regex_error& error) {
        return std::string("is no regular expression kzd-check takes: ") + error.what();
    }
    return {};
}

bool SerialMatches(const Limits& limits, std::string_view serial) {
    if (limits.SerialPattern.empty()) {
        return true;
    }
    return std::regex_match(serial.begin(), serial.end(), SerialRegex(limits.SerialPattern));
}

} // namespace kzd
