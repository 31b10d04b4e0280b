#pragma once

#include "link/board_link.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kzd {

// What came over a line without making a status frame.
struct LineTraffic {
    std::size_t Bytes = 0;
    int Reads = 0; // reads that brought bytes
};

// Hands the poll whole status frames however the line delivers them. A frame is known
// by its length alone, so bytes are gathered until they make whole frames: a frame
// split over two reads is joined, and a read of several frames run together gives the
// latest of them. Bytes that cannot be whole frames (stray bytes, a part left over when
// the board falls silent) are dropped as soon as more arrives than one frame.
class FramingLink final : public BoardLink {
public:
    explicit FramingLink(BoardLink& line) : line_(line) {}

    // One whole status frame, or nothing.
    std::string ReadAvailable() override;
    void WriteBytes(std::string_view bytes) override { line_.WriteBytes(bytes); }

    // Forgets a part frame (after the line was reopened).
    void Clear() {
        pending_.clear();
        unframed_ = {};
    }
    // The bytes read since the latest whole frame (or the start, or Clear()): a line that
    // brings bytes but no frames is told apart from a silent one.
    const LineTraffic& Unframed() const { return unframed_; }

private:
    BoardLink& line_;
    std::string pending_;
    LineTraffic unframed_;
};

} // namespace kzd
