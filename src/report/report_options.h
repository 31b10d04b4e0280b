#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// A command line that cannot be run; the message says what is wrong with it.
class ReportUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's exit statuses.
enum ReportExit : int {
    kReportWritten = 0,
    kReportBadInput = 2,
    kReportNotWritten = 5,
    kReportDatabase = 6,
};

struct ReportExitText {
    ReportExit Status;
    std::string_view Text;
};
inline constexpr std::array<ReportExitText, 4> kReportExitTexts{{
    {kReportWritten, "the page is written"},
    {kReportBadInput, "usage error, or an input that cannot be read or is not what kzd-check "
                      "writes; nothing is written"},
    {kReportNotWritten, "the page could not be written; an older file of that name is left "
                        "as it was"},
    {kReportDatabase, "the database could not be read (not there, the login refused, a schema "
                      "older or newer than this program reads); nothing is written"},
}};

struct ReportOptions {
    bool Help = false;
    bool Version = false;
    std::vector<std::string> Inputs; // files and folders, as given
    std::string Output;
    // A line's database instead of files: its connection string, which part of it the
    // yield takes, or the one board whose history is the page.
    std::optional<std::string> Database;
    std::optional<std::string> Since; // "2024-05-01"
    std::optional<std::string> Until;
    std::optional<std::string> Station;
    std::optional<std::string> Variant;
    std::optional<std::string> Serial;
};

// The arguments after the program name. Throws ReportUsageError.
ReportOptions ParseReportOptions(std::span<const char* const> args);

// The text of --help, and the short usage shown under a usage error.
std::string ReportHelpText();
std::string ReportUsageText();

} // namespace kzd
