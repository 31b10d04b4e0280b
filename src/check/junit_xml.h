#pragma once

#include "results/attempt.h"

#include <chrono>
#include <string>

namespace kzd {

// The class name of the board's test cases in a JUnit file, "<variant>.<serial>":
// "kzd-check" without a limits file, "no-serial" without a serial number, and a dot
// inside either written '_', so that a CI server keeps each board's tests apart.
std::string JunitClassName(const CheckContext& context);
// The one test case of a check that judged nothing (NO-ANSWER, PORT-ERROR, STOPPED).
inline constexpr const char* kJunitLinkCase = "link";

// The check as a JUnit XML test suite, its cases named under the board: one test case
// per indicator (and per check a limits file adds), a failure for each failing one; a
// check that judged nothing is one error case, "link", with the reason. Only the suite
// carries a time: the check's.
std::string JunitXml(const AttemptRecord& attempt, std::chrono::milliseconds elapsed);

} // namespace kzd
