#pragma once

#include "link/board_link.h"

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzd::testing {

// A line to the board that hands out one scripted read per call and keeps every write,
// so a test or fuzz target sees exactly what a poll read and sent. Plain C++: the fuzz
// targets use it too.
class ScriptedLink final : public BoardLink {
public:
    // Reads still to come, in order; with none left a read gets nothing.
    std::deque<std::string> Reads;
    // Every write, in order.
    std::vector<std::string> Writes;
    // How often ReadAvailable was called, also when nothing was scripted.
    int ReadCalls = 0;

    std::string ReadAvailable() override {
        ++ReadCalls;
        if (Reads.empty()) {
            return {};
        }
        std::string bytes = std::move(Reads.front());
        Reads.pop_front();
        return bytes;
    }
    void WriteBytes(std::string_view bytes) override { Writes.emplace_back(bytes); }
};

} // namespace kzd::testing
