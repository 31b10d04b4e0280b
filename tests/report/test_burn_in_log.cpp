// Reading burn-in logs: what kzd-check writes reads back the same from CSV and from JSON
// Lines, with or without the limits a log may carry; anything else is refused at the line
// at fault, and a last line cut off is left out with a warning.

#include "file_bytes.h"
#include "log_writer.h"
#include "report/burn_in_log.h"
#include "report/report_error.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <string>

using kzd::OutputFormat;
using kzd::testing::kLogStartMs;
using kzd::testing::LogWriter;
using kzd::testing::WriteFileBytes;

// Logs are written with LogWriter, changed at one chosen line where a test needs it, saved to a
// temporary directory and read with ReadBurnInLog; the result or the error is then compared. Most
// tests start from SampleLog and count on its lines by number, so a line added there moves the
// expected numbers below. The data rows carry the logs as std::string, which this declaration lets
// Qt Test store: they hold zero bytes and broken UTF-8 that must reach the file unchanged.
Q_DECLARE_METATYPE(std::string)

namespace {

// A log with a bit of everything kzd-check writes.
LogWriter SampleLog(OutputFormat format) {
    LogWriter log(format);
    log.Start()
        .Frame(800)
        .Frame(900, {"v50", "fault_b"}, {39500, 0, 0, 0, 0}, 0x84)
        .Frame(1000, {}, {0, 12019, 4980, -5019, 5020})
        .Event(2000, "silent", "nothing from the board for 1 s")
        .Event(2300, "answering")
        .Frame(2300)
        .Event(2400, "unplugged", "the port went away after 4 frames")
        .Event(3900, "reconnected")
        .Event(5000, "unreadable",
               "26 bytes in 3 reads, none of them a status frame: the wrong "
               "speed, the wrong wiring, or another program on the port?")
        .End(5500, kzd::CheckVerdict::Fail, "+50V out of window; Fault B set");
    return log;
}

// Gives back the path, which errors and warnings must repeat. A test that needs two files side by
// side passes names of its own.
std::string Write(const QTemporaryDir& dir, const std::string& text, const char* name = "log") {
    const std::string path = dir.filePath(name).toStdString();
    WriteFileBytes(path, text);
    return path;
}

// A CSV line's fields as they stand in it, quotes and all.
std::vector<std::string> RawFields(const std::string& line) {
    // Starts with one field, so a line without commas is one field and an empty line is one empty
    // field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (const char c : line) {
        // A doubled quote inside a field flips this twice and leaves it as it was, so commas after
        // it still count as text. Quotes are kept in the field, so joining the fields with commas
        // gives the line back byte for byte.
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// A CSV log as kzd-check wrote it before limits files: the same lines without the columns
// they brought.
std::string WithoutLimitsColumns(const std::string& csv) {
    // Filled from the header, the first line, and then applied by position to every line after it.
    std::vector<bool> keep;
    std::string out;
    // Each line must end in a line break, the last one too, because the next start is taken from
    // where it was found.
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = csv.find('\n', at);
        const std::vector<std::string> fields = RawFields(csv.substr(at, end - at));
        at = end + 1;
        if (keep.empty()) {
            for (const std::string& name : fields) {
                keep.push_back(name != "variant" && !name.starts_with("limits_") &&
                               !name.ends_with("_window_min") && !name.ends_with("_window_max") &&
                               !name.ends_with("s_b_max") && !name.ends_with("s_mt_max") &&
                               name != "v5d_verdict" && !name.starts_with("clips_b_v") &&
                               !name.starts_with("clips_mt_v"));
            }
        }
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A line with more fields than the header throws here instead of shifting its columns.
            if (keep.at(i)) {
                // The comma depends on the position and not on whether anything was written, so
                // empty fields keep their place. This counts on the first column, the time, being
                // one that stays.
                line += (line.empty() && i == 0 ? "" : ",") + fields[i];
            }
        }
        out += line + "\n";
    }
    return out;
}

// A log of a past layout, as kzd-check of its time wrote it.
std::string LayoutFixture(const std::string& name) {
    // Read as binary, so the line ends stay as they are in the file. A file that cannot be opened
    // gives an empty text.
    std::ifstream file(std::string(KZD_LAYOUTS_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// `text` with the first `from` after the start of line `line` (from 1) made `to`.
std::string ReplacedInLine(std::string text, int line, const std::string& from,
                           const std::string& to) {
    // The search starts at the line but does not stop at its end, so `from` has to stand in that
    // line. Where it is found nowhere, replace throws.
    std::size_t at = 0;
    for (int n = 1; n < line; ++n) {
        at = text.find('\n', at) + 1;
    }
    return text.replace(text.find(from, at), from.size(), to);
}

} // namespace

// The slots go from whole logs, through limits and refusals, to cut files, clocks, detection and
// past layouts. Each one writes its own files in its own temporary directory, so none depends on
// another having run.
class TestBurnInLog : public QObject {
    Q_OBJECT

private slots:
    void readsWhatTheCheckWrites_data();
    void readsWhatTheCheckWrites();
    void bothFormatsReadTheSame();
    void limitsFromTheStartLine_data();
    void limitsFromTheStartLine();
    void logOfAnEarlierVersion();
    void refused_data();
    void refused();
    void cutLastLine_data();
    void cutLastLine();
    void windowsFilesAndClockSteps();
    void timesAcrossDates_data();
    void timesAcrossDates();
    void detectsTheKind_data();
    void detectsTheKind();
    void pastLayouts_data();
    void pastLayouts();
};

void TestBurnInLog::readsWhatTheCheckWrites_data() {
    // The format travels as an int, because the enumeration is not declared to Qt's type system,
    // and is turned back in the test.
    QTest::addColumn<int>("format");
    QTest::newRow("CSV") << int(OutputFormat::Text);
    QTest::newRow("JSON Lines") << int(OutputFormat::Json);
}

void TestBurnInLog::readsWhatTheCheckWrites() {
    QFETCH(int, format);
    QTemporaryDir dir;
    const kzd::BurnInLog log =
        kzd::ReadBurnInLog(Write(dir, SampleLog(OutputFormat(format)).Text()));

    QCOMPARE(log.Json, format == int(OutputFormat::Json));
    QVERIFY(log.Warnings.empty());
    QCOMPARE(log.StartMs, kLogStartMs);
    // The time of the end line, 5500, although the last frame came at 2300.
    QCOMPARE(log.LastMs, kLogStartMs + 5500);
    // Who and what was sent, by column, as the CSV names them; nothing empty.
    const std::vector<std::pair<std::string, std::string>> start{
        {"serial", "SN1041"}, {"station", "bench-3"},   {"operator", "O'Brien, \"Pat\""},
        {"version", "1.0.0"}, {"port", "/dev/ttyUSB0"}, {"reset_held", "yes"},
        {"bass_db", "0.0"},   {"mid_db", "0.0"},        {"store", "no"},
        {"clear_clips", "no"}};
    // The order is compared too: JSON Lines must give the same names in the same order as the CSV
    // columns.
    QCOMPARE(log.Start, start);

    // The panel's indicators are the checks, named as the panel names them.
    QCOMPARE(log.Checks.size(), kzd::kIndicatorCount);
    QCOMPARE(log.Checks[0].Label, std::string("+50V"));
    QCOMPARE(log.Checks[0].Supply, std::optional<std::size_t>(0));
    // The seventh check. Its place here is also its bit in each frame's Failing, which is why bit
    // 6 is expected below.
    QCOMPARE(log.Checks[6].Key, std::string("fault_b"));
    QCOMPARE(log.Checks[6].Label, std::string("Fault B"));
    QVERIFY(!log.Checks[6].Supply);

    QCOMPARE(log.Frames.size(), std::size_t(4));
    const kzd::LogFrame& failing = log.Frames[1];
    QCOMPARE(failing.TimeMs, kLogStartMs + 900);
    QCOMPARE(failing.SupplyMv[0], 39500);
    QCOMPARE(failing.Flags, std::uint8_t(0x84));
    // Bits 0 and 6 for "v50" and "fault_b", the two names given to the writer for this frame.
    QCOMPARE(failing.Failing, (std::uint64_t{1} << 0) | (std::uint64_t{1} << 6));
    // The log holds volts with three decimals, and values such as 12.019 have no exact binary
    // form. Turning them into millivolts by cutting off could lose one, so these must come back
    // exact.
    const std::array<std::int32_t, 5> readings{50000, 12019, 4980, -5019, 5020};
    QCOMPARE(log.Frames[2].SupplyMv, readings);
    QCOMPARE(log.Frames[2].Failing, std::uint64_t(0));

    QCOMPARE(log.Events.size(), std::size_t(5));
    QCOMPARE(log.Events[0].Kind, std::string("silent"));
    // The silence follows the frames at 800, 900 and 1000. The unplug below comes after the one at
    // 2300 as well, hence 4.
    QCOMPARE(log.Events[0].FramesBefore, std::size_t(3));
    QCOMPARE(log.Events[2].Kind, std::string("unplugged"));
    QCOMPARE(log.Events[2].TimeMs, kLogStartMs + 2400);
    QCOMPARE(log.Events[2].FramesBefore, std::size_t(4));
    QVERIFY(log.Events[4].Reason.starts_with("26 bytes in 3 reads, none"));
    // Lines are counted as they stand in the file, so the CSV header makes the difference of one.
    QCOMPARE(log.Events[4].Line, std::size_t(format == int(OutputFormat::Text) ? 11 : 10));

    QVERIFY(log.End);
    QCOMPARE(log.End->Verdict, std::string("FAIL"));
    QCOMPARE(log.End->Reason, std::string("+50V out of window; Fault B set"));
    QCOMPARE(log.End->EndedBy, std::string("duration"));

    // No limits file: the start line carries the panel's own windows, none for +5D.
    QVERIFY(log.WindowsFromLog);
    QCOMPARE(log.Windows[0]->LowMv, 42000);
    QCOMPARE(log.Windows[0]->HighMv, 55000);
    // On a negative supply the low bound is the one further from zero.
    QCOMPARE(log.Windows[3]->LowMv, -5500);
    QVERIFY(!log.Windows[4]);
}

// The line numbers of events are left out of the comparison, as the header makes them differ
// between the formats.
void TestBurnInLog::bothFormatsReadTheSame() {
    QTemporaryDir dir;
    const kzd::BurnInLog csv =
        kzd::ReadBurnInLog(Write(dir, SampleLog(OutputFormat::Text).Text(), "c"));
    const kzd::BurnInLog json =
        kzd::ReadBurnInLog(Write(dir, SampleLog(OutputFormat::Json).Text(), "j"));
    QCOMPARE(json.Start, csv.Start);
    // The sizes come before each loop: a failed comparison leaves the test, so the indexes below
    // stay in range.
    QCOMPARE(json.Frames.size(), csv.Frames.size());
    for (std::size_t k = 0; k < csv.Frames.size(); ++k) {
        QCOMPARE(json.Frames[k].TimeMs, csv.Frames[k].TimeMs);
        QCOMPARE(json.Frames[k].SupplyMv, csv.Frames[k].SupplyMv);
        QCOMPARE(json.Frames[k].Failing, csv.Frames[k].Failing);
        QCOMPARE(json.Frames[k].Flags, csv.Frames[k].Flags);
    }
    QCOMPARE(json.Checks.size(), csv.Checks.size());
    for (std::size_t c = 0; c < csv.Checks.size(); ++c) {
        QCOMPARE(json.Checks[c].Key, csv.Checks[c].Key);
    }
    QCOMPARE(json.Events.size(), csv.Events.size());
    for (std::size_t e = 0; e < csv.Events.size(); ++e) {
        QCOMPARE(json.Events[e].Kind, csv.Events[e].Kind);
        QCOMPARE(json.Events[e].Reason, csv.Events[e].Reason);
        QCOMPARE(json.Events[e].TimeMs, csv.Events[e].TimeMs);
    }
    QCOMPARE(json.End->Reason, csv.End->Reason);
}

void TestBurnInLog::limitsFromTheStartLine_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("CSV") << int(OutputFormat::Text);
    QTest::newRow("JSON Lines") << int(OutputFormat::Json);
}

// A log written with a limits file: the variant on the start line, the windows it judged
// by (+5D judged, +12V not), and checks of its own.
void TestBurnInLog::limitsFromTheStartLine() {
    QFETCH(int, format);
    LogWriter writer{OutputFormat(format)};
    kzd::Limits& limits = writer.Who().Judged;
    // The limits have to be set before Start(), since every line is written from the context as it
    // is at that moment.
    limits.Windows[0] = {45000, 52000};
    limits.Windows[3] = {-5250, -4750};
    limits.V5DWindow = kzd::ToleranceWindow{4900, 5250};
    // Zero is a limit like any other, none allowed, and not a missing one: the check must turn up
    // among the log's checks below.
    limits.ClipsBMax = 0;
    // The quotes in the variant's name must survive the escaping of both formats.
    writer.Who().FromFile = {"a2.toml", "KZD-2 \"long\"", "", std::string(64, 'e')};
    writer.Start()
        .Frame(100, {"v50", "v5d"}, {52500, 0, 0, 0, 4800})
        .End(200, kzd::CheckVerdict::Fail, "x");
    QTemporaryDir dir;
    const kzd::BurnInLog log = kzd::ReadBurnInLog(Write(dir, writer.Text()));
    QVERIFY(log.WindowsFromLog);
    QCOMPARE(log.Windows[0]->LowMv, 45000);
    QCOMPARE(log.Windows[0]->HighMv, 52000);
    // A supply whose window was not changed still carries the panel's values on the start line.
    QCOMPARE(log.Windows[1]->LowMv, kzd::kToleranceWindows[1].LowMv);
    QCOMPARE(log.Windows[3]->LowMv, -5250);
    QCOMPARE(log.Windows[4]->LowMv, 4900);
    QCOMPARE(log.Windows[4]->HighMv, 5250);
    QVERIFY(std::find(log.Start.begin(), log.Start.end(),
                      std::pair<std::string, std::string>("variant", "KZD-2 \"long\"")) !=
            log.Start.end());
    // The limits file's checks after the panel's, +5D judging its supply; the clip check
    // it does not make is left out.
    QCOMPARE(log.Checks.size(), kzd::kIndicatorCount + 2);
    // The checks beyond the panel's begin right after its last one, so this index is the count of
    // the panel's.
    const kzd::LogCheck& v5d = log.Checks[kzd::kIndicatorCount];
    QCOMPARE(v5d.Key, std::string("v5d"));
    QCOMPARE(v5d.Label, std::string("+5D"));
    QCOMPARE(v5d.Supply, std::optional<std::size_t>(4));
    QCOMPARE(log.Checks[kzd::kIndicatorCount + 1].Label, std::string("Clips B"));
    // Bit 0 for v50, and for v5d the first bit after the panel's indicators.
    QCOMPARE(log.Frames[0].Failing, std::uint64_t{1} | (std::uint64_t{1} << kzd::kIndicatorCount));
}

// A log from before limits files: no windows on its start line, so the panel's; the
// panel's indicators are its checks.
void TestBurnInLog::logOfAnEarlierVersion() {
    QTemporaryDir dir;
    const std::string text = WithoutLimitsColumns(SampleLog(OutputFormat::Text).Text());
    // Makes sure the columns are really gone; otherwise the test would read today's layout and
    // prove nothing about the earlier one.
    QVERIFY(text.find("_window_") == std::string::npos);
    const kzd::BurnInLog log = kzd::ReadBurnInLog(Write(dir, text));
    QVERIFY(!log.WindowsFromLog);
    QCOMPARE(log.Windows[0]->LowMv, kzd::kToleranceWindows[0].LowMv);
    QCOMPARE(log.Windows[2]->HighMv, kzd::kToleranceWindows[2].HighMv);
    QVERIFY(!log.Windows[4]);
    QCOMPARE(log.Checks.size(), kzd::kIndicatorCount);
    QCOMPARE(log.Frames.size(), std::size_t(4));
    // The same bits as with all columns present: verdicts are found by name, so columns taken out
    // between them do not shift the checks.
    QCOMPARE(log.Frames[1].Failing, (std::uint64_t{1} << 0) | (std::uint64_t{1} << 6));
}

void TestBurnInLog::refused_data() {
    QTest::addColumn<std::string>("text");
    // The line the error must name, counted from 1; 0 where the file as a whole is at fault.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");
    const std::string csv = SampleLog(OutputFormat::Text).Text();
    const std::string json = SampleLog(OutputFormat::Json).Text();
    // Start and end of line n, the end being its line break and not part of it. A replaced line
    // therefore keeps its break, and the lines after it keep their numbers.
    const auto lineOf = [](const std::string& text, int n) {
        std::size_t at = 0;
        for (int i = 1; i < n; ++i) {
            at = text.find('\n', at) + 1;
        }
        return std::pair{at, text.find('\n', at)};
    };
    // The text with line n replaced.
    const auto replaced = [&](const std::string& text, int n, const std::string& line) {
        const auto [from, to] = lineOf(text, n);
        return text.substr(0, from) + line + text.substr(to);
    };
    const auto lineText = [&](const std::string& text, int n) {
        const auto [from, to] = lineOf(text, n);
        return text.substr(from, to - from);
    };
    // A whole passing frame. The rows below spoil one thing in it each, so the error can only come
    // from that.
    const std::string frame = lineText(csv, 3);

    QTest::newRow("empty") << std::string() << 0 << "is empty";
    QTest::newRow("only a header") << kzd::WatchHeader() << 0 << "has no start line";
    QTest::newRow("another CSV") << std::string("name,value\na,1\n") << 1
                                 << "the header has no column 'time'";
    // A record file has a time column as well, so it is the missing event column that tells the
    // two apart.
    QTest::newRow("a record file")
        << kzd::RecordHeader() << 1 << "the header has no column 'event'";
    // The length is given because the text holds zero bytes, at the first of which a plain literal
    // would end.
    QTest::newRow("a picture") << std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << 1
                               << "the header has no column";
    QTest::newRow("not UTF-8") << std::string("time\xFF,event\xFE\n") << 1
                               << "the header has no column";
    // Cut at the last comma, the line is one field short. Both counts are taken from the frame
    // itself, so the row stays right when columns are added.
    QTest::newRow("a field short") << replaced(csv, 3, frame.substr(0, frame.rfind(','))) << 3
                                   << QString("has %1 fields where the header has %2")
                                          .arg(RawFields(frame).size() - 1)
                                          .arg(RawFields(frame).size());
    // A space for the T, no milliseconds and no Z: a time others write, but not this log. The rest
    // of the line is a good frame.
    QTest::newRow("a time not ours")
        << replaced(csv, 4, "2024-05-01 12:00:01," + frame.substr(frame.find(',') + 1)) << 4
        << "the time '2024-05-01 12:00:01' is not one kzd-check writes";
    QTest::newRow("a day that does not exist")
        << replaced(csv, 4, "2024-02-31T12:00:01.000Z," + frame.substr(frame.find(',') + 1)) << 4
        << "the time '2024-02-31T12:00:01.000Z' is not one kzd-check writes";
    // A clock that counts nanoseconds in 64 bits from 1970 runs out in April 2262; January of that
    // year is already refused.
    QTest::newRow("a year the clock cannot hold")
        << replaced(csv, 4, "2262-01-01T00:00:00.000Z," + frame.substr(frame.find(',') + 1)) << 4
        << "the time '2262-01-01T00:00:00.000Z' is not one kzd-check writes";
    // The line has nothing but a time and an event, and still it is the time that must be named.
    QTest::newRow("JSON, a day that does not exist")
        << replaced(json, 3, "{\"time\":\"2024-02-31T12:00:01.000Z\",\"event\":\"frame\"}") << 3
        << "the time '2024-02-31T12:00:01.000Z' is not one kzd-check writes";
    std::string afterQuote = frame;
    // The 7 is the length of ",frame,", both commas included. The quotes close before the x, which
    // leaves text between the closing quote and the next comma.
    afterQuote.replace(afterQuote.find(",frame,"), 7, ",\"frame\"x,");
    QTest::newRow("text after a closing quote")
        << replaced(csv, 3, afterQuote) << 3 << "text after the closing quote of a field";
    std::string badReading = frame;
    // The letter O stands in for the first zero, so a reader that stopped at the first odd
    // character would take it for 5 V.
    badReading.replace(badReading.find(",50.000,"), 8, ",5O.000,");
    QTest::newRow("a reading not a number")
        << replaced(csv, 3, badReading) << 3 << "the v50 reading '5O.000' is not a number";
    std::string badVerdict = frame;
    badVerdict.replace(badVerdict.find("PASS"), 4, "pass?");
    QTest::newRow("a verdict not one") << replaced(csv, 3, badVerdict) << 3
                                       << "the verdict 'pass?' of v50 is neither PASS nor FAIL";
    std::string event = frame;
    event.replace(event.find(",frame,"), 7, ",reboot,");
    QTest::newRow("an unknown event") << replaced(csv, 3, event) << 3 << "unknown event 'reboot'";
    // A frame takes the start line's place, right after the header.
    QTest::newRow("no start line")
        << replaced(csv, 2, frame) << 2 << "the log's first line is not its start line";
    QTest::newRow("a line after the end") << csv + frame + "\n"
                                          << 13 << "a line after the end line";
    // The end line is kept and a second header follows it. That gets a message of its own, not the
    // one for any other line after the end.
    QTest::newRow("two logs run together")
        << replaced(csv, 12, lineText(csv, 12) + "\n" + csv.substr(0, csv.find('\n'))) << 13
        << "a second log starts here";
    // Four good lines come first, so the length has to be caught on a later line and not only at
    // the top of the file.
    QTest::newRow("a line of 2 MiB")
        << csv.substr(0, lineOf(csv, 5).first) + std::string(2 << 20, 'x') + "\n"
        << 5 << "a line longer than 1 MiB";
    // One byte over the limit of 64. The message shows only the first 60 bytes and then the
    // length.
    const std::string longName(65, 'c');
    QTest::newRow("a check's name of 65 bytes")
        << replaced(csv, 1, lineText(csv, 1) + "," + longName + "_verdict") << 1
        << "a check named '" + QString::fromStdString(longName.substr(0, 60)) +
               "...' (65 bytes): no check kzd-check writes has a name longer than 64 bytes";
    QTest::newRow("JSON, a check's name of 65 bytes")
        << replaced(json, 3,
                    "{\"time\":\"2024-05-01T12:00:01.000Z\",\"event\":\"frame\","
                    "\"indicators\":{\"" +
                        longName + "\":\"fail\"}}")
        << 3
        << "a check named '" + QString::fromStdString(longName.substr(0, 60)) + "...' (65 bytes)";
    // The old number is kept as the value of a new key, "was", so the line stays valid JSON and
    // only the layout is wrong.
    QTest::newRow("JSON, a layout not a number")
        << ReplacedInLine(json, 1, "\"layout\":", "\"layout\":\"two\",\"was\":") << 1
        << "the layout 'two' is not one kzd-check writes";
    // An array is valid JSON, but a line of the log has to be an object.
    QTest::newRow("JSON, not an object") << replaced(json, 3, "[1, 2]") << 3 << "not a JSON object";
    // This line does have its line break, so it is broken and not cut off, and it is refused
    // instead of left out with a warning.
    QTest::newRow("JSON, broken") << replaced(json, 2, "{\"time\": ") << 2 << "not a JSON object";
    QTest::newRow("JSON, not UTF-8")
        << replaced(json, 2, "{\"time\":\"\xFF\"}") << 2 << "not a JSON object";
}

// The file and the line at fault, and what is wrong there.
void TestBurnInLog::refused() {
    QFETCH(std::string, text);
    QFETCH(int, line);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const std::string path = Write(dir, text);
    try {
        (void)kzd::ReadBurnInLog(path);
        // Reached only when the text was read without an error. An exception of another type is
        // not caught here and fails the test as well.
        QFAIL("read");
    } catch (const kzd::InputError& error) {
        QCOMPARE(QString::fromStdString(error.File), QString::fromStdString(path));
        // The rows give a part of the message, enough to tell one reason from another.
        QVERIFY2(QString(error.what()).contains(says), error.what());
        QCOMPARE(error.Line, std::size_t(line));
    }
}

void TestBurnInLog::cutLastLine_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("line");   // the line cut
    QTest::addColumn<int>("frames"); // frames read before it
    QTest::addColumn<bool>("ended");
    const std::string csv = SampleLog(OutputFormat::Text).Text();
    const std::string json = SampleLog(OutputFormat::Json).Text();
    // The search starts before the file's final line break, so it finds the one that ends the line
    // before; one further on, the last line begins.
    const std::size_t lastCsv = csv.rfind('\n', csv.size() - 2) + 1;
    QTest::newRow("CSV, in the end line") << csv.substr(0, lastCsv + 30) << 12 << 4 << false;
    // All of the end line is there, yet without its break nothing shows that it is whole, so it
    // counts as cut and the log has no end.
    QTest::newRow("CSV, only its line break missing")
        << csv.substr(0, csv.size() - 1) << 12 << 4 << false;
    const std::size_t frame = csv.find(",frame,");
    const std::size_t frameLine = csv.rfind('\n', frame) + 1;
    // The first frame is the one cut, so only the start line is left and no frame is read.
    QTest::newRow("CSV, in a frame") << csv.substr(0, frameLine + 40) << 3 << 0 << false;
    // A quote opened and never closed: the rest of the file would be its field.
    LogWriter quoted(OutputFormat::Text);
    // The comma makes the writer put this field in quotes, so a cut can fall inside them.
    quoted.Who().Operator = "Pat, the night shift";
    const std::string text = quoted.Start().Frame(100).Text();
    QTest::newRow("CSV, inside quotes")
        << text + text.substr(text.find('\n') + 1, 60) << 4 << 1 << false;
    const std::size_t lastJson = json.rfind('\n', json.size() - 2) + 1;
    QTest::newRow("JSON, in the end line") << json.substr(0, lastJson + 50) << 11 << 4 << false;
    // The log is already complete, with 11 lines. The scrap after it brings a warning, not the
    // refusal that a whole line after the end would get, and the end stays.
    QTest::newRow("JSON, cut after a whole log") << json + "{\"time\":\"20" << 12 << 4 << true;
}

// The rest is read; the cut line is reported by its number.
void TestBurnInLog::cutLastLine() {
    QFETCH(std::string, text);
    QFETCH(int, line);
    QFETCH(int, frames);
    QFETCH(bool, ended);
    QTemporaryDir dir;
    const std::string path = Write(dir, text);
    const kzd::BurnInLog log = kzd::ReadBurnInLog(path);
    QCOMPARE(log.Frames.size(), std::size_t(frames));
    QCOMPARE(log.End.has_value(), ended);
    // Exactly one warning, so a cut line is not reported again for its missing fields or its
    // broken quotes.
    QCOMPARE(log.Warnings.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(log.Warnings[0]),
             QString::fromStdString(path) + ":" + QString::number(line) +
                 ": the log ends in the middle of this line (was the watch cut off?); the line is "
                 "left out");
}

// A log saved again on another system (a byte order mark, CR LF), and a clock set back
// during the watch.
void TestBurnInLog::windowsFilesAndClockSteps() {
    std::string csv = SampleLog(OutputFormat::Text).Text();
    // The byte order mark stands right before the first column's name and must not become part of
    // it, or no "time" column would be found.
    std::string crlf = "\xEF\xBB\xBF";
    for (const char c : csv) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    QTemporaryDir dir;
    const kzd::BurnInLog saved = kzd::ReadBurnInLog(Write(dir, crlf));
    QCOMPARE(saved.Frames.size(), std::size_t(4));
    QCOMPARE(saved.End->EndedBy, std::string("duration"));
    // A line break of two characters is no reason for a warning: nothing was lost.
    QVERIFY(saved.Warnings.empty());

    LogWriter stepped(OutputFormat::Text);
    stepped.Start().Frame(1000).Frame(700).Frame(1100);
    const std::string path = Write(dir, stepped.Text(), "stepped");
    const kzd::BurnInLog log = kzd::ReadBurnInLog(path);
    // The frame is kept and given the time of the one before, so the times never fall. The next
    // frame, at 1100, is ahead again and has its own time.
    QCOMPARE(log.Frames[1].TimeMs, kLogStartMs + 1000); // drawn where time stood
    QCOMPARE(log.Frames[2].TimeMs, kLogStartMs + 1100);
    QCOMPARE(log.Warnings, std::vector<std::string>{
                               path + ":4: the time goes back 300 ms (was the clock set?); drawn "
                                      "at the time before it"});
    // A log without an end line is read as it is; only its end is missing.
    QVERIFY(!log.End);
}

// Times are counted across the ends of months and years as the calendar has them: a frame
// two seconds after the start is two seconds after it, whatever date it falls on.
void TestBurnInLog::timesAcrossDates_data() {
    QTest::addColumn<qint64>("startMs"); // since the epoch
    QTest::addColumn<int>("format");
    // Four of the starts are a second before midnight, so a frame 2 s later falls on the next
    // date; the one for 2000 reaches midnight exactly. In 2100 a reader that took every fourth
    // year for a leap year would count a 29 February and put the frame 86,402,000 ms after the
    // start in place of 2000.
    for (const auto& [name, startMs] :
         {std::pair{"leap day into March", Q_INT64_C(1709251199000)},   // 2024-02-29T23:59:59Z
          std::pair{"February into March", Q_INT64_C(1677628799000)},   // 2023-02-28T23:59:59Z
          std::pair{"into a new year", Q_INT64_C(1704067199000)},       // 2023-12-31T23:59:59Z
          std::pair{"leap day of 2000", Q_INT64_C(951868798000)},       // 2000-02-29T23:59:58Z
          std::pair{"2100, no leap year", Q_INT64_C(4107542399000)}}) { // 2100-02-28T23:59:59Z
        QTest::addRow("%s, CSV", name) << startMs << int(OutputFormat::Text);
        QTest::addRow("%s, JSON Lines", name) << startMs << int(OutputFormat::Json);
    }
}

void TestBurnInLog::timesAcrossDates() {
    QFETCH(qint64, startMs);
    QFETCH(int, format);
    LogWriter writer(OutputFormat{format});
    // The start has to be set before the first line, as it holds only for lines written after it.
    writer.StartingAt(startMs).Start().Frame(2000).Frame(2500);
    QTemporaryDir dir;
    const kzd::BurnInLog log = kzd::ReadBurnInLog(Write(dir, writer.Text()));
    QCOMPARE(log.StartMs, startMs);
    QCOMPARE(log.Frames.size(), std::size_t(2));
    // The distance from the start is compared and not just the time itself, since a day miscounted
    // on one side of the date shows there.
    QCOMPARE(log.Frames[0].TimeMs - log.StartMs, std::int64_t(2000));
    QCOMPARE(log.Frames[1].TimeMs - log.StartMs, std::int64_t(2500));
    QCOMPARE(log.Warnings, std::vector<std::string>{}); // no "time goes back"
}

void TestBurnInLog::detectsTheKind_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<bool>("log");
    QTest::newRow("CSV log") << SampleLog(OutputFormat::Text).Text() << true;
    QTest::newRow("JSON Lines log") << SampleLog(OutputFormat::Json).Text() << true;
    // The line after the header does not matter; the header alone shows that this is no burn-in
    // log.
    QTest::newRow("record") << kzd::RecordHeader() + "x\n" << false;
    QTest::newRow("text") << std::string("hello\n") << false;
    // Both names are there, but without a line break the header may not be whole, so it is not
    // taken for a log.
    QTest::newRow("a line without its end") << std::string("time,event") << false;
}

void TestBurnInLog::detectsTheKind() {
    QFETCH(std::string, text);
    QFETCH(bool, log);
    QTemporaryDir dir;
    // Only whether it is a burn-in log is checked; for the other rows the kind it is given instead
    // is left open.
    QCOMPARE(kzd::DetectInputKind(Write(dir, text)) == kzd::InputKind::BurnInLog, log);
    // An empty file gives nothing to tell the kind by, so it is an error and not a guess.
    QVERIFY_THROWS_EXCEPTION(kzd::InputError, kzd::DetectInputKind(Write(dir, "", "empty")));
}

// Each past layout's logs, as kzd-check of its time wrote them, are read by their own
// columns; a check the layout did not have is not judged. A newer kzd-check's check is
// read as one this reader does not know.
void TestBurnInLog::pastLayouts_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("layout"); // -1: today's writer, whose layout test_layouts checks
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("checks");
    QTest::addColumn<int>("faultBFailures"); // frames in which Fault B failed
    QTest::addColumn<bool>("windowsFromLog");

    for (const char* format : {"csv", "jsonl"}) {
        const bool json = std::string(format) == "jsonl";
        for (const int layout : {1, 2}) {
            const std::string text =
                LayoutFixture("log-" + std::to_string(layout) + "." + std::string(format));
            const std::string name = "layout " + std::to_string(layout) + ", " + format;
            // Three frames and 11 checks in both past layouts. Only the second has windows on its
            // start line, hence layout > 1.
            QTest::newRow(name.c_str()) << text << layout << 3 << 11 << 0 << (layout > 1);
            // Fault B is the seventh check, in CSV and JSON alike.
            const std::string failed =
                json ? ReplacedInLine(text, 3, "\"fault_b\":\"pass\"", "\"fault_b\":\"fail\"")
                     : ReplacedInLine(text, 3, "PASS,PASS,PASS,PASS,PASS,PASS,PASS,",
                                      "PASS,PASS,PASS,PASS,PASS,PASS,FAIL,");
            // One verdict changed in one frame, so exactly one failure. A reader that took the
            // columns by today's positions could count it for another check.
            QTest::newRow((name + ", a frame that failed").c_str())
                << failed << layout << 3 << 11 << 1 << (layout > 1);
        }
    }
    // The log of today's kzd-check, and of a newer one with a check added (its column
    // empty in every line but the header: not judged).
    const std::string now = SampleLog(OutputFormat::Text).Text();
    // The sample's second frame fails Fault B, which is the one failure expected here.
    QTest::newRow("today, csv") << now << -1 << 4 << int(kzd::kIndicatorCount) << 1 << true;
    std::string newer;
    for (std::size_t at = 0; at < now.size();) {
        const std::size_t end = now.find('\n', at);
        // The header gets the name of the new column and every other line one more comma, an empty
        // field, so the widths still agree.
        newer += now.substr(at, end - at) + (at == 0 ? ",fan_ok_verdict\n" : ",\n");
        at = end + 1;
    }
    // Its header matches no layout this reader knows, which gives layout 0. The log is read by
    // column names all the same, and the check that no line fills is not among the checks.
    QTest::newRow("newer, csv") << newer << 0 << 4 << int(kzd::kIndicatorCount) << 1 << true;
    QTest::newRow("today, jsonl") << SampleLog(OutputFormat::Json).Text() << -1 << 4
                                  << int(kzd::kIndicatorCount) << 1 << true;
}

void TestBurnInLog::pastLayouts() {
    QFETCH(std::string, text);
    QFETCH(int, layout);
    QFETCH(int, frames);
    QFETCH(int, checks);
    QFETCH(int, faultBFailures);
    QFETCH(bool, windowsFromLog);
    QTemporaryDir dir;
    const kzd::BurnInLog log = kzd::ReadBurnInLog(Write(dir, text));
    // Rows with -1 leave the layout number out, so a new layout does not need a change here.
    if (layout >= 0) {
        QCOMPARE(log.Layout, layout);
    }
    QCOMPARE(int(log.Frames.size()), frames);
    QCOMPARE(int(log.Checks.size()), checks);
    QCOMPARE(log.WindowsFromLog, windowsFromLog);
    QVERIFY(log.Warnings.empty());
    QVERIFY(log.End.has_value());
    // One past the last check stands for not found. The test below stops there before that number
    // is used as a shift.
    std::size_t faultB = log.Checks.size();
    for (std::size_t i = 0; i < log.Checks.size(); ++i) {
        if (log.Checks[i].Key == "fault_b") {
            faultB = i;
        }
    }
    QVERIFY(faultB < log.Checks.size());
    int failures = 0;
    for (const kzd::LogFrame& frame : log.Frames) {
        // The shift comes before the mask: the check's bit is moved to the bottom and is then the
        // only one counted.
        failures += int(frame.Failing >> faultB & 1);
    }
    QCOMPARE(failures, faultBFailures);
}

// Reading files needs no window, so the test is started without a graphical application.
QTEST_GUILESS_MAIN(TestBurnInLog)
#include "test_burn_in_log.moc"
