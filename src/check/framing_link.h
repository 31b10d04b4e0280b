#pragma once

#include "link/board_link.h"

#include <string>
#include <string_view>

namespace kzd {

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
    void Clear() { pending_.clear(); }

private:
    BoardLink& line_;
    std::string pending_;
};

} // namespace kzd
