/*
 * Turns kzd-check's command line into a CheckOptions, fills its gaps from a station file and works
 * out the limits and the control request a check runs with. ParseCheckOptions comes first: it
 * reads raw values, converts those that were given and returns early for the modes that need no
 * port. ApplyStationFile and LimitsInForce then rely on what it left empty or unflagged to tell a
 * setting nobody gave from one that must win. RequestOf takes the limits that LimitsInForce
 * returns. StationText needs the options as they were parsed, before a station file is applied to
 * them. A command line that cannot be used is reported by throwing CheckUsageError.
 */
#include "check_options.h"

#include "link/levels.h"
#include "store/conninfo.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <climits>
#include <cmath>
#include <unistd.h>
#include <vector>

namespace kzd {

namespace {

// The upper bound of what Milliseconds accepts. It keeps the product at 1,000,000,000 ms or less,
// far inside the range of the long long that std::llround returns.
constexpr double kMaxSeconds = 1'000'000.0;

// What is read as given and then checked; the levels and the frame count only count when
// given (the limits have them otherwise).
struct RawOptions {
    // Unlike the levels and the frame count, this default is used: without --timeout it goes
    // through Milliseconds like a given value and becomes 3000 ms.
    double TimeoutS = 3.0;
    // The 0 is a placeholder outside the range --frames accepts. It is copied to the options only
    // when --frames was given.
    int Frames = 0;
    // 0 dB is a level one may ask for, so the value cannot show whether --bass was given; the
    // option's count does. The same holds for MidDb.
    double BassDb = 0.0;
    double MidDb = 0.0;
    bool Json = false;
    // Empty unless --duration was given, so no count is needed to tell. DatabaseWaitS works the
    // same way.
    std::optional<double> DurationS;
    std::optional<double> DatabaseWaitS;
};

// The options --print-limits goes with: the file and what wins over it.
constexpr std::array<const char*, 6> kLimitOptions{"--print-limits", "--limits", "--frames",
                                                   "--bass",         "--mid",    "--release-reset"};
// The options --print-station goes with: those that win over a station file.
constexpr std::array<const char*, 7> kStationOptions{
    "--print-station", "--station",       "--operator",     "--limits",
    "--record",        "--record-folder", "--database-wait"};

// Refuses a command line that gives, beside allowed.front(), an option not in `allowed`:
// "--print-limits goes only with --limits, --frames, ...".
void OnlyWith(const CLI::App& app, std::span<const char* const> allowed) {
    // This walks every option defined on the app, not a list of forbidden ones. An option newly
    // added to Define is therefore refused in each restricted mode until it is put into that
    // mode's list.
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() > 0 &&
            std::find(allowed.begin(), allowed.end(), option->get_name()) == allowed.end()) {
            std::string message = std::string(allowed.front()) + " goes only with ";
            for (std::size_t i = 1; i < allowed.size(); ++i) {
                // Nothing goes before the first name, " and " before the last and a comma before
                // those between. For --init the list has three entries, which gives "--init goes
                // only with --database and --database-wait". The test for the first name comes
                // first, so a list of two gets no stray " and ".
                message += i == 1 ? "" : i + 1 == allowed.size() ? " and " : ", ";
                message += allowed[i];
            }
            // The first option that does not fit ends the search; the message lists what is
            // allowed and does not name the option that was refused.
            throw CheckUsageError(message);
        }
    }
}

// %g drops trailing zeros, so -6.0 reads "-6" and 0.5 stays "0.5", the way a user would type it.
std::string DbText(double db) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", db);
    return text;
}

std::uint8_t Level(const char* name, double db) {
    // DbToLevel returns nothing for a value that has no level byte. That becomes a usage error
    // naming the option, so a level is refused here and not rounded to a neighbouring step.
    const std::optional<std::uint8_t> level = DbToLevel(db);
    if (!level) {
        throw CheckUsageError(std::string(name) +
                              " wants a level in 0.5 dB steps from -96 to 31.5 dB, not " +
                              DbText(db));
    }
    return *level;
}

std::chrono::milliseconds Milliseconds(const char* name, double seconds) {
    // The test for finite values is needed for NaN: both comparisons after it are false for NaN,
    // which would otherwise reach std::llround.
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > kMaxSeconds) {
        throw CheckUsageError(std::string(name) + " wants seconds above 0 (such as 3 or 0.5)");
    }
    // Rounds to the nearest millisecond but to no less than 1: 0.5 becomes 500, while 0.0004 would
    // round to 0 and becomes 1. A positive time asked for thus never turns into no wait at all.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000.0)));
}

// The line breaks are set by hand, so a changed sentence has to be wrapped again here.
constexpr const char* kDescription =
    "Checks an amplifier board over its serial line without a window: polls it as the\n"
    "bench panel does (every 100 ms, the panel's control frames), judges what it reports\n"
    "by the panel's own rules and prints the result. With --watch it logs the board\n"
    "frame by frame instead; with --list-ports it lists the serial devices present;\n"
    "with --database and --init it sets up a line's PostgreSQL database.";

// The text has to end with the "Exit status:" heading, because Footer appends the table of
// statuses straight after it.
constexpr const char* kFooterText =
    "Control frames carry the reset request (unless --release-reset) and both levels in\n"
    "every frame; --store and --clear-clips go once, in the first frame. A check passes\n"
    "when every indicator passes in every frame: each supply inside its tolerance window,\n"
    "each fault flag clear, and the in-reset flag set exactly while the reset is held.\n"
    "A status frame is the 13 bytes between two pauses of the line of 50 ms or more,\n"
    "read as they arrive, however late a busy computer polls.\n"
    "A failing frame whose reference reading says the +5 V digital supply is below 1 V\n"
    "comes from no board: the check ends there with NO-ANSWER (unreadable bytes), and a\n"
    "watch logs it, and every frame within a second of it, as unreadable bytes.\n"
    "A limits file (--limits, TOML) sets the windows, which flags count, clip limits, the\n"
    "frame count, the levels and the reset request for a product variant; --frames,\n"
    "--bass, --mid and --release-reset win over it. Its variant, version and SHA-256 go\n"
    "into every output. A file that cannot be used ends with status 2 and\n"
    "FILE:LINE:COLUMN: what is wrong. A serial that does not match the file's\n"
    "serial_pattern is refused with status 2 before the port is opened.\n"
    "\n"
    "A station file, /etc/kzd-panel/station.toml and then the user's\n"
    "$XDG_CONFIG_HOME/kzd-panel/station.toml (~/.config/...) key by key over it, sets\n"
    "the station, the operator, the limits file, whether one is required, the record\n"
    "folder and the database; the command line wins over both. With a record folder and\n"
    "no --record, each check appends to the station's own file there, NAME.csv; when\n"
    "that file is of an older layout, NAME-layoutN.csv is started beside it and the old\n"
    "file is left as it is.\n"
    "\n"
    "Whatever ends a check, it prints one JSON object with --json, appends one record\n"
    "line and writes one JUnit file, each with the verdict (PASS, FAIL, NO-ANSWER,\n"
    "PORT-ERROR, or STOPPED by SIGINT, SIGTERM or SIGHUP at any moment, even before the\n"
    "port is opened, after which the program ends by that signal) and the reason. While\n"
    "another program holds the record's lock the check waits, says after two seconds who\n"
    "holds it, and a signal ends the wait: STOPPED, and the line is not written.\n"
    "A watch log starts with a start line and ends with an end line that gives the\n"
    "verdict and what ended it; a signal before --duration is over makes it STOPPED, and\n"
    "the program ends by that signal (without --duration a signal is its normal end).\n"
    "The summary goes to standard error. With --record, however the watch ends, it\n"
    "appends one line (kind watch) with its verdict, what ended it, the log's file name\n"
    "and the SHA-256 of the bytes it wrote to standard output.\n"
    "Each check and each watch has an id of its own (attempt_id, a random UUID), in\n"
    "its record line, its JSON and its JUnit file.\n"
    "\n"
    "--database CONNINFO --init creates a line's database (its tables and views) or\n"
    "brings it up to this version, as one station at a time even when several start at\n"
    "once, and prints the schema version; a database of a newer version is left as it\n"
    "is. CONNINFO is libpq's (\"host=db.line dbname=kzd user=owner\", a\n"
    "postgresql:// URI, or \"service=NAME\"); messages show a password in it as ***, but\n"
    "other users may see the command line: keep the password in ~/.pgpass.\n"
    "With --database (or the station file's database) each check and each watch goes\n"
    "into the spool, $XDG_STATE_HOME/kzd-panel/spool.jsonl (~/.local/state/...),\n"
    "before its record line; once the report, the record line and the JUnit file are\n"
    "written, everything in the spool is sent, in order, and leaves it. No wait for the\n"
    "database (connecting, each statement, --init's lock) lasts longer than\n"
    "--database-wait (the station file's database_wait, default 5 s), and SIGINT,\n"
    "SIGTERM or SIGHUP ends one at once: the statement is cancelled and the program\n"
    "ends by that signal. While the database cannot take them the verdict and the exit\n"
    "status stand, one line on standard error says why and how many attempts wait, and\n"
    "--sync sends them later: it tries the login even when nothing waits, prints it and\n"
    "the schema version, and ends with 0 when none waits, 6 when the database failed.\n"
    "A spool that cannot be written ends with status 5, as a record does, and so does one\n"
    "that is not the user's own: its folder and files must be the user's, writable by\n"
    "nobody else, and no symbolic link. A spool line that is no attempt (a hand edit, a\n"
    "newer kzd-check's, text holding NUL, over 1 MiB) is moved to spool.jsonl.unreadable\n"
    "beside it, an attempt the database refuses for its values (SQLSTATE class 22 or\n"
    "23) to spool.jsonl.refused, each named on standard error, and --sync then ends\n"
    "with status 5.\n"
    "--init refuses a database whose encoding is not UTF8 (createdb -E UTF8 -T\n"
    "template0 NAME makes one). Names (--serial, --station, --operator, variant,\n"
    "version) that are not UTF-8 or hold control or format characters (a right-to-left\n"
    "override, U+202E) are refused with status 2.\n"
    "\n"
    "Exit status:\n";

std::string Footer() {
    std::string footer = kFooterText;
    for (const ExitStatusText& status : kExitStatusTexts) {
        // Wrapped indents by five spaces, the width of "  6  " in front of a one-digit status. The
        // first line drops that indent with substr(5), since the number takes its place, and the
        // lines after it stay aligned under the text. A status of two digits would need a wider
        // indent and a matching substr.
        const std::string lines = Wrapped(status.Text, 84, "     ");
        footer += "  " + std::to_string(status.Status) + "  " + lines.substr(5) + "\n";
    }
    // Removes the newline after the last status. This counts on the text not being empty, which
    // the fixed part above ensures.
    footer.pop_back();
    return footer;
}

std::string HostName() {
    // The array is zeroed and its last byte is withheld from gethostname, so the name ends in a
    // NUL even if the system cut it short without writing one.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        // A failure gives an empty name and no error; the caller stores it as it is.
        return {};
    }
    return name;
}

// Text that lands in a record line, a log and a spreadsheet.
void CheckName(const char* option, const std::string& value) {
    // NameProblem returns an empty string when it has no objection. Otherwise its text follows the
    // option's name, so it has to read as the rest of that sentence.
    if (const std::string problem = NameProblem(value); !problem.empty()) {
        throw CheckUsageError(std::string(option) + " " + problem);
    }
}

// Defines the command line on `app`, storing into `options` and `raw`.
void Define(CLI::App& app, CheckOptions& options, RawOptions& raw) {
    // The app keeps references to the fields of `options` and `raw` and writes to them while
    // parsing, so both must outlive it. Parsing and the help text both use this function, which
    // keeps the two in agreement.
    app.description(kDescription);
    app.footer(Footer());
    app.set_help_flag("-h,--help", "show this text and exit");
    app.add_flag("--version", options.Version, "print the program's version and exit");

    app.add_option("--port", options.Port,
                   "serial device, a terminal, as the panel takes it (\"COM<n>\" names "
                   "/dev/ttyS<n-1>)")
        ->type_name("DEV");
    app.add_option("--limits", options.LimitsPath,
                   "judge by the limits file FILE (TOML) instead of the panel's windows")
        ->type_name("FILE");
    app.add_flag("--print-limits", options.PrintLimits,
                 "print the limits in force (the defaults, or FILE's over them) and exit");
    app.add_flag("--print-station", options.PrintStation,
                 "print the station settings in force, and where each comes from, and\nthe spool "
                 "(what waits in it), and exit");
    // CLI11 enforces 1 to kMaxFrames while parsing, so ParseCheckOptions can copy the number
    // without a test of its own. The emptied description keeps the range out of the help line.
    app.add_option("--frames", raw.Frames,
                   "decoded status frames to judge (default " + std::to_string(kDefaultFrames) +
                       ", or the limits file's)")
        ->type_name("N")
        ->check(CLI::Range(1, kMaxFrames).description(""));
    app.add_option("--timeout", raw.TimeoutS,
                   "give up when no status frame comes for S seconds (default 3)")
        ->type_name("S");
    // A default-constructed request supplies the defaults quoted in the help for --bass, --mid and
    // --release-reset, so the help follows when SentRequest's initial values change.
    const SentRequest sent;
    app.add_option("--bass", raw.BassDb,
                   "bass level in dB, 0.5 dB steps (default " + DbText(LevelToDb(sent.BassLevel)) +
                       ", or the limits file's)")
        ->type_name("DB");
    app.add_option("--mid", raw.MidDb,
                   "mid/treble level in dB, 0.5 dB steps (default " +
                       DbText(LevelToDb(sent.MidLevel)) + ", or the limits file's)")
        ->type_name("DB");
    app.add_flag("--release-reset", options.ReleaseReset,
                 std::string("let the amplifier chips run (default: ") +
                     (sent.HoldReset ? "hold them" : "let them run") +
                     ", or as the limits file says)");
    app.add_flag("--store", options.Store, "store both levels in the board's EEPROM, once");
    app.add_flag("--clear-clips", options.ClearClips, "clear both clip counts, once");
    app.add_option("--serial", options.Serial,
                   "the board's serial number, for the report, the record and the log")
        ->type_name("SN");
    app.add_option("--station", options.Station,
                   "this test station's name (default: the station file's, or the host\nname)")
        ->type_name("NAME");
    app.add_option("--operator", options.Operator, "who runs the check or the watch")
        ->type_name("NAME");
    app.add_flag("--json", raw.Json, "print JSON (--watch: one JSON object per line)");
    app.add_option("--record", options.RecordPath,
                   "append one CSV line for the check (--watch: for the watch, when it\n"
                   "ends) to FILE (a header starts a new file); needs --serial")
        ->type_name("FILE");
    // The exclusion is looked up by name, so --record has to be defined before this option. CLI11
    // applies it both ways, whichever of the two comes first on the command line.
    app.add_option("--record-folder", options.RecordFolder,
                   "append to the station's own record file in DIR (NAME.csv, NAME the\n"
                   "station; --watch: when it ends); needs --serial; not with --record")
        ->type_name("DIR")
        ->excludes("--record");
    app.add_option("--junit", options.JunitPath,
                   "write the check as JUnit XML to FILE, replacing it (a link: the file\n"
                   "it points to); not with --watch")
        ->type_name("FILE");
    // The pointer is kept so that --duration and --reconnect can require this flag, and so that
    // the check-only options can be excluded from it at the end.
    auto* watch = app.add_flag("--watch", options.Watch,
                               "log the board frame by frame until SIGINT, SIGTERM or SIGHUP");
    // needs(watch) makes --duration without --watch a parse error, so the code after parsing does
    // not have to test for that pair.
    app.add_option("--duration", raw.DurationS,
                   "with --watch: stop after S seconds (a signal before then: STOPPED)")
        ->type_name("S")
        ->needs(watch);
    app.add_flag("--reconnect", options.Reconnect,
                 "with --watch: reopen the port when it comes back after an unplug")
        ->needs(watch);
    app.add_flag("--list-ports", options.ListPorts, "list the serial devices present and exit");
    app.add_option("--database", options.Database,
                   "the line's PostgreSQL database: a libpq connection string\n"
                   "(\"host=... dbname=...\") or a postgresql:// URI: each check and\n"
                   "watch is sent there, and with --init it is set up")
        ->type_name("CONNINFO");
    app.add_option("--database-wait", raw.DatabaseWaitS,
                   "give each wait for the database (connecting, each statement) up\n"
                   "after S seconds: the attempt stays in the spool (default " +
                       std::to_string(kDefaultDatabaseWait.count() / 1000) +
                       ", or the\nstation file's database_wait)")
        ->type_name("S");
    app.add_flag("--init", options.Init,
                 "create the database's tables and views, or bring them up to this\n"
                 "version, print the schema version and exit");
    app.add_flag("--sync", options.Sync,
                 "send the attempts that wait in the spool to the database and exit");

    // A watch cannot be combined with the options that only a single check uses. get_option throws
    // for a name it does not know, so this loop has to stay below the definitions of all three.
    for (const char* checkOnly : {"--frames", "--timeout", "--junit"}) {
        watch->excludes(app.get_option(checkOnly));
    }
    SetHelpStyle(app, 30);
}

// --init goes with --database alone; --sync with nothing else but --database.
CheckOptions DatabaseOptions(const CLI::App& app, const CheckOptions& options) {
    // --sync is looked at first. When --init is given as well, the list below lacks it and
    // OnlyWith refuses the pair.
    if (options.Sync) {
        // --sync may come without --database, and Database then stays empty for
        // ApplyStationDatabase to fill. An option given with empty text is a different case: it
        // would look the same as a missing one and quietly send to the station file's database, so
        // it is refused.
        if (app.get_option("--database")->count() > 0 && options.Database.empty()) {
            throw CheckUsageError("--database needs CONNINFO: the database to send to");
        }
        constexpr std::array<const char*, 3> kSyncOptions{"--sync", "--database",
                                                          "--database-wait"};
        OnlyWith(app, kSyncOptions);
        return options;
    }
    // Missing and empty are treated alike here, because --init must name its database on the
    // command line. The station file has not been applied yet and cannot stand in for it.
    if (options.Database.empty()) {
        throw CheckUsageError("--init needs --database CONNINFO: the database to set up");
    }
    constexpr std::array<const char*, 3> kInitOptions{"--init", "--database", "--database-wait"};
    OnlyWith(app, kInitOptions);
    return options;
}

} // namespace

// The order of the steps matters. Values that several modes share are converted first; then each
// special mode checks its companions and returns, so that what is asked for below, such as --port,
// binds only a check or a watch.
CheckOptions ParseCheckOptions(std::span<const char* const> args) {
    CheckOptions options;
    RawOptions raw;
    CLI::App app{"", "kzd-check"};
    Define(app, options, raw);
    try {
        // False means help was asked for. The function returns before any of the rules below, so
        // --help works without --port or other required options.
        if (!ParseCommandLine(app, args)) {
            options.Help = true;
            return options;
        }
    } catch (const CLI::ParseError& error) {
        // Callers then meet the parser's errors and this file's own rules as one exception type.
        throw CheckUsageError(error.what());
    }
    // A name from an unset variable in a script would judge by the wrong limits.
    if (app.get_option("--limits")->count() > 0 && options.LimitsPath.empty()) {
        throw CheckUsageError("--limits needs a file name");
    }
    // Frames stays empty unless the option was given; LimitsInForce reads empty as "keep the
    // limits' own count".
    if (app.get_option("--frames")->count() > 0) {
        options.Frames = raw.Frames;
    }
    // Asking the count keeps "--bass 0" apart from no --bass at all, since the raw value is 0.0 in
    // both cases. Only the first may override a limits file.
    if (app.get_option("--bass")->count() > 0) {
        options.BassLevel = Level("--bass", raw.BassDb);
    }
    if (app.get_option("--mid")->count() > 0) {
        options.MidLevel = Level("--mid", raw.MidDb);
    }
    // This stands above the mode branches because --init and --sync take the wait too and return
    // before the end. The flag is what stops ApplyStationDatabase from replacing a given wait with
    // the station file's.
    if (raw.DatabaseWaitS) {
        options.DatabaseWait = Milliseconds("--database-wait", *raw.DatabaseWaitS);
        options.DatabaseWaitGiven = true;
    }
    // The frame count and the levels were converted above, so they are already in the options
    // returned here. Any option that belongs to another mode, --init for example, is refused by
    // the list.
    if (options.PrintLimits) {
        OnlyWith(app, kLimitOptions);
        return options;
    }
    if (options.Init || options.Sync) {
        return DatabaseOptions(app, options);
    }
    // The same rule as for --sync: an empty CONNINFO would otherwise pass for "not given" and be
    // replaced by the station file's database.
    if (app.get_option("--database")->count() > 0 && options.Database.empty()) {
        throw CheckUsageError("--database needs CONNINFO: the database to send to");
    }
    // This has to be recorded before the host name is filled in. Afterwards Station holds text
    // either way, and ApplyStationFile could not tell whether the station file's name may replace
    // it.
    options.StationGiven = app.get_option("--station")->count() > 0;
    if (!options.StationGiven) {
        options.Station = HostName();
    }
    if (options.PrintStation) {
        OnlyWith(app, kStationOptions);
        // --print-station shows them: a name a terminal would show as another is refused here too.
        CheckName("--station", options.Station);
        // --serial needs no test in this mode, because kStationOptions does not allow it.
        CheckName("--operator", options.Operator);
        return options;
    }
    for (const char* alone : {"--list-ports", "--version"}) {
        const CLI::Option* given = app.get_option(alone);
        if (given->count() == 0) {
            continue;
        }
        // The options are compared by address, so anything given besides `given` itself is
        // refused. "--list-ports --version" fails in the first round of the outer loop, with
        // --list-ports named in the message.
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() > 0 && option != given) {
                throw CheckUsageError(std::string(alone) + " takes no other option");
            }
        }
        return options;
    }
    // From here on the command line asks for a check or a watch; the other modes have returned.
    if (options.Port.empty()) {
        throw CheckUsageError("--port is required: the serial device of the board");
    }
    // The port lands in the record as given: the one rule for text a spreadsheet opens.
    if (FormulaLead(options.Port)) {
        throw CheckUsageError(std::string("--port ") + kFormulaProblem);
    }
    options.Timeout = Milliseconds("--timeout", raw.TimeoutS);
    if (raw.DurationS) {
        options.Duration = Milliseconds("--duration", *raw.DurationS);
    }
    // The format is set this late because the modes above either refuse --json or return without
    // using it.
    options.Format = raw.Json ? OutputFormat::Json : OutputFormat::Text;
    // An empty file name from an unset variable in a script would lose every record.
    for (const auto& [file, path] :
         {std::pair{"--record", &options.RecordPath}, std::pair{"--junit", &options.JunitPath}}) {
        if (app.get_option(file)->count() > 0 && path->empty()) {
            throw CheckUsageError(std::string(file) + " needs a file name");
        }
    }
    if (app.get_option("--record-folder")->count() > 0 && options.RecordFolder.empty()) {
        throw CheckUsageError("--record-folder needs a folder name");
    }
    // Only folders and files from the command line are known here. ApplyStationFile repeats the
    // demand for a serial when the record folder comes from the station file.
    for (const auto& [option, path] : {std::pair{"--record", &options.RecordPath},
                                       std::pair{"--record-folder", &options.RecordFolder}}) {
        if (!path->empty() && options.Serial.empty()) {
            throw CheckUsageError(std::string(option) +
                                  " needs --serial: a record line says which board it is");
        }
    }
    CheckName("--serial", options.Serial);
    // The host name taken as a fallback goes through the same test as a given --station, since it
    // is used in the same places.
    CheckName("--station", options.Station);
    CheckName("--operator", options.Operator);
    return options;
}

// Takes over the two database settings alone and, unlike ApplyStationFile, demands neither a
// serial nor a limits file. An empty Database can only mean that none was given, because
// ParseCheckOptions refuses an empty one.
void ApplyStationDatabase(CheckOptions& options, const StationFile& station) {
    if (station.Database && options.Database.empty()) {
        options.Database = station.Database->Value;
    }
    if (station.DatabaseWait && !options.DatabaseWaitGiven) {
        // Rounded as in Milliseconds, with the same floor: 2.5 s becomes 2500 ms and 0.0002 s
        // becomes 1 ms.
        options.DatabaseWait = std::chrono::milliseconds(
            std::max<long long>(1, std::llround(station.DatabaseWait->Value * 1000.0)));
    }
}

// Fills only what the command line left open, so it has to run after ParseCheckOptions. It can
// throw as well, since some demands are known only once the station file has been read.
void ApplyStationFile(CheckOptions& options, const StationFile& station) {
    if (station.Station && !options.StationGiven) {
        options.Station = station.Station->Value;
    }
    if (station.Operator && options.Operator.empty()) {
        options.Operator = station.Operator->Value;
    }
    if (station.Limits && options.LimitsPath.empty()) {
        // A single file is taken as if --limits had named it. With several, LimitsPath stays empty
        // and the list goes to LimitsChoices, to be narrowed down later by the board's serial.
        if (station.Limits->Value.size() == 1) {
            options.LimitsPath = station.Limits->Value.front();
        } else {
            options.LimitsChoices = station.Limits->Value;
        }
    }
    ApplyStationDatabase(options, station);
    // Either --record or --record-folder sets the station's folder aside. --print-limits does too:
    // it writes no record and must not be stopped for lack of a serial.
    if (station.RecordFolder && options.RecordPath.empty() && options.RecordFolder.empty() &&
        !options.PrintLimits) {
        if (options.Serial.empty()) {
            throw CheckUsageError("the station file " + station.RecordFolder->From +
                                  " keeps a record in " + station.RecordFolder->Value +
                                  ": a check or a watch needs --serial (a record line says "
                                  "which board it is)");
        }
        options.RecordFolder = station.RecordFolder->Value;
    }
    // Both parts are needed: a missing key and "limits_required = false" each give false.
    options.LimitsRequired = station.LimitsRequired && station.LimitsRequired->Value;
    // A list of choices satisfies the demand as well as a single path does. The key's From can be
    // read in the message because LimitsRequired is true only when the key is present.
    if (options.LimitsRequired && options.LimitsPath.empty() && options.LimitsChoices.empty() &&
        !options.PrintLimits) {
        throw CheckUsageError("this station judges boards only by a limits file "
                              "(limits_required = true in " +
                              station.LimitsRequired->From + "): give --limits FILE");
    }
}

std::string StationText(const CheckOptions& options, const StationFile& station,
                        const StationFilePaths& paths) {
    // Settings in force are written as key = value lines in the station file's form, and unset
    // ones as comments. `options` must not have been through ApplyStationFile: a filled field
    // counts as the command line's, so an operator taken from the file would be shown as coming
    // from --operator.
    std::string text = "# The station settings in force: the command line over " +
                       (paths.User.empty() ? std::string("(no user file)") : paths.User) +
                       " over " + paths.System + ".\n";
    const auto line = [&text](const std::string& setting, const std::string& from) {
        // The source starts at column 32, or one space after a setting too long for that. A
        // setting of 15 characters gets 17 spaces; one of 40 gets a single space.
        const std::size_t column = std::max<std::size_t>(setting.size() + 1, 32);
        text += setting + std::string(column - setting.size(), ' ') + "# " + from + "\n";
    };
    const auto quoted = [](const std::string& value) {
        std::string shown = "\"";
        for (const char c : value) {
            // A quote or a backslash inside the value gets a backslash in front, so that it does
            // not end the quoted string early: a"b is shown as "a\"b".
            shown += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        }
        return shown + "\"";
    };
    // One setting: the command line's, else the file's, else `otherwise` (a comment).
    const auto setting = [&](const char* key, const char* option, const std::string& given,
                             const std::optional<StationValue<std::string>>& file,
                             const std::string& otherwise) {
        // An empty `given` means the command line did not set the key, and the file's value comes
        // next.
        if (!given.empty()) {
            line(std::string(key) + " = " + quoted(given), option);
        } else if (file) {
            line(std::string(key) + " = " + quoted(file->Value), file->From);
        } else {
            text += "# " + std::string(key) + ": " + otherwise + "\n";
        }
    };
    // Station may hold just the host name here, so it is passed as given only when StationGiven is
    // set. Otherwise the host name would be credited to --station and would hide the station
    // file's name.
    setting("station", "--station", options.StationGiven ? options.Station : std::string(),
            station.Station, "not set: the host name, " + quoted(options.Station));
    setting("operator", "--operator", options.Operator, station.Operator, "not set");
    // The file's value is a list and does not fit the lambda's single string, so nullopt is
    // passed. This branch is for a given --limits or for no limits at all; the two below show the
    // file's list.
    if (!options.LimitsPath.empty() || !station.Limits) {
        setting("limits", "--limits", options.LimitsPath, std::nullopt,
                "not set: kzd-check's defaults");
    } else if (station.Limits->Value.size() == 1) {
        line("limits = " + quoted(station.Limits->Value.front()), station.Limits->From);
    } else {
        // One file a line: the serial's pattern chooses among them.
        text += "limits = [" + std::string(32 - 10, ' ') + "# " + station.Limits->From +
                ": the serial's pattern chooses\n";
        for (const std::string& path : station.Limits->Value) {
            // TOML allows a comma after an array's last item, so the last one needs no special
            // case.
            text += "    " + quoted(path) + ",\n";
        }
        text += "]\n";
    }
    if (station.LimitsRequired) {
        line(std::string("limits_required = ") + (station.LimitsRequired->Value ? "true" : "false"),
             station.LimitsRequired->From);
    } else {
        text += "# limits_required: not set (false)\n";
    }
    // The leading # makes this a remark and not a key. The folder is still shown after it,
    // although --record wins over it.
    if (!options.RecordPath.empty()) {
        line("# record = " + quoted(options.RecordPath), "--record, over any record folder");
    }
    setting("record_folder", "--record-folder", options.RecordFolder, station.RecordFolder,
            "not set: no record without --record");
    // Only the station file can supply a database here, since --database is not among the options
    // --print-station accepts. It is masked because a connection string may hold a password.
    if (station.Database) {
        line("database = " + quoted(MaskedConninfo(station.Database->Value)),
             station.Database->From);
    } else {
        text += "# database: not set\n";
    }
    const auto seconds = [](std::chrono::milliseconds wait) {
        std::string shown = std::to_string(wait.count() / 1000);
        if (const auto rest = wait.count() % 1000; rest != 0) {
            // Adding 1000 and cutting off the first digit keeps the leading zeros: a rest of 50
            // becomes 1050 and then "050". For 1050 ms that gives "1.050", and the next step trims
            // it to "1.05". Zeros are trimmed only when there is a fraction, so 10000 ms stays
            // "10".
            shown += "." + std::to_string(1000 + rest).substr(1);
            shown.erase(shown.find_last_not_of('0') + 1);
        }
        return shown;
    };
    if (options.DatabaseWaitGiven) {
        line("database_wait = " + seconds(options.DatabaseWait), "--database-wait");
    } else if (station.DatabaseWait) {
        line("database_wait = " + seconds(std::chrono::milliseconds(
                                      std::llround(station.DatabaseWait->Value * 1000.0))),
             station.DatabaseWait->From);
    } else {
        text += "# database_wait: not set: " + seconds(kDefaultDatabaseWait) + " s\n";
    }
    if (station.RepairCodes) {
        // "repair_codes = [" is 16 characters long, so the padding of 32 - 16 puts the source in
        // the same column that `line` uses. Renaming the key means changing the 16.
        text += "repair_codes = [" + std::string(32 - 16, ' ') + "# " + station.RepairCodes->From +
                "\n";
        for (const std::string& code : station.RepairCodes->Value) {
            text += "    " + quoted(code) + ",\n";
        }
        text += "]\n";
    } else {
        text += "# repair_codes: not set: a retest's note is typed\n";
    }
    // Tables last: every key after a [[slot]] would be the slot's.
    if (station.Slots) {
        for (const StationSlot& slot : station.Slots->Value) {
            line("[[slot]]", station.Slots->From);
            text += "name = " + quoted(slot.Name) + "\nport = " + quoted(slot.Port) + "\n";
        }
    } else {
        text += "# slot: none: kzd-station needs at least one [[slot]] with name and port\n";
    }
    return text;
}

// Works on its own copy of the limits and returns it. An option that was not given leaves the
// limits' value as it is: with 20 frames in the limits, --frames 5 gives 5 and no --frames gives
// 20.
Limits LimitsInForce(Limits limits, const CheckOptions& options) {
    limits.Frames = options.Frames.value_or(limits.Frames);
    limits.Sent.BassLevel = options.BassLevel.value_or(limits.Sent.BassLevel);
    limits.Sent.MidLevel = options.MidLevel.value_or(limits.Sent.MidLevel);
    // The command line can only release the reset. Limits that already let the chips run stay that
    // way, as no option asks for holding them.
    limits.Sent.HoldReset = limits.Sent.HoldReset && !options.ReleaseReset;
    return limits;
}

// Levels and reset are read from `limits` alone, so those must have been through LimitsInForce
// first; otherwise --bass, --mid and --release-reset would have no effect on the request.
ControlRequest RequestOf(const Limits& limits, const CheckOptions& options) {
    ControlRequest request;
    // Assigns the whole SentRequest part of the request at once, so a field added to that type is
    // carried over without a change here.
    static_cast<SentRequest&>(request) = limits.Sent;
    request.Store = options.Store;
    request.ClearClips = options.ClearClips;
    return request;
}

// Nothing is parsed here. The two local structs exist because Define needs fields to bind to, and
// they last until the text has been made.
std::string CheckHelpText() {
    CheckOptions options;
    RawOptions raw;
    CLI::App app{"", "kzd-check"};
    Define(app, options, raw);
    return app.help();
}

// This summary is written by hand and is not derived from Define, so an option added or renamed
// there has to be changed here too.
std::string CheckUsageText() {
    return "Usage: kzd-check --port DEV [--limits FILE] [--frames N] [--timeout S]\n"
           "                 [--bass DB] [--mid DB] [--release-reset] [--store]\n"
           "                 [--clear-clips] [--serial SN] [--station NAME]\n"
           "                 [--operator NAME] [--json] [--record FILE]\n"
           "                 [--record-folder DIR] [--junit FILE] [--database CONNINFO]\n"
           "       kzd-check --port DEV --watch [--limits FILE] [--duration S] [--reconnect]\n"
           "                 [--json] [--record FILE] ...\n"
           "       kzd-check --print-limits [--limits FILE] [--frames N] [--bass DB] ...\n"
           "       kzd-check --database CONNINFO --init [--database-wait S]\n"
           "       kzd-check --sync [--database CONNINFO] [--database-wait S]\n"
           "       kzd-check --print-station [--station NAME] [--limits FILE] ...\n"
           "       kzd-check --list-ports\n"
           "       kzd-check --version\n"
           "Try 'kzd-check --help' for more information.\n";
}

std::string_view ProgramVersion() {
    // The caller gets a view and not a copy, so KZD_VERSION has to expand to text that lasts as
    // long as the program, as a string literal does.
    return KZD_VERSION;
}

} // namespace kzd
