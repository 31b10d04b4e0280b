#pragma once

// The status display's indicators as the tests expect the programs to show them, written
// out here once: the label in the window, the name the operator and the check's reports
// read, the key of the check's JSON, record columns and JUnit cases, and the status bit a
// flag shows. The tests compare the programs against this list, never against the
// program's own table, so a row changed there shows up as a failing test.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kzd::testing {

struct ExpectedIndicator {
    const char* Control; // the label's name in the window
    const char* Label;   // its name in the check's text report, reasons and JUnit cases
    const char* Key;     // its key in the check's JSON and record columns
    std::uint8_t Flag;   // the status bit it shows red while set; 0 for a supply
};

// In the display's order: the four supplies, then the flags by their bit. Bit 6 is shown
// nowhere.
inline constexpr std::array<ExpectedIndicator, 11> kExpectedIndicators{{
    {"Lbl50", "+50V", "v50", 0},
    {"Lbl12", "+12V", "v12", 0},
    {"Lbl5", "+5A", "v5a", 0},
    {"Lblmin5", "-5A", "vmin5a", 0},
    {"LblMainsOK", "Mains OK", "mains_ok", 0x01},
    {"LblSuppliesOK", "Supplies OK", "supplies_ok", 0x02},
    {"LblFault_B", "Fault B", "fault_b", 0x04},
    {"LblFault_MT", "Fault MT", "fault_mt", 0x08},
    {"LblOtw_B", "OTW B", "otw_b", 0x10},
    {"LblOTW_MT", "OTW MT", "otw_mt", 0x20},
    {"LblTpaInReset", "TPAisRST", "tpa_in_reset", 0x80},
}};

// The supplies' rows, then the flags' rows.
inline constexpr std::span<const ExpectedIndicator> kExpectedSupplies =
    std::span(kExpectedIndicators).first(4);
inline constexpr std::span<const ExpectedIndicator> kExpectedFlags =
    std::span(kExpectedIndicators).subspan(4);

// The flag that answers the reset request: set while the amplifier chips are held in
// reset, which a check asks for unless told to release them.
inline constexpr const ExpectedIndicator& kExpectedInReset = kExpectedIndicators.back();

} // namespace kzd::testing
