// A run of polls over a scripted line. The input is a sequence of records, each one header
// byte (bits 7 to 0) and its payload; a record cut short by the end of the input takes 0
// for a missing byte and the bytes that remain for a read.
//
//   0r.....L  then n:     a poll whose read returns the next n + 256 * L bytes; r ticks the
//                         reset box for this poll
//   10......  then c:     the command value c is added to the pending commands
//   11......  then b, m:  the bass and the mid level codes become b and m
//
// Bits shown as '.' are ignored. After every record the panel state is checked against
// what that step must have done to it.

#include "link/panel_state.h"
#include "link/poll_cycle.h"
#include "link/protocol.h"
#include "link/status_view.h"
#include "scripted_link.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using kzd::testing::ScriptedLink;

// Only the top two bits choose the kind. Both 00 and 01 mean a poll, which leaves bit 6 free to
// carry the reset tick: 0x41 is a poll with reset and a long read.
constexpr std::uint8_t kRecordKindMask = 0xC0;
constexpr std::uint8_t kCommandRecord = 0x80;
constexpr std::uint8_t kLevelsRecord = 0xC0;
constexpr std::uint8_t kResetTicked = 0x40;
constexpr std::uint8_t kLongRead = 0x01;
constexpr std::size_t kLongReadExtra = 256;

// A scripted read can be up to 511 bytes long, so inputs reach both sides of this limit.
constexpr std::size_t kMaxInMessage = 255;

// Kept at file scope so that Fail can name the record; the main loop restarts it at 0 for each
// input.
std::size_t recordNumber = 0;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_poll: record %zu: %s\n", recordNumber, what);
    // The abort is what makes the fuzzer report the input as a failure.
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) {
        Fail(what);
    }
}

// Consumes the input from the front without copying it, so the fuzzer's buffer must outlive the
// reader. Running out is not an error, which gives every input a meaning.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size) {}

    bool AtEnd() const { return bytes_.empty(); }

    std::uint8_t Byte() {
        if (bytes_.empty()) {
            return 0;
        }
        const auto byte = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return byte;
    }

    std::string Bytes(std::size_t count) {
        const std::string_view taken = bytes_.substr(0, count);
        // substr cuts the count to what is left, so the size actually taken is removed; removing
        // `count` could go past the end.
        bytes_.remove_prefix(taken.size());
        return std::string(taken);
    }

private:
    std::string_view bytes_;
};

unsigned ByteAt(std::string_view bytes, std::size_t index) {
    // char may be signed, and without this cast a byte of 0xFF would become a huge unsigned value.
    return static_cast<unsigned char>(bytes[index]);
}

unsigned UInt16At(std::string_view bytes, std::size_t index) {
    // Low byte first: 0x34 then 0x12 gives 0x1234, or 4660. The caller must make sure that index +
    // 1 is inside the frame.
    return ByteAt(bytes, index) | ByteAt(bytes, index + 1) << 8;
}

// "%3d" as printf writes it.
std::string Format3(int value) {
    // Sixteen characters hold any 32-bit int with its sign and the terminator.
    std::array<char, 16> text{};
    (void)std::snprintf(text.data(), text.size(), "%3d", value);
    return text.data();
}

// A dump is three decimal digits and ':' per byte.
bool IsDumpOf(std::string_view dump, std::string_view bytes) {
    // Bytes 7 and 255 must read "007:255:". Checking the length first also guarantees that every
    // group below has its four characters.
    if (dump.size() != 4 * bytes.size()) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::string_view group = dump.substr(4 * i, 4);
        unsigned value = 0;
        for (std::size_t d = 0; d < 3; ++d) {
            if (group[d] < '0' || group[d] > '9') {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(group[d] - '0');
        }
        // Comparing with the byte also rejects groups from 256 to 999, which pass the digit test.
        if (group[3] != ':' || value != ByteAt(bytes, i)) {
            return false;
        }
    }
    return true;
}

// Volts as the frame's millivolts give them.
double Volts(int millivolts) {
    // The checks compare these doubles with ==, so the decoder's result must equal this division
    // exactly, not just closely.
    return millivolts / 1000.0;
}

// Reads fields by offset without bounds checks, so `frame` must be a whole status frame. Poll
// calls it only after checking that a decoded status goes with a message of exactly that size.
void CheckDecoded(const kzd::BoardStatus& status, std::string_view frame,
                  const kzd::StatusView& view) {
    using Field = kzd::StatusOffset;
    const auto expectedRawRef = static_cast<int>(UInt16At(frame, Field::RawRef));
    Check(status.RawRef == expectedRawRef, "the reference reading is not its field");
    Check(view.AdcRef == Format3(expectedRawRef), "the reference reading shown is not its field");
    Check(status.Flags == ByteAt(frame, Field::Flags), "Flags is not the flag byte");
    Check(status.V50 == Volts(static_cast<int>(UInt16At(frame, Field::V50))),
          "V50 is not its field");
    Check(status.V12 == Volts(static_cast<int>(UInt16At(frame, Field::V12))),
          "V12 is not its field");
    Check(status.V5A == Volts(static_cast<int>(UInt16At(frame, Field::V5A))),
          "V5A is not its field");
    // This is the one voltage read as signed: 0xFFFF means -1 mV here, so -0.001 V, where the
    // other fields would give 65.535 V.
    Check(status.VMin5A == Volts(static_cast<std::int16_t>(UInt16At(frame, Field::VMin5A))),
          "VMin5A is not its field, signed");
    Check(status.ClipsB == ByteAt(frame, Field::ClipsB), "ClipsB is not its field");
    Check(status.ClipsMT == ByteAt(frame, Field::ClipsMT), "ClipsMT is not its field");
    // V5D is not a field of the frame but is derived from the reference reading. A reading at or
    // below the minimum must give 0.0 instead of a quotient.
    const double v5d =
        expectedRawRef > kzd::kV5DMinRawRef ? kzd::kV5DVoltsTimesCounts / expectedRawRef : 0.0;
    Check(status.V5D == v5d, "V5D does not follow the reference reading");
    Check(view == kzd::MakeStatusView(status),
          "the status view is not the one of the decoded frame");
}

// Runs one poll and compares the outcome, the link and the state with what the copy taken
// beforehand predicts. `read` may be empty, which stands for a poll that received nothing.
void Poll(kzd::PanelState& state, ScriptedLink& link, const std::string& read, bool resetTicked) {
    const kzd::PanelState before = state;
    const int reads = link.ReadCalls;
    const std::size_t writes = link.Writes.size();
    // Queued before the cycle runs, so that its single read finds these bytes.
    link.Reads.push_back(read);

    const kzd::PollOutcome outcome = kzd::RunPollCycle(state, link, resetTicked);

    Check(link.ReadCalls == reads + 1, "a poll did not read exactly once");
    Check(link.Writes.size() == writes + 1, "a poll did not write exactly once");

    const std::string_view in = state.InMessage;
    // The later length checks use the kept size and not the read's: a 300-byte read counts as 255.
    const std::size_t kept = std::min(read.size(), kMaxInMessage);
    Check(in.size() == kept, "InMessage is not the read cut to 255 bytes");
    Check(in == std::string_view(read).substr(0, kept), "InMessage is not the read's first bytes");
    Check(IsDumpOf(outcome.Traffic.InMessage, in), "the in-dump is not InMessage's dump");
    Check(outcome.Traffic.InMessageLength == Format3(static_cast<int>(kept)),
          "the in-length text is not the kept length");
    // The cast makes the expected counter wrap as a byte does: 255 plus one is 0.
    Check(state.InCount == static_cast<std::uint8_t>(before.InCount + (read.empty() ? 0 : 1)),
          "InCount did not advance by one exactly for a non-empty read");
    Check(outcome.Traffic.InCount == Format3(state.InCount), "the in-count text is not InCount");

    // Length alone decides whether a read is a status frame, so arbitrary bytes of the right size
    // must be decoded too.
    Check(outcome.Status.has_value() == (kept == kzd::kStatusFrameSize),
          "a read was decoded though it was no status frame, or not decoded though it was");
    if (outcome.Status) {
        CheckDecoded(state.Status, in, *outcome.Status);
    } else {
        // Without a new frame, the values decoded by an earlier poll must stay in place.
        Check(state.Status == before.Status, "a poll without a frame changed decoded fields");
    }

    const std::string_view out = state.OutMessage;
    Check(out.size() == kzd::kControlFrameSize, "OutMessage is not one control frame");
    // The reset bit comes from this poll's tick and is ORed with commands that were pending before
    // it.
    const auto command =
        static_cast<std::uint8_t>(before.CommandByte | (resetTicked ? kzd::kCommandResetTpa : 0));
    Check(ByteAt(out, kzd::ControlOffset::Commands) == command,
          "the command byte is not the pending commands OR the reset");
    Check(ByteAt(out, kzd::ControlOffset::BassLevel) == before.BassLevel,
          "the control frame's bass level is not BassLevel");
    Check(ByteAt(out, kzd::ControlOffset::MidLevel) == before.MidLevel,
          "the control frame's mid level is not MidLevel");
    Check(link.Writes.back() == out, "the bytes written are not OutMessage");
    // Each pending command goes out in one frame only; if it stayed set, the next poll would send
    // it again.
    Check(state.CommandByte == 0, "CommandByte is not cleared by the frame");
    Check(IsDumpOf(outcome.Traffic.OutMessage, out), "the out-dump is not OutMessage's dump");
    Check(state.OutCount == static_cast<std::uint8_t>(before.OutCount + 1),
          "OutCount did not advance by one");
    Check(outcome.Traffic.OutCount == Format3(state.OutCount),
          "the out-count text is not OutCount");

    // Unlike commands, levels are not used up: each frame repeats them until a levels record
    // changes them.
    Check(state.BassLevel == before.BassLevel && state.MidLevel == before.MidLevel,
          "a poll changed a level");
    Check(state.PortName == before.PortName, "a poll changed PortName");
}

// With 0x05 pending, adding 0x04 must leave 0x05, where a sum would give 0x09.
void AddCommandChecked(kzd::PanelState& state, std::uint8_t command) {
    const std::uint8_t pending = state.CommandByte;
    kzd::AddCommand(state, command);
    // Adding a command sets its bits and no other: a repeated command never carries.
    Check(state.CommandByte == (pending | command), "commands did not combine by OR");
}

} // namespace

// State and link are created anew for each input but kept across its records, so a failure depends
// on that input alone while counters, commands and levels build up within it. The loop ends
// because every record uses up at least its header byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input(data, size);
    kzd::PanelState state;
    ScriptedLink link;
    for (recordNumber = 0; !input.AtEnd(); ++recordNumber) {
        const std::uint8_t header = input.Byte();
        switch (header & kRecordKindMask) {
        case kLevelsRecord:
            // Nothing is checked here; the next poll verifies that both levels reach the control
            // frame. Separate statements fix the order, bass first.
            state.BassLevel = input.Byte();
            state.MidLevel = input.Byte();
            break;
        case kCommandRecord:
            // No poll runs for this record, so several commands can gather before the next frame.
            AddCommandChecked(state, input.Byte());
            break;
        default: {
            // The length byte is taken before the payload. With bit 0 of the header set, a byte of
            // 10 asks for 266 bytes.
            const std::size_t length =
                input.Byte() + ((header & kLongRead) != 0 ? kLongReadExtra : 0);
            Poll(state, link, input.Bytes(length), (header & kResetTicked) != 0);
            break;
        }
        }
    }
    return 0;
}
