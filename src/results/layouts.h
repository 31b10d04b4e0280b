#pragma once

#include "results/attempt.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// What ends the name of each check's verdict column: "v50_verdict", "fault_b_verdict".
inline constexpr std::string_view kVerdictSuffix = "_verdict";
// What ends the names of a supply's window columns in the watch log: "v50_window_min".
inline constexpr std::string_view kWindowMinSuffix = "_window_min";
inline constexpr std::string_view kWindowMaxSuffix = "_window_max";
// The key of a check's verdict column ("v50" of "v50_verdict"), or empty for any other
// column, "verdict" itself too.
std::string_view CheckKeyOf(std::string_view column);

// The record: the CSV header line, and an attempt's line, each ending in a newline. What
// was not measured is left empty. A watch's line is in the same file as the checks': the
// measured columns of all its frames, its verdict with the end line's reason, and what
// ended it and the log it wrote.
std::string RecordHeader();
std::string RecordLine(const AttemptRecord& attempt);
// The attempt as one JSON object (one line), on every ending; what was not measured is
// null. Each check's row under "/indicators/KEY": its verdict, failed frames and, for a
// supply or a clip count, its "worst" and "last" readings and "window_min"/"window_max".
std::string CheckJson(const AttemptRecord& attempt);
// The same, the attempt made of its parts (MakeAttemptRecord).
std::string RecordLine(const CheckContext& context, const CheckResult& result,
                       const CheckOutcome& outcome);
std::string WatchRecordLine(const CheckContext& context, const CheckResult& frames,
                            const CheckOutcome& outcome, const WatchRecord& watch);
std::string CheckJson(const CheckContext& context, const CheckResult& result,
                      const CheckOutcome& outcome);

// The watch log's CSV header, and one line of it (CSV at the header's width, or one JSON
// object). Serial and station are on every line; the rest of who and what was sent on
// the start line.
std::string WatchHeader();
std::string WatchLine(const CheckContext& context, const WatchEntry& entry, OutputFormat format);
// The columns naming the limits file that judged (its variant, version and SHA-256), in
// the record and the watch log alike; files written before limits files lack them.
std::vector<std::string> LimitsFileColumns();

// Every layout kzd-check has written, of the record and of the watch log, oldest first.
// A CSV file names its layout by its header, its first line; a JSON Lines log's start
// line, and the check's JSON, by their "layout" member (logs written before the member
// lack it). kzd-check writes the newest; a reader reads each by its own columns, and a
// check a layout did not have is not judged there.
struct FileLayout {
    int Number = 0;
    std::string_view Header; // the CSV header, without its line end
};
std::span<const FileLayout> RecordLayouts();
std::span<const FileLayout> WatchLayouts();
// The layout of `list` whose header is `header` (its line end left off), or null.
const FileLayout* FindLayout(std::span<const FileLayout> list, std::string_view header);
// A header's column names; none when it does not parse.
std::vector<std::string> HeaderColumns(std::string_view header);

// A column of the watch log, for readers: its CSV header name, and where a JSON Lines log
// puts it (a JSON pointer).
struct ColumnName {
    std::string Csv;
    std::string JsonPointer;
};
// Every column of the watch log, in the CSV header's order.
std::vector<ColumnName> WatchColumnNames();

} // namespace kzd
