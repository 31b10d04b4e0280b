#include "frames.h"

#include "codec.h"
#include "panel_state.h"

#include <string>
#include <string_view>

namespace kzd {

namespace {
constexpr int kMinRawRef = 400; // at or below it the +5D supply reads 0 V
constexpr double kRefVoltsTimesCounts = 2560.0;
} // namespace

int DecodeInMessage(PanelState& state) {
    const std::string_view frame = state.InMessage;
    state.StatusByte = static_cast<std::uint8_t>(frame[0]);
    const int rawRef = DecodeUInt16LE(frame.substr(1));
    state.V50 = DecodeUInt16LE(frame.substr(3));
    state.V12 = DecodeUInt16LE(frame.substr(5));
    state.V5A = DecodeUInt16LE(frame.substr(7));
    state.VMin5A = DecodeInt16LE(frame.substr(9));
    state.ClipsB = static_cast<std::uint8_t>(frame[11]);
    state.ClipsMT = static_cast<std::uint8_t>(frame[12]);
    state.V5D = rawRef > kMinRawRef ? kRefVoltsTimesCounts / rawRef : 0.0;
    return rawRef;
}

void BuildOutMessage(PanelState& state, bool resetTpaTicked) {
    if (resetTpaTicked) {
        AddCommand(state, kCommandResetTpa);
    }
    const char frame[kControlFrameSize] = {static_cast<char>(state.CommandByte),
                                           static_cast<char>(state.BassLevel),
                                           static_cast<char>(state.MidLevel)};
    state.OutMessage = std::string_view(frame, kControlFrameSize);
    state.CommandByte = 0;
}

} // namespace kzd
