#pragma once

#include "board_check.h"
#include "limits/station_file.h"
#include "results/command_line.h"
#include "results/verdict.h"

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace kzd {

// A command line that cannot be run; the message says what is wrong with it.
class CheckUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What each exit status means, as --help, the README and the manual page say it.
struct ExitStatusText {
    ExitStatus Status;
    std::string_view Text;
};
inline constexpr std::array<ExitStatusText, 7> kExitStatusTexts{{
    {kExitPassed, "the board passed (--watch: every frame passed, and the board never went "
                  "silent or away)"},
    {kExitFailed, "the board failed a check (--watch: a frame failed, or the board went silent "
                  "or away)"},
    {kExitUsage, "usage error"},
    {kExitPortFailed, "the port could not be opened (absent, held by another program, or no "
                      "terminal device), or went away during the check"},
    {kExitNoAnswer, "no status frame within --timeout (--watch: none at all): no board, the "
                    "wrong port, or bytes that never form a frame or form one no board sends"},
    {kExitWriteFailed, "the output, the record or the JUnit file could not be written"},
    {kExitDatabase, "the database could not be reached or refused a step of --init, or its "
                    "schema is newer than this kzd-check knows (nothing was changed)"},
}};

// How long one wait for the database may last unless the station or the command line
// says otherwise.
inline constexpr std::chrono::milliseconds kDefaultDatabaseWait{5000};

struct CheckOptions {
    bool Help = false;
    bool Version = false;
    bool ListPorts = false;
    bool PrintLimits = false;
    bool PrintStation = false;
    bool Watch = false;

    std::string Port;
    std::string LimitsPath; // empty: the defaults
    // The station's limits files when it lists more than one and --limits is not given:
    // the serial chooses among them (LimitsForSerial), and LimitsPath is then the chosen.
    std::vector<std::string> LimitsChoices;
    // What the command line gives of what limits also set; each wins over the limits.
    std::optional<int> Frames;
    std::optional<std::uint8_t> BassLevel;
    std::optional<std::uint8_t> MidLevel;
    bool ReleaseReset = false;
    // The one-shot commands of the first control frame.
    bool Store = false;
    bool ClearClips = false;
    std::chrono::milliseconds Timeout{3000};
    std::string Serial;
    std::string Station;       // the host name unless given
    bool StationGiven = false; // by --station: it wins over a station file
    std::string Operator;
    OutputFormat Format = OutputFormat::Text;
    std::string RecordPath; // empty: no record
    // With no RecordPath: the folder of the station's own record file; empty: none.
    std::string RecordFolder;
    // From the station file: whether a check needs a limits file.
    bool LimitsRequired = false;
    std::string JunitPath; // empty: no JUnit file

    std::optional<std::chrono::milliseconds> Duration; // unset: until a signal
    bool Reconnect = false;

    // The line's database, a libpq connection string or URI (--database, else the station
    // file's); a password in it is never printed.
    std::string Database;
    // The longest one wait for the database may last (--database-wait, else the station
    // file's database_wait).
    std::chrono::milliseconds DatabaseWait = kDefaultDatabaseWait;
    bool DatabaseWaitGiven = false; // by --database-wait: it wins over a station file
    bool Init = false;              // create or upgrade the database's schema, and nothing else
    bool Sync = false;              // send the attempts that wait in the spool, and nothing else
};

// The arguments after the program name. Throws CheckUsageError.
CheckOptions ParseCheckOptions(std::span<const char* const> args);

// The station file's values where the command line gives none (--station, --operator,
// --limits, --record or --record-folder win), then what the station asks of a check: a
// limits file where it requires one, a serial where it keeps a record. Throws
// CheckUsageError.
void ApplyStationFile(CheckOptions& options, const StationFile& station);
// The station file's database and database_wait where the command line gives none (for
// --sync, which needs nothing else of it).
void ApplyStationDatabase(CheckOptions& options, const StationFile& station);
// The text of --print-station: each value in force and where it came from (the command
// line, a station file, the default), a password masked; the options as parsed.
std::string StationText(const CheckOptions& options, const StationFile& station,
                        const StationFilePaths& paths);

// The limits in force: `limits` (a file's, or the defaults) with what the command line
// gives over them.
Limits LimitsInForce(Limits limits, const CheckOptions& options);
// What the control frames carry: the limits' levels and reset request, and the one-shot
// commands of the command line.
ControlRequest RequestOf(const Limits& limits, const CheckOptions& options);

// The text of --help, the short usage shown under a usage error, and the version.
std::string CheckHelpText();
std::string CheckUsageText();
std::string_view ProgramVersion();

} // namespace kzd
