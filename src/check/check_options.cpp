#include "check_options.h"

#include "link/levels.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <vector>

namespace kzd {

namespace {

constexpr double kMaxSeconds = 1'000'000.0;

struct RawOptions {
    double TimeoutS = 3.0;
    double BassDb = 0.0;
    double MidDb = 0.0;
    bool ReleaseReset = false;
    std::optional<double> DurationS;
};

std::uint8_t Level(const char* name, double db) {
    const std::optional<std::uint8_t> level = DbToLevel(db);
    if (!level) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", db);
        throw CheckUsageError(std::string(name) +
                              " wants a level in 0.5 dB steps from -96 to 31.5 dB, not " + text);
    }
    return *level;
}

std::chrono::milliseconds Milliseconds(const char* name, double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds > kMaxSeconds) {
        throw CheckUsageError(std::string(name) + " wants seconds above 0 (such as 3 or 0.5)");
    }
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000.0)));
}

constexpr const char* kDescription =
    "Checks an amplifier board over its serial line without a window: polls it as the\n"
    "bench panel does (every 100 ms, the panel's control frames), judges what it reports\n"
    "by the panel's own rules and prints the result. With --watch it logs the board\n"
    "frame by frame instead; with --list-ports it lists the serial devices present.";

constexpr const char* kFooter =
    "Control frames carry the reset request (unless --release-reset) and both levels in\n"
    "every frame; --store and --clear-clips go once, in the first frame. A check passes\n"
    "when every indicator passes in every frame: each supply inside its tolerance window,\n"
    "each fault flag clear, and the in-reset flag set exactly while the reset is held.\n"
    "\n"
    "Exit status:\n"
    "  0  the board passed (--watch: every frame passed, the board never went silent)\n"
    "  1  the board failed a check (--watch: a frame failed, or the board went silent or\n"
    "     away)\n"
    "  2  usage error\n"
    "  3  the port could not be opened\n"
    "  4  no decoded status frame within --timeout (--watch: none at all): no board,\n"
    "     wrong port or wrong wiring\n"
    "  5  the record could not be written";

// Help lines name an option's value only; which options go together the texts say.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_type_size() != 0 ? " " + option->get_type_name() : std::string();
    }
};

// Defines the command line on `app`, storing into `options` and `raw`.
void Define(CLI::App& app, CheckOptions& options, RawOptions& raw) {
    app.description(kDescription);
    app.footer(kFooter);
    app.set_help_flag("-h,--help", "show this text and exit");
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->column_width(30);

    app.add_option("--port", options.Port,
                   "serial device, as the panel takes it (\"COM<n>\" names /dev/ttyS<n-1>)")
        ->type_name("DEV");
    app.add_option("--frames", options.Frames, "decoded status frames to judge (default 10)")
        ->type_name("N")
        ->check(CLI::Range(1, 1'000'000).description(""));
    app.add_option("--timeout", raw.TimeoutS,
                   "give up when no status frame comes for S seconds (default 3)")
        ->type_name("S");
    app.add_option("--bass", raw.BassDb, "bass level in dB, 0.5 dB steps (default 0)")
        ->type_name("DB");
    app.add_option("--mid", raw.MidDb, "mid/treble level in dB, 0.5 dB steps (default 0)")
        ->type_name("DB");
    app.add_flag("--release-reset", raw.ReleaseReset,
                 "let the amplifier chips run (default: hold them in reset)");
    app.add_flag("--store", options.Sent.Store, "store both levels in the board's EEPROM, once");
    app.add_flag("--clear-clips", options.Sent.ClearClips, "clear both clip counts, once");
    app.add_option("--serial", options.Serial, "the board's serial number, for the report")
        ->type_name("SN");
    app.add_flag("--json", options.Json, "print JSON (--watch: one JSON object per line)");
    app.add_option("--record", options.RecordPath,
                   "append one CSV line for the check to FILE (a header starts a new file);\nnot "
                   "with --watch")
        ->type_name("FILE");
    auto* watch = app.add_flag("--watch", options.Watch,
                               "log the board frame by frame until SIGINT or SIGTERM");
    app.add_option("--duration", raw.DurationS, "with --watch: stop after S seconds")
        ->type_name("S")
        ->needs(watch);
    app.add_flag("--reconnect", options.Reconnect,
                 "with --watch: reopen the port when it comes back after an unplug")
        ->needs(watch);
    app.add_flag("--list-ports", options.ListPorts, "list the serial devices present and exit");
    app.add_flag("--version", options.Version, "show the program's name and version and exit");

    for (const char* checkOnly : {"--frames", "--timeout", "--record", "--serial"}) {
        watch->excludes(app.get_option(checkOnly));
    }
    for (CLI::Option* option : app.get_options()) {
        if (option->get_items_expected_max() == 0) {
            option->disable_flag_override();
        }
    }
}

} // namespace

CheckOptions ParseCheckOptions(std::span<const char* const> args) {
    CheckOptions options;
    RawOptions raw;
    CLI::App app{"", "kzd-check"};
    Define(app, options, raw);
    std::vector<const char*> argv{"kzd-check"};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        options.Help = true;
        return options;
    } catch (const CLI::ParseError& error) {
        throw CheckUsageError(error.what());
    }
    if (options.Version) {
        return options;
    }
    if (options.ListPorts) {
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() > 0 && option->get_name() != "--list-ports") {
                throw CheckUsageError("--list-ports takes no other option");
            }
        }
        return options;
    }
    if (options.Port.empty()) {
        throw CheckUsageError("--port is required: the serial device of the board");
    }
    options.Timeout = Milliseconds("--timeout", raw.TimeoutS);
    if (raw.DurationS) {
        options.Duration = Milliseconds("--duration", *raw.DurationS);
    }
    options.Sent.BassLevel = Level("--bass", raw.BassDb);
    options.Sent.MidLevel = Level("--mid", raw.MidDb);
    options.Sent.HoldReset = !raw.ReleaseReset;
    // One record line per board: a line break or other control character in the serial
    // number would make a line a reader cannot take as one.
    for (const char c : options.Serial) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            throw CheckUsageError("--serial must not hold control characters");
        }
    }
    return options;
}

std::string CheckHelpText() {
    CheckOptions options;
    RawOptions raw;
    CLI::App app{"", "kzd-check"};
    Define(app, options, raw);
    return app.help();
}

std::string CheckUsageText() {
    return "Usage: kzd-check --port DEV [--frames N] [--timeout S] [--bass DB] [--mid DB]\n"
           "                 [--release-reset] [--store] [--clear-clips] [--serial SN] [--json]\n"
           "                 [--record FILE]\n"
           "       kzd-check --port DEV --watch [--duration S] [--reconnect] [--json] ...\n"
           "       kzd-check --list-ports\n"
           "Try 'kzd-check --help' for more information.\n";
}

} // namespace kzd
