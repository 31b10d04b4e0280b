#pragma once

// The station file: what a test station sets once for every check made on it (its name,
// its record folder, its limits), read as strictly as a limits file.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// A value a station file gives, with the path of the file that gave it.
template <typename T> struct StationValue {
    T Value{};
    std::string From;
};

// One port of the station's fixture, a board checked in it at a time.
struct StationSlot {
    std::string Name; // shown above the slot, unique in the station
    std::string Port; // an absolute path, unique in the station

    friend bool operator==(const StationSlot&, const StationSlot&) = default;
};

struct StationFile {
    std::optional<StationValue<std::string>> Station;
    std::optional<StationValue<std::string>> Operator;
    // The limits files of the variants checked here, absolute paths: one (`limits` as a
    // string) or several (a list), the board's serial choosing among them by their
    // serial patterns (LimitsForSerial).
    std::optional<StationValue<std::vector<std::string>>> Limits;
    std::optional<StationValue<std::string>> RecordFolder; // an absolute path
    // A database connection string (libpq's key=value words or a URI); may hold a
    // password, so it is shown only masked (store/'s MaskedConninfo).
    std::optional<StationValue<std::string>> Database;
    // The longest one wait for the database may last, in seconds.
    std::optional<StationValue<double>> DatabaseWait;
    std::optional<StationValue<bool>> LimitsRequired;
    // The ports of the fixture ([[slot]] tables), kMaxStationSlots at most.
    std::optional<StationValue<std::vector<StationSlot>>> Slots;
    // The repairs a retest's note may name (`repair_codes`), each a short text.
    std::optional<StationValue<std::vector<std::string>>> RepairCodes;
};

inline constexpr std::size_t kMaxStationSlots = 8;
inline constexpr std::size_t kMaxStationLimits = 32;
inline constexpr std::size_t kMaxRepairCodes = 64;
// The longest repair code and the longest repair note typed at a retest.
inline constexpr std::size_t kMaxRepairNoteBytes = 200;

// The longest station file read, and the longest connection string taken.
inline constexpr std::size_t kMaxStationFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxDatabaseBytes = 1024;

// A station file's text, `path` naming it in errors and in every value's From. Every key
// is known and of its type. Throws LimitsError ("FILE:LINE:COLUMN: message") at the first
// problem in the file.
StationFile ParseStationFile(std::string_view text, const std::string& path);
// Reads the file at path as ParseStationFile does; a file that does not exist gives an
// empty StationFile. A folder, a FIFO, a device, a file larger than kMaxStationFileBytes
// or one that is not UTF-8 is an error. Throws LimitsError.
StationFile LoadStationFile(const std::string& path);
// `over`'s values over `under`'s, key by key.
StationFile MergeStationFiles(StationFile under, const StationFile& over);

struct LimitsFile;

// What is wrong with a repair note or code, empty when nothing is: not empty, at most
// kMaxRepairNoteBytes, and otherwise the rule for names a record carries (NameProblem).
std::string RepairNoteProblem(std::string_view note);

// Which of the station's limits files judges the board with this serial: the one whose
// serial pattern the serial matches (a file without a pattern matches every serial).
// When none or more than one does, Chosen is null and Problem says which variants were
// tried, in words for the operator and the line engineer.
struct LimitsChoice {
    const LimitsFile* Chosen = nullptr;
    std::string Problem;
};
LimitsChoice LimitsForSerial(std::span<const LimitsFile> files, std::string_view serial);

// Where the station files are: the machine's, then the user's, whose keys win.
struct StationFilePaths {
    std::string System;
    std::string User; // empty when there is no home to look in
};
// `etc` is the folder of the machine's file ("" for /etc/kzd-panel), `configHome` and
// `home` the values of XDG_CONFIG_HOME and HOME (null when unset).
StationFilePaths StationFilesAt(const char* etc, const char* configHome, const char* home);
// The same from the environment: KZD_PANEL_ETC (a folder read instead of /etc/kzd-panel,
// for tests), XDG_CONFIG_HOME and HOME.
StationFilePaths StationFilesOfEnvironment();

// The station's name as a file name: letters, digits, '.', '-' and '_' kept, every other
// byte '_', no leading '.', never empty ("station").
std::string StationFileName(std::string_view station);

} // namespace kzd
