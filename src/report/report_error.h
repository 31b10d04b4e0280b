#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace kzd {

// Input that cannot make a report: the file, the line (0: the whole file) and why.
struct InputError : std::runtime_error {
    InputError(std::string file, std::size_t line, const std::string& what)
        : std::runtime_error(what), File(std::move(file)), Line(line) {}
    std::string File;
    std::size_t Line = 0;
};

} // namespace kzd
