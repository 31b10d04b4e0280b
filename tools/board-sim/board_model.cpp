/*
 * Plays the board's side of the exchange in memory: control frames go in, status frames come out,
 * with no input or output of its own. A frame changes the levels, the reset state and the counters
 * kept in the model, and the next status is built from that state plus seeded noise on the
 * supplies. The order is fixed as time passing, then commands, then status, because clips are
 * counted at the levels of the previous frame. ControlFrameReader cuts a byte stream into the
 * frames the model takes, and DescribeControlFrame puts one into words.
 */
#include "board_model.h"

#include "link/levels.h"

#include <cstdio>
#include <utility>

namespace kzd {

namespace {

constexpr std::uint8_t kMaxClips = 255;

// A healthy reading stays inside its window whatever the noise; a faulty one stays out.
constexpr bool InsideWithNoise(SupplyIndex supply, int millivolts) {
    // Testing both ends of the noise span is enough, since a window is one unbroken range.
    const ToleranceWindow& window = kToleranceWindows[supply];
    return window.Contains(millivolts - kSupplyNoiseMv) &&
           window.Contains(millivolts + kSupplyNoiseMv);
}
constexpr bool OutsideWithNoise(SupplyIndex supply, int millivolts) {
    const ToleranceWindow& window = kToleranceWindows[supply];
    return millivolts + kSupplyNoiseMv < window.LowMv ||
           millivolts - kSupplyNoiseMv > window.HighMv;
}
static_assert(InsideWithNoise(kSupplyV50, kNominalV50Mv) &&
              InsideWithNoise(kSupplyV12, kNominalV12Mv) &&
              InsideWithNoise(kSupplyV5A, kNominalV5AMv) &&
              InsideWithNoise(kSupplyVMin5A, kNominalVMin5AMv));
static_assert(OutsideWithNoise(kSupplyV50, kFaultyV50Mv) &&
              OutsideWithNoise(kSupplyV12, kFaultyV12Mv) &&
              OutsideWithNoise(kSupplyV5A, kFaultyV5AMv) &&
              OutsideWithNoise(kSupplyVMin5A, kFaultyVMin5AMv));
// 512 is a power of two, so a floating-point division by it is exact and == can be used here.
static_assert(kNominalRawRef > kV5DMinRawRef && kV5DVoltsTimesCounts / kNominalRawRef == 5.0);

// Low byte first: 12000 is 0x2EE0 and goes out as E0 2E. The caller leaves room for two bytes at
// offset.
void PutUInt16LE(StatusFrame& frame, std::size_t offset, std::uint16_t value) {
    frame[offset] = static_cast<std::uint8_t>(value & 0xFF);
    frame[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// For example, -5000 becomes 0xEC78 and is stored as 78 EC.
void PutInt16LE(StatusFrame& frame, std::size_t offset, int value) {
    // Two's complement: the low 16 bits of the value.
    PutUInt16LE(frame, offset, static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFF));
}

// A level of exactly 0 dB does not clip. The count stops at its top value, as wrapping round to 0
// would look like a clear command.
void CountClip(std::uint8_t& count, std::uint8_t level) {
    if (level > kLevelZeroDb && count < kMaxClips) {
        ++count;
    }
}

std::string FormatDb(std::uint8_t level) {
    char text[16];
    std::snprintf(text, sizeof text, "%+.1f dB", LevelToDb(level));
    return text;
}

} // namespace

std::uint64_t NoiseGenerator::Next() {
    // The unsigned addition wraps by design, and since the step is odd, the state takes each
    // 64-bit value once before it repeats. Changing a constant or a shift changes the readings of
    // every seeded run.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int NoiseGenerator::Between(int low, int high) {
    // Widened before subtracting, so the full int range does not overflow. Between(-20, 20) has a
    // span of 41, and remainders 0 to 40 map to -20 to 20. With high one below low the span would
    // be 0 and the modulo undefined.
    const auto span = static_cast<std::uint64_t>(static_cast<long long>(high) - low + 1);
    return static_cast<int>(low + static_cast<long long>(Next() % span));
}

BoardModel::BoardModel(const BoardModelOptions& options)
    : options_(options), noise_(options.Seed) {}

// Levels carried by this frame start to clip in the next call's period, not in this one.
StatusFrame BoardModel::Answer(const ControlFrame& frame) {
    ElapsePollPeriod();
    Apply(frame);
    return Status();
}

void BoardModel::ElapsePollPeriod() {
    CountClip(clipsB_, bassLevel_);
    CountClip(clipsMT_, midLevel_);
}

void BoardModel::Apply(const ControlFrame& frame) {
    const std::uint8_t commands = frame[ControlOffset::Commands];
    if ((commands & kCommandStoreEeprom) != 0) {
        // Counted per frame, so a store bit held over three frames counts three times.
        ++storeCount_;
    }
    if ((commands & kCommandClearClipsB) != 0) {
        clipsB_ = 0;
    }
    if ((commands & kCommandClearClipsMT) != 0) {
        clipsMT_ = 0;
    }
    // Assigned, not OR'ed: a frame without the bit ends the reset.
    inReset_ = (commands & kCommandResetTpa) != 0;
    bassLevel_ = frame[ControlOffset::BassLevel];
    midLevel_ = frame[ControlOffset::MidLevel];
}

// Each call moves the noise on by four draws, in the order of the calls to reading below.
// Reordering them, or asking for an extra status, shifts the later readings of a seeded run.
StatusFrame BoardModel::Status() {
    const bool out = options_.SuppliesOut;
    // Every supply draws its noise, set or not, so setting one leaves the others' readings
    // as they were.
    const auto reading = [this](SupplyIndex supply, int nominal) {
        const int noisy = nominal + noise_.Between(-kSupplyNoiseMv, kSupplyNoiseMv);
        return options_.SupplyMv[supply].value_or(noisy);
    };
    StatusFrame frame{};
    frame[StatusOffset::Flags] =
        static_cast<std::uint8_t>((inReset_ ? kFlagTpaInReset : 0) | options_.ExtraFlags);
    PutUInt16LE(frame, StatusOffset::RawRef, kNominalRawRef);
    PutUInt16LE(
        frame, StatusOffset::V50,
        static_cast<std::uint16_t>(reading(kSupplyV50, out ? kFaultyV50Mv : kNominalV50Mv)));
    PutUInt16LE(
        frame, StatusOffset::V12,
        static_cast<std::uint16_t>(reading(kSupplyV12, out ? kFaultyV12Mv : kNominalV12Mv)));
    PutUInt16LE(
        frame, StatusOffset::V5A,
        static_cast<std::uint16_t>(reading(kSupplyV5A, out ? kFaultyV5AMv : kNominalV5AMv)));
    PutInt16LE(frame, StatusOffset::VMin5A,
               reading(kSupplyVMin5A, out ? kFaultyVMin5AMv : kNominalVMin5AMv));
    frame[StatusOffset::ClipsB] = clipsB_;
    frame[StatusOffset::ClipsMT] = clipsMT_;
    return frame;
}

std::vector<ControlFrame> ControlFrameReader::Feed(std::string_view bytes) {
    pending_.append(bytes);
    std::vector<ControlFrame> frames;
    std::size_t used = 0;
    // With 2 bytes pending and 5 new ones, two frames come out and 1 byte stays. The subtraction
    // cannot go below zero, as used grows only by bytes known to be there.
    for (; pending_.size() - used >= kControlFrameSize; used += kControlFrameSize) {
        ControlFrame frame{};
        for (std::size_t i = 0; i < kControlFrameSize; ++i) {
            frame[i] = static_cast<std::uint8_t>(pending_[used + i]);
        }
        frames.push_back(frame);
    }
    pending_.erase(0, used);
    return frames;
}

std::string DescribeControlFrame(const ControlFrame& frame) {
    static constexpr std::pair<std::uint8_t, const char*> kNames[] = {
        {kCommandStoreEeprom, "store EEPROM"},
        {kCommandClearClipsB, "clear bass clips"},
        {kCommandClearClipsMT, "clear mid/treble clips"},
        {kCommandResetTpa, "hold in reset"},
    };
    const std::uint8_t commands = frame[ControlOffset::Commands];
    std::string names;
    std::uint8_t known = 0;
    for (const auto& [bit, name] : kNames) {
        // The mask is built from the table, so a new entry there also leaves the "other bits"
        // part.
        known = static_cast<std::uint8_t>(known | bit);
        if ((commands & bit) != 0) {
            names += names.empty() ? "" : ", ";
            names += name;
        }
    }
    if (const auto other = static_cast<std::uint8_t>(commands & ~known); other != 0) {
        char text[24];
        std::snprintf(text, sizeof text, "other bits 0x%02X", other);
        names += names.empty() ? "" : ", ";
        names += text;
    }
    char head[8];
    std::snprintf(head, sizeof head, "0x%02X", commands);
    return std::string(head) + " (" + (names.empty() ? "no commands" : names) + ") bass " +
           FormatDb(frame[ControlOffset::BassLevel]) + ", mid/treble " +
           FormatDb(frame[ControlOffset::MidLevel]);
}

} // namespace kzd
