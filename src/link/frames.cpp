#include "frames.h"

#include "codec.h"
#include "panel_state.h"

#include <string>
#include <string_view>

namespace kzd {

int DecodeInMessage(PanelState& state) {
    const std::string_view frame = state.InMessage;
    const auto field = [&](std::size_t offset) { return frame.substr(offset); };
    state.StatusByte = static_cast<std::uint8_t>(frame[StatusOffset::Flags]);
    const int rawRef = DecodeUInt16LE(field(StatusOffset::RawRef));
    state.V50 = DecodeUInt16LE(field(StatusOffset::V50));
    state.V12 = DecodeUInt16LE(field(StatusOffset::V12));
    state.V5A = DecodeUInt16LE(field(StatusOffset::V5A));
    state.VMin5A = DecodeInt16LE(field(StatusOffset::VMin5A));
    state.ClipsB = static_cast<std::uint8_t>(frame[StatusOffset::ClipsB]);
    state.ClipsMT = static_cast<std::uint8_t>(frame[StatusOffset::ClipsMT]);
    state.V5D = rawRef > kV5DMinRawRef ? kV5DVoltsTimesCounts / rawRef : 0.0;
    return rawRef;
}

void BuildOutMessage(PanelState& state, bool resetTpaTicked) {
    if (resetTpaTicked) {
        AddCommand(state, kCommandResetTpa);
    }
    char frame[kControlFrameSize] = {};
    frame[ControlOffset::Commands] = static_cast<char>(state.CommandByte);
    frame[ControlOffset::BassLevel] = static_cast<char>(state.BassLevel);
    frame[ControlOffset::MidLevel] = static_cast<char>(state.MidLevel);
    state.OutMessage = std::string_view(frame, kControlFrameSize);
    state.CommandByte = 0;
}

} // namespace kzd
