// The limits file: TOML read with toml++, every key checked, merged over the defaults;
// and the limits written back as such a file.

#include "files/file_io.h"
#include "limits.h"
#include "link/levels.h"
#include "toml_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kzd {

namespace {

using toml_reading::Place;
using toml_reading::PlaceOf;
using toml_reading::Quoted;
using toml_reading::Reader;
using toml_reading::Shown;

// One supply's table as the file gives it.
struct WindowInFile {
    // Set once the supply has a table at all, even an empty one, which is how MergeWindows tells a
    // table without bounds from no table.
    bool Given = false;
    Place TablePlace;
    // A place without a value at the same index means the bound was there but was refused, and the
    // refusal already reported. MergeWindows relies on that difference.
    std::array<std::optional<Place>, 2> BoundPlaces;       // min, max: where given
    std::array<std::optional<long long>, 2> BoundValues{}; // where given and good
};

// The order is the index used in WindowInFile's arrays: 0 is min, 1 is max.
constexpr std::array<std::string_view, 2> kBounds{"min", "max"};

// Only collects what the file says into windows; nothing reaches the limits here, because a bound
// can be judged against its partner or the default only once the whole table is read. MergeWindows
// does that afterwards.
void ReadSupplies(Reader& reader, const toml::node& value,
                  std::array<WindowInFile, kSupplyReportCount>& windows) {
    // Keys are gathered in the order of kSupplyNames, so a position in this list is also the index
    // into windows, kReportableMv and kSupplyNames. The four must stay in the same order.
    std::vector<std::string_view> keys;
    for (const ReportName& name : kSupplyNames) {
        keys.push_back(name.Key);
    }
    reader.Section(value, "supplies", keys, [&](const std::string& name, const toml::node& table) {
        // The name arrives with its path, as in "supplies." followed by the key, so the part after
        // the last dot is the key to look up.
        const std::string_view key = std::string_view(name).substr(name.rfind('.') + 1);
        // The key must be one of keys: for a stranger, find would return the end and s would lie
        // one past the last window.
        const auto s =
            static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
        WindowInFile& window = windows[s];
        window.Given = true;
        window.TablePlace = PlaceOf(table.source());
        const ToleranceWindow reportable = kReportableMv[s];
        const std::string unit =
            " mV, what the board can report for " + std::string(kSupplyNames[s].Label);
        reader.Section(table, name, {kBounds[0], kBounds[1]},
                       [&](const std::string& bound, const toml::node& number) {
                           const std::size_t b = bound.ends_with(".min") ? 0 : 1;
                           // The place is kept before the value is checked, so a refused bound
                           // still leaves its place behind.
                           window.BoundPlaces[b] = PlaceOf(number.source());
                           // The limits of the range are what the board can report for this
                           // supply, since a bound outside them could not be compared with a
                           // reading in a useful way. The unit text ends up in the reader's
                           // message.
                           window.BoundValues[b] = reader.Integer(number, bound, reportable.LowMv,
                                                                  reportable.HighMv, unit);
                       });
    });
}

// The file's windows over the defaults: each bound it gives replaces the default's, and
// +5D, which has no default, needs both.
void MergeWindows(Reader& reader, const std::array<WindowInFile, kSupplyReportCount>& windows,
                  Limits& limits) {
    for (std::size_t s = 0; s < kSupplyReportCount; ++s) {
        const WindowInFile& given = windows[s];
        // True when either bound has a place but no value. Such a supply is skipped whole, so that
        // one mistake does not also raise a second message about a missing or reversed bound.
        const bool bad = (given.BoundPlaces[0] && !given.BoundValues[0]) ||
                         (given.BoundPlaces[1] && !given.BoundValues[1]);
        if (!given.Given || bad) {
            continue; // nothing given, or a problem already said
        }
        const std::string name = "supplies." + std::string(kSupplyNames[s].Key);
        const auto supply = static_cast<Supply>(s);
        // Still the default at this point: each supply is visited once, and its window is replaced
        // only at the end of its own round.
        const std::optional<ToleranceWindow> before = limits.Window(supply);
        if (!before && (!given.BoundValues[0] || !given.BoundValues[1])) {
            reader.Problem(given.TablePlace, "[" + name + "] needs both min and max: " +
                                                 std::string(kSupplyNames[s].Label) +
                                                 " has no default window");
            continue;
        }
        // A bound the file leaves out comes from the default. The 0 is never used, because without
        // a default the check above has made sure that both bounds are given.
        const ToleranceWindow window{
            static_cast<int>(given.BoundValues[0].value_or(before ? before->LowMv : 0)),
            static_cast<int>(given.BoundValues[1].value_or(before ? before->HighMv : 0))};
        // Checked after merging, since one bound can be fine by itself and still cross the default
        // of the other. With a default of 4750 to 5250 and only min = 5300 in the file, the window
        // becomes 5300 to 5250 and is refused. Equal bounds pass and leave a window of one value.
        if (window.LowMv > window.HighMv) {
            const bool both = given.BoundValues[0] && given.BoundValues[1];
            // Points at min when the file gives it, otherwise at max, so the message leads to a
            // line that is in the file and not to a default. With one bound given, the text adds
            // that the max shown is the default only through the closing words.
            reader.Problem(*given.BoundPlaces[given.BoundValues[0] ? 0 : 1],
                           name + ".min = " + std::to_string(window.LowMv) + " is above " + name +
                               ".max = " + std::to_string(window.HighMv) +
                               (both ? "" : " (the default)"));
            continue;
        }
        // This supply's window is a separate optional field, because it may have none; the others
        // sit in the Windows array by index.
        if (supply == Supply::V5D) {
            limits.V5DWindow = window;
        } else {
            limits.Windows[s] = window;
        }
    }
}

// [flags]: one key per flag indicator, true where the flag is judged.
void ReadFlags(Reader& reader, const toml::node& value, Limits& limits) {
    // Indicators that are no flags stay out of the accepted keys, so the [flags] table can name
    // only rows that have a bit in JudgedFlags.
    std::vector<std::string_view> keys;
    for (const IndicatorRow& row : kIndicators) {
        if (row.IsFlag()) {
            keys.push_back(row.Key);
        }
    }
    reader.Section(value, "flags", keys, [&](const std::string& name, const toml::node& judged) {
        const std::optional<bool> yes = reader.Boolean(judged, name);
        for (const IndicatorRow& row : kIndicators) {
            // A value that is no boolean gives no answer and leaves the mask alone, as does a flag
            // the file does not mention.
            if (yes && row.IsFlag() && name == "flags." + std::string(row.Key)) {
                // Only this flag's bit changes. With JudgedFlags 0x07 and a mask of 0x04, false
                // gives 0x07 & ~0x04 = 0x03, and true gives 0x07 again. The cast is needed because
                // the bit operators work on int.
                limits.JudgedFlags = static_cast<std::uint8_t>(
                    *yes ? limits.JudgedFlags | row.FlagMask : limits.JudgedFlags & ~row.FlagMask);
            }
        }
    });
}

// Each setting falls back to the value already in sent, so a missing or refused key keeps its
// default.
void ReadSent(Reader& reader, const toml::node& value, SentRequest& sent) {
    reader.Section(value, "sent", {"reset_held", "bass_db", "mid_db"},
                   [&](const std::string& name, const toml::node& setting) {
                       if (name == "sent.reset_held") {
                           sent.HoldReset = reader.Boolean(setting, name).value_or(sent.HoldReset);
                           return;
                       }
                       // A reference to the field itself, so the two levels share one check. Any
                       // name other than the two tested lands on MidLevel, so a new key in the
                       // list above needs a branch of its own.
                       std::uint8_t& level =
                           name == "sent.bass_db" ? sent.BassLevel : sent.MidLevel;
                       level = reader.Level(setting, name).value_or(level);
                   });
}

// The pattern is compiled once here, through SerialPatternProblem, so that a bad expression is
// reported with its place in the file instead of surfacing when SerialMatches compiles it for a
// serial. The default stays unless every check passes.
void ReadSerialPattern(Reader& reader, const toml::node& value, Limits& limits) {
    const std::optional<std::string> pattern =
        reader.Text(value, "serial_pattern", kMaxSerialPatternBytes);
    if (!pattern) {
        return;
    }
    if (const std::string problem = SerialPatternProblem(*pattern); !problem.empty()) {
        reader.Problem(PlaceOf(value.source()), "serial_pattern " + problem);
        return;
    }
    limits.SerialPattern = *pattern;
}

// The limits are optionals: no value means the count is not judged, whereas 0 is a real limit that
// a single clip exceeds. A refused number leaves the earlier setting as it was.
void ReadClips(Reader& reader, const toml::node& value, Limits& limits) {
    reader.Section(value, "clips", {"bass_max", "mid_treble_max"},
                   [&](const std::string& name, const toml::node& count) {
                       std::optional<int>& most =
                           name == "clips.bass_max" ? limits.ClipsBMax : limits.ClipsMTMax;
                       if (const std::optional<long long> good =
                               reader.Integer(count, name, 0, 255)) {
                           most = static_cast<int>(*good);
                       }
                   });
}

// --- writing the limits as a file ------------------------------------------------------

std::string Volts(int millivolts) {
    char text[32];
    // Three decimals show every single millivolt, so two windows that differ by 1 mV also read
    // differently.
    std::snprintf(text, sizeof text, "%.3f", ToVolts(millivolts));
    return text;
}

std::string Decibels(std::uint8_t level) {
    char text[32];
    // One decimal is enough for levels that move in steps of 0.5 dB.
    std::snprintf(text, sizeof text, "%.1f", LevelToDb(level));
    return text;
}

// "key = value", its comment (if any) from column 25 on.
std::string Line(const std::string& setting, std::string_view comment = {}) {
    if (comment.empty()) {
        return setting + "\n";
    }
    // At least one space always stands before the comment. A setting of 11 characters gets 13
    // spaces, which puts the # in column 25; one of 30 characters gets a single space and the # in
    // column 32.
    const std::size_t column = std::max<std::size_t>(setting.size() + 1, 24);
    return setting + std::string(column - setting.size(), ' ') + "# " + std::string(comment) + "\n";
}

} // namespace

namespace toml_reading {

// Turns toml++'s own exception into LimitsError, with the place of the syntax error, so callers of
// either kind of file meet one error type. Syntax errors end the reading at once, unlike the
// problems a Reader gathers.
toml::table ParseToml(std::string_view text, const std::string& path) {
    try {
        return toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error& error) {
        const Place place = PlaceOf(error.source());
        throw LimitsError(path, place.Line, place.Column, std::string(error.description()));
    }
}

// Reads a whole file of at most most bytes, or throws LimitsError. The kind is only wording for
// the messages, such as "a limits file".
std::string ReadSmallFile(const std::string& path, std::size_t most, std::string_view kind) {
    const auto wholeFile = [&](const std::string& message) {
        return LimitsError(path, 0, 0, message);
    };
    // Not waiting on a FIFO's writer or a device: anything but a regular file is refused
    // before a byte is read.
    RegularFile opened = OpenRegularFile(path);
    if (opened.Found == RegularFile::Outcome::OpenFailed ||
        opened.Found == RegularFile::Outcome::StatusFailed) {
        throw wholeFile(std::string("cannot be read: ") + std::strerror(opened.Error));
    }
    if (opened.Found == RegularFile::Outcome::NotRegularFile) {
        throw wholeFile(S_ISDIR(opened.Status.st_mode) ? "is a folder, not " + std::string(kind)
                                                       : "is not a regular file");
    }
    const UniqueFd fd = std::move(opened.Fd);
    const std::string tooLarge =
        "is larger than " + std::string(kind) + " can be (" + std::to_string(most) + " bytes)";
    // Refuses a large file before reading any of it. The size is signed, hence the cast before it
    // is compared with most.
    if (static_cast<std::uintmax_t>(opened.Status.st_size) > most) {
        throw wholeFile(tooLarge);
    }
    std::string bytes;
    char buffer[8192];
    // Reads to the end instead of trusting the size seen at opening, and checks the limit after
    // each block. At most one buffer, 8192 bytes, is held beyond the limit before the throw. A
    // read broken off by a signal is simply tried again.
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw wholeFile(std::string("cannot be read: ") + std::strerror(errno));
        }
        if (count == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (bytes.size() > most) {
            throw wholeFile(tooLarge); // it grew while read
        }
    }
    return bytes;
}

} // namespace toml_reading

// Problems are gathered over the whole file and thrown near the end, so nothing half-checked is
// returned. Sha256 stays empty here; LoadLimitsFile fills it in.
LimitsFile ParseLimits(std::string_view text, const std::string& path) {
    const toml::table root = toml_reading::ParseToml(text, path);
    Reader reader(path);
    LimitsFile file;
    file.Source.Path = path;
    // An alias into the result, which starts with the defaults; each key then overwrites its own
    // part.
    Limits& limits = file.Values;
    std::array<WindowInFile, kSupplyReportCount> windows{};
    // Kept apart from Variant, which is also empty after a bad value: only a file without the key
    // gets the "missing" message.
    bool variantGiven = false;
    reader.Keys(
        root, "",
        {"variant", "version", "serial_pattern", "frames", "sent", "supplies", "flags", "clips"},
        [&](const std::string& name, const toml::node& value) {
            if (name == "variant") {
                variantGiven = true;
                file.Source.Variant = reader.Name(value, name).value_or("");
                // The type test keeps a variant that is no string from being called empty as well.
                if (value.is_string() && file.Source.Variant.empty()) {
                    reader.Problem(PlaceOf(value.source()), "variant must not be empty");
                }
            } else if (name == "version") {
                file.Source.Version = reader.Name(value, name).value_or("");
            } else if (name == "serial_pattern") {
                ReadSerialPattern(reader, value, limits);
            } else if (name == "frames") {
                reader.Section(
                    value, name, {"count"},
                    [&](const std::string& count, const toml::node& number) {
                        limits.Frames = static_cast<int>(
                            reader.Integer(number, count, 1, kMaxFrames).value_or(limits.Frames));
                    });
            } else if (name == "sent") {
                ReadSent(reader, value, limits.Sent);
            } else if (name == "supplies") {
                ReadSupplies(reader, value, windows);
            } else if (name == "flags") {
                ReadFlags(reader, value, limits);
            } else {
                // The last branch takes whatever is left, which is "clips" as long as each other
                // key in the list above has its own branch. A new key needs one too.
                ReadClips(reader, value, limits);
            }
        });
    // Must come before ThrowFirst, because merging can find problems of its own, and after all
    // keys are read, because it needs both bounds of each supply.
    MergeWindows(reader, windows, limits);
    reader.ThrowFirst();
    // Asked last, so a problem in something the file does say comes before one about what it
    // lacks.
    if (!variantGiven) {
        throw LimitsError(path, 1, 1,
                          "variant is missing: a limits file names the product variant it is "
                          "for (variant = \"...\")");
    }
    return file;
}

LimitsFile LoadLimitsFile(const std::string& path) {
    const std::string bytes =
        toml_reading::ReadSmallFile(path, kMaxLimitsFileBytes, "a limits file");
    LimitsFile file = ParseLimits(bytes, path);
    try {
        // Hashes the very bytes that were parsed, not the file read again, so the digest belongs
        // to these limits even if the file changes meanwhile.
        file.Source.Sha256 = Sha256Hex(bytes);
    } catch (const std::runtime_error& error) {
        throw LimitsError(path, 0, 0, error.what());
    }
    return file;
}

// With a source the text names the file and its variant; with a null source it describes the
// defaults and leaves variant as a comment for the user to fill in. Settings that are not in force
// are written as comments.
std::string FormatLimits(const Limits& limits, const LimitsSource* source) {
    std::string text;
    if (source != nullptr) {
        text += "# The limits in force: " + Shown(source->Path) +
                " over kzd-check's defaults, and the\n# command line's --frames, --bass, --mid "
                "and --release-reset over both.\n";
        if (!source->Sha256.empty()) {
            text += "# SHA-256 of the file: " + source->Sha256 + "\n";
        }
        text += "variant = " + Quoted(source->Variant) + "\n";
        if (!source->Version.empty()) {
            text += "version = " + Quoted(source->Version) + "\n";
        }
    } else {
        text +=
            "# The limits kzd-check judges by without a limits file (and the command line's\n"
            "# --frames, --bass, --mid and --release-reset over them). A limits file names its\n"
            "# product variant first:\n"
            "# variant = \"...\"\n";
    }
    // Has to stand before the first table header: in TOML a key after [frames] would belong to
    // that table.
    if (!limits.SerialPattern.empty()) {
        text += Line("serial_pattern = " + Quoted(limits.SerialPattern),
                     "a serial this variant takes, whole");
    } else if (source != nullptr) {
        text += "# serial_pattern = \"...\"  (not given: any serial)\n";
    }

    text += "\n[frames]\n";
    text += Line("count = " + std::to_string(limits.Frames), "status frames a check judges");

    text += "\n[sent]                  # what every control frame carries\n";
    text += Line(std::string("reset_held = ") + (limits.Sent.HoldReset ? "true" : "false"),
                 "hold the amplifier chips in reset");
    text += Line("bass_db = " + Decibels(limits.Sent.BassLevel),
                 "bass level in dB: 0.5 dB steps from -96 to 31.5");
    text += Line("mid_db = " + Decibels(limits.Sent.MidLevel), "mid/treble level in dB");

    text += "\n# Supply windows in millivolts, both bounds inside the window.\n";
    for (std::size_t s = 0; s < kSupplyReportCount; ++s) {
        const std::optional<ToleranceWindow> window = limits.Window(static_cast<Supply>(s));
        const std::string header = "[supplies." + std::string(kSupplyNames[s].Key) + "]";
        const std::string label(kSupplyNames[s].Label);
        text += s == 0 ? "" : "\n";
        // The header is commented out along with the bounds. A bare table would count as given
        // when the text is read back, and MergeWindows would refuse it for lacking min and max.
        if (!window) {
            text += "# " + label + " is not judged: it has no window. To judge it:\n# " + header +
                    "\n# min = ...\n# max = ...\n";
            continue;
        }
        text += Line(header,
                     label + ": " + Volts(window->LowMv) + " to " + Volts(window->HighMv) + " V");
        text += "min = " + std::to_string(window->LowMv) + "\n";
        text += "max = " + std::to_string(window->HighMv) + "\n";
    }

    text += "\n# true: the flag is judged (a frame fails while it is set; TPAisRST fails while\n"
            "# it differs from the reset request); false: not judged.\n[flags]\n";
    // Each flag is written, true or false, so reading the text back sets every flag bit whatever
    // the defaults are.
    for (const IndicatorRow& row : kIndicators) {
        if (row.IsFlag()) {
            text += Line(std::string(row.Key) + " = " +
                             ((limits.JudgedFlags & row.FlagMask) != 0 ? "true" : "false"),
                         row.Caption);
        }
    }

    text += "\n# A frame fails when the board's clip count is above the limit (0 to 255).\n"
            "[clips]\n";
    // Pointers to the optionals let one loop write both limits. The test is whether a limit
    // exists, not whether it is nonzero, so a limit of 0 is written as 0 and not as "not judged".
    for (const auto& [key, most] : {std::pair{"bass_max", &limits.ClipsBMax},
                                    std::pair{"mid_treble_max", &limits.ClipsMTMax}}) {
        text += *most ? std::string(key) + " = " + std::to_string(**most) + "\n"
                      : "# " + std::string(key) + " = ...  (not judged: no limit)\n";
    }
    return text;
}

} // namespace kzd
