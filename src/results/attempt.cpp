#include "attempt.h"

#include <algorithm>

namespace kzd {

bool CheckResult::Passed() const {
    return Frames > 0 && std::all_of(FailedFrames.begin(), FailedFrames.end(),
                                     [](int failed) { return failed == 0; });
}

} // namespace kzd
