/*
 * Runs one poll: stores and dumps what the link has received, decodes it if its length fits, then
 * builds, dumps and sends the control frame. Messages and counters stay in the panel state;
 * display texts leave in the outcome.
 */
#include "poll_cycle.h"

#include "board_link.h"
#include "codec.h"
#include "frames.h"
#include "number_format.h"
#include "panel_state.h"
#include "status_view.h"

namespace kzd {

PollOutcome RunPollCycle(PanelState& state, BoardLink& link, bool resetTpaTicked) {
    PollOutcome outcome;
    TrafficTexts& texts = outcome.Traffic;

    state.InMessage = link.ReadAvailable(); // cut to 255 bytes as it is stored
    const int inLength = static_cast<int>(state.InMessage.size());
    texts.InMessage = ByteDump(state.InMessage, inLength);
    if (inLength > 0) {
        // One byte wide, so 255 is followed by 0.
        ++state.InCount;
    }
    texts.InCount = FormatInt3(state.InCount);
    texts.InMessageLength = FormatInt3(inLength);
    if (state.InMessage.size() == kStatusFrameSize) {
        state.Status = DecodeStatusFrame(state.InMessage);
        outcome.Status = MakeStatusView(state.Status);
    }

    BuildOutMessage(state, resetTpaTicked);
    texts.OutMessage = ByteDump(state.OutMessage, static_cast<int>(state.OutMessage.size()));
    // Counted before the write, which reports nothing back.
    ++state.OutCount;
    texts.OutCount = FormatInt3(state.OutCount);
    link.WriteBytes(state.OutMessage);
    return outcome;
}

} // namespace kzd
