#include "record_set.h"

#include "files/file_io.h"
#include "input_file.h"
#include "link/indicators.h"
#include "report_error.h"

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

constexpr std::string_view kVerdictSuffix = "_verdict";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The key of a check's verdict column ("v50" of "v50_verdict"), or empty for any other
// column, "verdict" itself too.
std::string_view CheckKey(std::string_view column) {
    if (column.size() <= kVerdictSuffix.size() || !column.ends_with(kVerdictSuffix)) {
        return {};
    }
    return column.substr(0, column.size() - kVerdictSuffix.size());
}

// The columns naming the limits file: records written before limits files lack them.
bool IsLimitsColumn(std::string_view column) {
    static const std::vector<std::string> columns = LimitsFileColumns();
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

bool IsIndicatorKey(std::string_view key) {
    return std::any_of(kIndicators.begin(), kIndicators.end(),
                       [key](const IndicatorRow& row) { return row.Key == key; });
}

// A column a record of this version need not have: it came later, or a newer kzd-check
// judges a check this one does not know.
bool MayBeMissing(std::string_view column) {
    const std::string_view key = CheckKey(column);
    return IsLimitsColumn(column) || (!key.empty() && !IsIndicatorKey(key));
}

// The names of a header line that holds no quotes, as kzd-check writes them.
std::vector<std::string> HeaderNames(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string_view::npos;
         start = comma + 1) {
        names.emplace_back(line.substr(start, comma - start));
    }
    names.emplace_back(line.substr(start));
    return names;
}

// The columns kzd-check writes now, in order.
const std::vector<std::string>& CurrentColumns() {
    static const std::vector<std::string> columns = HeaderNames(RecordHeader());
    return columns;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Where the columns this reader uses are in one file.
struct Layout {
    std::size_t Width = 0;
    std::size_t Time = kNone;
    std::size_t Serial = kNone;
    std::size_t Station = kNone;
    std::size_t Variant = kNone;
    std::size_t Verdict = kNone;
    std::size_t Reason = kNone;
    std::vector<std::pair<std::size_t, std::size_t>> Checks; // column, index into Checks
};

constexpr std::pair<const char*, std::size_t Layout::*> kUsedColumns[] = {
    {"time", &Layout::Time},       {"serial", &Layout::Serial},   {"station", &Layout::Station},
    {"variant", &Layout::Variant}, {"verdict", &Layout::Verdict}, {"reason", &Layout::Reason},
};

// Why a header is not the record's, or "" when it is: the current header's columns in
// their order, where those that came later may be missing, and checks may be added.
std::string HeaderFault(const std::vector<std::string>& fields) {
    const std::vector<std::string>& current = CurrentColumns();
    std::set<std::string_view> seen;
    std::size_t next = 0; // in `current`: where the next column of it may be
    for (const std::string& name : fields) {
        if (!seen.insert(name).second) {
            return "the column " + Quoted(name) + " appears twice";
        }
        const auto at = std::find(current.begin(), current.end(), name);
        if (at == current.end()) {
            if (!MayBeMissing(name)) {
                return name.empty() ? "its header has a column without a name"
                                    : "its header has the column " + Quoted(name);
            }
            continue;
        }
        const auto index = static_cast<std::size_t>(at - current.begin());
        if (index < next) {
            return "the column " + Quoted(name) + " is out of its place";
        }
        next = index + 1;
    }
    for (const std::string& name : current) {
        if (!seen.contains(name) && !MayBeMissing(name)) {
            return "its header has no column " + Quoted(name);
        }
    }
    for (const auto& used : kUsedColumns) {
        if (!seen.contains(used.first) && !IsLimitsColumn(used.first)) {
            return "its header has no column " + Quoted(used.first);
        }
    }
    return {};
}

// The layout of a record's header; `checks` gains the checks it names first. Throws
// InputError for a header that is not the record's.
Layout ReadHeader(const std::vector<std::string>& fields, const std::string& file,
                  std::vector<std::string>& checks) {
    if (const std::string fault = HeaderFault(fields); !fault.empty()) {
        throw InputError(file, 1, "not a record file of kzd-check: " + fault);
    }
    Layout layout;
    layout.Width = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (const auto& [name, member] : kUsedColumns) {
            if (fields[i] == name) {
                layout.*member = i;
            }
        }
        const std::string_view key = CheckKey(fields[i]);
        if (!key.empty()) {
            auto known = std::find(checks.begin(), checks.end(), key);
            if (known == checks.end()) {
                known = checks.insert(checks.end(), std::string(key));
            }
            layout.Checks.emplace_back(i, static_cast<std::size_t>(known - checks.begin()));
        }
    }
    return layout;
}

// Takes exactly `count` digits at text[at...] as a number.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "2024-05-01T12:34:56.789Z", as kzd-check writes its times.
std::optional<std::chrono::system_clock::time_point> ParseTime(std::string_view text) {
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return std::nullopt;
    }
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 5, 2);
    const auto day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2);
    const auto minute = Digits(text, 14, 2);
    const auto second = Digits(text, 17, 2);
    const auto millis = Digits(text, 20, 3);
    if (!year || !month || !day || !hour || !minute || !second || !millis || *hour > 23 ||
        *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second) + std::chrono::milliseconds(*millis);
}

std::optional<CheckVerdict> ParseVerdict(std::string_view word) {
    for (const CheckVerdict verdict :
         {CheckVerdict::Pass, CheckVerdict::Fail, CheckVerdict::NoAnswer, CheckVerdict::PortError,
          CheckVerdict::Stopped}) {
        if (VerdictWord(verdict) == word) {
            return verdict;
        }
    }
    return std::nullopt;
}

// RFC 4180 rows out of bytes fed in pieces: fields in quotes may hold commas, doubled
// quotes and line breaks; a line ends in LF or CR LF.
class CsvRows {
public:
    explicit CsvRows(const std::string& file) : file_(file) {}

    // Calls onRow(fields, line) for every row the bytes complete, `line` where it began.
    template <typename OnRow> void Feed(std::string_view bytes, OnRow&& onRow) {
        for (const char c : bytes) {
            if (!begun_) {
                begun_ = true;
                rowLine_ = line_;
            }
            switch (state_) {
            case State::FieldStart:
            case State::Plain:
                if (c == '"' && state_ == State::FieldStart) {
                    state_ = State::Quoted;
                } else if (c == '"') {
                    Fault("a quote inside a field that does not start with one");
                } else if (!EndsField(c, onRow)) {
                    field_ += c;
                    state_ = State::Plain;
                }
                break;
            case State::Quoted:
                if (c == '"') {
                    state_ = State::QuoteInQuotes;
                } else {
                    field_ += c;
                    line_ += c == '\n' ? 1 : 0;
                }
                break;
            case State::QuoteInQuotes:
                if (c == '"') {
                    field_ += c;
                    state_ = State::Quoted;
                } else if (!EndsField(c, onRow)) {
                    Fault("text after the closing quote of a field");
                }
                break;
            case State::CarriageReturn:
                if (c != '\n') {
                    Fault("a carriage return that does not end the line");
                }
                EndRow(onRow);
                break;
            }
        }
    }

    // The row begun but not ended when the bytes ran out, if any.
    bool Pending() const { return begun_; }
    std::size_t PendingLine() const { return rowLine_; }
    // The pending row's fields, and whether its last one is whole (not inside quotes).
    std::vector<std::string> PendingFields(bool& whole) const {
        std::vector<std::string> fields = fields_;
        fields.push_back(field_);
        whole = state_ != State::Quoted;
        return fields;
    }

private:
    enum class State { FieldStart, Plain, Quoted, QuoteInQuotes, CarriageReturn };

    // Takes a comma or a line end after a field; false for any other byte.
    template <typename OnRow> bool EndsField(char c, OnRow& onRow) {
        if (c == ',') {
            EndField();
        } else if (c == '\n') {
            EndRow(onRow);
        } else if (c == '\r') {
            state_ = State::CarriageReturn;
        } else {
            return false;
        }
        return true;
    }
    void EndField() {
        fields_.push_back(std::move(field_));
        field_.clear();
        state_ = State::FieldStart;
    }
    template <typename OnRow> void EndRow(OnRow& onRow) {
        EndField();
        onRow(fields_, rowLine_);
        fields_.clear();
        begun_ = false;
        ++line_;
    }
    [[noreturn]] void Fault(const std::string& what) const { throw InputError(file_, line_, what); }

    const std::string& file_;
    State state_ = State::FieldStart;
    std::vector<std::string> fields_;
    std::string field_;
    bool begun_ = false;
    std::size_t line_ = 1;
    std::size_t rowLine_ = 1;
};

class Reader {
public:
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
            ReadFile(file);
            ++files;
        }
        if (files == 0) {
            throw InputError(path, 0, "this folder holds no .csv file, only other things so named");
        }
    }

    void ReadFile(const std::string& file) {
        InputFile input(file);
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) {
            throw InputError(file, 0, std::string("cannot read: ") + std::strerror(errno));
        }
        if (const auto [at, added] = read_.insert({{status.st_dev, status.st_ino}, file}); !added) {
            set_.Notes.push_back({file, 0, "the same file as " + at->second + "; read once"});
            return;
        }
        const std::size_t index = set_.Files.size();
        set_.Files.push_back(file);

        CsvRows rows(file);
        std::optional<Layout> layout;
        const auto onRow = [&](const std::vector<std::string>& fields, std::size_t line) {
            if (!layout) {
                layout = ReadHeader(fields, file, set_.Checks);
            } else {
                AddAttempt(*layout, fields, file, index, line);
            }
        };
        std::string buffer(64 * 1024, '\0');
        bool any = false;
        while (const std::size_t count = input.Read(buffer.data(), buffer.size())) {
            any = true;
            rows.Feed(std::string_view(buffer.data(), count), onRow);
        }
        if (!any) {
            throw InputError(file, 0, "is empty");
        }
        if (rows.Pending()) {
            bool whole = false;
            const std::vector<std::string> fields = rows.PendingFields(whole);
            if (!layout) {
                layout = ReadHeader(fields, file, set_.Checks);
            } else if (whole && fields.size() == layout->Width) {
                // Whole but for its line end, as an editor may save it.
                AddAttempt(*layout, fields, file, index, rows.PendingLine());
            } else {
                set_.Notes.push_back(
                    {file, rows.PendingLine(), "the last line is cut short; left out"});
            }
        }
    }

    void AddAttempt(const Layout& layout, const std::vector<std::string>& fields,
                    const std::string& file, std::size_t index, std::size_t line) {
        const auto refuse = [&](const std::string& why) { throw InputError(file, line, why); };
        if (fields.size() != layout.Width) {
            refuse(std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                   " where the header has " + std::to_string(layout.Width));
        }
        Attempt attempt;
        const auto time = ParseTime(fields[layout.Time]);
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
            refuse("the verdict " + Quoted(fields[layout.Verdict]) +
                   " is none of PASS, FAIL, NO-ANSWER, PORT-ERROR, STOPPED");
        }
        attempt.Verdict = *verdict;
        attempt.Reason = RecordText(fields[layout.Reason]);
        for (const auto& [column, check] : layout.Checks) {
            const std::string& word = fields[column];
            if (word == VerdictWord(CheckVerdict::Fail)) {
                attempt.FailedChecks.push_back(check);
            } else if (!word.empty() && word != VerdictWord(CheckVerdict::Pass)) {
                refuse("the check " + Quoted(set_.Checks[check]) + " reads " + Quoted(word) +
                       ", not PASS, FAIL or nothing");
            }
        }
        attempt.File = index;
        attempt.Line = line;
        set_.Attempts.push_back(std::move(attempt));
    }

    RecordSet set_;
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
        return end != std::string::npos && HeaderFault(HeaderNames(start.substr(0, end))).empty();
    } catch (const InputError&) {
        return false;
    }
}

RecordSet ReadRecordFiles(const std::vector<std::string>& files) {
    Reader reader;
    for (const std::string& path : files) {
        reader.ReadPath(path);
    }
    return reader.Take();
}

} // namespace kzd
