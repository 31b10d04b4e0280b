#pragma once

#include "board_model.h"
#include "pseudo_terminal.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kzd::bench {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC

// One control frame as it reached the board, with the time it became readable.
struct Arrival {
    ControlFrame Frame{};
    Clock::time_point At;
};

// The board's end of a pseudo-terminal (the simulator's own): the panel opens the slave
// side as its serial port; we read the master side.
class BenchBoard {
public:
    BenchBoard() { terminal_.Open(); }

    const std::string& SlavePath() const { return terminal_.SlavePath(); }
    int MasterFd() const { return terminal_.MasterFd(); }

    // Everything readable now, cut into control frames; each completed frame is
    // stamped with `readableAt`, the moment poll() reported the master readable.
    std::vector<Arrival> ReadFrames(Clock::time_point readableAt);
    void Write(std::string_view bytes);

private:
    PseudoTerminal terminal_;
    ControlFrameReader reader_;
};

// A status frame with no flags set and the given readings (millivolts).
std::string StatusFrameBytes(int v50Mv, int v12Mv = kNominalV12Mv, int v5aMv = kNominalV5AMv,
                             int vMin5aMv = kNominalVMin5AMv);

} // namespace kzd::bench
