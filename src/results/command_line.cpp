/*
 * Shapes CLI11's help output and parsing through the app the caller passes in. SetHelpStyle
 * changes only options the app already has, so a flag added later would still take a value.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <memory>
#include <vector>

namespace kzd {

namespace {

// Help lines name an option's value only; which options go together the texts say.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_positional()) {
            return "...";
        }
        // CLI11 gives flags a type size of 0, so they show no value name.
        return option->get_type_size() != 0 ? " " + option->get_type_name() : std::string();
    }
};

} // namespace

std::string Wrapped(std::string_view text, std::size_t width, std::string_view indent) {
    std::string lines;
    std::string line;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 is the space before the word. At width 10 with a two-column indent, "one two"
        // takes 9 and stays; "three" would make 15 and starts a new line. A word longer than the
        // width is never cut.
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
            lines += std::string(indent) + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
    }
    return lines + std::string(indent) + line;
}

void SetHelpStyle(CLI::App& app, std::size_t column) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(column);
    for (CLI::Option* option : app.get_options()) {
        if (option->get_items_expected_max() == 0) {
            option->disable_flag_override();
        }
    }
}

bool ParseCommandLine(CLI::App& app, std::span<const char* const> args) {
    // CLI11 takes the first entry as the program's name, so the arguments begin at the second.
    std::vector<const char*> argv{app.get_name().c_str()};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        return false;
    }
    return true;
}

void IgnoreFileSizeSignal() {
    (void)std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace kzd
