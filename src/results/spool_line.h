#pragma once

#include "results/stored_attempt.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace kzd {

// The layout of a spool line, named by its "spool" member.
inline constexpr int kSpoolLayout = 1;

// A spool line that cannot be read back; the message says why.
class SpoolLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One attempt waiting for the line's database, as one line of JSON (with its newline): every
// field of the attempt, times as IsoTime writes them (to the millisecond), a reading or
// window that is not there as null, and "spool": kSpoolLayout. Text that is not UTF-8 is
// replaced, never a throw.
std::string SpoolLine(const StoredAttempt& attempt);

// The attempt a spool line holds, exactly as SpoolLine wrote it (with or without its
// newline). Throws SpoolLineError for anything else: no JSON object, another layout, a
// member missing or of another type, text holding NUL (\u0000: no database text holds
// it, and cut there it would be another attempt), a verdict or kind no attempt has, a time
// IsoTime does not write.
StoredAttempt ParseSpoolLine(std::string_view line);

} // namespace kzd
