// The station file: TOML read with toml++ as strictly as a limits file, the machine's and
// the user's merged key by key.

#include "station_file.h"

#include "limits.h"
#include "toml_reader.h"

#include <algorithm>
#include <cerrno>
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

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

StationFile ParseStationFile(std::string_view text, const std::string& path) {
    const toml::table root = toml_reading::ParseToml(text, path);
    Reader reader(path);
    StationFile file;
    reader.Keys(root, "",
                {"station", "operator", "limits", "limits_required", "record_folder", "database"},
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

std::string WithoutPassword(std::string_view connection) {
    constexpr std::string_view kMask = "********";
    std::string text(connection);
    const bool uri = text.starts_with("postgresql://") || text.starts_with("postgres://");
    if (uri) {
        const std::size_t start = text.find("://") + 3;
        const std::size_t end = std::min(text.find_first_of("/?", start), text.size());
        const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        const std::size_t colon = text.find(':', start);
        if (at != std::string::npos && at >= start && colon < at) {
            text.replace(colon + 1, at - colon - 1, kMask);
        }
    }
    // password=..., as a key word (after a blank) or a URI's parameter (after ? or &).
    constexpr std::string_view kKey = "password";
    for (std::size_t at = text.find(kKey); at != std::string::npos;
         at = text.find(kKey, at + kKey.size())) {
        const bool starts = at == 0 || IsBlank(text[at - 1]) ||
                            (uri && (text[at - 1] == '?' || text[at - 1] == '&'));
        std::size_t value = at + kKey.size();
        while (value < text.size() && IsBlank(text[value])) {
            ++value;
        }
        if (!starts || value >= text.size() || text[value] != '=') {
            continue;
        }
        ++value;
        while (value < text.size() && IsBlank(text[value])) {
            ++value;
        }
        std::size_t end = value;
        if (end < text.size() && text[end] == '\'') {
            // A quoted value, \' and \\ escaped inside.
            for (++end; end < text.size() && text[end] != '\''; ++end) {
                end += text[end] == '\\' ? 1 : 0;
            }
            end = std::min(end + 1, text.size());
        } else {
            while (end < text.size() && !IsBlank(text[end]) && !(uri && text[end] == '&')) {
                ++end;
            }
        }
        text.replace(value, end - value, kMask);
    }
    return text;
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
