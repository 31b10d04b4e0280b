#pragma once

#include "results/attempt.h"
#include "results/stored_attempt.h"

namespace kzd {

// A check as the line's database keeps it: who checked which board by which limits, the
// verdict, and one StoredCheck per check the limits judged. A supply's reading is its last
// reading and its window the limits' one, both in volts; a flag has neither; a clip count's
// reading is the highest count seen and its window's top the limit.
StoredAttempt StoredCheckAttempt(const CheckContext& context, const CheckResult& result,
                                 const CheckOutcome& outcome);

// A watch as the database keeps it: as a check over all its frames, with what its record
// line says beyond a check's (its start and end, what ended it, its log).
StoredAttempt StoredWatchAttempt(const CheckContext& context, const CheckResult& frames,
                                 const CheckOutcome& outcome, const WatchRecord& watch);

} // namespace kzd
