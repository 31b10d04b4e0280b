#include "report_options.h"

#include "results/command_line.h"

#include <CLI/CLI.hpp>

namespace kzd {

namespace {

constexpr const char* kDescription =
    "Turns what kzd-check writes into one HTML page with charts, for a browser: a burn-in\n"
    "log (kzd-check --watch, CSV or JSON Lines) becomes the board's figures and its supplies,\n"
    "flags and silences against time; record files (kzd-check --record), or folders of them,\n"
    "become the first-pass and final yield per day, station and variant, the failing\n"
    "checks and the boards tested more than once. The page holds everything it shows, the\n"
    "chart library too: it opens from a mail or an archive without a network, and runs no\n"
    "script but its own. A line longer than 1 MiB is refused as no line kzd-check writes.";

std::string Footer() {
    std::string footer = "Exit status:\n";
    for (const ReportExitText& status : kReportExitTexts) {
        const std::string lines = Wrapped(status.Text, 84, "     ");
        footer += "  " + std::to_string(status.Status) + "  " + lines.substr(5) + "\n";
    }
    footer.pop_back();
    return footer;
}

void Define(CLI::App& app, ReportOptions& options) {
    app.description(kDescription);
    app.footer(Footer());
    app.set_help_flag("-h,--help", "show this text and exit");
    app.add_flag("--version", options.Version, "print the program's version and exit");
    app.add_option(
        "INPUT", options.Inputs,
        "a burn-in log (kzd-check --watch); or record files (--record), folders of them (a "
        "file there that is not a record is passed over; an attempt met twice counts once)");
    app.add_option("-o,--output", options.Output,
                   "write the page to FILE (replaced whole, never left half-written)")
        ->type_name("FILE");
    SetHelpStyle(app, 24);
}

} // namespace

ReportOptions ParseReportOptions(std::span<const char* const> args) {
    ReportOptions options;
    CLI::App app{"", "kzd-report"};
    Define(app, options);
    try {
        if (!ParseCommandLine(app, args)) {
            options.Help = true;
            return options;
        }
    } catch (const CLI::ParseError& error) {
        throw ReportUsageError(error.what());
    }
    if (options.Version) {
        if (args.size() != 1) {
            throw ReportUsageError("--version takes no other argument");
        }
        return options;
    }
    if (options.Inputs.empty()) {
        throw ReportUsageError("no input: name a burn-in log or a folder");
    }
    if (app.get_option("--output")->count() == 0) {
        throw ReportUsageError("-o FILE is required: the page to write");
    }
    // An empty name from an unset variable in a script would name no file at all.
    if (options.Output.empty()) {
        throw ReportUsageError("-o needs a file name");
    }
    for (const std::string& input : options.Inputs) {
        if (input.empty()) {
            throw ReportUsageError("an input name is empty");
        }
    }
    return options;
}

std::string ReportHelpText() {
    ReportOptions options;
    CLI::App app{"", "kzd-report"};
    Define(app, options);
    return app.help();
}

std::string ReportUsageText() {
    return "Usage: kzd-report INPUT... -o FILE\n"
           "       kzd-report --version\n"
           "Try 'kzd-report --help' for more information.\n";
}

} // namespace kzd
