#include "layouts.h"

#include "link/levels.h"
#include "results/cell_forms.h"
#include "results/csv.h"
#include "results/iso_time.h"
#include "results/text_escapes.h"

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <variant>

namespace kzd {

namespace {

// The layouts, written out as kzd-check wrote them: never made from today's tables, which
// would change the past with them. To add one, when the columns kzd-check writes change
// (a new indicator, a new limit): append a row with the next number and the new header
// as RecordHeader() or WatchHeader() gives it, copy a file of the layout before it into
// the tests' layouts folder, and leave every row above as it is.
constexpr FileLayout kRecordLayouts[] = {
    // Before limits files.
    {1, "time,serial,station,operator,version,port,port_by_id,verdict,reason,frames,"
        "reference,reference_min,reference_max,v50,v50_min,v50_max,v12,v12_min,v12_max,"
        "v5a,v5a_min,v5a_max,vmin5a,vmin5a_min,vmin5a_max,v5d,v5d_min,v5d_max,flags,"
        "clips_b,clips_mt,v50_verdict,v12_verdict,v5a_verdict,vmin5a_verdict,"
        "mains_ok_verdict,supplies_ok_verdict,fault_b_verdict,fault_mt_verdict,"
        "otw_b_verdict,otw_mt_verdict,tpa_in_reset_verdict,reset_held,bass_db,mid_db,"
        "store,clear_clips"},
    // The limits file that judged (variant, version, SHA-256), and the checks one adds.
    {2, "time,serial,station,operator,version,port,port_by_id,variant,limits_version,"
        "limits_sha256,verdict,reason,frames,reference,reference_min,reference_max,v50,"
        "v50_min,v50_max,v12,v12_min,v12_max,v5a,v5a_min,v5a_max,vmin5a,vmin5a_min,"
        "vmin5a_max,v5d,v5d_min,v5d_max,flags,clips_b,clips_mt,v50_verdict,v12_verdict,"
        "v5a_verdict,vmin5a_verdict,mains_ok_verdict,supplies_ok_verdict,"
        "fault_b_verdict,fault_mt_verdict,otw_b_verdict,otw_mt_verdict,"
        "tpa_in_reset_verdict,v5d_verdict,clips_b_verdict,clips_mt_verdict,reset_held,"
        "bass_db,mid_db,store,clear_clips"},
    // The attempt's id, and the burn-in's line beside the checks' (its kind, start, end
    // and log).
    {3, "time,serial,station,operator,version,port,port_by_id,variant,limits_version,"
        "limits_sha256,verdict,reason,frames,reference,reference_min,reference_max,v50,"
        "v50_min,v50_max,v12,v12_min,v12_max,v5a,v5a_min,v5a_max,vmin5a,vmin5a_min,"
        "vmin5a_max,v5d,v5d_min,v5d_max,flags,clips_b,clips_mt,v50_verdict,v12_verdict,"
        "v5a_verdict,vmin5a_verdict,mains_ok_verdict,supplies_ok_verdict,"
        "fault_b_verdict,fault_mt_verdict,otw_b_verdict,otw_mt_verdict,"
        "tpa_in_reset_verdict,v5d_verdict,clips_b_verdict,clips_mt_verdict,reset_held,"
        "bass_db,mid_db,store,clear_clips,attempt_id,kind,started,ended_by,log,log_sha256"},
};

constexpr FileLayout kWatchLayouts[] = {
    // Before limits files.
    {1, "time,event,serial,station,operator,version,port,port_by_id,reset_held,bass_db,"
        "mid_db,store,clear_clips,reference,v50,v12,v5a,vmin5a,v5d,flags,clips_b,"
        "clips_mt,v50_verdict,v12_verdict,v5a_verdict,vmin5a_verdict,mains_ok_verdict,"
        "supplies_ok_verdict,fault_b_verdict,fault_mt_verdict,otw_b_verdict,"
        "otw_mt_verdict,tpa_in_reset_verdict,verdict,reason,ended_by"},
    // The limits file, the limits in force on the start line, and the checks one adds.
    {2, "time,event,serial,station,operator,version,port,port_by_id,variant,"
        "limits_version,limits_sha256,reset_held,bass_db,mid_db,store,clear_clips,"
        "v50_window_min,v50_window_max,v12_window_min,v12_window_max,v5a_window_min,"
        "v5a_window_max,vmin5a_window_min,vmin5a_window_max,v5d_window_min,"
        "v5d_window_max,clips_b_max,clips_mt_max,reference,v50,v12,v5a,vmin5a,v5d,"
        "flags,clips_b,clips_mt,v50_verdict,v12_verdict,v5a_verdict,vmin5a_verdict,"
        "mains_ok_verdict,supplies_ok_verdict,fault_b_verdict,fault_mt_verdict,"
        "otw_b_verdict,otw_mt_verdict,tpa_in_reset_verdict,v5d_verdict,clips_b_verdict,"
        "clips_mt_verdict,verdict,reason,ended_by"},
};

using Json = nlohmann::ordered_json;

std::string DecibelsText(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// A cell of the record or the log, typed so that CSV and JSON each write it their way.
struct Volts {
    double Value;
};
struct Decibels {
    double Value;
};
struct FlagByte {
    std::uint8_t Value;
};
struct VerdictText { // "PASS" in CSV, "pass" in JSON
    std::string_view Upper;
};
using Cell = std::variant<std::monostate, std::string, long long, Volts, Decibels, FlagByte, bool,
                          VerdictText>; // monostate: nothing to say

Cell Text(std::string_view text) {
    return text.empty() ? Cell() : Cell(std::string(text));
}

std::string CsvText(const Cell& cell) {
    struct {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& text) const { return CsvField(text); }
        std::string operator()(long long number) const { return std::to_string(number); }
        std::string operator()(Volts volts) const { return VoltsText(volts.Value); }
        std::string operator()(Decibels db) const { return DecibelsText(db.Value); }
        std::string operator()(FlagByte flags) const { return FlagByteText(flags.Value); }
        std::string operator()(bool yes) const { return yes ? "yes" : "no"; }
        std::string operator()(VerdictText word) const { return std::string(word.Upper); }
    } visitor;
    return std::visit(visitor, cell);
}

Json JsonValue(const Cell& cell) {
    struct {
        Json operator()(std::monostate) const { return nullptr; }
        Json operator()(const std::string& text) const { return text; }
        Json operator()(long long number) const { return number; }
        Json operator()(Volts volts) const { return volts.Value; }
        Json operator()(Decibels db) const { return db.Value; }
        Json operator()(FlagByte flags) const { return flags.Value; }
        Json operator()(bool yes) const { return yes; }
        Json operator()(VerdictText word) const { return LowerCase(word.Upper); }
    } visitor;
    return std::visit(visitor, cell);
}

// What one line of the record or the log is made from.
struct Row {
    const CheckContext& Who;
    std::chrono::system_clock::time_point Time;
    bool Introduces = true; // the record, a log's start line: who and what was sent in full
    std::string_view Event;
    const CheckResult* Result = nullptr; // null, or no frames: nothing measured
    std::optional<CheckVerdict> Verdict;
    std::string_view Reason;
    std::string_view EndedBy;
    const WatchRecord* Watch = nullptr;     // a watch's record line
    const AttemptRecord* Attempt = nullptr; // the record line's and the JSON's attempt

    bool Measured() const { return Result != nullptr && Result->Frames > 0; }
    // A check's row: the attempt's, or, for a log's frame, that frame's own.
    CheckRow Check(std::size_t i) const {
        return Attempt != nullptr ? Attempt->Checks[i] : RowOfCheck(i, *Result, Who.Judged);
    }
};

// One column: its CSV header name (empty: JSON only), where JSON puts it (a JSON
// pointer; empty: CSV only), and its cell.
struct Column {
    std::string Name;
    std::string JsonPath;
    std::function<Cell(const Row&)> Value;
};
using Columns = std::vector<Column>;

std::string CsvHeader(const Columns& columns) {
    std::vector<std::string> names;
    for (const Column& column : columns) {
        if (!column.Name.empty()) {
            names.push_back(column.Name);
        }
    }
    return JoinCsv(names);
}

// `spreadsheet`: the file is one a spreadsheet opens (the record), so no text cell may
// read as a formula there.
std::string CsvLine(const Columns& columns, const Row& row, bool spreadsheet = false) {
    std::vector<std::string> fields;
    for (const Column& column : columns) {
        if (column.Name.empty()) {
            continue;
        }
        const Cell cell = column.Value(row);
        const auto* text = std::get_if<std::string>(&cell);
        fields.push_back(spreadsheet && text != nullptr ? CsvField(SpreadsheetText(*text))
                                                        : CsvText(cell));
    }
    return JoinCsv(fields);
}

enum class Empty { Null, Omitted };

Json JsonObject(const Columns& columns, const Row& row, Empty empty) {
    Json object = Json::object();
    for (const Column& column : columns) {
        if (column.JsonPath.empty()) {
            continue;
        }
        const Cell cell = column.Value(row);
        if (empty == Empty::Omitted && std::holds_alternative<std::monostate>(cell)) {
            continue;
        }
        object[Json::json_pointer(column.JsonPath)] = JsonValue(cell);
    }
    return object;
}

// Text from the command line that is not UTF-8 is replaced, never a throw.
std::string JsonLine(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The limits file that judged: empty without one.
void AddLimitsFile(Columns& columns) {
    using W = const Row&;
    const std::tuple<const char*, const char*, std::string LimitsSource::*> file[] = {
        {"variant", "/limits/variant", &LimitsSource::Variant},
        {"limits_version", "/limits/version", &LimitsSource::Version},
        {"limits_sha256", "/limits/sha256", &LimitsSource::Sha256},
    };
    for (const auto& [name, path, member] : file) {
        columns.push_back({name, path, [member = member](W r) {
                               return r.Introduces ? Text(r.Who.FromFile.*member) : Cell();
                           }});
    }
}

// The column groups both tables share.
void AddIdentity(Columns& columns) {
    using W = const Row&;
    columns.push_back({"serial", "/serial", [](W r) { return Text(r.Who.Serial); }});
    columns.push_back({"station", "/station", [](W r) { return Text(r.Who.Station); }});
    const std::pair<const char*, std::string CheckContext::*> details[] = {
        {"operator", &CheckContext::Operator},
        {"version", &CheckContext::Version},
        {"port", &CheckContext::Port},
        {"port_by_id", &CheckContext::PortById},
    };
    for (const auto& [name, member] : details) {
        columns.push_back({name, std::string("/") + name, [member = member](W r) {
                               return r.Introduces ? Text(r.Who.*member) : Cell();
                           }});
    }
    AddLimitsFile(columns);
}

// The limits in force, for a report to draw: each supply's window in volts, each clip
// limit; empty where not judged.
void AddLimits(Columns& columns) {
    using W = const Row&;
    for (std::size_t s = 0; s < kSupplyReportCount; ++s) {
        const std::string key(kSupplyNames[s].Key);
        const std::tuple<std::string_view, const char*, int ToleranceWindow::*> bounds[] = {
            {kWindowMinSuffix, "min", &ToleranceWindow::LowMv},
            {kWindowMaxSuffix, "max", &ToleranceWindow::HighMv}};
        for (const auto& [suffix, bound, member] : bounds) {
            columns.push_back({key + std::string(suffix), "/limits/supplies_v/" + key + "/" + bound,
                               [s, member = member](W r) {
                                   const auto window = r.Who.Judged.Window(static_cast<Supply>(s));
                                   return r.Introduces && window
                                              ? Cell(Volts{ToVolts((*window).*member)})
                                              : Cell();
                               }});
        }
    }
    for (const auto& [name, path, member] :
         {std::tuple{"clips_b_max", "/limits/clips/bass_max", &Limits::ClipsBMax},
          std::tuple{"clips_mt_max", "/limits/clips/mid_treble_max", &Limits::ClipsMTMax}}) {
        columns.push_back({name, path, [member = member](W r) {
                               const std::optional<int>& most = r.Who.Judged.*member;
                               return r.Introduces && most ? Cell((long long)*most) : Cell();
                           }});
    }
}

void AddSent(Columns& columns) {
    using W = const Row&;
    const auto sent = [](auto value) {
        return [value](W r) { return r.Introduces ? value(r.Who.Sent) : Cell(); };
    };
    columns.push_back({"reset_held", "/sent/reset_held",
                       sent([](const ControlRequest& s) -> Cell { return s.HoldReset; })});
    columns.push_back({"bass_db", "/sent/bass_db", sent([](const ControlRequest& s) -> Cell {
                           return Decibels{LevelToDb(s.BassLevel)};
                       })});
    columns.push_back({"mid_db", "/sent/mid_db", sent([](const ControlRequest& s) -> Cell {
                           return Decibels{LevelToDb(s.MidLevel)};
                       })});
    columns.push_back(
        {"store", "/sent/store", sent([](const ControlRequest& s) -> Cell { return s.Store; })});
    columns.push_back({"clear_clips", "/sent/clear_clips",
                       sent([](const ControlRequest& s) -> Cell { return s.ClearClips; })});
}

// A measured value: empty when nothing was measured.
template <typename Get> std::function<Cell(const Row&)> Measured(Get get) {
    return [get](const Row& r) { return r.Measured() ? Cell(get(*r.Result)) : Cell(); };
}

// Flags, the last clip counts and each check's verdict; empty for a check the limits do
// not make. In the check's JSON, each check's row in full: in how many frames it failed,
// and for a supply or a clip count its worst and last readings and its window.
void AddFlagsAndVerdicts(Columns& columns, bool wholeRows) {
    columns.push_back(
        {"flags", "/flags", Measured([](const CheckResult& c) { return FlagByte{c.Flags}; })});
    columns.push_back({"clips_b", "/clips/bass",
                       Measured([](const CheckResult& c) { return (long long)c.ClipsB; })});
    columns.push_back({"clips_mt", "/clips/mid_treble",
                       Measured([](const CheckResult& c) { return (long long)c.ClipsMT; })});
    const auto judged = [](std::size_t i, auto get) {
        return [i, get](const Row& r) {
            if (!r.Measured()) {
                return Cell();
            }
            const CheckRow row = r.Check(i);
            return row.Outcome == Judgement::NotJudged ? Cell() : Cell(get(row));
        };
    };
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        const std::string key(NameOfCheck(i).Key);
        const std::string path = "/indicators/" + key + (wholeRows ? "/verdict" : "");
        columns.push_back(
            {key + std::string(kVerdictSuffix), path, judged(i, [](const CheckRow& row) {
                 return VerdictText{VerdictWord(
                     row.Outcome == Judgement::Pass ? CheckVerdict::Pass : CheckVerdict::Fail)};
             })});
        if (!wholeRows) {
            continue;
        }
        columns.push_back(
            {"", "/indicators/" + key + "/failed_frames",
             judged(i, [](const CheckRow& row) { return (long long)row.FailedFrames; })});
        const CheckReads reads = SubjectOfCheck(i).Reads;
        if (reads == CheckReads::Flag) {
            continue;
        }
        // A reading as its check counts it: volts, or a whole count.
        const auto reading = [reads](const std::optional<double>& value) {
            if (!value) {
                return Cell();
            }
            return reads == CheckReads::Supply ? Cell(Volts{*value})
                                               : Cell(static_cast<long long>(*value));
        };
        const std::pair<const char*, std::optional<double> (*)(const CheckRow&)> parts[] = {
            {"worst", [](const CheckRow& row) { return row.Worst; }},
            {"last", [](const CheckRow& row) { return row.Last; }},
            {"window_min", [](const CheckRow& row) { return row.WindowMin(); }},
            {"window_max", [](const CheckRow& row) { return row.WindowMax(); }},
        };
        for (const auto& [name, part] : parts) {
            columns.push_back(
                {"", "/indicators/" + key + "/" + name, [i, reading, part = part](const Row& r) {
                     return r.Measured() ? reading(part(r.Check(i))) : Cell();
                 }});
        }
    }
}

// The layout the file is written in (JSON only: a CSV file's header names it), on the line
// that introduces the check.
Column LayoutColumn(std::span<const FileLayout> list) {
    const long long newest = list.back().Number;
    return {"", "/layout", [newest](const Row& r) { return r.Introduces ? Cell(newest) : Cell(); }};
}

Cell VerdictCell(const Row& row) {
    return row.Verdict ? Cell(VerdictText{VerdictWord(*row.Verdict)}) : Cell();
}

// The record of a check, and its JSON.
const Columns& RecordColumns() {
    static const Columns columns = [] {
        using W = const Row&;
        Columns c;
        c.push_back({"time", "/time", [](W r) { return Text(IsoTime(r.Time)); }});
        c.push_back(LayoutColumn(kRecordLayouts));
        AddIdentity(c);
        c.push_back({"verdict", "/verdict", VerdictCell});
        c.push_back({"reason", "/reason", [](W r) { return Text(r.Reason); }});
        c.push_back({"frames", "/frames", [](W r) {
                         return Cell((long long)(r.Result != nullptr ? r.Result->Frames : 0));
                     }});
        // Last, min and max of a reading, as `cell` writes a value.
        const auto spread = [&c](const std::string& name, const std::string& path, auto get,
                                 auto cell) {
            const std::pair<const char*, double Spread::*> parts[] = {
                {"", &Spread::Last}, {"_min", &Spread::Min}, {"_max", &Spread::Max}};
            for (const auto& [suffix, member] : parts) {
                const std::string part = *suffix == '\0' ? "last" : suffix + 1;
                c.push_back({name + suffix, path + "/" + part,
                             Measured([get, cell, member = member](const CheckResult& result) {
                                 return cell(get(result).*member);
                             })});
            }
        };
        spread(
            "reference", "/reference",
            [](const CheckResult& r) -> const Spread& { return r.RawRef; },
            [](double value) { return Cell((long long)value); });
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            const std::string key(kSupplyNames[i].Key);
            spread(
                key, "/supplies_v/" + key,
                [i](const CheckResult& r) -> const Spread& { return r.Supplies[i]; },
                [](double value) { return Cell(Volts{value}); });
        }
        AddFlagsAndVerdicts(c, /*wholeRows=*/true);
        AddSent(c);
        // At the end, where a reader of the older columns by their places finds them as
        // before. A watch's line has the measured columns of all its frames, and these.
        c.push_back({"attempt_id", "/attempt_id", [](W r) { return Text(r.Who.AttemptId); }});
        c.push_back(
            {"kind", "", [](W r) { return Cell(std::string(r.Watch ? "watch" : "check")); }});
        c.push_back({"started", "", [](W r) {
                         return r.Who.Started == std::chrono::system_clock::time_point{}
                                    ? Cell()
                                    : Text(IsoTime(r.Who.Started));
                     }});
        const std::pair<const char*, std::string WatchRecord::*> watch[] = {
            {"ended_by", &WatchRecord::EndedBy},
            {"log", &WatchRecord::Log},
            {"log_sha256", &WatchRecord::LogSha256},
        };
        for (const auto& [name, member] : watch) {
            c.push_back({name, "", [member = member](W r) {
                             return r.Watch != nullptr ? Text(r.Watch->*member) : Cell();
                         }});
        }
        return c;
    }();
    return columns;
}

// A watch log: one line per frame and per event.
const Columns& WatchColumns() {
    static const Columns columns = [] {
        using W = const Row&;
        Columns c;
        c.push_back({"time", "/time", [](W r) { return Text(IsoTime(r.Time)); }});
        c.push_back({"event", "/event", [](W r) { return Text(r.Event); }});
        c.push_back(LayoutColumn(kWatchLayouts));
        // In JSON Lines alone, on the lines that begin and end the watch: the CSV log's
        // columns stay as they were, and the record line ties to it by its SHA-256.
        c.push_back({"", "/attempt_id", [](W r) {
                         return r.Introduces || r.Event == "end" ? Text(r.Who.AttemptId) : Cell();
                     }});
        AddIdentity(c);
        AddSent(c);
        AddLimits(c);
        c.push_back({"reference", "/reference",
                     Measured([](const CheckResult& r) { return (long long)r.RawRef.Last; })});
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            const std::string key(kSupplyNames[i].Key);
            c.push_back({key, "/supplies_v/" + key, Measured([i](const CheckResult& r) {
                             return Volts{r.Supplies[i].Last};
                         })});
        }
        AddFlagsAndVerdicts(c, /*wholeRows=*/false);
        c.push_back({"verdict", "/verdict", VerdictCell});
        c.push_back({"reason", "/reason", [](W r) { return Text(r.Reason); }});
        c.push_back({"ended_by", "/ended_by", [](W r) { return Text(r.EndedBy); }});
        return c;
    }();
    return columns;
}

// The summary that ends a JSON Lines log.
Json SummaryJson(const WatchSummary& summary) {
    const CheckResult& all = summary.Frames;
    Json failed = Json::object();
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        failed[std::string(NameOfCheck(i).Key)] =
            all.Judged[i] ? Json(all.FailedFrames[i]) : Json(nullptr);
    }
    Json supplies = Json::object();
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        supplies[std::string(kSupplyNames[i].Key)] =
            all.Frames > 0 ? Json{{"min", all.Supplies[i].Min}, {"max", all.Supplies[i].Max}}
                           : Json{{"min", nullptr}, {"max", nullptr}};
    }
    return Json{{"frames", all.Frames},
                {"failed_frames", failed},
                {"seconds_silent", summary.SecondsSilent},
                {"seconds_unreadable", summary.SecondsUnreadable},
                {"seconds_away", summary.SecondsAway},
                {"supplies_v", supplies}};
}

} // namespace

std::span<const FileLayout> RecordLayouts() {
    return kRecordLayouts;
}

std::span<const FileLayout> WatchLayouts() {
    return kWatchLayouts;
}

const FileLayout* FindLayout(std::span<const FileLayout> list, std::string_view header) {
    for (const FileLayout& layout : list) {
        if (layout.Header == header) {
            return &layout;
        }
    }
    return nullptr;
}

std::vector<std::string> HeaderColumns(std::string_view header) {
    std::vector<std::string> names;
    if (!SplitCsvRecord(header, names).Fault.empty()) {
        names.clear();
    }
    return names;
}

std::string_view CheckKeyOf(std::string_view column) {
    if (column.size() <= kVerdictSuffix.size() || !column.ends_with(kVerdictSuffix)) {
        return {};
    }
    return column.substr(0, column.size() - kVerdictSuffix.size());
}

namespace {

Row RowOfAttempt(const AttemptRecord& attempt) {
    return {attempt.Who,
            attempt.Who.Time,
            true,
            {},
            &attempt.Frames,
            attempt.Outcome.Verdict,
            attempt.Outcome.Reason,
            {},
            attempt.Watch ? &*attempt.Watch : nullptr,
            &attempt};
}

} // namespace

std::string CheckJson(const AttemptRecord& attempt) {
    return JsonLine(JsonObject(RecordColumns(), RowOfAttempt(attempt), Empty::Null));
}

std::string CheckJson(const CheckContext& context, const CheckResult& result,
                      const CheckOutcome& outcome) {
    return CheckJson(MakeAttemptRecord(context, result, outcome));
}

std::string RecordHeader() {
    return CsvHeader(RecordColumns());
}

std::string RecordLine(const AttemptRecord& attempt) {
    return CsvLine(RecordColumns(), RowOfAttempt(attempt), /*spreadsheet=*/true);
}

std::string RecordLine(const CheckContext& context, const CheckResult& result,
                       const CheckOutcome& outcome) {
    return RecordLine(MakeAttemptRecord(context, result, outcome));
}

std::string WatchRecordLine(const CheckContext& context, const CheckResult& frames,
                            const CheckOutcome& outcome, const WatchRecord& watch) {
    return RecordLine(MakeAttemptRecord(context, frames, outcome, watch));
}

std::string WatchHeader() {
    return CsvHeader(WatchColumns());
}

std::vector<std::string> LimitsFileColumns() {
    Columns columns;
    AddLimitsFile(columns);
    std::vector<std::string> names;
    for (const Column& column : columns) {
        names.push_back(column.Name);
    }
    return names;
}

std::vector<ColumnName> WatchColumnNames() {
    std::vector<ColumnName> names;
    for (const Column& column : WatchColumns()) {
        names.push_back({column.Name, column.JsonPath});
    }
    return names;
}

std::string WatchLine(const CheckContext& context, const WatchEntry& entry, OutputFormat format) {
    const Row row{context,     entry.Time,    entry.Event == "start", entry.Event,
                  entry.Frame, entry.Verdict, entry.Reason,           entry.EndedBy};
    if (format == OutputFormat::Text) {
        return CsvLine(WatchColumns(), row);
    }
    Json object = JsonObject(WatchColumns(), row, Empty::Omitted);
    if (entry.Summary != nullptr) {
        object["summary"] = SummaryJson(*entry.Summary);
    }
    return JsonLine(object);
}

} // namespace kzd
