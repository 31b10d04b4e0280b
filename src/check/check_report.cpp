#include "check_report.h"

#include "link/levels.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <variant>

namespace kzd {

namespace {

using Json = nlohmann::ordered_json;

// Readings from the line: millivolts, shown in volts with three decimals.
std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

std::string Printf(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

const char* Word(bool passes) {
    return passes ? "PASS" : "FAIL";
}

// RFC 4180: a field holding a comma, a quote or a line break goes in quotes, its quotes
// doubled, so text from the command line never shifts or splits the columns.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string JoinCsv(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty()) {
            line += ',';
        }
        line += field;
    }
    return line + '\n';
}

std::string Db(std::uint8_t level) {
    return Printf("%.1f", LevelToDb(level));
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
        std::string operator()(Volts volts) const { return Fixed3(volts.Value); }
        std::string operator()(Decibels db) const { return Printf("%.1f", db.Value); }
        std::string operator()(FlagByte flags) const { return Hex(flags.Value); }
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
        Json operator()(VerdictText word) const {
            std::string lower(word.Upper);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return lower;
        }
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

    bool Measured() const { return Result != nullptr && Result->Frames > 0; }
};

// One column: its CSV header name (empty: JSON only), where JSON puts it (a JSON
// pointer), and its cell.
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

// How long the UTF-8 sequence at text[i] is: 1 to 4, or 0 when no whole, shortest-form
// sequence (and no surrogate) begins there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&text](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const auto continues = [&byte](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(k) >= low && byte(k) <= high;
    };
    const unsigned lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continues(i + 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) && continues(i + 3) ? 4 : 0;
    }
    return 0;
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
        for (const auto& [bound, member] : {std::pair{"min", &ToleranceWindow::LowMv},
                                            std::pair{"max", &ToleranceWindow::HighMv}}) {
            columns.push_back({key + "_window_" + bound, "/limits/supplies_v/" + key + "/" + bound,
                               [s, member = member](W r) {
                                   const auto window = r.Who.Judged.Window(static_cast<Supply>(s));
                                   return r.Introduces && window
                                              ? Cell(Volts{(*window).*member / 1000.0})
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

// Flags, clip counts and each check's verdict (and, in the check's JSON, in how many
// frames it failed); empty for a check the limits do not make.
void AddFlagsAndVerdicts(Columns& columns, bool failedFrames) {
    columns.push_back(
        {"flags", "/flags", Measured([](const CheckResult& c) { return FlagByte{c.Flags}; })});
    columns.push_back({"clips_b", "/clips/bass",
                       Measured([](const CheckResult& c) { return (long long)c.ClipsB; })});
    columns.push_back({"clips_mt", "/clips/mid_treble",
                       Measured([](const CheckResult& c) { return (long long)c.ClipsMT; })});
    const auto judged = [](std::size_t i, auto get) {
        return [i, get](const Row& r) {
            return r.Measured() && r.Result->Judged[i] ? Cell(get(*r.Result)) : Cell();
        };
    };
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        const std::string key(NameOfCheck(i).Key);
        const std::string path = "/indicators/" + key + (failedFrames ? "/verdict" : "");
        columns.push_back({key + "_verdict", path, judged(i, [i](const CheckResult& c) {
                               return VerdictText{Word(c.FailedFrames[i] == 0)};
                           })});
        if (failedFrames) {
            columns.push_back(
                {"", "/indicators/" + key + "/failed_frames",
                 judged(i, [i](const CheckResult& c) { return (long long)c.FailedFrames[i]; })});
        }
    }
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
        AddFlagsAndVerdicts(c, /*failedFrames=*/true);
        AddSent(c);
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
        AddFlagsAndVerdicts(c, /*failedFrames=*/false);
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

std::string Label(std::size_t check) {
    return std::string(NameOfCheck(check).Label);
}

bool FlagSet(const CheckResult& result, std::size_t i) {
    return (result.Flags & kIndicators[i].FlagMask) != 0;
}

// The supply a check judges, if it judges one.
std::optional<Supply> SupplyOf(std::size_t check) {
    if (check == kCheckV5D) {
        return Supply::V5D;
    }
    if (check < kIndicatorCount && !kIndicators[check].IsFlag()) {
        return static_cast<Supply>(kIndicators[check].Supply);
    }
    return std::nullopt;
}

std::string WindowText(const ToleranceWindow& window, const char* between) {
    return Fixed3(window.LowMv / 1000.0) + between + Fixed3(window.HighMv / 1000.0) + " V";
}

// Why one check failed, by the panel's name: a supply with the reading furthest out of
// its window and the window, a clip count with the highest count and its limit.
std::string CheckFailure(std::size_t i, const CheckResult& result, const CheckContext& context) {
    if (const std::optional<Supply> supply = SupplyOf(i)) {
        const ToleranceWindow window = *context.Judged.Window(*supply);
        const Spread& s = result.Supplies[static_cast<std::size_t>(*supply)];
        const double worst = s.Max * 1000.0 > window.HighMv ? s.Max : s.Min;
        return Label(i) + " " + Fixed3(worst) + " V outside " + WindowText(window, "..");
    }
    if (i == kCheckClipsB || i == kCheckClipsMT) {
        const bool bass = i == kCheckClipsB;
        return Label(i) + " " +
               std::to_string(bass ? result.ClipsBHighest : result.ClipsMTHighest) + " above " +
               std::to_string(*(bass ? context.Judged.ClipsBMax : context.Judged.ClipsMTMax));
    }
    if (kIndicators[i].AnswersResetRequest) {
        return Label(i) + (context.Sent.HoldReset ? " clear" : " set");
    }
    if (!kIndicators[i].Failure.empty()) {
        return std::string(kIndicators[i].Failure);
    }
    return Label(i) + " set";
}

// The reading and what it was judged by of a failing check, for the JUnit file.
std::string CheckDetail(std::size_t i, const CheckResult& result, const CheckContext& context) {
    std::string detail;
    if (const std::optional<Supply> supply = SupplyOf(i)) {
        const Spread& s = result.Supplies[static_cast<std::size_t>(*supply)];
        detail = "reading " + Fixed3(s.Last) + " V (min " + Fixed3(s.Min) + " V, max " +
                 Fixed3(s.Max) + " V), window " +
                 WindowText(*context.Judged.Window(*supply), " to ");
    } else if (i == kCheckClipsB || i == kCheckClipsMT) {
        const bool bass = i == kCheckClipsB;
        detail = Printf("reading %d (highest %d), limit %d", bass ? result.ClipsB : result.ClipsMT,
                        bass ? result.ClipsBHighest : result.ClipsMTHighest,
                        *(bass ? context.Judged.ClipsBMax : context.Judged.ClipsMTMax));
    } else {
        const bool wanted = kIndicators[i].AnswersResetRequest && context.Sent.HoldReset;
        detail = std::string("reading ") + (FlagSet(result, i) ? "set" : "clear") + " (flag byte " +
                 Hex(result.Flags) + "), wanted " + (wanted ? "set" : "clear");
    }
    return detail + Printf("; failed in %d of %d frames", result.FailedFrames[i], result.Frames);
}

// A check's verdict word for the text report, with the frames it failed in.
std::string VerdictWithFrames(const CheckResult& result, std::size_t i) {
    if (!result.Judged[i]) {
        return "not judged";
    }
    std::string verdict = Word(result.FailedFrames[i] == 0);
    if (result.FailedFrames[i] != 0) {
        verdict += Printf(" (%d of %d frames)", result.FailedFrames[i], result.Frames);
    }
    return verdict;
}

// Which limits judged, in a line.
std::string LimitsLine(const LimitsSource& file) {
    if (file.Path.empty()) {
        return "kzd-check's defaults";
    }
    return file.Variant + (file.Version.empty() ? "" : " version " + file.Version) + " (" +
           file.Path + ", SHA-256 " + file.Sha256 + ")";
}

} // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string MarkupText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        // U+FFFE and U+FFFF are whole UTF-8, and no XML 1.0 file can carry them.
        const bool nonCharacter = length == 3 && text.compare(i, 2, "\xEF\xBF") == 0 &&
                                  static_cast<unsigned char>(text[i + 2]) >= 0xBE;
        if (length == 0 || nonCharacter ||
            (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')) {
            out += "\xEF\xBF\xBD";
            i += nonCharacter ? length : 1;
            continue;
        }
        switch (byte) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string LostOutputText(int error) {
    return std::string("kzd-check: could not write the output: ") + std::strerror(error) + "\n";
}

std::string PortListText(const std::vector<SerialPortEntry>& entries) {
    std::string text;
    for (const SerialPortEntry& entry : entries) {
        // Escaped: a device name may hold any byte but '/' and NUL, a newline too.
        text += EscapedName(entry.Path);
        if (!entry.Target.empty()) {
            text += " -> " + EscapedName(entry.Target);
        }
        text += '\n';
    }
    return text;
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    const std::time_t whole = seconds.count();
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return Printf("%s.%03dZ", text, static_cast<int>(millis.count()));
}

std::string CheckText(const CheckContext& context, const CheckResult& result) {
    const ControlRequest& sent = context.Sent;
    std::string text = "Board check of " + context.Port;
    if (!context.Serial.empty()) {
        text += ", serial number " + context.Serial;
    }
    text += Printf(", %d frames at %s\n", result.Frames, IsoTime(context.Time).c_str());
    text += "Sent: reset " + std::string(sent.HoldReset ? "held" : "released") + ", bass " +
            Db(sent.BassLevel) + " dB, mid/treble " + Db(sent.MidLevel) + " dB" +
            (sent.Store ? ", store EEPROM" : "") + (sent.ClearClips ? ", clear clip counts" : "") +
            "\n";
    text += "Limits: " + LimitsLine(context.FromFile) + "\n\n";

    text += Printf("%-12s %10s %10s %10s   %-20s %s\n", "Supply", "last", "min", "max", "window",
                   "verdict");
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        const Spread& s = result.Supplies[i];
        std::string window = "-";
        std::string verdict = "-";
        if (const auto judgedBy = context.Judged.Window(static_cast<Supply>(i))) {
            window = WindowText(*judgedBy, " to ");
            verdict = VerdictWithFrames(result, i < kSupplyCount
                                                    ? SupplyIndicator(static_cast<SupplyIndex>(i))
                                                    : kCheckV5D);
        }
        text +=
            Printf("%-12s %8s V %8s V %8s V   %-20s %s\n",
                   std::string(kSupplyNames[i].Label).c_str(), Fixed3(s.Last).c_str(),
                   Fixed3(s.Min).c_str(), Fixed3(s.Max).c_str(), window.c_str(), verdict.c_str());
    }
    text += Printf("%-12s %10d %10d %10d\n\n", "Reference", static_cast<int>(result.RawRef.Last),
                   static_cast<int>(result.RawRef.Min), static_cast<int>(result.RawRef.Max));

    // Each flag as the panel's caption names it. The words say the bit, not the
    // condition: "Mains OK" with its bit clear is the good state.
    text += Printf("%-12s %-34s %s\n", "Flag", "last", "verdict");
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        const IndicatorRow& row = kIndicators[i];
        if (!row.IsFlag()) {
            continue;
        }
        std::string state = (result.Flags & row.FlagMask) != 0 ? "bit set" : "bit clear";
        if (row.AnswersResetRequest) {
            state += sent.HoldReset ? " (reset held by request)" : " (reset released)";
        }
        text += Printf("%-12s %-34s %s\n", std::string(row.Caption).c_str(), state.c_str(),
                       VerdictWithFrames(result, i).c_str());
    }
    text += Printf("%-12s %s\n", "Flag byte", Hex(result.Flags).c_str());
    text += Printf("%-12s bass %d, mid/treble %d\n", "Clip counts", result.ClipsB, result.ClipsMT);
    for (const auto& [check, highest, most] :
         {std::tuple{kCheckClipsB, result.ClipsBHighest, context.Judged.ClipsBMax},
          std::tuple{kCheckClipsMT, result.ClipsMTHighest, context.Judged.ClipsMTMax}}) {
        if (most) {
            const std::string state = Printf("highest %d, limit %d", highest, *most);
            text += Printf("%-12s %-34s %s\n", Label(check).c_str(), state.c_str(),
                           VerdictWithFrames(result, check).c_str());
        }
    }
    text += "\n";
    text += std::string("Result: ") + Word(result.Passed()) + "\n";
    return text;
}

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

std::string_view VerdictWord(CheckVerdict verdict) {
    switch (verdict) {
    case CheckVerdict::Pass:
        return "PASS";
    case CheckVerdict::Fail:
        return "FAIL";
    case CheckVerdict::NoAnswer:
        return "NO-ANSWER";
    case CheckVerdict::PortError:
        return "PORT-ERROR";
    case CheckVerdict::Stopped:
        return "STOPPED";
    }
    return "";
}

std::string FailureReason(const CheckResult& result, const CheckContext& context) {
    std::string reason;
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (result.FailedFrames[i] != 0) {
            reason += (reason.empty() ? "" : "; ") + CheckFailure(i, result, context);
        }
    }
    return reason;
}

bool Unreadable(const LineTraffic& traffic) {
    return traffic.Bytes >= kStatusFrameSize;
}

std::string UnreadableReason(const LineTraffic& traffic) {
    return Printf("%zu bytes in %d reads, none of them a status frame: the wrong speed, the "
                  "wrong wiring, or another program on the port?",
                  traffic.Bytes, traffic.Reads);
}

std::string GoneReason(int frames) {
    return Printf("the port went away after %d frames", frames);
}

std::string AwayReason(std::chrono::system_clock::time_point first, double secondsIn, int times) {
    const std::string when =
        Printf("at %s, %.1f s into the watch", IsoTime(first).c_str(), secondsIn);
    return times > 1 ? Printf("the port went away %d times, first %s", times, when.c_str())
                     : "the port went away " + when;
}

std::string StoppedWatchReason(int signal, double secondsIn, double secondsAsked) {
    return Printf("stopped by %s after %.1f of %g s", SignalName(signal).c_str(), secondsIn,
                  secondsAsked);
}

CheckOutcome JudgeCheck(const CheckRun& run, const CheckContext& context, int framesAsked,
                        std::chrono::milliseconds timeout, int signal) {
    switch (run.End) {
    case CheckEnd::Done:
        if (run.Result.Passed()) {
            return {CheckVerdict::Pass, {}};
        }
        return {CheckVerdict::Fail, FailureReason(run.Result, context)};
    case CheckEnd::Gone:
        return {CheckVerdict::PortError, GoneReason(run.Result.Frames)};
    case CheckEnd::Stopped:
        return {CheckVerdict::Stopped,
                Printf("stopped by %s after %d of %d frames", SignalName(signal).c_str(),
                       run.Result.Frames, framesAsked)};
    case CheckEnd::NoAnswer:
        break;
    }
    if (Unreadable(run.Unframed)) {
        return {CheckVerdict::NoAnswer, UnreadableReason(run.Unframed)};
    }
    return {CheckVerdict::NoAnswer,
            Printf("no status frame from %s for %.1f s (after %d of %d frames): no board, the "
                   "wrong port or the wrong wiring?",
                   context.Port.c_str(), static_cast<double>(timeout.count()) / 1000.0,
                   run.Result.Frames, framesAsked)};
}

std::string CheckJson(const CheckContext& context, const CheckResult& result,
                      const CheckOutcome& outcome) {
    const Row row{context, context.Time, true, {}, &result, outcome.Verdict, outcome.Reason, {}};
    return JsonLine(JsonObject(RecordColumns(), row, Empty::Null));
}

std::string RecordHeader() {
    return CsvHeader(RecordColumns());
}

std::string RecordLine(const CheckContext& context, const CheckResult& result,
                       const CheckOutcome& outcome) {
    const Row row{context, context.Time, true, {}, &result, outcome.Verdict, outcome.Reason, {}};
    return CsvLine(RecordColumns(), row, /*spreadsheet=*/true);
}

std::string SpreadsheetText(std::string_view text) {
    return FormulaLead(text) ? "'" + std::string(text) : std::string(text);
}

std::string RecordText(std::string_view cell) {
    if (cell.starts_with('\'') && FormulaLead(cell.substr(1))) {
        cell.remove_prefix(1);
    }
    return std::string(cell);
}

std::string JunitClassName(const CheckContext& context) {
    // CI servers take the dots of a class name as package separators: a dot inside the
    // variant or the serial number would split the board in two.
    const auto part = [](std::string_view text, std::string_view missing) {
        std::string out(text.empty() ? missing : text);
        std::replace(out.begin(), out.end(), '.', '_');
        return out;
    };
    return part(context.FromFile.Variant, "kzd-check") + "." + part(context.Serial, "no-serial");
}

std::string JunitXml(const CheckContext& context, const CheckResult& result,
                     const CheckOutcome& outcome, std::chrono::milliseconds elapsed) {
    const bool judged =
        outcome.Verdict == CheckVerdict::Pass || outcome.Verdict == CheckVerdict::Fail;
    // A judged board has a case for every indicator, one the limits leave out skipped, and
    // a case for each check the limits add. A board that was not judged has one case, its
    // link, in error: its checks were never run.
    std::vector<std::size_t> cases;
    int failures = 0;
    int skipped = 0;
    if (judged) {
        for (std::size_t i = 0; i < kCheckCount; ++i) {
            const bool made = context.Judged.Judges(i);
            if (i >= kIndicatorCount && !made) {
                continue;
            }
            cases.push_back(i);
            skipped += made ? 0 : 1;
            failures += made && result.FailedFrames[i] != 0 ? 1 : 0;
        }
    }
    const int errors = judged ? 0 : 1;
    const std::size_t tests = judged ? cases.size() : 1;
    const std::string seconds = Printf("%.3f", static_cast<double>(elapsed.count()) / 1000.0);
    const std::string suite = "kzd-check" + (context.Serial.empty() ? "" : " " + context.Serial);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuite name=\"" + MarkupText(suite) + "\" tests=\"" + std::to_string(tests) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
           "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds + "\" timestamp=\"" +
           IsoTime(context.Time) + "\" hostname=\"" + MarkupText(context.Station) +
           "\">\n  <properties>\n";
    const std::string verdict(VerdictWord(outcome.Verdict));
    const std::pair<const char*, const std::string*> properties[] = {
        {"serial", &context.Serial},
        {"station", &context.Station},
        {"operator", &context.Operator},
        {"version", &context.Version},
        {"port", &context.Port},
        {"port_by_id", &context.PortById},
        {"variant", &context.FromFile.Variant},
        {"limits_version", &context.FromFile.Version},
        {"limits_sha256", &context.FromFile.Sha256},
        {"verdict", &verdict},
        {"reason", &outcome.Reason},
    };
    for (const auto& [name, value] : properties) {
        xml += std::string("    <property name=\"") + name + "\" value=\"" + MarkupText(*value) +
               "\"/>\n";
    }
    xml += "  </properties>\n";
    const std::string classname = MarkupText(JunitClassName(context));
    if (!judged) {
        // The whole attempt was spent on the link.
        return xml + "  <testcase classname=\"" + classname + "\" name=\"" + kJunitLinkCase +
               "\" time=\"" + seconds + "\">\n    <error type=\"" + verdict + "\" message=\"" +
               MarkupText(outcome.Reason) + "\"/>\n  </testcase>\n</testsuite>\n";
    }
    // The checks judge the same frames side by side: no case took a time of its own, and
    // the suite carries the check's.
    for (const std::size_t i : cases) {
        xml += "  <testcase classname=\"" + classname + "\" name=\"" + MarkupText(Label(i)) + "\"";
        if (!context.Judged.Judges(i)) {
            xml += ">\n    <skipped message=\"not judged by the limits\"/>\n  </testcase>\n";
        } else if (result.FailedFrames[i] != 0) {
            xml += ">\n    <failure type=\"FAIL\" message=\"" +
                   MarkupText(CheckFailure(i, result, context)) + "\">" +
                   MarkupText(CheckDetail(i, result, context)) + "</failure>\n  </testcase>\n";
        } else {
            xml += "/>\n";
        }
    }
    return xml + "</testsuite>\n";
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

std::string WatchSummaryText(const CheckContext& context, const WatchSummary& summary,
                             const WatchEntry& end) {
    const CheckResult& all = summary.Frames;
    std::string text = "kzd-check: watch of " + context.Port + " ended by " + end.EndedBy + ": " +
                       std::string(VerdictWord(end.Verdict.value_or(CheckVerdict::Fail))) +
                       (end.Reason.empty() ? "" : " (" + end.Reason + ")") + "\n";
    text += Printf("  %d frames; silent %.1f s; unreadable %.1f s; away %.1f s\n", all.Frames,
                   summary.SecondsSilent, summary.SecondsUnreadable, summary.SecondsAway);
    std::string failed;
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (all.FailedFrames[i] != 0) {
            failed += Printf("%s%s %d", failed.empty() ? "" : ", ", Label(i).c_str(),
                             all.FailedFrames[i]);
        }
    }
    text += "  failed frames: " + (failed.empty() ? std::string("none") : failed) + "\n";
    if (all.Frames > 0) {
        std::string ranges;
        for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
            ranges +=
                Printf("%s%s %s to %s V", ranges.empty() ? "" : "; ",
                       std::string(kSupplyNames[i].Label).c_str(),
                       Fixed3(all.Supplies[i].Min).c_str(), Fixed3(all.Supplies[i].Max).c_str());
        }
        text += "  " + ranges + "\n";
    }
    return text;
}

} // namespace kzd
