#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace kzd {

// What kzd-check and kzd-report share of their command lines and their start.

// The help style of the project's programs, set once every option of `app` is defined:
// an option followed by its value's name only, positional arguments as "NAME...", the
// descriptions from `column` on; flags take no value ("--json=false" is refused).
void SetHelpStyle(CLI::App& app, std::size_t column);

// Parses the arguments after the program's name into `app`; false when they ask for the
// help text. Throws CLI::ParseError for anything else wrong with them.
bool ParseCommandLine(CLI::App& app, std::span<const char* const> args);

// Words of `text` on lines of at most `width` columns, each after `indent`, for help texts.
std::string Wrapped(std::string_view text, std::size_t width, std::string_view indent);

// A write past the file size limit (ulimit -f) then fails with EFBIG, which the program
// reports, instead of killing the process with SIGXFSZ.
void IgnoreFileSizeSignal();

} // namespace kzd
