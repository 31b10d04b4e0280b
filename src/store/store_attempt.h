#pragma once

#include "results/stored_attempt.h"
#include "store/connection.h"

namespace kzd {

// Stores one attempt and its checks in one transaction. An attempt whose id is there
// already is left as it is, its checks too: sending an attempt again is safe. Returns
// whether it was new. Throws StoreError (nothing stored), also for a watch attempt
// without its watch fields or a check attempt with them.
bool StoreAttempt(PgConnection& connection, const StoredAttempt& attempt);

} // namespace kzd
