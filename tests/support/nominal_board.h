#pragma once

#include "link/board_status.h"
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

// What a healthy board's frame decodes to: every supply inside its window, no flag set.
inline BoardStatus NominalStatus() {
    const StatusFields nominal;
    BoardStatus status;
    status.RawRef = nominal.RawRef;
    status.V50 = ToVolts(nominal.V50);
    status.V12 = ToVolts(nominal.V12);
    status.V5A = ToVolts(nominal.V5A);
    status.VMin5A = ToVolts(nominal.VMin5A);
    status.V5D = kV5DVoltsTimesCounts / nominal.RawRef;
    return status;
}

} // namespace kzd::testing
