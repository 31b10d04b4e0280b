#pragma once

// The line between the panel and the amplifier board, byte for byte. The panel and the
// simulated board both build on this header alone, so it includes nothing of the project.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kzd {

// 8 data bits, no parity, one stop bit, no flow control.
inline constexpr int kLineBaudRate = 19200;

// The panel polls the board this often: one control frame out, whatever came in read.
inline constexpr std::chrono::milliseconds kPollPeriod{100};

// --- Frames ------------------------------------------------------------------------------
//
// The panel sends a control frame every poll; the board answers with a status frame.
// There is no header, checksum or resynchronisation: a frame is known by its length.

inline constexpr std::size_t kControlFrameSize = 3;
inline constexpr std::size_t kStatusFrameSize = 13;

// Control frame, panel to board:
//
//   byte 0   commands (kCommand*)
//   byte 1   bass level code
//   byte 2   mid/treble level code
struct ControlOffset {
    static constexpr std::size_t Commands = 0;
    static constexpr std::size_t BassLevel = 1;
    static constexpr std::size_t MidLevel = 2;
};

// Status frame, board to panel. 16-bit fields are little-endian.
//
//   byte  0       flags (kFlag*)
//   bytes 1-2     reference reading, unsigned ADC counts (gives the +5 V digital supply)
//   bytes 3-4     +50 V supply, unsigned mV
//   bytes 5-6     +12 V supply, unsigned mV
//   bytes 7-8     +5 V analogue supply, unsigned mV
//   bytes 9-10    -5 V analogue supply, signed mV
//   byte  11      bass clip count
//   byte  12      mid/treble clip count
struct StatusOffset {
    static constexpr std::size_t Flags = 0;
    static constexpr std::size_t RawRef = 1;
    static constexpr std::size_t V50 = 3;
    static constexpr std::size_t V12 = 5;
    static constexpr std::size_t V5A = 7;
    static constexpr std::size_t VMin5A = 9;
    static constexpr std::size_t ClipsB = 11;
    static constexpr std::size_t ClipsMT = 12;
};
static_assert(StatusOffset::ClipsMT + 1 == kStatusFrameSize);
static_assert(ControlOffset::MidLevel + 1 == kControlFrameSize);

// --- Commands: bits of the control frame's byte 0 ----------------------------------------
//
// A set bit asks once, in the frame that carries it; the reset bit holds the amplifier
// chips in reset for as long as frames carry it.

inline constexpr std::uint8_t kCommandStoreEeprom = 0x04;  // store both levels
inline constexpr std::uint8_t kCommandClearClipsB = 0x20;  // bass clip count to 0
inline constexpr std::uint8_t kCommandClearClipsMT = 0x40; // mid/treble clip count to 0
inline constexpr std::uint8_t kCommandResetTpa = 0x80;     // hold the chips in reset

// --- Flags: bits of the status frame's byte 0 --------------------------------------------
//
// A set bit means the condition is bad (or, for the top bit, that the chips are held in
// reset) and turns its indicator red (indicators.h: which indicator shows which bit).
// Bit 6 (0x40) is shown nowhere.

inline constexpr std::uint8_t kFlagMains = 0x01;
inline constexpr std::uint8_t kFlagSupplies = 0x02;
inline constexpr std::uint8_t kFlagFaultB = 0x04;
inline constexpr std::uint8_t kFlagFaultMT = 0x08;
inline constexpr std::uint8_t kFlagOtwB = 0x10;
inline constexpr std::uint8_t kFlagOtwMT = 0x20;
inline constexpr std::uint8_t kFlagTpaInReset = 0x80;

// --- Level codes: bytes 1 and 2 of the control frame -------------------------------------
//
// One code step is half a dB and 192 is 0 dB, so the byte's range is -96.0 to +31.5 dB.

inline constexpr std::uint8_t kLevelZeroDb = 192;
inline constexpr double kLevelDbPerStep = 0.5;

// --- The +5 V digital supply -------------------------------------------------------------
//
// Not sent as such: the reference reading is in inverse proportion to it, volts =
// kV5DVoltsTimesCounts / reading. A reading at or below kV5DMinRawRef is no measurement
// and shows 0 V.

inline constexpr int kV5DMinRawRef = 400;
inline constexpr double kV5DVoltsTimesCounts = 2560.0;

// --- Volts ------------------------------------------------------------------------------
//
// The frame carries supplies in whole millivolts; what is shown, judged and reported is
// in volts, each reading divided once, by this one function.

inline constexpr double kMillivoltsPerVolt = 1000.0;

constexpr double ToVolts(int millivolts) {
    return millivolts / kMillivoltsPerVolt;
}

// --- Tolerance windows of the four measured supplies -------------------------------------
//
// In millivolts, both bounds inside: a reading in its window turns the supply's indicator
// lime, one outside red.

struct ToleranceWindow {
    int LowMv;
    int HighMv;

    constexpr bool Contains(double millivolts) const {
        return millivolts >= LowMv && millivolts <= HighMv;
    }
    // The same window for a reading in volts. The bounds go to volts as readings do
    // (ToVolts), and that division keeps the order of whole millivolts, so a reading of N
    // mV judges here exactly as Contains(N). Multiplying the volts back would not: 4.004 V
    // times 1000 is 4003.9999999999995, which a window from 4004 mV would fail.
    constexpr bool ContainsVolts(double volts) const {
        return volts >= ToVolts(LowMv) && volts <= ToVolts(HighMv);
    }
    friend constexpr bool operator==(const ToleranceWindow&, const ToleranceWindow&) = default;
};

// Rows of kToleranceWindows, in the display's order.
enum SupplyIndex : std::size_t { kSupplyV50, kSupplyV12, kSupplyV5A, kSupplyVMin5A, kSupplyCount };

using SupplyWindows = std::array<ToleranceWindow, kSupplyCount>;

inline constexpr SupplyWindows kToleranceWindows{{
    {42000, 55000}, // +50 V
    {10000, 13000}, // +12 V
    {4500, 5500},   // +5 V
    {-5500, -4500}, // -5 V
}};

} // namespace kzd
