#pragma once

#include "protocol.h"

namespace kzd {

struct PanelState;

// Decodes the status frame held in InMessage into the state. Returns the reference
// reading, which the display shows but the state does not keep.
// Precondition: InMessage holds exactly kStatusFrameSize bytes.
int DecodeInMessage(PanelState& state);

// Builds the control frame into OutMessage from the pending commands, the reset
// request and the two levels, then clears the pending commands.
void BuildOutMessage(PanelState& state, bool resetTpaTicked);

} // namespace kzd
