#pragma once

#include "board_check.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace kzd {

// A board stops answering when no status frame comes for this long.
inline constexpr std::chrono::seconds kSilenceLimit{1};

struct WatchRequest {
    std::string Port;
    ControlRequest Sent;
    std::optional<std::chrono::milliseconds> Duration; // unset: until stop
    bool Reconnect = false;
    bool Json = false;
};

// Watches the board until `stop` is set or the duration is over, writing one line to out
// per decoded frame and per event, each flushed as it is written. Events: "silent" (no
// frame for kSilenceLimit), "answering" (frames again), "unplugged" (the line hung up or
// its device node went away) and, with Reconnect, "reconnected". Without Reconnect an
// unplug ends the watch. Throws SerialPortError when the port cannot be opened at the
// start. Returns the exit status: 0 when every frame passed and the board never went
// silent or away, 1 when something did, 4 when no frame came at all.
int RunWatch(const WatchRequest& request, std::FILE* out, const volatile std::sig_atomic_t& stop);

} // namespace kzd
