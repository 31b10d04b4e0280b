#pragma once

#include "board_check.h"

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace kzd {

// A command line that cannot be run; the message says what is wrong with it.
class CheckUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's exit statuses.
enum ExitStatus : int {
    kExitPassed = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitPortFailed = 3,
    kExitNoAnswer = 4,
    kExitRecordFailed = 5,
};

struct CheckOptions {
    bool Help = false;
    bool Version = false;
    bool ListPorts = false;
    bool Watch = false;

    std::string Port;
    int Frames = 10;
    std::chrono::milliseconds Timeout{3000};
    ControlRequest Sent;
    std::string Serial;
    bool Json = false;
    std::string RecordPath; // empty: no record

    std::optional<std::chrono::milliseconds> Duration; // unset: until a signal
    bool Reconnect = false;
};

// The arguments after the program name. Throws CheckUsageError.
CheckOptions ParseCheckOptions(std::span<const char* const> args);

// The text of --help, and the short usage shown under a usage error.
std::string CheckHelpText();
std::string CheckUsageText();

} // namespace kzd
