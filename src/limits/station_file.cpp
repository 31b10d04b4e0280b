// The station file: TOML read with toml++ as strictly as a limits file, the machine's and
// the user's merged key by key.

#include "station_file.h"

#include "limits.h"
#include "toml_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sys/stat.h>

namespace kzd {

namespace {

using toml_reading::PlaceOf;
using toml_reading::Reader;

// Used by StationFilesAt when it is given no other folder for the machine's file.
constexpr const char* kSystemFolder = "/etc/kzd-panel";
constexpr const char* kFileName = "station.toml";

// A path the file gives: absolute, so that it means the same from every working folder.
std::optional<std::string> AbsolutePath(Reader& reader, const toml::node& value,
                                        const std::string& name) {
    // An empty result means the problem has been reported, here and in the helpers below; callers
    // pass it on without a message of their own. An empty text does not start with a slash and is
    // refused by the next check.
    std::optional<std::string> path = reader.Text(value, name, 4096);
    if (path && !path->starts_with('/')) {
        reader.Problem(PlaceOf(value.source()),
                       name + " must be an absolute path (starting with /)");
        return std::nullopt;
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
    // below 0x20, and make every path with an accented letter fail.
    if (path && std::any_of(path->begin(), path->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        reader.Problem(PlaceOf(value.source()), name + " must not hold control characters");
        return std::nullopt;
    }
    return path;
}

// Seconds, whole or decimal, above 0 and at most a day.
std::optional<double> DatabaseWait(Reader& reader, const toml::node& value,
                                   const std::string& name) {
    std::optional<double> seconds;
    // TOML keeps integers and decimals apart, so both 5 and 0.5 have to be looked for. Anything
    // else, such as the text "5", leaves seconds empty.
    if (const auto* whole = value.as_integer()) {
        seconds = static_cast<double>(whole->get());
    } else if (const auto* decimal = value.as_floating_point()) {
        seconds = decimal->get();
    }
    // The accepted range is 0.001 to 86400, both ends included. TOML can also spell nan, for which
    // both comparisons are false, so the test for a finite number is what stops it.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.001 || *seconds > 86400.0) {
        reader.Problem(PlaceOf(value.source()),
                       name + " must be a number of seconds above 0 and at most 86400");
        return std::nullopt;
    }
    return seconds;
}

// `limits`: one absolute path, or a list of them, none twice.
std::optional<std::vector<std::string>> LimitsPaths(Reader& reader, const toml::node& value,
                                                    const std::string& name) {
    // A single path becomes a list of one, so the rest of the program deals with one form only.
    if (value.is_string()) {
        std::optional<std::string> path = AbsolutePath(reader, value, name);
        return path ? std::optional(std::vector<std::string>{*path}) : std::nullopt;
    }
    const toml::array* list = value.as_array();
    // An empty list is refused: a file that wants no limits leaves the key out.
    if (list == nullptr || list->empty() || list->size() > kMaxStationLimits) {
        reader.Problem(PlaceOf(value.source()),
                       name + " must be a path or a list of 1 to " +
                           std::to_string(kMaxStationLimits) + " paths, not " +
                           (list == nullptr ? toml_reading::TypeName(value)
                                            : std::to_string(list->size()) + " paths"));
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const toml::node& item : *list) {
        std::optional<std::string> path = AbsolutePath(reader, item, name);
        if (!path) {
            return std::nullopt;
        }
        // Paths are compared as text, byte for byte; the files themselves are not looked at.
        if (std::find(paths.begin(), paths.end(), *path) != paths.end()) {
            reader.Problem(PlaceOf(item.source()), name + " lists " + *path + " twice");
            return std::nullopt;
        }
        paths.push_back(*path);
    }
    return paths;
}

// `[[slot]]`: 1 to kMaxStationSlots tables, each with its name and port, no name and no
// port given twice (two slots on one port would fight over its board).
std::optional<std::vector<StationSlot>> Slots(Reader& reader, const toml::node& value) {
    const toml::array* list = value.as_array();
    // toml++ does not count an empty array as an array of tables, so this test also sets the lower
    // bound of one slot.
    if (list == nullptr || !list->is_array_of_tables()) {
        reader.Problem(PlaceOf(value.source()),
                       "slot must be tables ([[slot]] with name and port), not " +
                           toml_reading::TypeName(value));
        return std::nullopt;
    }
    if (list->size() > kMaxStationSlots) {
        // Counting from 0, this index is the first slot too many, so the message points at the
        // place where the list should have ended.
        reader.Problem(PlaceOf((*list)[kMaxStationSlots].source()),
                       "a station has at most " + std::to_string(kMaxStationSlots) +
                           " slots, this file gives " + std::to_string(list->size()));
        return std::nullopt;
    }
    std::vector<StationSlot> slots;
    // Turns false at the first bad slot, but the loop goes on so that the later slots are checked
    // as well. The list is handed out only if all of them passed.
    bool whole = true;
    for (const toml::node& item : *list) {
        const toml::table& table = *item.as_table();
        StationSlot slot;
        std::optional<std::string> name;
        std::optional<std::string> port;
        reader.Keys(
            table, "slot", {"name", "port"}, [&](const std::string& key, const toml::node& field) {
                if (key == "slot.name") {
                    name = reader.Name(field, key);
                    if (name && name->empty()) {
                        reader.Problem(PlaceOf(field.source()), "slot.name must not be empty");
                        // An empty name is dropped after its message, so the check below sees a
                        // bad field and not a usable name.
                        name.reset();
                    }
                } else {
                    port = AbsolutePath(reader, field, key);
                }
            });
        const std::string number = "slot " + std::to_string(slots.size() + 1);
        // Asks the table and not the two optionals, since a field that is present but refused also
        // leaves its optional empty and has had its message already.
        if (!table.contains("name") || !table.contains("port")) {
            reader.Problem(PlaceOf(item.source()), number + " needs both name and port (" +
                                                       (table.contains("name") ? "port" : "name") +
                                                       " is missing)");
            whole = false;
        } else if (!name || !port) {
            whole = false;
        } else {
            // Compares with earlier slots only, so each pair meets once and the later slot is the
            // one reported.
            for (const StationSlot& earlier : slots) {
                if (earlier.Name == *name) {
                    reader.Problem(PlaceOf(table["name"].node()->source()),
                                   number + "'s name \"" + toml_reading::Shown(*name) +
                                       "\" is taken by an earlier slot: each slot has a name "
                                       "of its own");
                    whole = false;
                } else if (earlier.Port == *port) {
                    reader.Problem(PlaceOf(table["port"].node()->source()),
                                   number + "'s port " + toml_reading::Shown(*port) +
                                       " is the port of slot \"" + earlier.Name +
                                       "\": each slot has a port of its own");
                    whole = false;
                }
            }
        }
        // A bad slot is stored too, with empty text for what failed, which keeps the numbering
        // right: the third table is "slot 3" even if the second was refused. The empty texts match
        // no later slot, as a good name is not empty and a good port starts with a slash.
        slots.push_back({name.value_or(""), port.value_or("")});
    }
    return whole ? std::optional(slots) : std::nullopt;
}

// `repair_codes`: a list of short texts, none twice, each as a record may carry it.
std::optional<std::vector<std::string>> RepairCodes(Reader& reader, const toml::node& value,
                                                    const std::string& name) {
    const toml::array* list = value.as_array();
    // Only the upper bound is checked, so an empty list is accepted. It counts as given, and in
    // the user's file it replaces the machine's codes with none.
    if (list == nullptr || list->size() > kMaxRepairCodes) {
        reader.Problem(PlaceOf(value.source()),
                       name + " must be a list of at most " + std::to_string(kMaxRepairCodes) +
                           " texts, not " +
                           (list == nullptr ? toml_reading::TypeName(value)
                                            : std::to_string(list->size()) + " texts"));
        return std::nullopt;
    }
    std::vector<std::string> codes;
    for (const toml::node& item : *list) {
        std::optional<std::string> code =
            item.is_string() ? std::optional(std::string(*item.value<std::string>()))
                             : std::nullopt;
        std::string problem;
        // The tests run in this order because the later ones read the text, which exists only for
        // a string. The first bad code ends the list.
        if (!code) {
            problem = name + " must hold texts, not " + toml_reading::TypeName(item);
        } else if (const std::string bad = RepairNoteProblem(*code); !bad.empty()) {
            problem = name + ": a code " + bad;
        } else if (std::find(codes.begin(), codes.end(), *code) != codes.end()) {
            problem = name + " lists \"" + *code + "\" twice";
        }
        if (!problem.empty()) {
            reader.Problem(PlaceOf(item.source()), problem);
            return std::nullopt;
        }
        codes.push_back(*code);
    }
    return codes;
}

// Stores the value together with the file it came from, so that after merging each setting can
// still be traced to its own file. A refused value leaves the field empty.
template <typename T>
void Take(std::optional<StationValue<T>>& into, const std::optional<T>& value,
          const std::string& path) {
    if (value) {
        into = StationValue<T>{*value, path};
    }
}

// Replaces the whole value and its path; lists are not joined. If the machine's file gives three
// slots and the user's gives one, one slot remains.
template <typename T>
void Over(std::optional<StationValue<T>>& under, const std::optional<StationValue<T>>& over) {
    if (over) {
        under = over;
    }
}

// Spelled out as ASCII ranges, so the answer does not depend on the locale, and each byte of a
// multi-byte UTF-8 character is refused.
bool IsFileNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

} // namespace

// Every key is optional, and a field without a value means the file does not say. That lets
// MergeStationFiles tell silence from a value such as false or an empty list. Problems are
// gathered over all keys, and no file is returned if there is one.
StationFile ParseStationFile(std::string_view text, const std::string& path) {
    const toml::table root = toml_reading::ParseToml(text, path);
    Reader reader(path);
    StationFile file;
    reader.Keys(root, "",
                {"station", "operator", "limits", "limits_required", "record_folder", "database",
                 "database_wait", "repair_codes", "slot"},
                [&](const std::string& name, const toml::node& value) {
                    if (name == "station") {
                        const std::optional<std::string> station = reader.Name(value, name);
                        if (station && station->empty()) {
                            reader.Problem(PlaceOf(value.source()), "station must not be empty");
                            return;
                        }
                        Take(file.Station, station, path);
                    } else if (name == "operator") {
                        Take(file.Operator, reader.Name(value, name), path);
                    } else if (name == "limits") {
                        Take(file.Limits, LimitsPaths(reader, value, name), path);
                    } else if (name == "limits_required") {
                        Take(file.LimitsRequired, reader.Boolean(value, name), path);
                    } else if (name == "record_folder") {
                        Take(file.RecordFolder, AbsolutePath(reader, value, name), path);
                    } else if (name == "database_wait") {
                        Take(file.DatabaseWait, DatabaseWait(reader, value, name), path);
                    } else if (name == "repair_codes") {
                        Take(file.RepairCodes, RepairCodes(reader, value, name), path);
                    } else if (name == "slot") {
                        Take(file.Slots, Slots(reader, value), path);
                    } else {
                        // Reached by "database" only because each other key in the list has a
                        // branch above. A key added to the list without one would be stored as the
                        // database.
                        Take(file.Database, reader.Text(value, name, kMaxDatabaseBytes), path);
                    }
                });
    reader.ThrowFirst();
    return file;
}

StationFile LoadStationFile(const std::string& path) {
    struct stat info {};
    // Only a file that does not exist counts as an empty station file. Any other failure, such as
    // a folder that may not be searched, goes on to ReadSmallFile, which reports it instead of
    // silently running without the station's settings.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return {}; // a station without a file of its own
    }
    return ParseStationFile(
        toml_reading::ReadSmallFile(path, kMaxStationFileBytes, "a station file"), path);
}

// The machine's file goes in as under and the user's as over. Each field needs its line here: one
// left out would keep the machine's value and ignore the user's without a word.
StationFile MergeStationFiles(StationFile under, const StationFile& over) {
    Over(under.Station, over.Station);
    Over(under.Operator, over.Operator);
    Over(under.Limits, over.Limits);
    Over(under.RecordFolder, over.RecordFolder);
    Over(under.Database, over.Database);
    Over(under.DatabaseWait, over.DatabaseWait);
    Over(under.LimitsRequired, over.LimitsRequired);
    Over(under.Slots, over.Slots);
    Over(under.RepairCodes, over.RepairCodes);
    return under;
}

// Returns an empty text when the note is good, otherwise the end of a sentence that the caller
// begins, as RepairCodes does with "a code ".
std::string RepairNoteProblem(std::string_view note) {
    if (note.empty()) {
        return "must not be empty";
    }
    // The rule for names, but for the length: a note is a short sentence.
    return NameProblem(note, kMaxRepairNoteBytes);
}

// Picks limits only when exactly one file takes the serial; otherwise the pointer is null and the
// text says why. The pointer leads into files, so their storage must outlive the choice.
LimitsChoice LimitsForSerial(std::span<const LimitsFile> files, std::string_view serial) {
    std::vector<const LimitsFile*> matching;
    std::string tried;
    for (const LimitsFile& file : files) {
        // A file without a pattern takes any serial. Next to a second file whose pattern also
        // fits, it makes two matches, and the serial is refused.
        if (SerialMatches(file.Values, serial)) {
            matching.push_back(&file);
        }
        // Gathered for each file, matching or not, because only after the loop is it known whether
        // the list is needed.
        tried += (tried.empty() ? "" : "; ") + file.Source.Variant + ": " +
                 (file.Values.SerialPattern.empty()
                      ? std::string("any serial")
                      : "serial_pattern = \"" + file.Values.SerialPattern + "\"") +
                 " in " + file.Source.Path;
    }
    if (matching.size() == 1) {
        return {matching.front(), {}};
    }
    const std::string shown(serial);
    if (matching.empty()) {
        return {nullptr, "the serial " + shown + " is of none of this station's variants (" +
                             tried + "): nothing was checked"};
    }
    std::string names;
    for (const LimitsFile* file : matching) {
        names +=
            (names.empty() ? "" : ", ") + file->Source.Variant + " (" + file->Source.Path + ")";
    }
    return {nullptr, "the serial " + shown + " matches " + std::to_string(matching.size()) +
                         " variants, " + names +
                         ": a board is judged by one variant's limits, so nothing was checked "
                         "(the limits files' serial patterns must not overlap)"};
}

// Takes the environment's values as arguments and reads nothing itself. A null or empty etc means
// the standard folder. User stays empty when neither configHome nor home is an absolute path; a
// home of /home/op gives /home/op/.config/kzd-panel/station.toml.
StationFilePaths StationFilesAt(const char* etc, const char* configHome, const char* home) {
    StationFilePaths paths;
    paths.System =
        std::string(etc != nullptr && *etc != '\0' ? etc : kSystemFolder) + "/" + kFileName;
    // The XDG rule: a relative XDG_CONFIG_HOME is taken for unset.
    if (configHome != nullptr && configHome[0] == '/') {
        paths.User = std::string(configHome) + "/kzd-panel/" + kFileName;
    } else if (home != nullptr && home[0] == '/') {
        paths.User = std::string(home) + "/.config/kzd-panel/" + kFileName;
    }
    return paths;
}

StationFilePaths StationFilesOfEnvironment() {
    return StationFilesAt(std::getenv("KZD_PANEL_ETC"), std::getenv("XDG_CONFIG_HOME"),
                          std::getenv("HOME"));
}

// Makes a name that can stand as one part of a path: "Bench 3/A" becomes "Bench_3_A". The result
// is never empty and holds no slash. Different stations can share a result, as "A 1" and "A_1" do,
// so it does not identify a station.
std::string StationFileName(std::string_view station) {
    std::string name;
    for (const char c : station) {
        name += IsFileNameByte(c) ? c : '_';
    }
    if (name.empty()) {
        return "station";
    }
    // A leading dot would hide the file, and the names "." and ".." mean folders; they become "_"
    // and "_.".
    if (name.front() == '.') {
        name.front() = '_';
    }
    return name;
}

} // namespace kzd
