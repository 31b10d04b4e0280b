#pragma once

#include <array>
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
};

struct ReportExitText {
    ReportExit Status;
    std::string_view Text;
};
inline constexpr std::array<ReportExitText, 3> kReportExitTexts{{
    {kReportWritten, "the page is written"},
    {kReportBadInput, "usage error, or an input that cannot be read or is not what kzd-check "
                      "writes; nothing is written"},
    {kReportNotWritten, "the page could not be written; an older file of that name is left "
                        "as it was"},
}};

struct ReportOptions {
    bool Help = false;
    bool Version = false;
    std::vector<std::string> Inputs; // files and folders, as given
    std::string Output;
};

// The arguments after the program name. Throws ReportUsageError.
ReportOptions ParseReportOptions(std::span<const char* const> args);

// The text of --help, and the short usage shown under a usage error.
std::string ReportHelpText();
std::string ReportUsageText();

} // namespace kzd
