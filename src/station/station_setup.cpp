// kzd-station's set-up from the station files, and a scan made into a check's options.

#include "station_setup.h"

#include <span>

namespace kzd {

namespace {

// The options kzd-check parses from its command line for this check, the station files
// applied over them. The serial goes as one word with its option, so no serial can be
// taken for an option.
CheckOptions OptionsOf(const StationSetup& setup, const std::string& port,
                       const std::string& serial) {
    const std::string portArgument = "--port=" + port;
    const std::string serialArgument = "--serial=" + serial;
    const char* const arguments[] = {portArgument.c_str(), serialArgument.c_str()};
    CheckOptions options = ParseCheckOptions(std::span<const char* const>(arguments));
    ApplyStationFile(options, setup.File);
    return options;
}

} // namespace

StationSetup LoadStationSetup(const StationFilePaths& paths) {
    StationSetup setup;
    setup.Paths = paths;
    try {
        setup.File = MergeStationFiles(LoadStationFile(paths.System), LoadStationFile(paths.User));
        if (setup.File.Limits) {
            for (const std::string& path : setup.File.Limits->Value) {
                setup.Variants.push_back(LoadLimitsFile(path));
            }
        } else {
            setup.Variants.emplace_back(); // kzd-check's defaults
        }
    } catch (const LimitsError& error) {
        setup.Problem = error.what();
        return setup;
    }
    if (setup.File.Slots) {
        setup.Slots = setup.File.Slots->Value;
    }
    if (setup.File.RepairCodes) {
        setup.RepairCodes = setup.File.RepairCodes->Value;
    }
    if (setup.Slots.empty()) {
        setup.Problem = "This station has no slot. Add one [[slot]] table for each port of the "
                        "fixture to " +
                        (paths.User.empty() ? paths.System : paths.User) + " (or " + paths.System +
                        "), for example:\n\n[[slot]]\nname = \"left\"\nport = "
                        "\"/dev/serial/by-id/usb-...-if00-port0\"\n\nthen start kzd-station "
                        "again.";
        return setup;
    }
    // What a check will ask of the station files, asked once now: a limits file where
    // one is required, for instance.
    try {
        (void)OptionsOf(setup, setup.Slots.front().Port, "SN");
    } catch (const CheckUsageError& error) {
        setup.Problem = error.what();
    }
    return setup;
}

ScanCheck CheckForScan(const StationSetup& setup, const StationSlot& slot,
                       const std::string& serial) {
    ScanCheck check;
    check.Options = OptionsOf(setup, slot.Port, serial);
    std::vector<LimitsFile> files;
    if (!check.Options.LimitsChoices.empty()) {
        for (const std::string& path : check.Options.LimitsChoices) {
            files.push_back(LoadLimitsFile(path));
        }
    } else {
        files.push_back(check.Options.LimitsPath.empty()
                            ? LimitsFile{}
                            : LoadLimitsFile(check.Options.LimitsPath));
    }
    const LimitsChoice choice = LimitsForSerial(files, serial);
    if (choice.Chosen == nullptr) {
        throw CheckUsageError(choice.Problem);
    }
    check.Limits = *choice.Chosen;
    check.Options.LimitsPath = check.Limits.Source.Path;
    check.Limits.Values = LimitsInForce(check.Limits.Values, check.Options);
    return check;
}

} // namespace kzd
