#include "record_set.h"

#include "files/file_io.h"
#include "input_file.h"
#include "line_reader.h"
#include "link/indicators.h"
#include "report_error.h"
#include "results/attempt_id.h"
#include "results/csv.h"
#include "results/iso_time.h"
#include "results/layouts.h"
#include "results/plural.h"
#include "results/text_escapes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kzd {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The names of a header line, its line end left off; none when it does not parse.
std::vector<std::string> HeaderNames(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return HeaderColumns(line);
}

// The columns of each record layout kzd-check has written, oldest first.
const std::vector<std::vector<std::string>>& ListedColumns() {
    static const std::vector<std::vector<std::string>> layouts = [] {
        std::vector<std::vector<std::string>> columns;
        for (const FileLayout& layout : RecordLayouts()) {
            columns.push_back(HeaderColumns(layout.Header));
        }
        return columns;
    }();
    return layouts;
}

std::string Quoted(std::string_view text) {
    return ShownQuoted(text);
}

// Where the columns this reader uses are in one file.
struct Layout {
    int Number = 0; // of the listed layout; 0: a newer kzd-check's
    std::size_t Width = 0;
    std::size_t Time = kNone;
    std::size_t Serial = kNone;
    std::size_t Station = kNone;
    std::size_t Variant = kNone;
    std::size_t Verdict = kNone;
    std::size_t Reason = kNone;
    std::size_t AttemptId = kNone;
    std::vector<std::pair<std::size_t, std::size_t>> Checks; // column, index into Checks
};

constexpr std::pair<const char*, std::size_t Layout::*> kUsedColumns[] = {
    {"time", &Layout::Time},
    {"serial", &Layout::Serial},
    {"station", &Layout::Station},
    {"variant", &Layout::Variant},
    {"verdict", &Layout::Verdict},
    {"reason", &Layout::Reason},
    {"attempt_id", &Layout::AttemptId},
};

// Whether `fields` are the columns of `layout`, in their order, where a newer kzd-check
// may have added checks this reader does not know.
bool HasLayout(const std::vector<std::string>& fields, const std::vector<std::string>& layout) {
    std::size_t next = 0; // in `layout`
    for (const std::string& name : fields) {
        if (next < layout.size() && name == layout[next]) {
            ++next;
        } else if (CheckKeyOf(name).empty() ||
                   std::find(layout.begin(), layout.end(), name) != layout.end()) {
            return false;
        }
    }
    return next == layout.size();
}

// What a header is: the number of the listed layout whose columns it has (0 for a newer
// kzd-check's, a listed layout's columns with checks added), or why it is not the record's.
struct HeaderMatch {
    int Number = 0;
    std::string Fault; // empty: a record's header
};

// A header is the columns of a listed layout in their order, where checks may be added;
// why another is not is told by the newest layout's columns.
HeaderMatch MatchHeader(const std::vector<std::string>& fields) {
    std::set<std::string_view> seen;
    for (const std::string& name : fields) {
        if (!seen.insert(name).second) {
            return {0, "the column " + Quoted(name) + " appears twice"};
        }
    }
    const auto& listed = ListedColumns();
    bool extended = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] == fields) {
            return {RecordLayouts()[i].Number, {}};
        }
        extended = extended || HasLayout(fields, listed[i]);
    }
    if (extended) {
        return {};
    }
    const std::vector<std::string>& newest = listed.back();
    std::size_t next = 0; // in `newest`: where the next column of it may be
    for (const std::string& name : fields) {
        const auto at = std::find(newest.begin(), newest.end(), name);
        if (at == newest.end()) {
            if (CheckKeyOf(name).empty()) {
                return {0, name.empty() ? "its header has a column without a name"
                                        : "its header has the column " + Quoted(name)};
            }
            continue;
        }
        const auto index = static_cast<std::size_t>(at - newest.begin());
        if (index < next) {
            return {0, "the column " + Quoted(name) + " is out of its place"};
        }
        next = index + 1;
    }
    for (const std::string& name : newest) {
        if (!seen.contains(name)) {
            return {0, "its header has no column " + Quoted(name)};
        }
    }
    return {0, "its header is none of kzd-check's layouts"};
}

// The layout of a record's header; `checks` gains the checks it names first. Throws
// InputError for a header that is not the record's.
Layout ReadHeader(const std::vector<std::string>& fields, const std::string& file,
                  std::vector<std::string>& checks) {
    HeaderMatch match = MatchHeader(fields);
    if (!match.Fault.empty()) {
        throw InputError(file, 1, "not a record file of kzd-check: " + match.Fault);
    }
    Layout layout;
    layout.Number = match.Number;
    layout.Width = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (const auto& [name, member] : kUsedColumns) {
            if (fields[i] == name) {
                layout.*member = i;
            }
        }
        const std::string_view key = CheckKeyOf(fields[i]);
        if (!key.empty()) {
            auto known = std::find(checks.begin(), checks.end(), key);
            if (known == checks.end()) {
                known = checks.insert(checks.end(), std::string(key));
            }
            layout.Checks.emplace_back(i, static_cast<std::size_t>(known - checks.begin()));
        }
    }
    // Records older than limits files have no variant, older than layout 3 no attempt id.
    for (const auto& [name, member] : kUsedColumns) {
        if (layout.*member == kNone && member != &Layout::Variant && member != &Layout::AttemptId) {
            throw InputError(file, 1,
                             "not a record file of kzd-check: its header has no column " +
                                 Quoted(name));
        }
    }
    return layout;
}

class Reader {
public:
    Reader(const AttemptSink& sink, const SerialFilter& wanted) : sink_(sink), wanted_(wanted) {}

    RecordSet Take() { return std::move(set_); }

    void ReadPath(const std::string& path) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            ReadFolder(path);
        } else {
            ReadFile(path); // says what else it is
        }
    }

private:
    void ReadFolder(const std::string& path) {
        UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.IsOpen()) {
            throw InputError(path, 0, std::strerror(errno));
        }
        std::vector<std::string> names;
        {
            // fdopendir takes the descriptor over; the folder keeps its own for openat.
            DIR* entries = ::fdopendir(::dup(folder.Get()));
            if (entries == nullptr) {
                throw InputError(path, 0, std::strerror(errno));
            }
            errno = 0;
            while (const dirent* entry = ::readdir(entries)) {
                const std::string_view name = entry->d_name;
                if (!name.starts_with('.') && name.ends_with(".csv")) {
                    names.emplace_back(name);
                }
            }
            const int error = errno;
            ::closedir(entries);
            if (error != 0) {
                throw InputError(path, 0, std::strerror(error));
            }
        }
        if (names.empty()) {
            throw InputError(path, 0, "this folder holds no .csv file");
        }
        std::sort(names.begin(), names.end());
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        std::size_t files = 0;
        for (const std::string& name : names) {
            const std::string file = prefix + name;
            struct stat status {};
            if (::fstatat(folder.Get(), name.c_str(), &status, 0) != 0) {
                if (errno != ENOENT && errno != ELOOP) {
                    throw InputError(file, 0, std::strerror(errno));
                }
                // A link that leads nowhere, or in a circle.
                set_.Notes.push_back({file, 0, std::string(std::strerror(errno)) + "; left out"});
                continue;
            }
            if (!S_ISREG(status.st_mode)) {
                set_.Notes.push_back({file, 0, "not a regular file; left out"});
                continue;
            }
            const std::size_t before = set_.Files.size();
            ReadFile(file, true);
            files += set_.Files.size() - before;
        }
        if (files == 0) {
            throw InputError(path, 0, "this folder holds no .csv file, only other things so named");
        }
    }

    void ReadFile(const std::string& file, bool inFolder = false) {
        InputFile input(file);
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) {
            throw InputError(file, 0, std::string("cannot read: ") + std::strerror(errno));
        }
        if (const auto [at, added] = read_.insert({{status.st_dev, status.st_ino}, file}); !added) {
            set_.Notes.push_back({file, 0, "the same file as " + at->second + "; read once"});
            return;
        }
        LineReader lines(input, "not a record file of kzd-check");
        std::string_view record;
        std::size_t line = 0;
        std::optional<Layout> layout;
        bool whole = true;
        try {
            layout = ReadFirstLine(lines, file, whole);
        } catch (const InputError& error) {
            if (!inFolder || error.Line != 1) {
                throw;
            }
            // Something else that lives beside the records (a burn-in log, a page): a file
            // named on the command line is meant as a record, one in a folder need not be.
            set_.Notes.push_back({file, error.Line, std::string(error.what()) + "; left out"});
            return;
        }
        const std::size_t index = set_.Files.size();
        set_.Files.push_back(file);
        set_.Layouts.push_back(layout->Number);
        if (!whole) {
            return; // a header alone, without its line end
        }
        while (lines.Next(record, line)) {
            TakeLine(*layout, record, file, index, line, false);
        }
        if (lines.CutLine() != 0) {
            std::string_view cut = lines.CutText();
            if (!lines.CutInsideQuotes() && cut.ends_with('\r')) {
                cut.remove_suffix(1);
            }
            TakeLine(*layout, cut, file, index, lines.CutLine(), true);
        }
    }

    // The header, the file's first line: its layout, the checks it names added to the
    // set's; `whole` false when the file ends in it.
    Layout ReadFirstLine(LineReader& lines, const std::string& file, bool& whole) {
        std::string_view record;
        std::size_t line = 0;
        whole = lines.Next(record, line);
        if (!whole) {
            if (lines.CutLine() == 0) {
                throw InputError(file, 0, "is empty");
            }
            record = lines.CutText();
        }
        const CsvSplit split = SplitCsvRecord(record, fields_);
        if (!split.Fault.empty()) {
            throw InputError(file, 1 + BreaksIn(record.substr(0, split.FaultAt)), split.Fault);
        }
        // The set's checks gain this file's only once its header is taken.
        std::vector<std::string> checks = set_.Checks;
        Layout layout = ReadHeader(fields_, file, checks);
        set_.Checks = std::move(checks);
        return layout;
    }

    static std::size_t BreaksIn(std::string_view text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // One line after the header (a record may span lines, its line breaks in quotes);
    // `last`: the file ends in it, without its line end.
    void TakeLine(const Layout& layout, std::string_view record, const std::string& file,
                  std::size_t index, std::size_t line, bool last) {
        if (wanted_ && !last) {
            // Only some boards' lines are read: the others are passed over as soon as their
            // serial is seen.
            std::string_view serial;
            if (PlainField(record, layout.Serial, serial) && !wanted_(serial)) {
                return;
            }
        }
        if (SplitPlain(record)) {
            // No quotes and no carriage return, as kzd-check writes nearly every line: the
            // fields are what lies between the commas, seen where they are.
            if (views_.size() == layout.Width || !last) {
                AddAttempt(layout, views_, file, index, line); // says what is wrong
            } else {
                set_.Notes.push_back({file, line, "the last line is cut short; left out"});
            }
            return;
        }
        const CsvSplit split = SplitCsvRecord(record, fields_);
        views_.assign(fields_.begin(), fields_.end());
        if (split.Fault.empty() && split.Closed && fields_.size() == layout.Width) {
            AddAttempt(layout, views_, file, index, line);
            return;
        }
        const std::size_t breaks = BreaksIn(record);
        if (!split.Fault.empty() && BreaksIn(record.substr(0, split.FaultAt)) == 0) {
            throw InputError(file, line, split.Fault); // in the line itself
        }
        if (breaks > 0) {
            // A quote opened in this line takes the lines after it into its field: either
            // this line was cut off inside quotes and more were written after it, or it is
            // not a record. The lines it would hide are not folded into it.
            const std::string why = !split.Fault.empty() ? split.Fault
                                    : !split.Closed      ? std::string("the quote is never closed")
                                                    : Plural(fields_.size(), "field", "fields") +
                                                          " where the header has " +
                                                          std::to_string(layout.Width);
            throw InputError(file, line,
                             "a quoted field opened in this line runs on to line " +
                                 std::to_string(line + breaks - (record.ends_with('\n') ? 1 : 0)) +
                                 " (" + why +
                                 "): was this line cut off inside quotes? The lines after it "
                                 "are not read as part of it");
        }
        if (last) {
            set_.Notes.push_back({file, line, "the last line is cut short; left out"});
            return;
        }
        AddAttempt(layout, views_, file, index, line); // says what is wrong
    }

    // The fields of a line without quotes or carriage returns, in one look at each byte;
    // false for any other line.
    bool SplitPlain(std::string_view record) {
        views_.clear();
        const char* start = record.data();
        const char* const end = start + record.size();
        for (const char* at = start; at != end; ++at) {
            const char c = *at;
            if (c == ',') {
                views_.emplace_back(start, static_cast<std::size_t>(at - start));
                start = at + 1;
            } else if (c == '"' || c == '\r') {
                return false;
            }
        }
        views_.emplace_back(start, static_cast<std::size_t>(end - start));
        return true;
    }

    // The field at `column` when no quote or carriage return comes before its end.
    static bool PlainField(std::string_view record, std::size_t column, std::string_view& field) {
        std::size_t start = 0;
        for (std::size_t at = 0, index = 0; at <= record.size(); ++at) {
            const char c = at < record.size() ? record[at] : ',';
            if (c == '"' || c == '\r') {
                return false;
            }
            if (c == ',') {
                if (index == column) {
                    field = record.substr(start, at - start);
                    return true;
                }
                ++index;
                start = at + 1;
            }
        }
        return false;
    }

    void AddAttempt(const Layout& layout, const std::vector<std::string_view>& fields,
                    const std::string& file, std::size_t index, std::size_t line) {
        const auto refuse = [&](const std::string& why) { throw InputError(file, line, why); };
        if (fields.size() != layout.Width) {
            refuse(Plural(fields.size(), "field", "fields") + " where the header has " +
                   std::to_string(layout.Width));
        }
        AttemptView attempt;
        if (layout.AttemptId != kNone) {
            attempt.Id = fields[layout.AttemptId];
            if (!attempt.Id.empty() && !IsAttemptId(attempt.Id)) {
                refuse("the attempt id " + Quoted(attempt.Id) +
                       " is not one kzd-check writes (a lower-case version 4 UUID)");
            }
        }
        const auto time = ParseIsoTime(fields[layout.Time]);
        if (!time) {
            refuse("the time " + Quoted(fields[layout.Time]) +
                   " is not as kzd-check writes it (2024-05-01T12:34:56.789Z)");
        }
        attempt.Time = *time;
        attempt.Serial = fields[layout.Serial];
        if (attempt.Serial.empty()) {
            refuse("no serial number");
        }
        attempt.Station = fields[layout.Station];
        if (layout.Variant != kNone) {
            attempt.Variant = fields[layout.Variant];
        }
        const auto verdict = ParseVerdict(fields[layout.Verdict]);
        if (!verdict) {
            refuse("the verdict " + Quoted(fields[layout.Verdict]) + " is none of " +
                   VerdictWordList());
        }
        attempt.Verdict = *verdict;
        attempt.Reason = fields[layout.Reason];
        failed_.clear();
        for (const auto& [column, check] : layout.Checks) {
            const std::string_view word = fields[column];
            if (word == VerdictWord(CheckVerdict::Fail)) {
                failed_.push_back(check);
            } else if (!word.empty() && word != VerdictWord(CheckVerdict::Pass)) {
                refuse("the check " + Quoted(set_.Checks[check]) + " reads " + Quoted(word) +
                       ", not PASS, FAIL or nothing");
            }
        }
        attempt.FailedChecks = failed_;
        attempt.File = index;
        attempt.Line = line;
        sink_(attempt);
    }

    const AttemptSink& sink_;
    const SerialFilter& wanted_;
    RecordSet set_;
    std::vector<std::string> fields_;     // one quoted line's, reused
    std::vector<std::string_view> views_; // one line's fields
    std::vector<std::size_t> failed_;     // one line's failed checks
    std::map<std::pair<dev_t, ino_t>, std::string> read_;
};

} // namespace

bool IsRecordInput(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return true;
    }
    try {
        InputFile input(path);
        std::string start(16 * 1024, '\0');
        start.resize(input.Read(start.data(), start.size()));
        const std::size_t end = start.find('\n');
        return end != std::string::npos &&
               MatchHeader(HeaderNames(start.substr(0, end))).Fault.empty();
    } catch (const InputError&) {
        return false;
    }
}

RecordSet ReadRecordFiles(const std::vector<std::string>& files, const AttemptSink& sink,
                          const SerialFilter& wanted) {
    Reader reader(sink, wanted);
    for (const std::string& path : files) {
        reader.ReadPath(path);
    }
    return reader.Take();
}

RecordSet ReadRecordFiles(const std::vector<std::string>& files) {
    std::vector<Attempt> attempts;
    RecordSet set = ReadRecordFiles(files, [&attempts](const AttemptView& view) {
        attempts.push_back({std::string(view.Id),
                            view.Time,
                            std::string(view.Serial),
                            std::string(view.Station),
                            std::string(view.Variant),
                            view.Verdict,
                            RecordText(view.Reason),
                            {view.FailedChecks.begin(), view.FailedChecks.end()},
                            view.File,
                            view.Line});
    });
    set.Attempts = std::move(attempts);
    return set;
}

} // namespace kzd
