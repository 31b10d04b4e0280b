#pragma once

#include <cstddef>

namespace kzd {

struct PanelState;

inline constexpr std::size_t kStatusFrameSize = 13;
inline constexpr std::size_t kControlFrameSize = 3;

// Decodes the 13-byte status frame held in InMessage into the state. Returns the
// reference reading, which the display shows but the state does not keep.
// Precondition: InMessage holds exactly 13 bytes.
int DecodeInMessage(PanelState& state);

// Builds the control frame into OutMessage from the pending commands, the reset
// request and the two levels, then clears the pending commands.
void BuildOutMessage(PanelState& state, bool resetTpaTicked);

} // namespace kzd
