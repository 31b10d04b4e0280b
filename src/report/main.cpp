// kzd-report: what kzd-check wrote, as one HTML page with charts.

#include "check/record_file.h"
#include "files/file_io.h"
#include "link/standard_streams.h"
#include "report_error.h"
#include "report_input.h"
#include "report_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

namespace {

constexpr const char* kProgram = "kzd-report";

int OutputWritten(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: could not write the output: %s\n", kProgram,
                     std::strerror(errno != 0 ? errno : EIO));
        return kzd::kReportNotWritten;
    }
    return status;
}

// The page for the inputs. Throws InputError.
std::string Page(const std::vector<std::string>& files) {
    throw kzd::InputError(files.front(), 0, "reading this kind of file is not built yet");
}

// Written whole or not at all: an older page of that name stays as it was on a failure.
int WritePage(const std::string& path, const std::string& page) {
    const int error = kzd::ReplaceWholeFile(path, page, ".kzd-report-");
    if (error == 0) {
        return kzd::kReportWritten;
    }
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(),
                 error == kzd::kNotRegularFile ? "not a regular file" : std::strerror(error));
    return kzd::kReportNotWritten;
}

} // namespace

int main(int argc, char** argv) {
    kzd::OpenClosedStandardStreams(); // before anything is opened
    kzd::IgnoreFileSizeSignal();
    kzd::ReportOptions options;
    try {
        options = kzd::ParseReportOptions(std::span<const char* const>(
            argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const kzd::ReportUsageError& error) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error.what(), kzd::ReportUsageText().c_str());
        return kzd::kReportBadInput;
    }
    if (options.Help) {
        std::fputs(kzd::ReportHelpText().c_str(), stdout);
        return OutputWritten(kzd::kReportWritten);
    }
    if (options.Version) {
        std::printf("%s %s\n", kProgram, KZD_VERSION);
        return OutputWritten(kzd::kReportWritten);
    }
    std::string page;
    try {
        page = Page(kzd::InputFiles(options.Inputs));
    } catch (const kzd::InputError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, kzd::InputErrorText(error).c_str());
        return kzd::kReportBadInput;
    }
    return WritePage(options.Output, page);
}
