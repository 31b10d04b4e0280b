#pragma once

// The status display's indicators, one row each: what it judges, how the window and the
// operator name it, the key the check's outputs file it under, and what a set flag means.
// Everything that shows or judges indicators loops over this table, so a new flag is one
// row here and its label in the window description.

#include "protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kzd {

struct IndicatorRow {
    // The indicator label's name in the window description.
    std::string_view Control;
    // What the operator reads beside it, with its column where two share a caption.
    std::string_view Caption;
    // Its name in the check's CSV columns, JSON fields and JUnit cases.
    std::string_view Key;
    // The status flag it shows, red while set; 0 for a supply.
    std::uint8_t FlagMask = 0;
    // The supply it judges against its tolerance window, when it shows no flag.
    SupplyIndex Supply = kSupplyCount;
    // The flag answers the reset request: a check passes it when it shows what was asked.
    bool AnswersResetRequest = false;
    // What a set flag means, for the simulator's help.
    std::string_view Meaning = {};
    // A failing flag in the operator's words, where the caption names the good state
    // ("Mains not OK" for "Mains OK"); empty: the caption and "set".
    std::string_view Failure = {};

    constexpr bool IsFlag() const { return FlagMask != 0; }
};

// In the display's order: the four supplies, then the flags.
inline constexpr std::array kIndicators{
    IndicatorRow{.Control = "Lbl50", .Caption = "+50", .Key = "v50", .Supply = kSupplyV50},
    IndicatorRow{.Control = "Lbl12", .Caption = "+12", .Key = "v12", .Supply = kSupplyV12},
    IndicatorRow{.Control = "Lbl5", .Caption = "+5A", .Key = "v5a", .Supply = kSupplyV5A},
    IndicatorRow{.Control = "Lblmin5", .Caption = "-5A", .Key = "vmin5a", .Supply = kSupplyVMin5A},
    IndicatorRow{.Control = "LblMainsOK",
                 .Caption = "Mains OK",
                 .Key = "mains_ok",
                 .FlagMask = kFlagMains,
                 .Meaning = "mains not OK (\"Mains OK\")",
                 .Failure = "Mains not OK"},
    IndicatorRow{.Control = "LblSuppliesOK",
                 .Caption = "Supplies OK",
                 .Key = "supplies_ok",
                 .FlagMask = kFlagSupplies,
                 .Meaning = "supplies not OK (\"Supplies OK\")",
                 .Failure = "Supplies not OK"},
    IndicatorRow{.Control = "LblFault_B",
                 .Caption = "Fault B",
                 .Key = "fault_b",
                 .FlagMask = kFlagFaultB,
                 .Meaning = "bass amplifier fault (\"Fault\", bass)"},
    IndicatorRow{.Control = "LblFault_MT",
                 .Caption = "Fault MT",
                 .Key = "fault_mt",
                 .FlagMask = kFlagFaultMT,
                 .Meaning = "mid/treble amplifier fault (\"Fault\", mid/treble)"},
    IndicatorRow{.Control = "LblOtw_B",
                 .Caption = "OTW B",
                 .Key = "otw_b",
                 .FlagMask = kFlagOtwB,
                 .Meaning = "bass over-temperature warning (\"OTW\", bass)"},
    IndicatorRow{.Control = "LblOTW_MT",
                 .Caption = "OTW MT",
                 .Key = "otw_mt",
                 .FlagMask = kFlagOtwMT,
                 .Meaning = "mid/treble over-temperature warning (\"OTW\", mid/treble)"},
    IndicatorRow{.Control = "LblTpaInReset",
                 .Caption = "TPAisRST",
                 .Key = "tpa_in_reset",
                 .FlagMask = kFlagTpaInReset,
                 .AnswersResetRequest = true,
                 .Meaning = "amplifier chips in reset (\"TPAisRST\")"},
};
inline constexpr std::size_t kIndicatorCount = kIndicators.size();

// The row of the indicator that shows a flag, or kIndicatorCount when none does.
constexpr std::size_t FlagIndicator(std::uint8_t mask) {
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        if (kIndicators[i].FlagMask == mask) {
            return i;
        }
    }
    return kIndicatorCount;
}

// The row of the indicator that judges a supply.
constexpr std::size_t SupplyIndicator(SupplyIndex supply) {
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        if (!kIndicators[i].IsFlag() && kIndicators[i].Supply == supply) {
            return i;
        }
    }
    return kIndicatorCount;
}

// The flags no indicator shows.
constexpr std::uint8_t UnshownFlags() {
    unsigned shown = 0;
    for (const IndicatorRow& row : kIndicators) {
        shown |= row.FlagMask;
    }
    return static_cast<std::uint8_t>(~shown);
}

namespace indicator_table_checks {
constexpr bool EveryRowJudgesOneThing() {
    unsigned flags = 0;
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        const IndicatorRow& row = kIndicators[i];
        if (row.IsFlag() ? (row.FlagMask & (row.FlagMask - 1)) != 0 || (flags & row.FlagMask) != 0
                         : row.Supply >= kSupplyCount || SupplyIndicator(row.Supply) != i) {
            return false;
        }
        flags |= row.FlagMask;
    }
    return true;
}
static_assert(EveryRowJudgesOneThing(),
              "a flag row shows one bit of its own, a supply row one supply");
constexpr bool EverySupplyJudged() {
    for (std::size_t s = 0; s < kSupplyCount; ++s) {
        if (SupplyIndicator(static_cast<SupplyIndex>(s)) == kIndicatorCount) {
            return false;
        }
    }
    return true;
}
static_assert(EverySupplyJudged(), "every supply with a window has its indicator");
} // namespace indicator_table_checks

} // namespace kzd
