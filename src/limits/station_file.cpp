// The station file: TOML read with toml++ as strictly as a limits file, the machine's and
// the user's merged key by key.

#include "station_file.h"

#include "limits.h"
#include "toml_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace kzd {

namespace {

using toml_reading::PlaceOf;
using toml_reading::Reader;

constexpr const char* kSystemFolder = "/etc/kzd-panel";
constexpr const char* kFileName = "station.toml";

// A path the file gives: absolute, so that it means the same from every working folder.
std::optional<std::string> AbsolutePath(Reader& reader, const toml::node& value,
                                        const std::string& name) {
    std::optional<std::string> path = reader.Text(value, name, 4096);
    if (path && !path->starts_with('/')) {
        reader.Problem(PlaceOf(value.source()),
                       name + " must be an absolute path (starting with /)");
        return std::nullopt;
    }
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
    if (const auto* whole = value.as_integer()) {
        seconds = static_cast<double>(whole->get());
    } else if (const auto* decimal = value.as_floating_point()) {
        seconds = decimal->get();
    }
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0.001 || *seconds > 86400.0) {
        reader.Problem(PlaceOf(value.source()),
                       name + " must be a number of seconds above 0 and at most 86400");
        return std::nullopt;
    }
    return seconds;
}

template <typename T>
void Take(std::optional<StationValue<T>>& into, const std::optional<T>& value,
          const std::string& path) {
    if (value) {
        into = StationValue<T>{*value, path};
    }
}

template <typename T>
void Over(std::optional<StationValue<T>>& under, const std::optional<StationValue<T>>& over) {
    if (over) {
        under = over;
    }
}

bool IsFileNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

} // namespace

StationFile ParseStationFile(std::string_view text, const std::string& path) {
    const toml::table root = toml_reading::ParseToml(text, path);
    Reader reader(path);
    StationFile file;
    reader.Keys(root, "",
                {"station", "operator", "limits", "limits_required", "record_folder", "database",
                 "database_wait"},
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
                        Take(file.Limits, AbsolutePath(reader, value, name), path);
                    } else if (name == "limits_required") {
                        Take(file.LimitsRequired, reader.Boolean(value, name), path);
                    } else if (name == "record_folder") {
                        Take(file.RecordFolder, AbsolutePath(reader, value, name), path);
                    } else if (name == "database_wait") {
                        Take(file.DatabaseWait, DatabaseWait(reader, value, name), path);
                    } else {
                        Take(file.Database, reader.Text(value, name, kMaxDatabaseBytes), path);
                    }
                });
    reader.ThrowFirst();
    return file;
}

StationFile LoadStationFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        return {}; // a station without a file of its own
    }
    return ParseStationFile(
        toml_reading::ReadSmallFile(path, kMaxStationFileBytes, "a station file"), path);
}

StationFile MergeStationFiles(StationFile under, const StationFile& over) {
    Over(under.Station, over.Station);
    Over(under.Operator, over.Operator);
    Over(under.Limits, over.Limits);
    Over(under.RecordFolder, over.RecordFolder);
    Over(under.Database, over.Database);
    Over(under.DatabaseWait, over.DatabaseWait);
    Over(under.LimitsRequired, over.LimitsRequired);
    return under;
}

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

std::string StationFileName(std::string_view station) {
    std::string name;
    for (const char c : station) {
        name += IsFileNameByte(c) ? c : '_';
    }
    if (name.empty()) {
        return "station";
    }
    if (name.front() == '.') {
        name.front() = '_';
    }
    return name;
}

} // namespace kzd
