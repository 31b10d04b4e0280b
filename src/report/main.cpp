// kzd-report: what kzd-check wrote, as one HTML page with charts.

#include "board_history.h"
#include "burn_in_figures.h"
#include "burn_in_log.h"
#include "burn_in_page.h"
#include "database_yield.h"
#include "files/file_io.h"
#include "html_page.h"
#include "input_file.h"
#include "link/standard_streams.h"
#include "record_set.h"
#include "report_error.h"
#include "report_input.h"
#include "report_options.h"
#include "results/command_line.h"
#include "store/schema.h"
#include "yield_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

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

// Whether `file` starts as the pages kzd-report writes do.
bool IsPage(const std::string& file) {
    constexpr std::string_view kStart = "<!DOCTYPE html>";
    try {
        kzd::InputFile input(file);
        std::string start(kStart.size(), '\0');
        start.resize(input.Read(start.data(), start.size()));
        return start == kStart;
    } catch (const kzd::InputError&) {
        return false;
    }
}

// A page written over one of its inputs would lose that input. A page written before into
// the folder of records it shows (-o recs/yield.csv) is no input: it is passed over there,
// and may be replaced.
void RefuseToReplaceAnInput(const std::vector<std::string>& inputs,
                            const std::vector<std::string>& files, const std::string& output) {
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) {
        return;
    }
    for (const std::string& file : files) {
        struct stat input {};
        if (::stat(file.c_str(), &input) != 0 || input.st_dev != target.st_dev ||
            input.st_ino != target.st_ino) {
            continue;
        }
        const bool named = std::find(inputs.begin(), inputs.end(), file) != inputs.end();
        if (named || kzd::IsRecordInput(file) || !IsPage(file)) {
            throw kzd::InputError(file, 0, "is the page to write (-o): the page would replace it");
        }
    }
}

// The page for the inputs: one burn-in log. Throws InputError.
std::string Page(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        if (kzd::DetectInputKind(file) != kzd::InputKind::BurnInLog) {
            throw kzd::InputError(file, 1, "not a burn-in log that kzd-check wrote");
        }
    }
    if (files.size() > 1) {
        throw kzd::InputError(files[1], 0, "one burn-in log at a time: give this one on its own");
    }
    const kzd::BurnInLog log = kzd::ReadBurnInLog(files.front());
    for (const std::string& warning : log.Warnings) {
        std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
    }
    const kzd::BurnInFigures figures = kzd::FigureBurnIn(log);
    return kzd::HtmlPage("Burn-in of " + kzd::BurnInTitle(log), kzd::BurnInSections(log, figures),
                         {kzd::ChartLibrary::Dygraphs});
}

// Record files, or folders of them: the yield page. What was left out is said here and
// on the page.
std::string YieldPage(const std::vector<std::string>& inputs) {
    const kzd::YieldFigures figures = kzd::ReadYield(inputs, [](const kzd::ReadNote& note) {
        std::fprintf(stderr, "%s: %s\n", kProgram,
                     kzd::InputErrorText(kzd::InputError(note.File, note.Line, note.What)).c_str());
    });
    return kzd::HtmlPage(kzd::YieldTitle(figures), kzd::YieldSections(figures),
                         {kzd::ChartLibrary::ChartJs});
}

// The page from a line's database: the yield, or one board's history. Throws StoreError.
std::string DatabasePage(const kzd::ReportOptions& options) {
    kzd::ConnectOptions connecting;
    connecting.ApplicationName = kProgram;
    kzd::PgConnection connection(*options.Database, connecting);
    if (options.Serial) {
        const kzd::BoardHistory history = kzd::ReadBoardHistory(connection, *options.Serial);
        return kzd::HtmlPage(kzd::BoardHistoryTitle(history), kzd::BoardHistorySections(history),
                             {});
    }
    const kzd::YieldFigures figures = kzd::DatabaseYield(
        connection, {options.Since, options.Until, options.Station, options.Variant});
    return kzd::HtmlPage(kzd::YieldTitle(figures), kzd::YieldSections(figures),
                         {kzd::ChartLibrary::ChartJs});
}

bool AnyRecordInput(const std::vector<std::string>& inputs) {
    return std::any_of(inputs.begin(), inputs.end(), kzd::IsRecordInput);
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
    if (options.Database) {
        try {
            page = DatabasePage(options);
        } catch (const kzd::StoreError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
            return kzd::kReportDatabase;
        } catch (const kzd::InputError& error) {
            std::fprintf(stderr, "%s: %s\n", kProgram, kzd::InputErrorText(error).c_str());
            return kzd::kReportBadInput;
        }
        return WritePage(options.Output, page);
    }
    try {
        // A folder stands for its .csv files; record files among them make the yield page.
        const std::vector<std::string> files = kzd::InputFiles(options.Inputs);
        RefuseToReplaceAnInput(options.Inputs, files, options.Output);
        page = AnyRecordInput(files) ? YieldPage(options.Inputs) : Page(files);
    } catch (const kzd::InputError& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, kzd::InputErrorText(error).c_str());
        return kzd::kReportBadInput;
    }
    return WritePage(options.Output, page);
}
