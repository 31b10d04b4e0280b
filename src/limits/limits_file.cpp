// The limits file: TOML read with toml++, every key checked, merged over the defaults;
// and the limits written back as such a file.

#include "files/file_io.h"
#include "limits.h"
#include "link/levels.h"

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

// Text as a message or a comment shows it: bytes a terminal would act on escaped.
std::string Shown(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string TypeName(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a floating-point number";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::date:
        return "a date";
    case toml::node_type::time:
        return "a time";
    case toml::node_type::date_time:
        return "a date-time";
    case toml::node_type::none:
        break;
    }
    return "nothing";
}

// "a, b, c"
std::string Joined(const std::vector<std::string_view>& words) {
    std::string text;
    for (const std::string_view word : words) {
        text += (text.empty() ? "" : ", ") + std::string(word);
    }
    return text;
}

struct Place {
    int Line = 1;
    int Column = 1;

    friend auto operator<=>(const Place&, const Place&) = default;
};

Place PlaceOf(const toml::source_region& region) {
    return {std::max(1, static_cast<int>(region.begin.line)),
            std::max(1, static_cast<int>(region.begin.column))};
}

using KeyReader = std::function<void(const std::string& name, const toml::node& value)>;

// Walks the parsed file, keeping every problem it finds with its place; the earliest in
// the file is the one reported, so a file is mended from its top down.
class Reader {
public:
    explicit Reader(const std::string& path) : path_(path) {}

    void Problem(Place place, std::string message) {
        if (!first_ || place < first_->first) {
            first_.emplace(place, std::move(message));
        }
    }
    void ThrowFirst() const {
        if (first_) {
            throw LimitsError(path_, first_->first.Line, first_->first.Column, first_->second);
        }
    }

    // Calls `read` for each key of `table` (named `section`, empty at the top level)
    // that is one of `known`; every other key is a problem that names it and what the
    // table takes.
    void Keys(const toml::table& table, const std::string& section,
              const std::vector<std::string_view>& known, const KeyReader& read) {
        for (auto&& [key, node] : table) {
            const std::string name =
                (section.empty() ? "" : section + ".") + std::string(key.str());
            if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
                Problem(PlaceOf(key.source()),
                        "unknown key " + Shown(name) + "; " +
                            (section.empty() ? "the top level" : "[" + section + "]") + " takes " +
                            Joined(known));
                continue;
            }
            read(name, node);
        }
    }

    // The keys of the table `value` named `name`, when it is one.
    void Section(const toml::node& value, const std::string& name,
                 const std::vector<std::string_view>& known, const KeyReader& read) {
        if (const toml::table* table = value.as_table()) {
            Keys(*table, name, known, read);
            return;
        }
        Problem(PlaceOf(value.source()),
                name + " must be a table ([" + name + "]), not " + TypeName(value));
    }

    // A whole number in [low, high], or nothing after a problem.
    std::optional<long long> Integer(const toml::node& value, const std::string& name,
                                     long long low, long long high, std::string_view unit = {}) {
        const auto* number = value.as_integer();
        if (number == nullptr) {
            Problem(PlaceOf(value.source()), name + " must be an integer, not " + TypeName(value));
            return std::nullopt;
        }
        if (number->get() < low || number->get() > high) {
            Problem(PlaceOf(value.source()), name + " = " + std::to_string(number->get()) +
                                                 " is outside " + std::to_string(low) + ".." +
                                                 std::to_string(high) + std::string(unit));
            return std::nullopt;
        }
        return number->get();
    }

    std::optional<bool> Boolean(const toml::node& value, const std::string& name) {
        if (const auto* yes = value.as_boolean()) {
            return yes->get();
        }
        Problem(PlaceOf(value.source()), name + " must be true or false, not " + TypeName(value));
        return std::nullopt;
    }

    // Text that lands in the record: a string the name rule allows.
    std::optional<std::string> Name(const toml::node& value, const std::string& name) {
        const auto* text = value.as_string();
        if (text == nullptr) {
            Problem(PlaceOf(value.source()), name + " must be a string, not " + TypeName(value));
            return std::nullopt;
        }
        if (const std::string problem = NameProblem(text->get()); !problem.empty()) {
            Problem(PlaceOf(value.source()), name + " " + problem);
            return std::nullopt;
        }
        return text->get();
    }

    // A level in dB as the command line takes it, whole or decimal.
    std::optional<std::uint8_t> Level(const toml::node& value, const std::string& name) {
        std::optional<double> db;
        if (const auto* whole = value.as_integer()) {
            db = static_cast<double>(whole->get());
        } else if (const auto* decimal = value.as_floating_point()) {
            db = decimal->get();
        } else {
            Problem(PlaceOf(value.source()),
                    name + " must be a number of dB, not " + TypeName(value));
            return std::nullopt;
        }
        const std::optional<std::uint8_t> level = DbToLevel(*db);
        if (!level) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", *db);
            Problem(PlaceOf(value.source()),
                    name + " = " + text + " is no level: 0.5 dB steps from -96 to 31.5");
        }
        return level;
    }

private:
    const std::string& path_;
    std::optional<std::pair<Place, std::string>> first_;
};

// One supply's table as the file gives it.
struct WindowInFile {
    bool Given = false;
    Place TablePlace;
    std::array<std::optional<Place>, 2> BoundPlaces;       // min, max: where given
    std::array<std::optional<long long>, 2> BoundValues{}; // where given and good
};

constexpr std::array<std::string_view, 2> kBounds{"min", "max"};

void ReadSupplies(Reader& reader, const toml::node& value,
                  std::array<WindowInFile, kSupplyReportCount>& windows) {
    std::vector<std::string_view> keys;
    for (const ReportName& name : kSupplyNames) {
        keys.push_back(name.Key);
    }
    reader.Section(value, "supplies", keys, [&](const std::string& name, const toml::node& table) {
        const std::string_view key = std::string_view(name).substr(name.rfind('.') + 1);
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
                           window.BoundPlaces[b] = PlaceOf(number.source());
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
        const bool bad = (given.BoundPlaces[0] && !given.BoundValues[0]) ||
                         (given.BoundPlaces[1] && !given.BoundValues[1]);
        if (!given.Given || bad) {
            continue; // nothing given, or a problem already said
        }
        const std::string name = "supplies." + std::string(kSupplyNames[s].Key);
        const auto supply = static_cast<Supply>(s);
        const std::optional<ToleranceWindow> before = limits.Window(supply);
        if (!before && (!given.BoundValues[0] || !given.BoundValues[1])) {
            reader.Problem(given.TablePlace, "[" + name + "] needs both min and max: " +
                                                 std::string(kSupplyNames[s].Label) +
                                                 " has no default window");
            continue;
        }
        const ToleranceWindow window{
            static_cast<int>(given.BoundValues[0].value_or(before ? before->LowMv : 0)),
            static_cast<int>(given.BoundValues[1].value_or(before ? before->HighMv : 0))};
        if (window.LowMv > window.HighMv) {
            const bool both = given.BoundValues[0] && given.BoundValues[1];
            reader.Problem(*given.BoundPlaces[given.BoundValues[0] ? 0 : 1],
                           name + ".min = " + std::to_string(window.LowMv) + " is above " + name +
                               ".max = " + std::to_string(window.HighMv) +
                               (both ? "" : " (the default)"));
            continue;
        }
        if (supply == Supply::V5D) {
            limits.V5DWindow = window;
        } else {
            limits.Windows[s] = window;
        }
    }
}

// [flags]: one key per flag indicator, true where the flag is judged.
void ReadFlags(Reader& reader, const toml::node& value, Limits& limits) {
    std::vector<std::string_view> keys;
    for (const IndicatorRow& row : kIndicators) {
        if (row.IsFlag()) {
            keys.push_back(row.Key);
        }
    }
    reader.Section(value, "flags", keys, [&](const std::string& name, const toml::node& judged) {
        const std::optional<bool> yes = reader.Boolean(judged, name);
        for (const IndicatorRow& row : kIndicators) {
            if (yes && row.IsFlag() && name == "flags." + std::string(row.Key)) {
                limits.JudgedFlags = static_cast<std::uint8_t>(
                    *yes ? limits.JudgedFlags | row.FlagMask : limits.JudgedFlags & ~row.FlagMask);
            }
        }
    });
}

void ReadSent(Reader& reader, const toml::node& value, SentRequest& sent) {
    reader.Section(value, "sent", {"reset_held", "bass_db", "mid_db"},
                   [&](const std::string& name, const toml::node& setting) {
                       if (name == "sent.reset_held") {
                           sent.HoldReset = reader.Boolean(setting, name).value_or(sent.HoldReset);
                           return;
                       }
                       std::uint8_t& level =
                           name == "sent.bass_db" ? sent.BassLevel : sent.MidLevel;
                       level = reader.Level(setting, name).value_or(level);
                   });
}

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

// A TOML basic string.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(byte));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string Volts(int millivolts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", millivolts / 1000.0);
    return text;
}

std::string Decibels(std::uint8_t level) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", LevelToDb(level));
    return text;
}

// "key = value", its comment (if any) from column 25 on.
std::string Line(const std::string& setting, std::string_view comment = {}) {
    if (comment.empty()) {
        return setting + "\n";
    }
    const std::size_t column = std::max<std::size_t>(setting.size() + 1, 24);
    return setting + std::string(column - setting.size(), ' ') + "# " + std::string(comment) + "\n";
}

} // namespace

LimitsFile ParseLimits(std::string_view text, const std::string& path) {
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error& error) {
        const Place place = PlaceOf(error.source());
        throw LimitsError(path, place.Line, place.Column, std::string(error.description()));
    }
    Reader reader(path);
    LimitsFile file;
    file.Source.Path = path;
    Limits& limits = file.Values;
    std::array<WindowInFile, kSupplyReportCount> windows{};
    bool variantGiven = false;
    reader.Keys(
        root, "", {"variant", "version", "frames", "sent", "supplies", "flags", "clips"},
        [&](const std::string& name, const toml::node& value) {
            if (name == "variant") {
                variantGiven = true;
                file.Source.Variant = reader.Name(value, name).value_or("");
                if (value.is_string() && file.Source.Variant.empty()) {
                    reader.Problem(PlaceOf(value.source()), "variant must not be empty");
                }
            } else if (name == "version") {
                file.Source.Version = reader.Name(value, name).value_or("");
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
                ReadClips(reader, value, limits);
            }
        });
    MergeWindows(reader, windows, limits);
    reader.ThrowFirst();
    if (!variantGiven) {
        throw LimitsError(path, 1, 1,
                          "variant is missing: a limits file names the product variant it is "
                          "for (variant = \"...\")");
    }
    return file;
}

LimitsFile LoadLimitsFile(const std::string& path) {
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
        throw wholeFile(S_ISDIR(opened.Status.st_mode) ? "is a folder, not a limits file"
                                                       : "is not a regular file");
    }
    const UniqueFd fd = std::move(opened.Fd);
    const struct stat& info = opened.Status;
    const std::string tooLarge =
        "is larger than a limits file can be (" + std::to_string(kMaxLimitsFileBytes) + " bytes)";
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxLimitsFileBytes) {
        throw wholeFile(tooLarge);
    }
    std::string bytes;
    char buffer[8192];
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
        if (bytes.size() > kMaxLimitsFileBytes) {
            throw wholeFile(tooLarge); // it grew while read
        }
    }
    LimitsFile file = ParseLimits(bytes, path);
    try {
        file.Source.Sha256 = Sha256Hex(bytes);
    } catch (const std::runtime_error& error) {
        throw wholeFile(error.what());
    }
    return file;
}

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
    for (const IndicatorRow& row : kIndicators) {
        if (row.IsFlag()) {
            text += Line(std::string(row.Key) + " = " +
                             ((limits.JudgedFlags & row.FlagMask) != 0 ? "true" : "false"),
                         row.Caption);
        }
    }

    text += "\n# A frame fails when the board's clip count is above the limit (0 to 255).\n"
            "[clips]\n";
    for (const auto& [key, most] : {std::pair{"bass_max", &limits.ClipsBMax},
                                    std::pair{"mid_treble_max", &limits.ClipsMTMax}}) {
        text += *most ? std::string(key) + " = " + std::to_string(**most) + "\n"
                      : "# " + std::string(key) + " = ...  (not judged: no limit)\n";
    }
    return text;
}

} // namespace kzd
