#pragma once

#include "status_view.h"

#include <optional>
#include <string>

namespace kzd {

class BoardLink;
struct PanelState;

// What the five traffic boxes show after one poll.
struct TrafficTexts {
    std::string InMessage;
    std::string InCount;
    std::string InMessageLength;
    std::string OutMessage;
    std::string OutCount;

    friend bool operator==(const TrafficTexts&, const TrafficTexts&) = default;
};

struct PollOutcome {
    TrafficTexts Traffic;
    // Set when this poll decoded a status frame: everything the status display shows
    // for it. Unset, the display keeps what it shows.
    std::optional<StatusView> Status;
};

// One poll: read what has arrived (first 255 bytes kept), count it, decode it and make
// its status view when it is exactly one status frame, build and count the control
// frame, and write it.
PollOutcome RunPollCycle(PanelState& state, BoardLink& link, bool resetTpaTicked);

} // namespace kzd
