#pragma once

#include "board_status.h"
#include "protocol.h"
#include "short_string.h"

#include <cstdint>

namespace kzd {

// Everything the panel shares: the latest traffic, pending commands, levels and their
// mute bookkeeping, the decoded status and the two paths. One instance, owned by the
// window; all zero, empty or false at start.
struct PanelState {
    ShortString InMessage;
    ShortString OutMessage;
    ShortString PortName;
    ShortString SettingsFileName;

    std::uint8_t CommandByte = 0;
    std::uint8_t InCount = 0;
    std::uint8_t OutCount = 0;

    std::uint8_t BassLevel = 0;
    std::uint8_t MidLevel = 0;
    std::uint8_t SavedBassLevel = 0;
    std::uint8_t SavedMidLevel = 0;
    bool BassMuted = false;
    bool MidMuted = false;

    // The latest status frame decoded.
    BoardStatus Status;
};

// Commands pending for the next control frame combine by OR: pressing a button twice
// before a frame still asks for its command once, and never sets a neighbouring bit.
inline void AddCommand(PanelState& state, std::uint8_t command) {
    state.CommandByte = static_cast<std::uint8_t>(state.CommandByte | command);
}

} // namespace kzd
