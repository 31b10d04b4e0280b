/*
 * Turns the arguments into a ReportOptions, or into a ReportUsageError that says what is wrong.
 * One definition of the options serves both the parser and the help text, so the two cannot drift
 * apart. The parser only fills the fields; which options go together is checked afterwards by
 * hand, the database's rules before those for inputs and output. A request for help or for the
 * version returns before these checks, as neither needs an input or a page to write.
 */
#include "report_options.h"

#include "database_yield.h"
#include "results/command_line.h"
#include "results/text_escapes.h"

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
    "script but its own. A line longer than 1 MiB is refused as no line kzd-check writes.\n"
    "With --database, the yield page comes from a line's PostgreSQL database instead (the\n"
    "figures computed by the server), or with --serial one board's history at every station.";

std::string Footer() {
    std::string footer = "Exit status:\n";
    for (const ReportExitText& status : kReportExitTexts) {
        const std::string lines = Wrapped(status.Text, 84, "     ");
        // The number with its blanks, as in "  2  ", takes the five columns of the indent that
        // substr(5) drops, so the first line starts level with the wrapped ones. A status of two
        // digits would push it one column out.
        footer += "  " + std::to_string(status.Status) + "  " + lines.substr(5) + "\n";
    }
    // Drops the line end after the last status; the heading above keeps the string from being
    // empty here.
    footer.pop_back();
    return footer;
}

// Binds each option to a field of `options` by reference, so `options` has to live as long as
// `app` is used. Nothing is marked as required here, or --version alone would fail in the parser.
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
    // This field and the five below are optionals: they stay without a value when the option is
    // not given, which is what CheckDatabaseOptions goes by.
    app.add_option("--database", options.Database,
                   "read the attempts from a line's PostgreSQL database (a libpq connection "
                   "string or URI; PG* variables, ~/.pgpass and service files work as usual), "
                   "not from files")
        ->type_name("CONNINFO");
    app.add_option("--since", options.Since,
                   "with --database: only boards begun and attempts made on DATE (YYYY-MM-DD, "
                   "local) or later")
        ->type_name("DATE");
    app.add_option("--until", options.Until,
                   "with --database: only boards begun and attempts made on DATE or earlier")
        ->type_name("DATE");
    app.add_option("--station", options.Station,
                   "with --database: only boards begun and attempts made at station S")
        ->type_name("S");
    app.add_option("--variant", options.Variant,
                   "with --database: only boards begun and attempts made of variant V")
        ->type_name("V");
    app.add_option("--serial", options.Serial,
                   "with --database: the page is the history of the board SN, every attempt "
                   "at every station with its readings, instead of the yield")
        ->type_name("SN");
    SetHelpStyle(app, 24);
}

// The options that only a database's page takes, and what they must be.
void CheckDatabaseOptions(const ReportOptions& options) {
    // Pointers to the fields themselves, not copies: the loop below tells --serial from the others
    // by its address.
    const std::pair<const char*, const std::optional<std::string>*> only[] = {
        {"--since", &options.Since},     {"--until", &options.Until},
        {"--station", &options.Station}, {"--variant", &options.Variant},
        {"--serial", &options.Serial},
    };
    for (const auto& [name, value] : only) {
        if (value->has_value() && !options.Database) {
            throw ReportUsageError(std::string(name) + " goes only with --database");
        }
        if (value->has_value() && (*value)->empty()) {
            throw ReportUsageError(std::string(name) + " needs a value");
        }
        // --serial is skipped as it would otherwise clash with itself: "--serial SN" passes,
        // "--serial SN --station S" is refused with the name --station.
        if (options.Serial && value != &options.Serial && value->has_value()) {
            throw ReportUsageError(std::string(name) +
                                   " does not go with --serial: a board's page shows all of it");
        }
    }
    // The database keeps text as UTF-8: no board there has a serial of other bytes.
    if (options.Serial && ValidUtf8(*options.Serial) != *options.Serial) {
        // ValidUtf8 gives back a text that differs from its argument when there were bytes to
        // replace, so the comparison is the test.
        throw ReportUsageError("--serial is not UTF-8 text: no board in a database has it");
    }
    // Without a database the loop has already refused the five options that need one, so nothing
    // is left to check.
    if (!options.Database) {
        return;
    }
    if (options.Database->empty()) {
        throw ReportUsageError("--database needs a connection string");
    }
    if (!options.Inputs.empty()) {
        throw ReportUsageError("--database reads no files: " + options.Inputs.front() +
                               " is one too many");
    }
    // Walks the fields by pointer so that the message can name the option from the address.
    for (const auto* day : {&options.Since, &options.Until}) {
        if (day->has_value() && !IsDay(**day)) {
            throw ReportUsageError((day == &options.Since ? "--since " : "--until ") + **day +
                                   ": not a date (YYYY-MM-DD)");
        }
    }
    // Both are known to be YYYY-MM-DD by now, and such dates sort as text just as they do in time:
    // "2024-05-09" comes before "2024-05-10" at the ninth character. The same day for both is
    // allowed and means that one day.
    if (options.Since && options.Until && *options.Until < *options.Since) {
        throw ReportUsageError("--until " + *options.Until + " is before --since " +
                               *options.Since);
    }
}

} // namespace

ReportOptions ParseReportOptions(std::span<const char* const> args) {
    ReportOptions options;
    CLI::App app{"", "kzd-report"};
    Define(app, options);
    try {
        // False means that help was asked for. The caller gets Help set and the other rules
        // unchecked.
        if (!ParseCommandLine(app, args)) {
            options.Help = true;
            return options;
        }
    } catch (const CLI::ParseError& error) {
        // Callers see one type of error, whether the parser or a check below finds the fault.
        throw ReportUsageError(error.what());
    }
    if (options.Version) {
        // `args` leaves out the program's name, so a size of 1 is --version by itself.
        if (args.size() != 1) {
            throw ReportUsageError("--version takes no other argument");
        }
        return options;
    }
    // Comes before the test for inputs: a lone "--since 2024-05-01" is then told that it needs
    // --database, not that an input is missing.
    CheckDatabaseOptions(options);
    if (options.Inputs.empty() && !options.Database) {
        throw ReportUsageError("no input: name a burn-in log or a folder");
    }
    // Output is a plain string, empty both when -o is absent and when its value is empty; the
    // count tells the two apart for the message.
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
    // Nothing is parsed into these options: Define needs fields to bind to, and they are declared
    // first so that they outlive `app`.
    ReportOptions options;
    CLI::App app{"", "kzd-report"};
    Define(app, options);
    return app.help();
}

// Written by hand, not drawn from Define: an option added or renamed there has to be changed here
// as well.
std::string ReportUsageText() {
    return "Usage: kzd-report INPUT... -o FILE\n"
           "       kzd-report --database CONNINFO [--since DATE] [--until DATE] [--station S]\n"
           "                  [--variant V] -o FILE\n"
           "       kzd-report --database CONNINFO --serial SN -o FILE\n"
           "       kzd-report --version\n"
           "Try 'kzd-report --help' for more information.\n";
}

} // namespace kzd
