#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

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

// "FILE:LINE: what", or "FILE: what" for the whole file; the file's name escaped as
// ShownName has it.
std::string InputErrorText(const InputError& error);

// The longest piece of an input's text a message quotes, in bytes of the input.
inline constexpr std::size_t kShownBytes = 60;

// Text from an input as a message shows it: on one line, its control characters and
// backslashes escaped as `ls -b` does (blanks left as they are), and no longer than
// `most` bytes of the text, "..." saying that it goes on.
std::string ShownText(std::string_view text, std::size_t most = kShownBytes);
// The same in double quotes.
std::string ShownQuoted(std::string_view text);
// A file's name as a message shows it: escaped as `ls -b` does, whole.
std::string ShownName(std::string_view name);

} // namespace kzd
