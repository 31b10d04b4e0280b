#pragma once

// What kzd-station is set up by: the station files kzd-check reads (the user's over the
// machine's), the limits files of the variants checked here and the slots of the
// fixture. Nothing is typed: a slot's check takes what kzd-check would take from the same
// files for `--port PORT --serial SN`.

#include "check/check_options.h"
#include "limits/limits.h"
#include "limits/station_file.h"

#include <string>
#include <vector>

namespace kzd {

struct StationSetup {
    StationFilePaths Paths;
    StationFile File;
    // The limits files as read at start-up (the defaults when the station names none),
    // for what each slot shows; each check reads its file again, as kzd-check does.
    std::vector<LimitsFile> Variants;
    std::vector<StationSlot> Slots;
    std::vector<std::string> RepairCodes;
    // A station file or a limits file that cannot be used, or no slot: what to mend or
    // add, in words for the line engineer. Nothing is checked while it is set.
    std::string Problem;
};

// Reads the station files at `paths` and the limits files they name.
StationSetup LoadStationSetup(const StationFilePaths& paths);

// A check of the board `serial` in `slot`, as kzd-check takes it from the station files
// for `--port PORT --serial SN`, by the limits file the serial's pattern chooses among
// those the station names (read now). Throws CheckUsageError (a serial no record may
// carry, a serial of no variant or of two, a station file asking what a check lacks) or
// LimitsError (a limits file that cannot be used): nothing is to be checked then.
struct ScanCheck {
    CheckOptions Options;
    LimitsFile Limits; // in force
};
ScanCheck CheckForScan(const StationSetup& setup, const StationSlot& slot,
                       const std::string& serial);

} // namespace kzd
