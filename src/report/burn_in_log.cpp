/*
 * Reads a burn-in log, CSV or JSON Lines, into a BurnInLog, and tells such logs from other files.
 * ReadBurnInLog picks ReadCsv or ReadJsonLines by the first character; both turn a record into the
 * same Cells and hand it to one LogBuilder. CSV settles its columns and checks from the header,
 * while JSON Lines prepares the known pointers and adds checks as lines name them. Start cells and
 * windows are collected only until the builder has seen a start line. After the last line, checks
 * without a verdict are dropped and windows the log does not carry are filled in.
 */
#include "burn_in_log.h"

#include "input_file.h"
#include "json_line_values.h"
#include "limits/limits.h"
#include "line_reader.h"
#include "link/indicators.h"
#include "log_builder.h"
#include "report_error.h"
#include "results/csv.h"
#include "results/layouts.h"
#include "results/plural.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>
#include <unordered_map>

namespace kzd {

namespace {

// A window column of the watch log's start line ("v50_window_min"), which the log reads
// as the windows, not as who and what was sent.
bool IsWindowColumn(std::string_view name) {
    return name.ends_with(kWindowMinSuffix) || name.ends_with(kWindowMaxSuffix);
}

// Where a JSON Lines log puts each column, by kzd-check's CSV names.
struct Names {
    std::unordered_map<std::string, std::string> Pointer;
};

const Names& ColumnNames() {
    // Built once, on the first call. Columns without a CSV name share the empty key, where emplace
    // keeps just the first; ReadJsonLines skips that entry.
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
    // A column that every layout has must be in the first one, so only that header's names are
    // tried against the rest.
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
    // Checked before the lookups by name, because index.at() would throw std::out_of_range for a
    // lacking column, without the file or the line.
    for (const std::string& name : required) {
        if (index.count(name) == 0) {
            throw InputError(log.File, line,
                             "not a burn-in log that kzd-check wrote: the header has no column '" +
                                 name + "'");
        }
    }
    const FileLayout* layout = FindLayout(WatchLayouts(), record);
    log.Layout = layout != nullptr ? layout->Number : 0;
    const auto at = [&](const std::string& name) { return index.at(name); };
    std::vector<std::size_t> checkColumns;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        // The bare "verdict" column belongs to the line and is no check. "v50_verdict" gives the
        // key "v50"; a name that is only the suffix would give an empty key and is passed over.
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
        const auto low = index.find(key + std::string(kWindowMinSuffix));
        const auto high = index.find(key + std::string(kWindowMaxSuffix));
        // All or nothing: one missing column keeps hasWindows false for the rest of the loop, and
        // the log then counts as carrying no windows of its own.
        hasWindows = hasWindows && low != index.end() && high != index.end();
        if (hasWindows) {
            windowColumns[i] = {low->second, high->second};
        }
    }
    // Who and what was sent: the start line's other cells.
    std::vector<std::size_t> startColumns;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        if (name != "time" && name != "event" && !IsWindowColumn(name)) {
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
    StartCells start;
    WindowCells windows{};
    while (reader.Next(record, line)) {
        if (record.empty()) {
            continue;
        }
        Split(record, fields, log.File, line);
        // Cells are taken by position, so a record with too few fields would be read past its end,
        // and one with too many could put values under the wrong columns.
        if (fields.size() != header.size()) {
            throw InputError(log.File, line,
                             "has " + Plural(fields.size(), "field", "fields") +
                                 " where the header has " + std::to_string(header.size()));
        }
        // The cells are views into `fields`, good only until the next Split fills it anew, so the
        // builder gets them within the same pass.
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

// The layout a JSON Lines log's start line names. One without it was written before the
// member: with the limits in force, after limits files came (layout 2), else before them.
int JsonLayout(std::string_view text, bool hasLimits, const LogBuilder& builder, std::size_t line) {
    if (text.empty()) {
        return hasLimits ? 2 : 1;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The text must be a whole number from 1 up: "3x" leaves a rest, "0" is too low, and a number
    // too large for an int comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || number < 1) {
        builder.Fail(line, "the layout " + Quoted(text) + " is not one kzd-check writes");
    }
    return number;
}

void ReadJsonLines(LineReader& reader, BurnInLog& log, LogBuilder& builder) {
    // There is no header to go by, so the known columns are prepared first: columns, pointers,
    // slotOf, windowOf and startColumn share one index, which a value read later brings back as
    // Known.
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
    // kSupplyReportCount in the first place means the column is no window; the flag tells the high
    // end from the low one.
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
            } else if (name == key + std::string(kWindowMinSuffix)) {
                windowOf[c] = {i, false};
            } else if (name == key + std::string(kWindowMaxSuffix)) {
                windowOf[c] = {i, true};
            }
        }
        startColumn[c] =
            name != "time" && name != "event" && c != layoutAt && !IsWindowColumn(name);
    }
    // The checks sit together in one object, where the table puts the first indicator's.
    const std::string& firstCheck =
        names.Pointer.at(std::string(kIndicators[0].Key) + std::string(kVerdictSuffix));
    std::string checksAt = firstCheck.substr(0, firstCheck.rfind('/') + 1);
    // The limits on the start line: "/limits/supplies_v/v50/min" and so on.
    const std::string& firstWindow =
        names.Pointer.at(std::string(kSupplyNames[0].Key) + std::string(kWindowMinSuffix));
    // Goes back two slashes, past the window's end and the supply, so the pointer in the example
    // above becomes "/limits/supplies_v/".
    std::string windowsAt =
        firstWindow.substr(0, firstWindow.rfind('/', firstWindow.rfind('/') - 1) + 1);
    std::unordered_map<std::string, std::size_t> checkIndex;

    JsonLineValues values(pointers, std::move(checksAt), std::move(windowsAt));
    std::string error;
    std::string_view record;
    std::size_t line = 0;
    Cells cells;
    StartCells start;
    WindowCells windows{};
    std::string_view layout;
    while (reader.Next(record, line)) {
        if (record.empty()) {
            continue;
        }
        if (!values.Read(record, error)) {
            throw InputError(log.File, line, error);
        }
        // Emptied for each line, since a member absent from this line must not keep the text of
        // the line before.
        cells = Cells{};
        cells.Checks.assign(log.Checks.size(), {});
        const bool first = !builder.SeenStart();
        for (const JsonLineValues::Value& value : values.Values()) {
            if (value.IsCheck) {
                auto found = checkIndex.find(value.Check);
                if (found == checkIndex.end()) {
                    // The first sight of this check: it goes to the end of log.Checks, so its
                    // index is the new size less one, and this line's cells grow to match.
                    AddCheck(log, value.Check, line);
                    found = checkIndex.emplace(value.Check, log.Checks.size() - 1).first;
                    cells.Checks.resize(log.Checks.size());
                }
                cells.Checks[found->second] = value.Text;
            }
            // A check's value comes through here too, since its verdict can also be a known column
            // and so belong to the start cells.
            const std::size_t c = value.Known;
            if (c == JsonLineValues::kNotKnown) {
                continue;
            }
            if (const std::size_t slot = slotOf[c]; slot != kNone) {
                // Must stand in the order of Slot, because a slot below kSupply is used as the
                // index; higher ones count on into Supplies.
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
    // Shifting a 64-bit number by 64 is undefined, so a full set of checks gets its mask on its
    // own. For 3 checks the mask is 8 - 1 = 7.
    const std::uint64_t all =
        log.Checks.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << log.Checks.size()) - 1;
    if ((judged & all) == all) {
        return;
    }
    std::vector<LogCheck> kept;
    // Maps old indexes to new ones, -1 for a dropped check. When checks 0 and 2 of three were
    // judged it starts {0, -1, 1}, and a frame's failing bits 101 become 11.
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
    // Replaced last, because the loop over the frames still needs the old number of checks.
    log.Checks = std::move(kept);
}

} // namespace

// Judges by the first record alone, so a file taken for a burn-in log here can still be refused by
// ReadBurnInLog.
InputKind DetectInputKind(const std::string& path) {
    InputFile file(path);
    LineReader reader(file, "not a burn-in log that kzd-check wrote");
    reader.SetCsvQuotes(reader.SkipByteOrderMark() != '{');
    std::string_view record;
    std::size_t line = 0;
    if (!reader.Next(record, line)) {
        // No whole line and no cut one means there is nothing in the file; a first line cut off is
        // content, but not enough to call it a log.
        if (reader.CutLine() == 0) {
            throw InputError(path, 0, "is empty");
        }
        return InputKind::Other;
    }
    if (record.starts_with("{")) {
        // A search in the text, not a parse: the quoted name may stand anywhere in the first line.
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
    // Losing the last line is only a warning, but when the start line is the one cut off, the
    // check below still throws.
    if (reader.CutLine() != 0) {
        builder.Warn(reader.CutLine(),
                     "the log ends in the middle of this line (was the watch cut off?); the line "
                     "is left out");
    }
    if (!builder.SeenStart()) {
        throw InputError(path, 0, "has no start line: not a burn-in log, or one cut off at once");
    }
    // Which checks got a verdict is known only after the last line, and dropping one earlier would
    // shift the bits of frames still to come.
    DropUnjudged(log, builder.Judged());
    // Without windows from the log, the built-in ones fill the first kSupplyCount entries;
    // supplies beyond those are left as they are.
    if (!log.WindowsFromLog) {
        for (std::size_t i = 0; i < kSupplyCount; ++i) {
            log.Windows[i] = SupplyWindow{kToleranceWindows[i].LowMv, kToleranceWindows[i].HighMv};
        }
    }
    return log;
}

} // namespace kzd
