#pragma once

#include "link/panel_state.h"
#include "link/protocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kzd::testing {

// The fields of one status frame. As they stand, a healthy board: every supply in the
// middle of its tolerance window, reference reading 512 (5.0 V), no flag set, no clips.
struct StatusFields {
    std::uint8_t Flags = 0;
    int RawRef = 512;
    int V50 = 50000; // millivolts
    int V12 = 12000;
    int V5A = 5000;
    int VMin5A = -5000;
    std::uint8_t ClipsB = 0;
    std::uint8_t ClipsMT = 0;
};

// The status frame's bytes for its fields, laid out as the protocol has them.
inline std::string StatusFrame(const StatusFields& fields = {}) {
    using Field = StatusOffset;
    std::string frame(kStatusFrameSize, '\0');
    frame[Field::Flags] = static_cast<char>(fields.Flags);
    const std::pair<std::size_t, int> words[] = {{Field::RawRef, fields.RawRef},
                                                 {Field::V50, fields.V50},
                                                 {Field::V12, fields.V12},
                                                 {Field::V5A, fields.V5A},
                                                 {Field::VMin5A, fields.VMin5A}};
    for (const auto& [offset, value] : words) {
        const auto bits = static_cast<std::uint16_t>(value);
        frame[offset] = static_cast<char>(bits & 0xFF);
        frame[offset + 1] = static_cast<char>(bits >> 8);
    }
    frame[Field::ClipsB] = static_cast<char>(fields.ClipsB);
    frame[Field::ClipsMT] = static_cast<char>(fields.ClipsMT);
    return frame;
}

// The panel state after a healthy board's frame: every supply inside its window, no
// flag set.
inline PanelState NominalState() {
    const StatusFields nominal;
    PanelState state;
    state.V50 = nominal.V50;
    state.V12 = nominal.V12;
    state.V5A = nominal.V5A;
    state.VMin5A = nominal.VMin5A;
    state.V5D = kV5DVoltsTimesCounts / nominal.RawRef;
    return state;
}

} // namespace kzd::testing
