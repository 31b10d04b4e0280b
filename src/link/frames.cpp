/*
 * Translates both ways between wire bytes and the program's values: a status frame becomes a
 * BoardStatus, and a PanelState's pending commands and levels become a control frame.
 */
#include "frames.h"

#include "codec.h"
#include "panel_state.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kzd {

BoardStatus DecodeStatusFrame(std::string_view frame) {
    const auto byte = [&](std::size_t offset) { return static_cast<std::uint8_t>(frame[offset]); };
    const auto field = [&](std::size_t offset) { return frame.substr(offset); };
    BoardStatus status;
    status.Flags = byte(StatusOffset::Flags);
    status.RawRef = DecodeUInt16LE(field(StatusOffset::RawRef));
    status.V50 = ToVolts(DecodeUInt16LE(field(StatusOffset::V50)));
    status.V12 = ToVolts(DecodeUInt16LE(field(StatusOffset::V12)));
    status.V5A = ToVolts(DecodeUInt16LE(field(StatusOffset::V5A)));
    status.VMin5A = ToVolts(DecodeInt16LE(field(StatusOffset::VMin5A)));
    // The reading is the divisor, so a higher one means a lower voltage; at or below kV5DMinRawRef
    // no division is made.
    status.V5D = status.RawRef > kV5DMinRawRef ? kV5DVoltsTimesCounts / status.RawRef : 0.0;
    status.ClipsB = byte(StatusOffset::ClipsB);
    status.ClipsMT = byte(StatusOffset::ClipsMT);
    return status;
}

void BuildOutMessage(PanelState& state, bool resetTpaTicked) {
    if (resetTpaTicked) {
        // Added before the frame is filled, so the reset travels with the commands already
        // pending.
        AddCommand(state, kCommandResetTpa);
    }
    char frame[kControlFrameSize] = {};
    frame[ControlOffset::Commands] = static_cast<char>(state.CommandByte);
    frame[ControlOffset::BassLevel] = static_cast<char>(state.BassLevel);
    frame[ControlOffset::MidLevel] = static_cast<char>(state.MidLevel);
    // The explicit length keeps zero bytes, where a C string would end.
    state.OutMessage = std::string_view(frame, kControlFrameSize);
    // Cleared after the copy above, so the next frame does not repeat these commands.
    state.CommandByte = 0;
}

} // namespace kzd
