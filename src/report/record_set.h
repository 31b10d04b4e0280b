#pragma once

#include "results/attempt.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// One attempt as its record line tells it: what the yield is figured from. Texts are the
// file's bytes, UTF-8 or not.
struct Attempt {
    std::string Id; // its attempt_id; empty in records older than the column
    std::chrono::system_clock::time_point Time;
    std::string Serial;
    std::string Station;
    std::string Variant; // empty without a limits file, and in records older than the column
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason;
    std::vector<std::size_t> FailedChecks; // indexes into RecordSet::Checks
    std::size_t File = 0;                  // index into RecordSet::Files
    std::size_t Line = 0;                  // where its line starts, from 1
};

// One attempt as the reader meets it: the texts are views into the line being read, good
// for the call only.
struct AttemptView {
    std::string_view Id; // its attempt_id; empty in records older than the column
    std::chrono::system_clock::time_point Time;
    std::string_view Serial;
    std::string_view Station;
    std::string_view Variant;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string_view Reason; // the cell as written: RecordText() gives the text it means
    std::span<const std::size_t> FailedChecks;
    std::size_t File = 0;
    std::size_t Line = 0;
};
using AttemptSink = std::function<void(const AttemptView&)>;
using SerialFilter = std::function<bool(std::string_view serial)>;

// Something in the input that was left out, said on the page and on standard error.
struct ReadNote {
    std::string File;
    std::size_t Line = 0; // 0: the whole file
    std::string What;
};

struct RecordSet {
    std::vector<std::string> Files; // the record files read, in order
    // By Files: the number of the layout each was written in (results/layouts.h), 0 for
    // a newer kzd-check's, with checks this reader does not know.
    std::vector<int> Layouts;
    // The checks: every "<key>_verdict" column but "verdict" itself, by key ("v50"), in the
    // order first met.
    std::vector<std::string> Checks;
    std::vector<Attempt> Attempts; // file by file, line by line
    std::vector<ReadNote> Notes;
};

// Reads kzd-check's record files, of every layout it has written; a check a file's layout
// did not have is not judged in its lines. A folder stands for its "*.csv" files, sorted by name;
// hidden ones are passed over, and an entry that is no regular file (a folder, a FIFO, a
// link that leads nowhere) is left out with a note. The same file met twice is read once.
// A last line cut short (no line end, fewer fields) is left out with a note; anything else
// that is not a record (an empty file, another header, a line that does not parse) throws
// InputError with the file and the line.
RecordSet ReadRecordFiles(const std::vector<std::string>& files);
// The same, each attempt handed to `sink` as it is read and not kept: Attempts stays
// empty, and memory does not grow with the lines read. With `wanted`, only the lines of
// the serials it says yes to are read whole (for a second reading of files read before:
// a line passed over is not checked).
RecordSet ReadRecordFiles(const std::vector<std::string>& files, const AttemptSink& sink,
                          const SerialFilter& wanted = {});

// Whether kzd-report takes `path` for records: a folder, or a file that starts with the
// record's header. Says no to what it cannot read; reading it then tells why.
bool IsRecordInput(const std::string& path);

} // namespace kzd
