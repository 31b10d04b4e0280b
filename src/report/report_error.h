#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kzd {

// An input kzd-report cannot use: a file it cannot read, or one that is not what it
// takes. File names the file (or a chart library the page needs), Line the line at fault
// (0: the whole file). Nothing is written after one.
struct InputError : std::runtime_error {
    InputError(std::string file, std::size_t line, const std::string& what)
        : std::runtime_error(what), File(std::move(file)), Line(line) {}

    std::string File;
    std::size_t Line = 0;
};

// "FILE:LINE: what", or "FILE: what" for the whole file.
inline std::string InputErrorText(const InputError& error) {
    return error.File + (error.Line != 0 ? ":" + std::to_string(error.Line) : std::string()) +
           ": " + error.what();
}

} // namespace kzd
