#include "burn_in_log.h"

#include "input_file.h"
#include "limits/limits.h"
#include "line_reader.h"
#include "link/indicators.h"
#include "report_error.h"
#include "results/cell_forms.h"
#include "results/csv.h"
#include "results/iso_time.h"
#include "results/layouts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kzd {

namespace {

constexpr std::size_t kMaxWarnings = 20;

// Text of the log as a message quotes it: escaped, and cut to a length a person reads.
std::string Quoted(std::string_view text) {
    return "'" + ShownText(text) + "'";
}

// A time as kzd-check writes it, in milliseconds since the epoch.
std::optional<std::int64_t> ParseTimeMs(std::string_view text) {
    const auto time = ParseIsoTime(text);
    if (!time) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch()).count();
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

constexpr std::string_view kWindowMin = "_window_min";
constexpr std::string_view kWindowMax = "_window_max";

// Where a JSON Lines log puts each column, by kzd-check's CSV names.
struct Names {
    std::unordered_map<std::string, std::string> Pointer;
};

const Names& ColumnNames() {
    static const Names names = [] {
        Names n;
        for (const ColumnName& column : WatchColumnNames()) {
            n.Pointer.emplace(column.Csv, column.JsonPointer);
        }
        return n;
    }();
    return names;
}

// What the report needs of every log: the columns it reads that every layout has, and
// the checks every layout judged.
std::vector<std::string> RequiredColumns() {
    std::vector<std::string> names{"time", "event", "flags", "verdict", "reason", "ended_by"};
    for (const ReportName& supply : kSupplyNames) {
        names.emplace_back(supply.Key);
    }
    const std::span<const FileLayout> layouts = WatchLayouts();
    for (const std::string& name : HeaderColumns(layouts.front().Header)) {
        const bool inEvery =
            std::all_of(layouts.begin(), layouts.end(), [&name](const FileLayout& layout) {
                const std::vector<std::string> columns = HeaderColumns(layout.Header);
                return std::find(columns.begin(), columns.end(), name) != columns.end();
            });
        if (!CheckKeyOf(name).empty() && inEvery) {
            names.push_back(name);
        }
    }
    return names;
}

// The number of the listed layout a CSV log's header is, or 0.
int CsvLayout(const std::vector<std::string>& header) {
    for (const FileLayout& layout : WatchLayouts()) {
        if (HeaderColumns(layout.Header) == header) {
            return layout.Number;
        }
    }
    return 0;
}

// The label a check is shown by: the panel's name for an indicator or a supply.
LogCheck CheckNamed(std::string key) {
    LogCheck check{key, key, std::nullopt};
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (NameOfCheck(i).Key == key) {
            check.Label = std::string(NameOfCheck(i).Label);
        }
    }
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        if (kSupplyNames[i].Key == key) {
            check.Supply = i;
        }
    }
    return check;
}

// The cells of one line the reader looks at, each as text (empty: none).
struct Cells {
    std::string_view Time, Event, Flags, Verdict, Reason, EndedBy;
    std::array<std::string_view, kSupplyReportCount> Supplies{};
    std::vector<std::string_view> Checks; // by BurnInLog::Checks
};

// Builds the log from its lines, whichever format they came in.
class LogBuilder {
public:
    explicit LogBuilder(BurnInLog& log) : log_(log) {}

    void Line(std::size_t line, const Cells& cells,
              const std::vector<std::pair<std::string, std::string_view>>& start,
              const std::array<std::pair<std::string_view, std::string_view>, kSupplyReportCount>*
                  windows) {
        const std::string_view event = cells.Event;
        if (seenStart_ && (event == "start" || event == "event")) {
            Fail(line, "a second log starts here: give each log on its own");
        }
        const std::optional<std::int64_t> time = ParseTimeMs(cells.Time);
        if (!time) {
            Fail(line, "the time " + Quoted(cells.Time) + " is not one kzd-check writes");
        }
        std::int64_t ms = *time;
        if (seenStart_ && ms < log_.LastMs) {
            Warn(line, "the time goes back " + std::to_string(log_.LastMs - ms) +
                           " ms (was the clock set?); drawn at the time before it");
            ms = log_.LastMs;
        }
        if (!seenStart_) {
            if (event != "start") {
                Fail(line,
                     "the log's first line is not its start line (event " + Quoted(event) + ")");
            }
            seenStart_ = true;
            log_.StartMs = ms;
            log_.LastMs = ms;
            for (const auto& [name, text] : start) {
                if (!text.empty()) {
                    log_.Start.emplace_back(name, std::string(text));
                }
            }
            if (windows != nullptr) {
                TakeWindows(line, *windows);
            }
            return;
        }
        if (log_.End) {
            Fail(line, "a line after the end line");
        }
        log_.LastMs = ms;
        if (event == "frame") {
            Frame(line, ms, cells);
        } else if (event == "end") {
            log_.End = LogEnd{ms, Upper(cells.Verdict), std::string(cells.Reason),
                              std::string(cells.EndedBy)};
        } else if (event == "silent" || event == "unreadable" || event == "answering" ||
                   event == "unplugged" || event == "reconnected") {
            log_.Events.push_back(
                {ms, std::string(event), std::string(cells.Reason), line, log_.Frames.size()});
        } else {
            Fail(line, "unknown event " + Quoted(event));
        }
    }

    [[noreturn]] void Fail(std::size_t line, const std::string& what) const {
        throw InputError(log_.File, line, what);
    }

    void Warn(std::size_t line, const std::string& what) {
        if (++warnings_ <= kMaxWarnings) {
            log_.Warnings.push_back(log_.File + ":" + std::to_string(line) + ": " + what);
        } else if (warnings_ == kMaxWarnings + 1) {
            log_.Warnings.push_back(log_.File + ": more lines like these are not listed");
        }
    }

    bool SeenStart() const { return seenStart_; }
    // The checks the log gave a verdict in some frame.
    std::uint64_t Judged() const { return judged_; }

private:
    void TakeWindows(std::size_t line,
                     const std::array<std::pair<std::string_view, std::string_view>,
                                      kSupplyReportCount>& windows) {
        log_.WindowsFromLog = true;
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            const auto [low, high] = windows[i];
            log_.Windows[i].reset();
            if (low.empty() && high.empty()) {
                continue; // not judged
            }
            const auto lowMv = ParseMillivolts(low);
            const auto highMv = ParseMillivolts(high);
            if (!lowMv || !highMv || *lowMv > *highMv) {
                Fail(line, "the window of " + std::string(kSupplyNames[i].Key) + " (" +
                               Quoted(low) + " to " + Quoted(high) + ") is not one");
            }
            log_.Windows[i] = SupplyWindow{*lowMv, *highMv};
        }
    }

    void Frame(std::size_t line, std::int64_t ms, const Cells& cells) {
        LogFrame frame;
        frame.TimeMs = ms;
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            const auto mv = ParseMillivolts(cells.Supplies[i]);
            if (!mv) {
                Fail(line, "the " + std::string(kSupplyNames[i].Key) + " reading " +
                               Quoted(cells.Supplies[i]) + " is not a number");
            }
            frame.SupplyMv[i] = *mv;
        }
        const auto flags = ParseFlagByte(cells.Flags);
        if (!flags) {
            Fail(line, "the flag byte " + Quoted(cells.Flags) + " is not one");
        }
        frame.Flags = *flags;
        for (std::size_t i = 0; i < cells.Checks.size(); ++i) {
            const std::string_view verdict = cells.Checks[i];
            if (!verdict.empty()) {
                judged_ |= std::uint64_t{1} << i;
            }
            const std::optional<CheckVerdict> word = ParseVerdictAnyCase(verdict);
            if (word == CheckVerdict::Fail) {
                frame.Failing |= std::uint64_t{1} << i;
            } else if (!verdict.empty() && word != CheckVerdict::Pass) {
                Fail(line, "the verdict " + Quoted(verdict) + " of " +
                               ShownText(log_.Checks[i].Key) + " is neither PASS nor FAIL");
            }
        }
        log_.Frames.push_back(frame);
    }

    BurnInLog& log_;
    std::uint64_t judged_ = 0; // bit i set: Checks[i] had a verdict in some frame
    bool seenStart_ = false;
    std::size_t warnings_ = 0;
};

void AddCheck(BurnInLog& log, std::string key, std::size_t line) {
    if (log.Checks.size() == kMaxLogChecks) {
        throw InputError(log.File, line,
                         "more than " + std::to_string(kMaxLogChecks) + " verdict columns");
    }
    // A check's name is in the page once for every row and chart that shows it: one far
    // longer than any check's would make the page, and the memory it takes, a multiple of
    // the log's size.
    if (key.size() > kMaxNameBytes) {
        throw InputError(log.File, line,
                         "a check named " + Quoted(key) + " (" + std::to_string(key.size()) +
                             " bytes): no check kzd-check writes has a name longer than " +
                             std::to_string(kMaxNameBytes) + " bytes");
    }
    log.Checks.push_back(CheckNamed(std::move(key)));
}

// The fields of one CSV record that starts at `line`; throws InputError at the line where
// the record breaks the rules.
void Split(std::string_view record, std::vector<std::string>& fields, const std::string& file,
           std::size_t line) {
    const CsvSplit split = SplitCsvRecord(record, fields);
    if (!split.Fault.empty()) {
        const auto before = record.substr(0, split.FaultAt);
        throw InputError(
            file, line + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
            split.Fault);
    }
}

void ReadCsv(LineReader& reader, BurnInLog& log, LogBuilder& builder) {
    std::string_view record;
    std::size_t line = 0;
    std::vector<std::string> fields;
    if (!reader.Next(record, line)) {
        throw InputError(log.File, 1, "the header is cut off: not a burn-in log kzd-check wrote");
    }
    Split(record, fields, log.File, line);
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> header;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        header.emplace_back(fields[i]);
        index.emplace(header.back(), i);
    }
    static const std::vector<std::string> required = RequiredColumns();
    for (const std::string& name : required) {
        if (index.count(name) == 0) {
            throw InputError(log.File, line,
                             "not a burn-in log that kzd-check wrote: the header has no column '" +
                                 name + "'");
        }
    }
    log.Layout = CsvLayout(header);
    const auto at = [&](const std::string& name) { return index.at(name); };
    std::vector<std::size_t> checkColumns;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        if (name != "verdict" && name.size() > kVerdictSuffix.size() &&
            name.ends_with(kVerdictSuffix)) {
            AddCheck(log, name.substr(0, name.size() - kVerdictSuffix.size()), line);
            checkColumns.push_back(i);
        }
    }
    // The start line's limits, where the log carries them.
    bool hasWindows = true;
    std::array<std::pair<std::size_t, std::size_t>, kSupplyReportCount> windowColumns{};
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        const std::string key(kSupplyNames[i].Key);
        const auto low = index.find(key + std::string(kWindowMin));
        const auto high = index.find(key + std::string(kWindowMax));
        hasWindows = hasWindows && low != index.end() && high != index.end();
        if (hasWindows) {
            windowColumns[i] = {low->second, high->second};
        }
    }
    // Who and what was sent: the start line's other cells.
    std::vector<std::size_t> startColumns;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        if (name != "time" && name != "event" && !name.ends_with(kWindowMin) &&
            !name.ends_with(kWindowMax)) {
            startColumns.push_back(i);
        }
    }

    Cells cells;
    const std::size_t timeAt = at("time"), eventAt = at("event"), flagsAt = at("flags"),
                      verdictAt = at("verdict"), reasonAt = at("reason"), endedAt = at("ended_by");
    std::array<std::size_t, kSupplyReportCount> supplyAt{};
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        supplyAt[i] = at(std::string(kSupplyNames[i].Key));
    }
    std::vector<std::pair<std::string, std::string_view>> start;
    std::array<std::pair<std::string_view, std::string_view>, kSupplyReportCount> windows{};
    while (reader.Next(record, line)) {
        if (record.empty()) {
            continue;
        }
        Split(record, fields, log.File, line);
        if (fields.size() != header.size()) {
            throw InputError(log.File, line,
                             "has " + std::to_string(fields.size()) +
                                 " fields where the header has " + std::to_string(header.size()));
        }
        cells.Time = fields[timeAt];
        cells.Event = fields[eventAt];
        cells.Flags = fields[flagsAt];
        cells.Verdict = fields[verdictAt];
        cells.Reason = fields[reasonAt];
        cells.EndedBy = fields[endedAt];
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            cells.Supplies[i] = fields[supplyAt[i]];
        }
        cells.Checks.resize(checkColumns.size());
        for (std::size_t i = 0; i < checkColumns.size(); ++i) {
            cells.Checks[i] = fields[checkColumns[i]];
        }
        const bool first = !builder.SeenStart();
        if (first) {
            for (const std::size_t i : startColumns) {
                start.emplace_back(header[i], fields[i]);
            }
            for (std::size_t i = 0; hasWindows && i < kSupplyReportCount; ++i) {
                windows[i] = {fields[windowColumns[i].first], fields[windowColumns[i].second]};
            }
        }
        builder.Line(line, cells, start, first && hasWindows ? &windows : nullptr);
    }
}

// The scalar values of one JSON Lines object that the report reads, each as the CSV log
// writes it ("yes" and "no", numbers as their text in the line, null as nothing), read
// without building the object. A value is kept only where its JSON pointer is one of
// `Known` or a check's (directly under `ChecksAt`); a key on no way to one of those is
// not followed, so no value carries the path to it, and the memory a line takes stays
// within a few times its length whatever its keys. Values inside arrays have no use here
// and are skipped.
class JsonLineValues final : public nlohmann::json_sax<nlohmann::json> {
public:
    static constexpr std::size_t kNotKnown = static_cast<std::size_t>(-1);
    struct Value {
        std::size_t Known = kNotKnown; // index into the pointers given
        bool IsCheck = false;
        std::string Check; // a check's key
        std::string Text;
    };

    // `known`: the pointers wanted; `checksAt`: the object the checks are in, with its
    // trailing '/'; `windowsAt`: the same for the limits, which the line has when it has
    // any value under it.
    JsonLineValues(const std::vector<std::string>& known, std::string checksAt,
                   std::string windowsAt)
        : checksAt_(std::move(checksAt)), windowsAt_(std::move(windowsAt)) {
        for (std::size_t i = 0; i < known.size(); ++i) {
            known_.emplace(known[i], i);
            for (std::size_t slash = known[i].find('/', 1); slash != std::string::npos;
                 slash = known[i].find('/', slash + 1)) {
                ways_.insert(known[i].substr(0, slash));
            }
        }
        for (const std::string& at : {checksAt_, windowsAt_}) {
            for (std::size_t slash = at.find('/', 1); slash != std::string::npos;
                 slash = at.find('/', slash + 1)) {
                ways_.insert(at.substr(0, slash));
            }
        }
    }

    // Reads one line; false, with `error` set, when it is not one JSON object.
    bool Read(std::string_view line, std::string& error) {
        count_ = 0;
        depth_ = 0;
        arrays_ = 0;
        objects_ = 0;
        underWindows_ = false;
        pointer_.clear();
        open_.clear();
        key_ = Key{};
        error_.clear();
        const bool parsed = nlohmann::json::sax_parse(line.begin(), line.end(), this);
        if (!parsed || objects_ != 1) {
            error = error_.empty() ? std::string("not a JSON object") : error_;
            return false;
        }
        return true;
    }
    std::span<const Value> Values() const { return {values_.data(), count_}; }
    // Whether the line has a value under `windowsAt`.
    bool UnderWindows() const { return underWindows_; }

    bool null() override { return Put({}); }
    bool boolean(bool value) override { return Put(value ? "yes" : "no"); }
    bool number_integer(number_integer_t value) override { return Put(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Put(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return Put(text); }
    bool string(string_t& value) override { return Put(value); }
    bool binary(binary_t&) override { return Put({}); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            ++objects_;
        }
        ++depth_;
        // The line itself, or a member on the way to a value wanted.
        open_.push_back({pointer_.size(), depth_ == 1 || (arrays_ == 0 && key_.Way)});
        return true;
    }
    bool key(string_t& key) override {
        key_ = Key{};
        if (arrays_ > 0 || !open_.back().Followed) {
            return true; // nothing wanted in there
        }
        pointer_.resize(open_.back().Length);
        const bool inChecks =
            pointer_.size() + 1 == checksAt_.size() && checksAt_.starts_with(pointer_);
        pointer_ += '/';
        for (const char c : key) { // as RFC 6901 escapes them
            pointer_ += c == '~'   ? std::string_view("~0")
                        : c == '/' ? "~1"
                                   : std::string_view(&c, 1);
        }
        if (const auto known = known_.find(pointer_); known != known_.end()) {
            key_.Known = known->second;
        }
        key_.Check = inChecks;
        if (inChecks) {
            checkKey_.assign(key);
        }
        key_.Wanted = key_.Check || key_.Known != kNotKnown;
        key_.Way = ways_.contains(pointer_);
        key_.UnderWindows = pointer_.starts_with(windowsAt_);
        return true;
    }
    bool end_object() override {
        --depth_;
        open_.pop_back();
        key_ = Key{};
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        ++arrays_;
        return depth_ > 1; // a line that is an array is no log line
    }
    bool end_array() override {
        --depth_;
        --arrays_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        error_ = "not a JSON object: " + ShownText(error.what(), 200);
        return false;
    }

private:
    // What the last key read names.
    struct Key {
        bool Wanted = false; // a value there is kept
        std::size_t Known = kNotKnown;
        bool Check = false;
        bool Way = false;          // an object there may hold a value wanted
        bool UnderWindows = false; // it is under windowsAt
    };
    struct Open {
        std::size_t Length = 0; // the pointer's length at this object
        bool Followed = false;  // its members are looked at
    };

    bool Put(std::string_view text) {
        if (depth_ == 0) {
            return false; // a bare value, not an object
        }
        if (arrays_ > 0) {
            return true;
        }
        underWindows_ = underWindows_ || key_.UnderWindows;
        if (!key_.Wanted) {
            return true;
        }
        if (count_ == values_.size()) {
            values_.emplace_back();
        }
        Value& value = values_[count_++];
        value.Known = key_.Known;
        value.IsCheck = key_.Check;
        if (key_.Check) {
            value.Check.assign(checkKey_);
        }
        value.Text.assign(text);
        return true;
    }

    std::unordered_map<std::string, std::size_t> known_;
    std::unordered_set<std::string> ways_; // the objects on the way to a known pointer
    std::string checksAt_;
    std::string windowsAt_;
    std::vector<Value> values_; // the first count_ are this line's; kept to reuse their room
    std::size_t count_ = 0;
    std::size_t depth_ = 0;
    std::size_t arrays_ = 0;
    std::size_t objects_ = 0;
    bool underWindows_ = false;
    std::string pointer_;  // of the last key followed
    std::string checkKey_; // the last key of a check
    std::vector<Open> open_;
    Key key_;
    std::string error_;
};

// The layout a JSON Lines log's start line names. One without it was written before the
// member: with the limits in force, after limits files came (layout 2), else before them.
int JsonLayout(std::string_view text, bool hasLimits, const LogBuilder& builder, std::size_t line) {
    if (text.empty()) {
        return hasLimits ? 2 : 1;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < 1) {
        builder.Fail(line, "the layout " + Quoted(text) + " is not one kzd-check writes");
    }
    return number;
}

void ReadJsonLines(LineReader& reader, BurnInLog& log, LogBuilder& builder) {
    const Names& names = ColumnNames();
    // Every column kzd-check writes, by its pointer.
    std::vector<std::string> columns;
    std::vector<std::string> pointers;
    for (const auto& [name, pointer] : names.Pointer) {
        if (name.empty()) {
            continue; // in JSON only
        }
        columns.push_back(name);
        pointers.push_back(pointer);
    }
    // The start line's layout: none in logs written before it was said.
    const std::size_t layoutAt = columns.size();
    columns.emplace_back("layout");
    pointers.emplace_back("/layout");
    // What each column the report reads fills in.
    enum Slot : std::size_t { kTime, kEvent, kFlags, kVerdict, kReason, kEndedBy, kSupply };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> slotOf(columns.size(), kNone);
    std::vector<std::pair<std::size_t, bool>> windowOf(columns.size(), {kSupplyReportCount, false});
    std::vector<bool> startColumn(columns.size());
    const std::pair<const char*, Slot> named[] = {{"time", kTime},     {"event", kEvent},
                                                  {"flags", kFlags},   {"verdict", kVerdict},
                                                  {"reason", kReason}, {"ended_by", kEndedBy}};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string& name = columns[c];
        for (const auto& [column, slot] : named) {
            if (name == column) {
                slotOf[c] = slot;
            }
        }
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            const std::string key(kSupplyNames[i].Key);
            if (name == key) {
                slotOf[c] = kSupply + i;
            } else if (name == key + std::string(kWindowMin)) {
                windowOf[c] = {i, false};
            } else if (name == key + std::string(kWindowMax)) {
                windowOf[c] = {i, true};
            }
        }
        startColumn[c] = name != "time" && name != "event" && c != layoutAt &&
                         !name.ends_with(kWindowMin) && !name.ends_with(kWindowMax);
    }
    // The checks sit together in one object, where the table puts the first indicator's.
    const std::string& firstCheck =
        names.Pointer.at(std::string(kIndicators[0].Key) + std::string(kVerdictSuffix));
    std::string checksAt = firstCheck.substr(0, firstCheck.rfind('/') + 1);
    // The limits on the start line: "/limits/supplies_v/v50/min" and so on.
    const std::string& firstWindow =
        names.Pointer.at(std::string(kSupplyNames[0].Key) + std::string(kWindowMin));
    std::string windowsAt =
        firstWindow.substr(0, firstWindow.rfind('/', firstWindow.rfind('/') - 1) + 1);
    std::unordered_map<std::string, std::size_t> checkIndex;

    JsonLineValues values(pointers, std::move(checksAt), std::move(windowsAt));
    std::string error;
    std::string_view record;
    std::size_t line = 0;
    Cells cells;
    std::vector<std::pair<std::string, std::string_view>> start;
    std::array<std::pair<std::string_view, std::string_view>, kSupplyReportCount> windows{};
    std::string_view layout;
    while (reader.Next(record, line)) {
        if (record.empty()) {
            continue;
        }
        if (!values.Read(record, error)) {
            throw InputError(log.File, line, error);
        }
        cells = Cells{};
        cells.Checks.assign(log.Checks.size(), {});
        const bool first = !builder.SeenStart();
        for (const JsonLineValues::Value& value : values.Values()) {
            if (value.IsCheck) {
                auto found = checkIndex.find(value.Check);
                if (found == checkIndex.end()) {
                    AddCheck(log, value.Check, line);
                    found = checkIndex.emplace(value.Check, log.Checks.size() - 1).first;
                    cells.Checks.resize(log.Checks.size());
                }
                cells.Checks[found->second] = value.Text;
            }
            const std::size_t c = value.Known;
            if (c == JsonLineValues::kNotKnown) {
                continue;
            }
            if (const std::size_t slot = slotOf[c]; slot != kNone) {
                std::string_view* cell[] = {&cells.Time,    &cells.Event,  &cells.Flags,
                                            &cells.Verdict, &cells.Reason, &cells.EndedBy};
                *(slot < kSupply ? cell[slot] : &cells.Supplies[slot - kSupply]) = value.Text;
            }
            if (!first) {
                continue;
            }
            if (c == layoutAt) {
                layout = value.Text;
            }
            if (const auto [supply, high] = windowOf[c]; supply < kSupplyReportCount) {
                (high ? windows[supply].second : windows[supply].first) = value.Text;
            }
            if (startColumn[c]) {
                start.emplace_back(columns[c], value.Text);
            }
        }
        builder.Line(line, cells, start, first && values.UnderWindows() ? &windows : nullptr);
        if (first) {
            log.Layout = JsonLayout(layout, values.UnderWindows(), builder, line);
        }
    }
}

// A check the limits did not judge has a column, but no verdict in any frame (CSV), or
// none at all (JSON Lines): it is left out, and the frames' bits follow.
void DropUnjudged(BurnInLog& log, std::uint64_t judged) {
    const std::uint64_t all =
        log.Checks.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << log.Checks.size()) - 1;
    if ((judged & all) == all) {
        return;
    }
    std::vector<LogCheck> kept;
    std::array<int, kMaxLogChecks> to{};
    for (std::size_t i = 0; i < log.Checks.size(); ++i) {
        to[i] = (judged >> i & 1) != 0 ? static_cast<int>(kept.size()) : -1;
        if (to[i] >= 0) {
            kept.push_back(std::move(log.Checks[i]));
        }
    }
    for (LogFrame& frame : log.Frames) {
        std::uint64_t failing = 0;
        for (std::size_t i = 0; i < log.Checks.size(); ++i) {
            if ((frame.Failing >> i & 1) != 0) {
                failing |= std::uint64_t{1} << to[i];
            }
        }
        frame.Failing = failing;
    }
    log.Checks = std::move(kept);
}

} // namespace

InputKind DetectInputKind(const std::string& path) {
    InputFile file(path);
    LineReader reader(file, "not a burn-in log that kzd-check wrote");
    reader.SetCsvQuotes(reader.SkipByteOrderMark() != '{');
    std::string_view record;
    std::size_t line = 0;
    if (!reader.Next(record, line)) {
        if (reader.CutLine() == 0) {
            throw InputError(path, 0, "is empty");
        }
        return InputKind::Other;
    }
    if (record.starts_with("{")) {
        return record.find("\"event\"") != std::string_view::npos ? InputKind::BurnInLog
                                                                  : InputKind::Other;
    }
    std::vector<std::string> fields;
    if (!SplitCsvRecord(record, fields).Fault.empty()) {
        return InputKind::Other;
    }
    return std::find(fields.begin(), fields.end(), "event") != fields.end() ? InputKind::BurnInLog
                                                                            : InputKind::Other;
}

BurnInLog ReadBurnInLog(const std::string& path) {
    BurnInLog log;
    log.File = path;
    InputFile file(path);
    if (file.Size() == 0) {
        throw InputError(path, 0, "is empty");
    }
    LineReader reader(file, "not a burn-in log that kzd-check wrote");
    // JSON Lines start with an object; CSV with its header.
    log.Json = reader.SkipByteOrderMark() == '{';
    reader.SetCsvQuotes(!log.Json);
    LogBuilder builder(log);
    if (log.Json) {
        ReadJsonLines(reader, log, builder);
    } else {
        ReadCsv(reader, log, builder);
    }
    if (reader.CutLine() != 0) {
        builder.Warn(reader.CutLine(),
                     "the log ends in the middle of this line (was the watch cut off?); the line "
                     "is left out");
    }
    if (!builder.SeenStart()) {
        throw InputError(path, 0, "has no start line: not a burn-in log, or one cut off at once");
    }
    DropUnjudged(log, builder.Judged());
    if (!log.WindowsFromLog) {
        for (std::size_t i = 0; i < kSupplyCount; ++i) {
            log.Windows[i] = SupplyWindow{kToleranceWindows[i].LowMv, kToleranceWindows[i].HighMv};
        }
    }
    return log;
}

} // namespace kzd
