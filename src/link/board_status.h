#pragma once

#include "protocol.h"

#include <cstdint>

namespace kzd {

// What one status frame says, decoded once (DecodeStatusFrame in frames.h). The panel's
// display and judge, and kzd-check's judge, reports and logs all read it from here; none
// of them reads the frame's bytes again.
//
// Every supply is in volts, as a double. The +5 V digital supply is no field of the frame
// but a quotient of the reference reading (kV5DVoltsTimesCounts / reading), which whole
// millivolts cannot hold without changing what is shown: a reading of 539 gives 4.7495 V,
// shown as " 4.7", while 4750 mV would show " 4.8", and kzd-check's JSON carries the
// quotient to its last digit. The four supplies the frame carries in whole millivolts
// become volts by one division (ToVolts), the value every output has always printed;
// their windows judge them exactly as in millivolts (ToleranceWindow::ContainsVolts).
struct BoardStatus {
    std::uint8_t Flags = 0; // kFlag* bits
    int RawRef = 0;         // the reference reading, ADC counts, 0 to 65535
    double V50 = 0.0;
    double V12 = 0.0;
    double V5A = 0.0;
    double VMin5A = 0.0;
    double V5D = 0.0; // 0 when the reference reading is no measurement
    std::uint8_t ClipsB = 0;
    std::uint8_t ClipsMT = 0;

    // The volts of a supply with a tolerance window.
    constexpr double Volts(SupplyIndex supply) const {
        switch (supply) {
        case kSupplyV50:
            return V50;
        case kSupplyV12:
            return V12;
        case kSupplyV5A:
            return V5A;
        case kSupplyVMin5A:
        case kSupplyCount:
            break;
        }
        return VMin5A;
    }

    friend bool operator==(const BoardStatus&, const BoardStatus&) = default;
};

} // namespace kzd
