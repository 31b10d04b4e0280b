/*
 * Turns the command line into SimOptions and builds the --help text. CLI11 only splits the words:
 * flags go straight into the options, while values are first held as text and then converted by
 * the Parse functions, whose errors name the option and quote the value. The timeline file is read
 * here too, so a mistake in it is reported before any terminal is opened. Combinations are checked
 * last, when every option is known. Bad input of each kind leaves as UsageError, the one type
 * main() turns into exit status 2.
 */
#include "sim_options.h"

#include "link/indicators.h"
#include "link/protocol.h"

#include <CLI/CLI.hpp>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kzd {

namespace {

// One hour. The help text spells out the same limit as 3600000, so the two must change together.
constexpr long long kMaxPeriodMs = 3'600'000;
// About eleven and a half days. The bound also keeps the conversion to milliseconds small: at most
// 1,000,000,000.
constexpr double kMaxSeconds = 1'000'000.0;

struct Argument {
    std::string_view Name;
    std::string_view Value;
};

std::string Quote(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Succeeds only if the whole text is one number that fits T: "12x" stops at the x and fails, and
// so do an empty text, a leading space and a plus sign. A minus sign is taken only when T is
// signed. Callers check their own range afterwards.
template <typename T> bool ParseWhole(std::string_view text, T& value, int base = 10) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

std::chrono::milliseconds ParsePeriod(const Argument& arg) {
    long long ms = 0;
    // Zero is refused because a period of no length would make the next frame due at once, again
    // and again.
    if (!ParseWhole(arg.Value, ms) || ms < 1 || ms > kMaxPeriodMs) {
        throw UsageError(std::string(arg.Name) + " wants whole milliseconds from 1 to " +
                         std::to_string(kMaxPeriodMs) + ", not " + Quote(arg.Value));
    }
    return std::chrono::milliseconds(ms);
}

std::uint8_t ParseByte(const Argument& arg) {
    unsigned value = 0;
    // std::from_chars() does not accept a 0x prefix, so it is cut off here. A bare "0x" is too
    // short to count as hexadecimal and then fails as a decimal number. A leading zero does not
    // mean octal: "010" is 10.
    const bool hex =
        arg.Value.size() > 2 && arg.Value[0] == '0' && (arg.Value[1] == 'x' || arg.Value[1] == 'X');
    const bool ok = hex ? ParseWhole(arg.Value.substr(2), value, 16) : ParseWhole(arg.Value, value);
    // The value is parsed as unsigned, wider than a byte, so that 256 is refused here and not cut
    // to 0 by the cast below.
    if (!ok || value > 255) {
        throw UsageError(std::string(arg.Name) + " wants a byte, 0 to 255 or 0x00 to 0xFF, not " +
                         Quote(arg.Value));
    }
    return static_cast<std::uint8_t>(value);
}

std::chrono::milliseconds ParseSeconds(const Argument& arg) {
    double seconds = -1.0;
    // std::from_chars() would also take "-0", ".5", "inf" and "nan"; asking for a digit first
    // keeps them out. The fixed format leaves an exponent unread, so "1e3" stops after the 1 and
    // fails the test for the end of the text.
    const bool startsWithDigit = !arg.Value.empty() && arg.Value[0] >= '0' && arg.Value[0] <= '9';
    const char* const last = arg.Value.data() + arg.Value.size();
    const auto [end, error] =
        startsWithDigit ? std::from_chars(arg.Value.data(), last, seconds, std::chars_format::fixed)
                        : std::from_chars_result{arg.Value.data(), std::errc::invalid_argument};
    if (error != std::errc() || end != last || !std::isfinite(seconds) || seconds < 0.0 ||
        seconds > kMaxSeconds) {
        throw UsageError(std::string(arg.Name) + " wants seconds (such as 2 or 0.5), not " +
                         Quote(arg.Value));
    }
    // Rounds to the nearest millisecond: 0.5 becomes 500, and 0.0004 becomes 0, which is accepted
    // as no delay.
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

std::uint64_t ParseSeed(const Argument& arg) {
    std::uint64_t seed = 0;
    // The full 64-bit range is allowed, so only the parse can fail: "-1" is not a number for an
    // unsigned type, and a value above the maximum reports overflow.
    if (!ParseWhole(arg.Value, seed)) {
        throw UsageError(std::string(arg.Name) + " wants a whole number from 0 to " +
                         std::to_string(UINT64_MAX) + ", not " + Quote(arg.Value));
    }
    return seed;
}

void Forbid(bool a, const char* nameA, bool b, const char* nameB) {
    if (a && b) {
        throw UsageError(std::string(nameA) + " cannot be combined with " + nameB);
    }
}

// CLI11's words for a missing value and a value given to a flag, in ours.
std::string UsageMessage(const CLI::ParseError& error) {
    const std::string text = error.what();
    // These two endings must match CLI11's wording exactly. "--link: 1 required TEXT missing" is
    // cut at the colon and becomes "--link needs a value". A message with another ending is passed
    // on unchanged, so a change of wording in the library costs only the nicer text.
    const std::string_view missing = " required TEXT missing";
    const std::string_view override = " was given a disallowed flag override";
    if (text.ends_with(missing)) {
        return text.substr(0, text.find(':')) + " needs a value";
    }
    if (text.ends_with(override)) {
        // CLI11 names the flag without its dashes in this message, so they are put back: "split
        // was given a disallowed flag override" becomes "--split takes no value".
        return "--" + text.substr(0, text.size() - override.size()) + " takes no value";
    }
    return text;
}

// Stops at the first forbidden pair, so a command line with several conflicts reports one at a
// time. The pairs are also listed in UsageText(), which has to follow a change here. Events of a
// timeline are not looked at.
void CheckCombinations(const SimOptions& o) {
    const bool period = o.Period.has_value();
    Forbid(o.Silent, "--silent", o.Split, "--split");
    Forbid(o.Silent, "--silent", o.RunTogether, "--run-together");
    Forbid(o.Silent, "--silent", o.Noise, "--noise");
    Forbid(o.Silent, "--silent", o.Garbage, "--garbage");
    Forbid(o.Silent, "--silent", o.Flood, "--flood");
    Forbid(o.Silent, "--silent", period, "--period");
    Forbid(o.Silent, "--silent", o.QuietStart.has_value(), "--quiet-start");
    Forbid(o.Flood, "--flood", o.QuietStart.has_value(), "--quiet-start");
    Forbid(o.Flood, "--flood", o.Split, "--split");
    Forbid(o.Flood, "--flood", o.RunTogether, "--run-together");
    Forbid(o.Flood, "--flood", period, "--period");
    Forbid(o.Split, "--split", o.RunTogether, "--run-together");
    Forbid(o.Silent, "--silent", o.SplitAtPoll, "--split-at-poll");
    Forbid(o.Flood, "--flood", o.SplitAtPoll, "--split-at-poll");
    Forbid(period, "--period", o.SplitAtPoll, "--split-at-poll");
    Forbid(o.Split, "--split", o.SplitAtPoll, "--split-at-poll");
    Forbid(o.RunTogether, "--run-together", o.SplitAtPoll, "--split-at-poll");
    // The replug delay counts from the unplug, so alone it has no starting point. An unplug event
    // in a timeline does not satisfy this test.
    if (o.ReplugAfter && !o.UnplugAfter) {
        throw UsageError("--replug-after needs --unplug-after");
    }
}

// One line per bit of the status flag byte, as --flags sets them; the bits no indicator
// shows share one line, where the first of them stands.
std::string FlagBitsText() {
    std::string text;
    const auto line = [&text](unsigned mask, std::string_view meaning) {
        char start[64];
        std::snprintf(start, sizeof start, "                            0x%02X  ", mask);
        text += start;
        text += meaning;
        text += '\n';
    };
    // The counter is wider than a byte on purpose: after 0x80 it becomes 0x100 and the loop ends,
    // where a byte would wrap to 0 and loop forever.
    for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
        const std::size_t row = FlagIndicator(static_cast<std::uint8_t>(bit));
        if (row < kIndicatorCount) {
            line(bit, kIndicators[row].Meaning);
        } else if ((UnshownFlags() & (bit - 1)) == 0) {
            // Reached only when no lower bit is unshown, so the shared line appears once. If the
            // unshown bits were 0x28, bit 0x08 would print the line with the whole mask, and bit
            // 0x20 would find 0x08 below it and print nothing.
            line(UnshownFlags(), "not used (shown nowhere)");
        }
    }
    return text;
}

// A timeline file is small; one much larger is not one.
constexpr std::streamsize kMaxTimelineBytes = 1024 * 1024;

std::vector<TimelineEvent> ReadTimeline(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw UsageError("--timeline: cannot read " + Quote(path));
    }
    // One byte more than the limit, so a file of exactly 1 MiB passes and a larger one is noticed
    // by the extra byte. The read is bounded, so even an endless device ends in the size error.
    std::string text(static_cast<std::size_t>(kMaxTimelineBytes) + 1, '\0');
    file.read(text.data(), kMaxTimelineBytes + 1);
    // Reaching the end before the buffer is full sets the stream's fail bit, which is the normal
    // case here, so only bad() is tested.
    if (file.bad()) {
        throw UsageError("--timeline: cannot read " + Quote(path));
    }
    if (file.gcount() > kMaxTimelineBytes) {
        throw UsageError("--timeline: " + Quote(path) + " is larger than a timeline (1 MiB)");
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    try {
        return ParseTimeline(text);
    } catch (const TimelineError& error) {
        // A TimelineError would pass main()'s handler for bad options, so it is turned into a
        // UsageError, with the file's path in front.
        throw UsageError("--timeline " + path + ": " + error.what());
    }
}

} // namespace

SimOptions ParseOptions(std::span<const char* const> args) {
    SimOptions options;
    // Kept as optional text so that an option left out differs from one given an empty value, and
    // so that the conversion errors are ours and not CLI11's.
    std::optional<std::string> link, period, seed, flags, unplugAfter, replugAfter, quietStart,
        timeline;
    std::vector<std::string> supplies;
    CLI::App app{"", "kzd-board-sim"};
    app.set_help_flag(); // --help shows UsageText(), not CLI11's own text
    app.allow_extras();  // reported below in our words
    app.add_flag("-h,--help", options.Help);
    app.add_flag("--version", options.Version);
    app.add_option("--link", link);
    app.add_option("--period", period);
    app.add_flag("--verbose", options.Verbose);
    app.add_option("--seed", seed);
    app.add_flag("--supplies-out", options.SuppliesOut);
    app.add_option("--flags", flags);
    app.add_flag("--split", options.Split);
    app.add_flag("--split-at-poll", options.SplitAtPoll);
    app.add_flag("--run-together", options.RunTogether);
    app.add_flag("--noise", options.Noise);
    app.add_flag("--garbage", options.Garbage);
    app.add_flag("--silent", options.Silent);
    app.add_flag("--flood", options.Flood);
    app.add_option("--unplug-after", unplugAfter);
    app.add_option("--replug-after", replugAfter);
    app.add_option("--quiet-start", quietStart);
    // May be repeated, with one value each time. Without this setting a vector option also takes
    // the words that follow, and a stray argument after the value would be read as another supply.
    app.add_option("--supply", supplies)->allow_extra_args(false);
    app.add_option("--timeline", timeline);
    // A flag is an option that expects no items. CLI11 would otherwise accept "--split=false"; now
    // it raises the error that UsageMessage() rewrites. The loop has to come after the last option
    // is added, or later flags would miss it.
    for (CLI::Option* option : app.get_options()) {
        if (option->get_items_expected_max() == 0) {
            option->disable_flag_override();
        }
    }

    // CLI11 skips the first entry as the program's name, but `args` starts after it, so a name is
    // put in front. Without it the first real argument would be lost.
    std::vector<const char*> argv{"kzd-board-sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        throw UsageError(UsageMessage(error));
    }
    // allow_extras() lets unknown words through the parse, so they must be refused here or a
    // mistyped option would be silently ignored. Only the first is reported.
    if (const std::vector<std::string> extras = app.remaining(); !extras.empty()) {
        const std::string& word = extras.front();
        throw UsageError((word.starts_with("-") ? "unknown option " : "unexpected argument ") +
                         Quote(word));
    }

    if (link) {
        // An empty LinkPath means that no link is wanted, so an empty value would be taken as if
        // the option had not been given.
        if (link->empty()) {
            throw UsageError("--link needs a path");
        }
        options.LinkPath = *link;
    }
    if (period) {
        options.Period = ParsePeriod({"--period", *period});
    }
    if (seed) {
        options.Seed = ParseSeed({"--seed", *seed});
    }
    if (flags) {
        options.Flags = ParseByte({"--flags", *flags});
    }
    if (unplugAfter) {
        options.UnplugAfter = ParseSeconds({"--unplug-after", *unplugAfter});
    }
    if (replugAfter) {
        options.ReplugAfter = ParseSeconds({"--replug-after", *replugAfter});
    }
    if (quietStart) {
        options.QuietStart = ParseSeconds({"--quiet-start", *quietStart});
    }
    for (const std::string& supply : supplies) {
        try {
            // The settings keep the order of the command line, and a supply named twice is stored
            // twice.
            options.Supplies.push_back(ParseSupplySetting(supply));
        } catch (const TimelineError& error) {
            throw UsageError(std::string("--supply: ") + error.what());
        }
    }
    if (timeline) {
        if (timeline->empty()) {
            throw UsageError("--timeline needs a path");
        }
        options.TimelinePath = *timeline;
        options.Timeline = ReadTimeline(*timeline);
    }
    // Asking for help or the version works even beside options that exclude each other. Their
    // values have already been converted above, though, so a malformed value is still an error.
    if (!options.Help && !options.Version) {
        CheckCombinations(options);
    }
    return options;
}

// Joins fixed text with the parts that follow the protocol: the frame sizes, the flag table and
// the timeline help. Line breaks and spaces inside the raw strings are printed as they stand, so a
// literal has to end exactly where an inserted value belongs.
std::string UsageText() {
    // The frame sizes and the in-reset bit as the line has them.
    const std::string controlSize = std::to_string(kControlFrameSize);
    const std::string statusSize = std::to_string(kStatusFrameSize);
    // Turns the mask into a bit number by counting the zeros below it, as 0x04 gives 2. This holds
    // for a mask with a single bit.
    const std::string resetBit = std::to_string(std::countr_zero(kFlagTpaInReset));
    return R"(Usage: kzd-board-sim [OPTION]...
A simulated amplifier board on a pseudo-terminal, for trying the bench panel without
hardware. It prints the terminal's device path on standard output (one line); give
that path, or the --link path, to the panel as its serial port. It runs until SIGINT
(Ctrl+C) or SIGTERM. SIGUSR1 pulls the board at once (the terminal closed, the link
removed), SIGUSR2 plugs it back in (a new terminal behind the same link, its path
printed), for a script that pulls the cable at a moment of its choosing.

By default the board answers every )" +
           controlSize + "-byte control frame with one " + statusSize + R"(-byte status frame:
no flags set (bit )" +
           resetBit +
           R"( set while the control frame holds the amplifier chips in reset),
reference reading 512 (5.0 V), supplies within 20 mV of 50000, 12000, 5000 and -5000 mV,
and clip counts that grow by one per control frame while a level is above 0 dB (up to
255) and are cleared by the clear commands. Control frames are taken from the byte
stream three bytes at a time.

Options:
  --link PATH             keep a symbolic link at PATH to the terminal (replaced
                          atomically, moved when the terminal is re-created, removed
                          at the end if it still points to the terminal); an existing
                          PATH that is not a symbolic link is never replaced
  --period MS             send a status frame every MS milliseconds (1 to 3600000) on
                          its own clock instead of answering control frames
  --verbose               describe every control frame (command bits by name, levels
                          in dB) and every unplug and replug on standard error
  --seed N                seed of the supply noise, the stray bytes and the random
                          bytes of --garbage (default 1)
  -h, --help              show this text and exit
  --version               show the program's name and version and exit

Faults:
  --supplies-out          every supply reads outside its tolerance window
                          (39000, 13800, 4100 and -5900 mV, give or take 20 mV)
  --flags BYTE            OR BYTE (0 to 255, or 0x00 to 0xFF) into every status flag
                          byte; a set bit means (the panel's indicator in brackets):
)" + FlagBitsText() +
           R"(  --split                 send each status frame in two parts: 5 bytes, then the other
                          8 with the next control frame (or 500 ms later if none comes)
  --split-at-poll         send each status frame in two parts around the poll after it:
                          5 bytes 5 ms before the next control frame is due (a poll
                          period after the latest one), the other 8 as soon as it comes
                          (or 500 ms later if none comes); a reader that takes each
                          poll's bytes as they stand gets one frame's last 8 bytes with
                          the next one's first 5
  --run-together          send two status frames at once, in one write
  --noise                 put 1 to 4 stray bytes before and/or after every write
  --garbage               send )" +
           statusSize + R"( random bytes wherever a status frame would go
                          (a device that is not the board, a wrong speed); --split,
                          --run-together, --noise, --flood and --period apply to them
  --silent                read control frames but never answer
  --flood                 send status frames without pause, far above line rate, as
                          fast as the terminal takes them
  --unplug-after SECONDS  close the terminal and remove the link after SECONDS
                          (fractions allowed); the board keeps its state
  --replug-after SECONDS  SECONDS after the unplug, open a new terminal, print its path
                          and point the link to it
  --quiet-start SECONDS   each time the terminal opens (at the start and after a
                          replug), read control frames but send nothing for SECONDS,
                          as a board that is slow to start
  --supply KEY=VOLTS      the supply KEY (v50, v12, v5a, vmin5a) reads VOLTS exactly,
                          without noise, such as --supply v50=41.9 (0.1 V below the
                          +50 V window); may be given for each supply; wins over
                          --supplies-out for that supply
  --timeline FILE         change the board during the run as FILE says (below)

Options that cannot be combined: --silent with any of --split, --split-at-poll,
--run-together, --noise, --garbage, --flood, --period, --quiet-start; --flood with
--split, --split-at-poll, --run-together, --period, --quiet-start; --split-at-poll with
--split, --run-together, --period; --split with --run-together.

)" + TimelineHelp() +
           R"(

Standard output carries only device paths, one line each. Exit status: 0 after SIGINT
or SIGTERM, 1 when the terminal or the link cannot be made, 2 on bad options.
)";
}

} // namespace kzd
