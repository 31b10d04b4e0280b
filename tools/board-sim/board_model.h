#pragma once

#include "link/protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

using ControlFrame = std::array<std::uint8_t, kControlFrameSize>;
using StatusFrame = std::array<std::uint8_t, kStatusFrameSize>;

// What a healthy board reads. The reference reading of 512 shows as 5.0 V on the +5 V
// digital supply.
inline constexpr std::uint16_t kNominalRawRef = 512;
inline constexpr int kNominalV50Mv = 50000;
inline constexpr int kNominalV12Mv = 12000;
inline constexpr int kNominalV5AMv = 5000;
inline constexpr int kNominalVMin5AMv = -5000;
// Each supply reading wanders by at most this much around its value, far inside the
// panel's tolerance windows.
inline constexpr int kSupplyNoiseMv = 20;
// What the supplies read with the out-of-window fault: each one well outside its
// window, some low and some high.
inline constexpr int kFaultyV50Mv = 39000;
inline constexpr int kFaultyV12Mv = 13800;
inline constexpr int kFaultyV5AMv = 4100;
inline constexpr int kFaultyVMin5AMv = -5900;

struct BoardModelOptions {
    // The same seed gives the same readings, frame for frame.
    std::uint64_t Seed = 1;
    // Every supply reads outside its tolerance window.
    bool SuppliesOut = false;
    // OR'ed into the flag byte of every status frame.
    std::uint8_t ExtraFlags = 0;
    // A supply given a value reads exactly that, without noise, whatever SuppliesOut says.
    std::array<std::optional<int>, kSupplyCount> SupplyMv{};
};

// A small, deterministic 64-bit generator (splitmix64): the same seed gives the same
// sequence on every platform, which the standard distributions do not promise.
class NoiseGenerator {
public:
    explicit NoiseGenerator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // A whole number in [low, high]; low <= high.
    int Between(int low, int high);

private:
    std::uint64_t state_ = 0;
};

// The amplifier board as the panel sees it over the line. The board powers up with
// both levels at code 0 (-96 dB), clip counts at 0 and the chips running.
class BoardModel {
public:
    explicit BoardModel(const BoardModelOptions& options = {});

    // One exchange as the board does it: a poll period passes at the levels in force,
    // then the frame's commands and levels take effect, and the reply reports the
    // result. A clear command therefore shows a count of 0 in its own reply.
    StatusFrame Answer(const ControlFrame& frame);

    // One poll period passes: a channel whose level is above 0 dB clips once more
    // (counts stop at 255).
    void ElapsePollPeriod();
    // The frame's commands and levels take effect: store counts one, the clear
    // commands zero their counts, and the reset request replaces the previous one.
    void Apply(const ControlFrame& frame);
    // The status now, with fresh noise on the supply readings.
    StatusFrame Status();

    std::uint8_t BassLevel() const { return bassLevel_; }
    std::uint8_t MidLevel() const { return midLevel_; }
    std::uint8_t ClipsB() const { return clipsB_; }
    std::uint8_t ClipsMT() const { return clipsMT_; }
    bool InReset() const { return inReset_; }

    // What a run changes as it goes (the simulator's timeline).
    void SetSupply(SupplyIndex supply, std::optional<int> millivolts) {
        options_.SupplyMv[supply] = millivolts;
    }
    void SetExtraFlags(std::uint8_t flags) { options_.ExtraFlags = flags; }
    std::uint8_t ExtraFlags() const { return options_.ExtraFlags; }
    std::uint64_t StoreCount() const { return storeCount_; }

private:
    BoardModelOptions options_;
    NoiseGenerator noise_;
    std::uint8_t bassLevel_ = 0;
    std::uint8_t midLevel_ = 0;
    std::uint8_t clipsB_ = 0;
    std::uint8_t clipsMT_ = 0;
    bool inReset_ = false;
    std::uint64_t storeCount_ = 0;
};

// Gathers control frames from the byte stream, three bytes at a time, keeping an
// incomplete frame for the next bytes. There is no resynchronisation, as on the board.
class ControlFrameReader {
public:
    // Every frame completed by these bytes, in order.
    std::vector<ControlFrame> Feed(std::string_view bytes);
    std::size_t PendingBytes() const { return pending_.size(); }
    void Clear() { pending_.clear(); }

private:
    std::string pending_;
};

// One readable line for a control frame, e.g.
// "0x84 (store EEPROM, hold in reset) bass +4.0 dB, mid/treble -96.0 dB".
std::string DescribeControlFrame(const ControlFrame& frame);

} // namespace kzd
