#pragma once

#include "board_status.h"
#include "protocol.h"

#include <string_view>

namespace kzd {

struct PanelState;

// Decodes a status frame: the one place its bytes are read.
// Precondition: the frame is exactly kStatusFrameSize bytes.
BoardStatus DecodeStatusFrame(std::string_view frame);

// Builds the control frame into OutMessage from the pending commands, the reset
// request and the two levels, then clears the pending commands.
void BuildOutMessage(PanelState& state, bool resetTpaTicked);

} // namespace kzd
