#pragma once

// What the TOML files kzd-check reads (a limits file, a station file) share: every key
// known and of its type, the first problem in the file reported as FILE:LINE:COLUMN, and
// the file read whole, bounded and without waiting. Inside limits/ only.

#include "limits.h"
#include "link/levels.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <toml++/toml.h>
#include <utility>
#include <vector>

namespace kzd::toml_reading {

// Text as a message or a comment shows it: bytes a terminal would act on escaped.
inline std::string Shown(std::string_view text) {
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

inline std::string TypeName(const toml::node& node) {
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
inline std::string Joined(const std::vector<std::string_view>& words) {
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

inline Place PlaceOf(const toml::source_region& region) {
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

    // A string of at most `most` bytes, any text; nothing after a problem.
    std::optional<std::string> Text(const toml::node& value, const std::string& name,
                                    std::size_t most) {
        const auto* text = value.as_string();
        if (text == nullptr) {
            Problem(PlaceOf(value.source()), name + " must be a string, not " + TypeName(value));
            return std::nullopt;
        }
        if (text->get().size() > most) {
            Problem(PlaceOf(value.source()),
                    name + " takes at most " + std::to_string(most) + " bytes");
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

// A TOML basic string.
inline std::string Quoted(std::string_view text) {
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

// The bytes of the regular file at path, at most `most` of them, read without waiting on
// a FIFO or a device; `kind` names such a file in the message for a folder ("a limits
// file"). Throws LimitsError for the whole file (line 0).
std::string ReadSmallFile(const std::string& path, std::size_t most, std::string_view kind);

// The text as toml++ parses it, a syntax error thrown as LimitsError at its place.
toml::table ParseToml(std::string_view text, const std::string& path);

} // namespace kzd::toml_reading
