#include "check_report.h"

#include "link/levels.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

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

const char* JsonWord(bool passes) {
    return passes ? "pass" : "fail";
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

Json FrameValues(const CheckResult& result) {
    Json supplies = Json::object();
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        supplies[std::string(kSupplyNames[i].Key)] = result.Supplies[i].Last;
    }
    Json indicators = Json::object();
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        indicators[std::string(kIndicators[i].Key)] = JsonWord(result.FailedFrames[i] == 0);
    }
    return Json{{"reference", static_cast<int>(result.RawRef.Last)},
                {"supplies_v", supplies},
                {"flags", result.Flags},
                {"clips", {{"bass", result.ClipsB}, {"mid_treble", result.ClipsMT}}},
                {"indicators", indicators},
                {"verdict", JsonWord(result.Passed())}};
}

std::vector<std::string> IndicatorColumns() {
    std::vector<std::string> columns;
    for (const IndicatorRow& row : kIndicators) {
        columns.push_back(std::string(row.Key) + "_verdict");
    }
    return columns;
}

} // namespace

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
            "\n\n";

    text += Printf("%-12s %10s %10s %10s   %-20s %s\n", "Supply", "last", "min", "max", "window",
                   "verdict");
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        const Spread& s = result.Supplies[i];
        std::string window = "-";
        std::string verdict = "-";
        if (i < kSupplyCount) {
            window = Fixed3(kToleranceWindows[i].LowMv / 1000.0) + " to " +
                     Fixed3(kToleranceWindows[i].HighMv / 1000.0) + " V";
            verdict = Word(result.FailedFrames[i] == 0);
            if (result.FailedFrames[i] != 0) {
                verdict += Printf(" (%d of %d frames)", result.FailedFrames[i], result.Frames);
            }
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
        std::string verdict = Word(result.FailedFrames[i] == 0);
        if (result.FailedFrames[i] != 0) {
            verdict += Printf(" (%d of %d frames)", result.FailedFrames[i], result.Frames);
        }
        text += Printf("%-12s %-34s %s\n", std::string(row.Caption).c_str(), state.c_str(),
                       verdict.c_str());
    }
    text += Printf("%-12s %-10s\n", "Flag byte", Hex(result.Flags).c_str());
    text +=
        Printf("%-12s bass %d, mid/treble %d\n\n", "Clip counts", result.ClipsB, result.ClipsMT);
    text += std::string("Result: ") + Word(result.Passed()) + "\n";
    return text;
}

std::string CheckJson(const CheckContext& context, const CheckResult& result) {
    const ControlRequest& sent = context.Sent;
    Json supplies = Json::object();
    for (std::size_t i = 0; i < kSupplyReportCount; ++i) {
        const Spread& s = result.Supplies[i];
        supplies[std::string(kSupplyNames[i].Key)] = {
            {"last", s.Last}, {"min", s.Min}, {"max", s.Max}};
    }
    Json indicators = Json::object();
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        indicators[std::string(kIndicators[i].Key)] = {
            {"verdict", JsonWord(result.FailedFrames[i] == 0)},
            {"failed_frames", result.FailedFrames[i]}};
    }
    const Json report{
        {"time", IsoTime(context.Time)},
        {"port", context.Port},
        {"serial", context.Serial},
        {"frames", result.Frames},
        {"sent",
         {{"reset_held", sent.HoldReset},
          {"bass_db", LevelToDb(sent.BassLevel)},
          {"mid_db", LevelToDb(sent.MidLevel)},
          {"store", sent.Store},
          {"clear_clips", sent.ClearClips}}},
        {"reference",
         {{"last", static_cast<int>(result.RawRef.Last)},
          {"min", static_cast<int>(result.RawRef.Min)},
          {"max", static_cast<int>(result.RawRef.Max)}}},
        {"supplies_v", supplies},
        {"flags", result.Flags},
        {"clips", {{"bass", result.ClipsB}, {"mid_treble", result.ClipsMT}}},
        {"indicators", indicators},
        {"verdict", JsonWord(result.Passed())},
    };
    // Text from the command line that is not UTF-8 is replaced, never a throw.
    return report.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string RecordHeader() {
    std::vector<std::string> columns{"time", "serial", "port", "frames", "reference"};
    for (const ReportName& name : kSupplyNames) {
        columns.push_back(std::string(name.Key));
        columns.push_back(std::string(name.Key) + "_min");
        columns.push_back(std::string(name.Key) + "_max");
    }
    columns.insert(columns.end(), {"flags", "clips_b", "clips_mt"});
    for (std::string& column : IndicatorColumns()) {
        columns.push_back(std::move(column));
    }
    columns.insert(columns.end(),
                   {"verdict", "reset_held", "bass_db", "mid_db", "store", "clear_clips"});
    return JoinCsv(columns);
}

std::string RecordLine(const CheckContext& context, const CheckResult& result) {
    const ControlRequest& sent = context.Sent;
    std::vector<std::string> fields{IsoTime(context.Time), CsvField(context.Serial),
                                    CsvField(context.Port), std::to_string(result.Frames),
                                    std::to_string(static_cast<int>(result.RawRef.Last))};
    for (const Spread& s : result.Supplies) {
        fields.insert(fields.end(), {Fixed3(s.Last), Fixed3(s.Min), Fixed3(s.Max)});
    }
    fields.insert(fields.end(), {Hex(result.Flags), std::to_string(result.ClipsB),
                                 std::to_string(result.ClipsMT)});
    for (const int failed : result.FailedFrames) {
        fields.push_back(Word(failed == 0));
    }
    fields.insert(fields.end(),
                  {Word(result.Passed()), sent.HoldReset ? "yes" : "no", Db(sent.BassLevel),
                   Db(sent.MidLevel), sent.Store ? "yes" : "no", sent.ClearClips ? "yes" : "no"});
    return JoinCsv(fields);
}

std::string WatchHeader() {
    std::vector<std::string> columns{"time", "event", "reference"};
    for (const ReportName& name : kSupplyNames) {
        columns.push_back(std::string(name.Key));
    }
    columns.insert(columns.end(), {"flags", "clips_b", "clips_mt"});
    for (std::string& column : IndicatorColumns()) {
        columns.push_back(std::move(column));
    }
    columns.push_back("verdict");
    return JoinCsv(columns);
}

std::string WatchFrameLine(std::chrono::system_clock::time_point time, const CheckResult& frame,
                           bool json) {
    if (json) {
        Json line{{"time", IsoTime(time)}, {"event", "frame"}};
        line.update(FrameValues(frame));
        return line.dump() + "\n";
    }
    std::vector<std::string> fields{IsoTime(time), "frame",
                                    std::to_string(static_cast<int>(frame.RawRef.Last))};
    for (const Spread& s : frame.Supplies) {
        fields.push_back(Fixed3(s.Last));
    }
    fields.insert(fields.end(),
                  {Hex(frame.Flags), std::to_string(frame.ClipsB), std::to_string(frame.ClipsMT)});
    for (const int failed : frame.FailedFrames) {
        fields.push_back(Word(failed == 0));
    }
    fields.push_back(Word(frame.Passed()));
    return JoinCsv(fields);
}

std::string WatchEventLine(std::chrono::system_clock::time_point time, std::string_view event,
                           bool json) {
    if (json) {
        return Json{{"time", IsoTime(time)}, {"event", event}}.dump() + "\n";
    }
    return IsoTime(time) + "," + std::string(event) + "\n";
}

} // namespace kzd
