#pragma once

#include "link/protocol.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// A timeline or a supply value that cannot be used; the message says where and why.
class TimelineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One supply read at a fixed value (exactly, without the noise), or back at its nominal
// value with the noise (no value).
struct SupplySetting {
    SupplyIndex Supply = kSupplyV50;
    std::optional<int> Millivolts;

    friend bool operator==(const SupplySetting&, const SupplySetting&) = default;
};

// What a board does at one moment of a run.
enum class TimelineAction {
    Supply,     // the setting in `Setting`
    SetFlags,   // OR `Flags` into the status flag byte
    ClearFlags, // take `Flags` out of it again
    Silent,     // read control frames, answer none
    Garbage,    // random bytes where status frames would go
    Unplug,     // the terminal closes and the link goes
    Back,       // plugged in again (a new terminal) if unplugged, answering with frames
};

struct TimelineEvent {
    std::chrono::milliseconds At{0}; // since the start of the run
    TimelineAction Action = TimelineAction::Back;
    SupplySetting Setting;
    std::uint8_t Flags = 0;

    friend bool operator==(const TimelineEvent&, const TimelineEvent&) = default;
};

// "v50=41.9" (the supply's key as the check's outputs name it, and volts) or
// "v50=nominal". Throws TimelineError.
SupplySetting ParseSupplySetting(std::string_view text);

// A timeline file's text: one event a line, "SECONDS ACTION [ARGUMENTS]", such as
//   30   set-flags 0x04
//   45.5 supply v12 13.1
// blank lines and '#' comments ignored. The events come back in time order (lines with
// the same time in the file's order). Throws TimelineError naming the line.
std::vector<TimelineEvent> ParseTimeline(std::string_view text);

// One event in the words of the file, for --verbose: "set-flags 0x04".
std::string DescribeEvent(const TimelineEvent& event);

// The timeline file's grammar, for --help.
std::string TimelineHelp();

} // namespace kzd
