// Reading kzd-check's record files: what it writes comes back field for field, headers
// of this and earlier versions are taken and others refused, cut and broken lines, and
// folders as a line of stations keeps them.

#include "check/check_judging.h"
#include "file_bytes.h"
#include "record_fixture.h"
#include "report/record_set.h"
#include "report/report_error.h"
#include "report/yield_figures.h"
#include "results/layouts.h"

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace fs = std::filesystem;
using kzd::testing::Cells;
using kzd::testing::ColumnsWithLimits;
using kzd::testing::CurrentRecordColumns;
using kzd::testing::JoinNames;
using kzd::testing::RecordLineOf;
using kzd::testing::RecordText;
using kzd::testing::WriteFileBytes;

namespace {

const Cells& kPass = kzd::testing::kPassCells;
const Cells& kFail = kzd::testing::kFailCells;

Cells With(Cells cells, const std::string& column, const std::string& value) {
    cells[column] = value;
    return cells;
}

std::vector<std::string> Without(std::vector<std::string> names, const std::string& name) {
    std::erase(names, name);
    return names;
}

// The serials read, in order, joined by spaces.
QString Serials(const kzd::RecordSet& set) {
    QStringList serials;
    for (const kzd::Attempt& attempt : set.Attempts) {
        serials << QString::fromStdString(attempt.Serial);
    }
    return serials.join(' ');
}

// The notes, one "name:line: what" each, the file by its name alone.
QStringList Notes(const kzd::RecordSet& set) {
    QStringList notes;
    for (const kzd::ReadNote& note : set.Notes) {
        notes << QString::fromStdString(fs::path(note.File).filename().string() + ":" +
                                        std::to_string(note.Line) + ": " + note.What);
    }
    return notes;
}

// What reading `paths` threw, as "name:line: what", or "" when it read them.
QString ErrorOf(const std::vector<std::string>& paths) {
    try {
        kzd::ReadRecordFiles(paths);
    } catch (const kzd::InputError& error) {
        return QString::fromStdString(fs::path(error.File).filename().string() + ":" +
                                      std::to_string(error.Line) + ": " + error.what());
    }
    return {};
}

// A file of a past layout, as kzd-check of its time wrote it.
std::string LayoutFixture(const std::string& name) {
    return std::string(KZD_LAYOUTS_DIR) + "/" + name;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The columns of a listed record layout.
std::vector<std::string> LayoutColumns(int number) {
    return kzd::HeaderColumns(kzd::RecordLayouts()[static_cast<std::size_t>(number - 1)].Header);
}

// Open descriptors of this process.
int OpenDescriptors() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

} // namespace

class TestRecordSet : public QObject {
    Q_OBJECT

private slots:
    void readsWhatCheckWrites();
    void headers_data();
    void headers();
    void lines_data();
    void lines();
    void folder();
    void otherFilesInAFolder_data();
    void otherFilesInAFolder();
    void inputsThatAreNoRecords_data();
    void inputsThatAreNoRecords();
    void manyFiles();
    void isRecordInput_data();
    void isRecordInput();
    void pastLayouts_data();
    void pastLayouts();
    void foldersOfMixedLayouts();
    void burnInJudgesTheBoard();

private:
    QTemporaryDir dir_;
    std::string Path(const std::string& name) const {
        return dir_.filePath(name.c_str()).toStdString();
    }
    std::string Write(const std::string& name, const std::string& text) const {
        WriteFileBytes(Path(name), text);
        return Path(name);
    }
};

// Lines written by kzd-check's own record writer: texts with commas, quotes, line breaks
// and bytes that are not UTF-8 come back as they went in, and each line is found where
// it starts.
void TestRecordSet::readsWhatCheckWrites() {
    kzd::CheckContext context;
    context.Port = "/tmp/odd,\"port\"\nname";
    context.Serial = "SN\xff\xfe-7";
    context.Station = "st,a";
    context.Time = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(23) +
                   std::chrono::milliseconds(30'250);
    kzd::CheckResult failed;
    failed.Frames = 10;
    for (std::size_t i = 0; i < kzd::kCheckCount; ++i) {
        failed.Judged[i] = context.Judged.Judges(i);
    }
    failed.FailedFrames[0] = 3; // v50
    failed.FailedFrames[6] = 1; // fault_b
    const kzd::CheckOutcome fail{kzd::CheckVerdict::Fail, "+50V out of window; Fault B set"};
    const kzd::CheckOutcome silent{kzd::CheckVerdict::NoAnswer,
                                   kzd::FailureReason(failed, context) + " from " + context.Port};
    context.AttemptId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // A burn-in's line: its log named with what a CSV cell must quote, its reason the end
    // line's.
    kzd::CheckContext burnIn = context;
    burnIn.AttemptId = "7d444840-9dc0-41ce-b0e4-59d6e2b3ab4f";
    const kzd::WatchRecord watch{"SIGTERM", "/logs/burn,in \"7\".csv", std::string(64, 'a')};
    const kzd::CheckOutcome burnInFail{kzd::CheckVerdict::Fail, "Fault B set; silent for 4.0 s"};
    const std::string text = kzd::RecordHeader() + kzd::RecordLine(context, failed, fail) +
                             kzd::RecordLine(context, kzd::CheckResult{}, silent) +
                             kzd::RecordLine(context, failed, fail) +
                             kzd::WatchRecordLine(burnIn, failed, burnInFail, watch);
    const std::string path = Write("written.csv", text);

    const kzd::RecordSet set = kzd::ReadRecordFiles({path});
    QCOMPARE(set.Files, std::vector<std::string>{path});
    QCOMPARE(set.Layouts, std::vector<int>{int(kzd::RecordLayouts().size())});
    QVERIFY(set.Notes.empty());
    QCOMPARE(set.Attempts.size(), std::size_t(4));
    const kzd::Attempt& first = set.Attempts[0];
    QCOMPARE(first.Id, context.AttemptId);
    QCOMPARE(first.Serial, context.Serial);
    QCOMPARE(first.Station, context.Station);
    QCOMPARE(first.Time, context.Time);
    QCOMPARE(first.Verdict, kzd::CheckVerdict::Fail);
    QCOMPARE(first.Reason, fail.Reason);
    QCOMPARE(first.Variant, std::string());
    std::vector<std::string> failedChecks;
    for (const std::size_t check : first.FailedChecks) {
        failedChecks.push_back(set.Checks.at(check));
    }
    QCOMPARE(failedChecks, (std::vector<std::string>{"v50", "fault_b"}));
    QCOMPARE(set.Checks.front(), std::string("v50"));
    QCOMPARE(set.Checks.size(), kzd::kCheckCount);

    const kzd::Attempt& second = set.Attempts[1];
    QCOMPARE(second.Verdict, kzd::CheckVerdict::NoAnswer);
    QCOMPARE(second.Reason, silent.Reason);
    QVERIFY(second.FailedChecks.empty()); // nothing measured: no check judged
    // The port's line break is in every line, twice in the second: each line is found
    // where it begins.
    QCOMPARE(first.Line, std::size_t(2));
    QCOMPARE(second.Line, std::size_t(4));
    QCOMPARE(set.Attempts[2].Line, std::size_t(7));

    // The burn-in's line reads as an attempt of the board, with the checks its frames failed.
    const kzd::Attempt& burnInLine = set.Attempts[3];
    QCOMPARE(burnInLine.Id, burnIn.AttemptId);
    QCOMPARE(burnInLine.Verdict, kzd::CheckVerdict::Fail);
    QCOMPARE(burnInLine.Reason, burnInFail.Reason);
    QCOMPARE(burnInLine.Serial, context.Serial);
    QCOMPARE(burnInLine.FailedChecks, first.FailedChecks);
    QCOMPARE(burnInLine.Line, std::size_t(9));
}

// The header kzd-check writes now, and the ones it wrote before the limits columns, are
// taken; anything else is refused on line 1, saying why.
void TestRecordSet::headers_data() {
    QTest::addColumn<std::vector<std::string>>("columns");
    QTest::addColumn<QString>("error"); // "" when read, else part of the message
    QTest::addColumn<QString>("variant");

    const std::vector<std::string> current = CurrentRecordColumns();
    const std::vector<std::string> limits = ColumnsWithLimits();
    // Layout 2 without the limits columns: layout 1, with the checks layout 2 added.
    std::vector<std::string> older = LayoutColumns(2);
    for (const std::string& name : kzd::LimitsFileColumns()) {
        std::erase(older, name);
    }
    QTest::newRow("current") << current << ""
                             << "V2";
    QTest::newRow("before the limits columns") << older << ""
                                               << "";
    QTest::newRow("with the limits columns") << limits << ""
                                             << "V2";
    // Before the sent group, wherever a later kzd-check puts them.
    std::vector<std::string> laterCheck = limits;
    for (const std::string name : {"clips_b_verdict", "clips_mt_verdict"}) {
        if (std::find(laterCheck.begin(), laterCheck.end(), name) == laterCheck.end()) {
            laterCheck.insert(std::find(laterCheck.begin(), laterCheck.end(), "reset_held"), name);
        }
    }
    QTest::newRow("checks a limits file adds") << laterCheck << ""
                                               << "V2";

    std::vector<std::string> newer = current;
    newer.insert(std::find(newer.begin(), newer.end(), "reset_held"), "fan_ok_verdict");
    QTest::newRow("a newer kzd-check's check") << newer << ""
                                               << "V2";
    QTest::newRow("layout 1") << LayoutColumns(1) << ""
                              << "";
    QTest::newRow("layout 1 without an indicator's verdict")
        << Without(LayoutColumns(1), "otw_b_verdict") << "header has no column"
        << "";
    std::vector<std::string> oldSwapped = LayoutColumns(1);
    std::swap(oldSwapped[1], oldSwapped[2]);
    QTest::newRow("layout 1, columns swapped") << oldSwapped << "is out of its place"
                                               << "";
    QTest::newRow("without station")
        << Without(current, "station") << "header has no column \"station\""
        << "";
    QTest::newRow("without an indicator's verdict")
        << Without(current, "fault_b_verdict") << "header has no column \"fault_b_verdict\""
        << "";
    std::vector<std::string> swapped = current;
    std::swap(swapped[1], swapped[2]);
    QTest::newRow("columns swapped") << swapped << "is out of its place"
                                     << "";
    std::vector<std::string> twice = current;
    twice.push_back("serial");
    QTest::newRow("a column twice") << twice << "\"serial\" appears twice"
                                    << "";
    std::vector<std::string> extra = current;
    extra.push_back("comment");
    QTest::newRow("a column of someone else's") << extra << "has the column \"comment\""
                                                << "";
    QTest::newRow("a spreadsheet's own")
        << std::vector<std::string>{"Serial", "Result"} << "has the column \"Serial\""
        << "";
    QTest::newRow("an empty first line")
        << std::vector<std::string>{""} << "a column without a name"
        << "";
}

void TestRecordSet::headers() {
    QFETCH(std::vector<std::string>, columns);
    QFETCH(QString, error);
    QFETCH(QString, variant);
    const Cells cells = With(kFail, "variant", "V2");
    const std::string path = Write("header.csv", RecordText({cells}, columns));
    if (!error.isEmpty()) {
        const QString said = ErrorOf({path});
        QVERIFY2(said.startsWith("header.csv:1: not a record file of kzd-check: "),
                 qPrintable(said));
        QVERIFY2(said.contains(error), qPrintable(said));
        return;
    }
    const kzd::RecordSet set = kzd::ReadRecordFiles({path});
    QCOMPARE(set.Attempts.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(set.Attempts[0].Variant), variant);
    QCOMPARE(set.Attempts[0].Serial, std::string("SN2"));
    QCOMPARE(set.Attempts[0].FailedChecks.size(), std::size_t(1));
    QCOMPARE(set.Checks.at(set.Attempts[0].FailedChecks[0]), std::string("fault_b"));
}

// A file's lines: the last one cut short is left out and said; a whole last line without
// its line end, CR LF line ends and a header alone are fine; a line that is not a record
// stops the reading at its line.
void TestRecordSet::lines_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<QString>("serials"); // read, in order
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QString>("error"); // "name:line: what", or "" when read

    const std::string header = JoinNames(ColumnsWithLimits());
    const std::string pass = RecordLineOf(kPass, ColumnsWithLimits());
    const std::string fail = RecordLineOf(kFail, ColumnsWithLimits());
    const auto line = [](const Cells& cells) { return RecordLineOf(cells, ColumnsWithLimits()); };
    const std::string halfFail = fail.substr(0, fail.size() / 2);

    QTest::newRow("two lines") << header + pass + fail << "SN1 SN2" << QStringList() << "";
    QTest::newRow("header only") << header << "" << QStringList() << "";
    QTest::newRow("header without its line end")
        << header.substr(0, header.size() - 1) << "" << QStringList() << "";
    QTest::newRow("last line cut")
        << header + pass + halfFail << "SN1"
        << QStringList{"lines.csv:3: the last line is cut short; left out"} << "";
    QTest::newRow("last line cut inside quotes")
        << header + pass + fail.substr(0, fail.find("Fault B") + 3) << "SN1"
        << QStringList{"lines.csv:3: the last line is cut short; left out"} << "";
    QTest::newRow("last line whole, no line end")
        << header + pass + fail.substr(0, fail.size() - 1) << "SN1 SN2" << QStringList() << "";
    std::string crlf = header + pass + fail;
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) {
        crlf.insert(at, "\r");
    }
    QTest::newRow("CR LF line ends") << crlf << "SN1 SN2" << QStringList() << "";
    QTest::newRow("line breaks inside a field")
        << header + line(With(kPass, "reason", "one\ntwo\r\nthree")) + fail << "SN1 SN2"
        << QStringList() << "";

    const std::vector<std::string> columns = ColumnsWithLimits();
    const std::vector<std::string> ten(columns.begin(), columns.begin() + 10);
    const QString width = QString::number(columns.size());
    QTest::newRow("cut line in the middle")
        << header + RecordLineOf(kFail, ten) + pass << "" << QStringList()
        << "lines.csv:2: 10 fields where the header has " + width;
    QTest::newRow("an empty line") << header + pass + "\n" + fail << "" << QStringList()
                                   << "lines.csv:3: 1 field where the header has " + width;
    QTest::newRow("a time of another form")
        << header + pass + line(With(kFail, "time", "2024-05-01 09:00:00")) << "" << QStringList()
        << "lines.csv:3: the time \"2024-05-01 09:00:00\" is not as kzd-check writes it "
           "(2024-05-01T12:34:56.789Z)";
    QTest::newRow("a day that is none")
        << header + line(With(kFail, "time", "2024-02-30T09:00:00.000Z")) << "" << QStringList()
        << "lines.csv:2: the time \"2024-02-30T09:00:00.000Z\" is not as kzd-check writes it "
           "(2024-05-01T12:34:56.789Z)";
    QTest::newRow("a year the clock cannot hold")
        << header + line(With(kFail, "time", "1013-12-16T18:57:01.389Z")) << "" << QStringList()
        << "lines.csv:2: the time \"1013-12-16T18:57:01.389Z\" is not as kzd-check writes it "
           "(2024-05-01T12:34:56.789Z)";
    QTest::newRow("an unknown verdict")
        << header + line(With(kFail, "verdict", "pass")) << "" << QStringList()
        << "lines.csv:2: the verdict \"pass\" is none of PASS, FAIL, NO-ANSWER, PORT-ERROR, "
           "STOPPED";
    QTest::newRow("a check that reads otherwise")
        << header + line(With(kFail, "v12_verdict", "fail")) << "" << QStringList()
        << "lines.csv:2: the check \"v12\" reads \"fail\", not PASS, FAIL or nothing";
    QTest::newRow("no serial") << header + line(With(kFail, "serial", "")) << "" << QStringList()
                               << "lines.csv:2: no serial number";
    QTest::newRow("an attempt id")
        << header + line(With(kFail, "attempt_id", "0f8fad5b-d9cb-469f-a165-70867728950e")) << "SN2"
        << QStringList() << "";
    QTest::newRow("an attempt id of another form")
        << header + pass + line(With(kFail, "attempt_id", "0F8FAD5B-D9CB-469F-A165-70867728950E"))
        << "" << QStringList()
        << "lines.csv:3: the attempt id \"0F8FAD5B-D9CB-469F-A165-70867728950E\" is not one "
           "kzd-check writes (a lower-case version 4 UUID)";
    QTest::newRow("a stray quote")
        << header + "2024-05-01T09:00:00.000Z,SN\"7" + fail << "" << QStringList()
        << "lines.csv:2: a quote inside a field that does not start "
           "with one";
    QTest::newRow("text after a closing quote")
        << header + "\"2024-05-01T09:00:00.000Z\"x," + fail << "" << QStringList()
        << "lines.csv:2: text after the closing quote of a field";
    // Cut inside a quoted field, with nothing after it: one attempt, and the cut line said.
    const std::vector<std::string> all = ColumnsWithLimits();
    const std::string lastNo = line(With(kFail, all.back(), "no"));
    QTest::newRow("last line cut inside its last quoted field")
        << header + pass + lastNo.substr(0, lastNo.size() - 2) << "SN1"
        << QStringList{"lines.csv:3: the last line is cut short; left out"} << "";
    const std::string multiLine = line(With(kFail, "reason", "one\ntwo"));
    QTest::newRow("a line break in quotes in a last line without its end")
        << header + pass + multiLine.substr(0, multiLine.size() - 1) << "SN1 SN2" << QStringList()
        << "";
    // Cut inside quotes with lines written after it: they are not hidden in its field.
    const std::string cutInQuotes = fail.substr(0, fail.find("Fault B") + 3) + "\n";
    const auto plain = [&](const std::string& serial) {
        return kzd::testing::PlainRecordLineOf(With(kPass, "serial", serial), all);
    };
    QTest::newRow("a line cut in quotes, whole lines after it")
        << header + pass + cutInQuotes + plain("SN3") + plain("SN4") << "" << QStringList()
        << "lines.csv:3: a quoted field opened in this line runs on to line 5 (the quote is "
           "never closed): was this line cut off inside quotes? The lines after it are not "
           "read as part of it";
    QTest::newRow("a line cut in quotes, a quoted line after it")
        << header + pass + cutInQuotes + line(With(kPass, "serial", "SN3")) << "" << QStringList()
        << "lines.csv:3: a quoted field opened in this line runs on to line 4 (text after the "
           "closing quote of a field): was this line cut off inside quotes? The lines after "
           "it are not read as part of it";
    // Lines no record has: refused after reading about the limit, not held whole.
    QTest::newRow("a line of 2 MiB")
        << header + pass + std::string(2 << 20, ',') + "\n" + fail << "" << QStringList()
        << "lines.csv:3: a line longer than 1 MiB: not a record file of kzd-check";
    QTest::newRow("zeros after the header")
        << header + std::string(3 << 20, '\0') << "" << QStringList()
        << "lines.csv:2: a line longer than 1 MiB: not a record file of kzd-check";
    QTest::newRow("a lone carriage return") << header + "2024\r05" + fail << "" << QStringList()
                                            << "lines.csv:2: a carriage return that does not "
                                               "end the line";
}

void TestRecordSet::lines() {
    QFETCH(std::string, text);
    QFETCH(QString, serials);
    QFETCH(QStringList, notes);
    QFETCH(QString, error);
    const std::string path = Write("lines.csv", text);
    if (!error.isEmpty()) {
        QCOMPARE(ErrorOf({path}), error);
        return;
    }
    const kzd::RecordSet set = kzd::ReadRecordFiles({path});
    QCOMPARE(Serials(set), serials);
    QCOMPARE(Notes(set), notes);
}

// A folder as a line keeps it: its *.csv files by name, whatever else is in it passed
// over or left out with a note, nothing waited on, no link followed in circles, the same
// file read once.
void TestRecordSet::folder() {
    const std::string folder = Path("line");
    fs::create_directories(folder + "/old.csv");
    WriteFileBytes(folder + "/station-b.csv", RecordText({With(kFail, "station", "st-b")}));
    WriteFileBytes(folder + "/station-a.csv", RecordText({kPass}));
    WriteFileBytes(folder + "/.station-c.csv", "not a record, hidden");
    WriteFileBytes(folder + "/notes.txt", "not a record, not named so");
    WriteFileBytes(folder + "/station-a.csv~", "an editor's backup");
    QCOMPARE(::mkfifo((folder + "/pipe.csv").c_str(), 0600), 0);
    fs::create_symlink("loop.csv", folder + "/loop.csv");
    fs::create_symlink("gone", folder + "/dangling.csv");
    fs::create_symlink("station-a.csv", folder + "/today.csv");

    const kzd::RecordSet set = kzd::ReadRecordFiles({folder + "/"});
    QCOMPARE(set.Files,
             (std::vector<std::string>{folder + "/station-a.csv", folder + "/station-b.csv"}));
    QCOMPARE(Serials(set), QString("SN1 SN2"));
    QCOMPARE(Notes(set),
             (QStringList{"dangling.csv:0: No such file or directory; left out",
                          "loop.csv:0: Too many levels of symbolic links; left out",
                          "old.csv:0: not a regular file; left out",
                          "pipe.csv:0: not a regular file; left out",
                          "today.csv:0: the same file as " + QString::fromStdString(folder) +
                              "/station-a.csv; read once"}));

    // A file named beside its folder is still read once; the order of the inputs stands.
    const kzd::RecordSet both =
        kzd::ReadRecordFiles({folder + "/station-b.csv", folder, Path("line/station-a.csv")});
    QCOMPARE(Serials(both), QString("SN2 SN1"));
}

// Files a folder of records may also hold (a burn-in log, a page written there) are not
// records: passed over with a note, the records beside them read. A record file with a
// broken line is still refused, and so is any of them named on the command line.
void TestRecordSet::otherFilesInAFolder_data() {
    QTest::addColumn<std::string>("text"); // of b.csv, beside a record a.csv
    QTest::addColumn<QString>("note");     // "" when reading refuses
    QTest::addColumn<QString>("error");    // when read from the folder, or named alone

    const QString notRecord = "b.csv:1: not a record file of kzd-check: ";
    QTest::newRow("a burn-in log")
        << kzd::WatchHeader() << notRecord + "its header has the column \"event\"; left out"
        << notRecord + "its header has the column \"event\"";
    QTest::newRow("a page") << std::string("<!DOCTYPE html>\n<html lang=\"en\">\n")
                            << notRecord + "its header has the column \"<!DOCTYPE html>\"; left out"
                            << notRecord + "its header has the column \"<!DOCTYPE html>\"";
    QTest::newRow("zeros") << std::string(2 << 20, '\0')
                           << "b.csv:1: a line longer than 1 MiB: not a record file of kzd-check; "
                              "left out"
                           << "b.csv:1: a line longer than 1 MiB: not a record file of kzd-check";
    const std::string record = RecordText({kFail});
    QTest::newRow("a record with a broken line")
        << record + "SN3,PASS\n"
        << ""
        << "b.csv:3: 2 fields where the header has " + QString::number(ColumnsWithLimits().size());
}

void TestRecordSet::otherFilesInAFolder() {
    QFETCH(std::string, text);
    QFETCH(QString, note);
    QFETCH(QString, error);
    QTemporaryDir scratch;
    const std::string folder = scratch.filePath("line").toStdString();
    fs::create_directory(folder);
    WriteFileBytes(folder + "/a.csv", RecordText({kPass}));
    WriteFileBytes(folder + "/b.csv", text);
    QCOMPARE(ErrorOf({folder + "/a.csv", folder + "/b.csv"}), error);
    if (note.isEmpty()) {
        QCOMPARE(ErrorOf({folder}), error);
        return;
    }
    const kzd::RecordSet set = kzd::ReadRecordFiles({folder});
    QCOMPARE(Serials(set), QString("SN1"));
    QCOMPARE(Notes(set), QStringList{note});
    QCOMPARE(set.Files, std::vector<std::string>{folder + "/a.csv"});
}

// What cannot make a report at all, said with the file and, where there is one, the line.
void TestRecordSet::inputsThatAreNoRecords_data() {
    QTest::addColumn<QString>("setup"); // what the input is
    QTest::addColumn<QString>("error");

    QTest::newRow("empty file") << "empty"
                                << "input:0: is empty";
    QTest::newRow("header not ours") << "watch log"
                                     << "input:1: not a record file of kzd-check: "
                                        "its header has the column \"event\"";
    QTest::newRow("missing") << "missing"
                             << "input:0: cannot open: No such file or directory";
    QTest::newRow("folder without a CSV") << "folder of text"
                                          << "input:0: this folder holds no .csv file";
    QTest::newRow("folder whose CSV is a folder")
        << "folder of folders"
        << "input:0: this folder holds no .csv file, only other things so named";
    QTest::newRow("a FIFO") << "fifo"
                            << "input:0: is a FIFO, not a file";
    QTest::newRow("a device") << "device"
                              << "null:0: is a character device (a terminal?), not a file";
    QTest::newRow("a broken file in a folder") << "folder with an empty file"
                                               << "b.csv:0: is empty";
}

void TestRecordSet::inputsThatAreNoRecords() {
    QFETCH(QString, setup);
    QFETCH(QString, error);
    QTemporaryDir scratch;
    std::string input = scratch.filePath("input").toStdString();
    if (setup == "empty") {
        WriteFileBytes(input, "");
    } else if (setup == "watch log") {
        WriteFileBytes(input, kzd::WatchHeader());
    } else if (setup == "folder of text") {
        fs::create_directory(input);
        WriteFileBytes(input + "/a.txt", RecordText({kPass}));
    } else if (setup == "folder of folders") {
        fs::create_directories(input + "/a.csv");
    } else if (setup == "fifo") {
        QCOMPARE(::mkfifo(input.c_str(), 0600), 0);
    } else if (setup == "device") {
        input = "/dev/null";
    } else if (setup == "folder with an empty file") {
        fs::create_directory(input);
        WriteFileBytes(input + "/a.csv", RecordText({kPass}));
        WriteFileBytes(input + "/b.csv", "");
    }
    QCOMPARE(ErrorOf({input}), error);
}

// A line's folder holds a file per station and day: read one after the other, each
// closed before the next.
void TestRecordSet::manyFiles() {
    const std::string folder = Path("many");
    fs::create_directory(folder);
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/station-%03d.csv", i);
        WriteFileBytes(folder + name,
                       RecordText({With(kPass, "serial", "SN" + std::to_string(i)), kFail}));
    }
    const int before = OpenDescriptors();
    const kzd::RecordSet set = kzd::ReadRecordFiles({folder});
    QCOMPARE(OpenDescriptors(), before);
    QCOMPARE(set.Files.size(), std::size_t(kFiles));
    QCOMPARE(set.Attempts.size(), std::size_t(2 * kFiles));
    QCOMPARE(set.Attempts[2].Serial, std::string("SN1"));
    QCOMPARE(set.Attempts[2].File, std::size_t(1));
    QCOMPARE(set.Attempts.back().Line, std::size_t(3));
}

// What the program takes for records: a folder, or a file that starts with the record's
// header; never waiting on a FIFO to find out.
void TestRecordSet::isRecordInput_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("records");
    QTest::newRow("a record") << "record" << true;
    QTest::newRow("a record of before the limits columns") << "older record" << true;
    QTest::newRow("a folder") << "folder" << true;
    QTest::newRow("a watch log") << "watch log" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("a FIFO") << "fifo" << false;
}

void TestRecordSet::isRecordInput() {
    QFETCH(QString, setup);
    QFETCH(bool, records);
    QTemporaryDir scratch;
    const std::string input = scratch.filePath("input").toStdString();
    if (setup == "record") {
        WriteFileBytes(input, RecordText({kPass}));
    } else if (setup == "older record") {
        std::vector<std::string> older = LayoutColumns(2);
        for (const std::string& name : kzd::LimitsFileColumns()) {
            std::erase(older, name);
        }
        WriteFileBytes(input, RecordText({kPass}, older));
    } else if (setup == "folder") {
        fs::create_directory(input);
    } else if (setup == "watch log") {
        WriteFileBytes(input, kzd::WatchHeader());
    } else if (setup == "empty") {
        WriteFileBytes(input, "");
    } else if (setup == "fifo") {
        QCOMPARE(::mkfifo(input.c_str(), 0600), 0);
    }
    QCOMPARE(kzd::IsRecordInput(input), records);
}

// Each past layout's files, as kzd-check of its time wrote them, are read by their own
// columns: a check their layout did not have is in none of their lines' failures.
void TestRecordSet::pastLayouts_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QString>("serials");
    QTest::addColumn<QStringList>("checks"); // the checks the file names
    QTest::addColumn<QStringList>("failed"); // by line: the checks failed, by key
    QTest::addColumn<QString>("variant");    // of the last line

    const QStringList before{"v50",     "v12",      "v5a",   "vmin5a", "mains_ok",    "supplies_ok",
                             "fault_b", "fault_mt", "otw_b", "otw_mt", "tpa_in_reset"};
    const QStringList after = before + QStringList{"v5d", "clips_b", "clips_mt"};
    const std::string one = FileText(LayoutFixture("record-1.csv"));
    const std::string two = FileText(LayoutFixture("record-2.csv"));
    const std::string three = FileText(LayoutFixture("record-3.csv"));
    QTest::newRow("layout 1") << one << 1 << "SN1" << before << QStringList{""} << "";
    QTest::newRow("layout 2") << two << 2 << "SN1" << after << QStringList{""} << "";
    // A board's check and burn-in that passed, another's check and burn-in with a bass fault.
    QTest::newRow("layout 3") << three << 3 << "SN1 SN2 SN1 SN2" << after
                              << QStringList{"", "fault_b", "", "fault_b"} << "";
    const Cells failing = With(With(kFail, "v5d_verdict", "FAIL"), "variant", "V2");
    QTest::newRow("layout 1, a line that failed")
        << one + RecordLineOf(failing, LayoutColumns(1)) << 1 << "SN1 SN2" << before
        << QStringList{"", "fault_b"} << "";
    QTest::newRow("layout 2, a line that failed")
        << two + RecordLineOf(failing, LayoutColumns(2)) << 2 << "SN1 SN2" << after
        << QStringList{"", "fault_b v5d"} << "V2";
    QTest::newRow("layout 3, a line that failed")
        << three + RecordLineOf(With(failing, "serial", "SN3"), LayoutColumns(3)) << 3
        << "SN1 SN2 SN1 SN2 SN3" << after
        << QStringList{"", "fault_b", "", "fault_b", "fault_b v5d"} << "V2";
}

void TestRecordSet::pastLayouts() {
    QFETCH(std::string, text);
    QFETCH(int, layout);
    QFETCH(QString, serials);
    QFETCH(QStringList, checks);
    QFETCH(QStringList, failed);
    QFETCH(QString, variant);
    const kzd::RecordSet set = kzd::ReadRecordFiles({Write("past.csv", text)});
    QCOMPARE(set.Layouts, std::vector<int>{layout});
    QCOMPARE(Serials(set), serials);
    QStringList named;
    for (const std::string& check : set.Checks) {
        named << QString::fromStdString(check);
    }
    QCOMPARE(named, checks);
    QStringList failures;
    for (const kzd::Attempt& attempt : set.Attempts) {
        QStringList keys;
        for (const std::size_t check : attempt.FailedChecks) {
            keys << QString::fromStdString(set.Checks.at(check));
        }
        failures << keys.join(' ');
        QCOMPARE(attempt.Verdict,
                 attempt.Serial == "SN1" ? kzd::CheckVerdict::Pass : kzd::CheckVerdict::Fail);
    }
    QCOMPARE(failures, failed);
    QCOMPARE(QString::fromStdString(set.Attempts.back().Variant), variant);
}

// A station's folder holds records of every layout its kzd-check versions wrote: they
// make one yield, each check counted where a layout judged it.
void TestRecordSet::foldersOfMixedLayouts() {
    const std::string folder = Path("mixed/");
    fs::create_directories(folder);
    fs::copy_file(LayoutFixture("record-1.csv"), folder + "a-old.csv");
    fs::copy_file(LayoutFixture("record-2.csv"), folder + "b-limits.csv");
    const Cells failing = With(kFail, "v5d_verdict", "FAIL");
    WriteFileBytes(folder + "c-old-failed.csv",
                   JoinNames(LayoutColumns(1)) +
                       RecordLineOf(With(failing, "serial", "SN3"), LayoutColumns(1)));
    WriteFileBytes(folder + "d-now.csv", RecordText({failing}, CurrentRecordColumns()));
    const kzd::RecordSet set = kzd::ReadRecordFiles({folder});
    // The last file is today's, whatever its layout (test_layouts holds it to the list).
    QCOMPARE(set.Layouts.size(), std::size_t(4));
    QCOMPARE(std::vector<int>(set.Layouts.begin(), set.Layouts.begin() + 3),
             (std::vector<int>{1, 2, 1}));
    QCOMPARE(Serials(set), QString("SN1 SN1 SN3 SN2"));
    // The checks of layout 1, then those layout 2 added.
    const std::vector<std::string> checks{
        "v50",      "v12",   "v5a",    "vmin5a",       "mains_ok", "supplies_ok", "fault_b",
        "fault_mt", "otw_b", "otw_mt", "tpa_in_reset", "v5d",      "clips_b",     "clips_mt"};
    QVERIFY(set.Checks.size() >= checks.size());
    QCOMPARE(std::vector<std::string>(set.Checks.begin(), set.Checks.begin() + 14), checks);
    const kzd::YieldFigures figures = kzd::FigureYield(set);
    QCOMPARE(figures.All.Boards, 3);
    QCOMPARE(figures.All.FirstPass, 1);
    QCOMPARE(figures.All.AttemptsOf(kzd::CheckVerdict::Pass), 2);
    QCOMPARE(figures.All.AttemptsOf(kzd::CheckVerdict::Fail), 2);
    QCOMPARE(figures.Repeats, 0);
    std::map<std::string, int> pareto;
    for (const kzd::CheckFailures& check : figures.Pareto) {
        pareto[check.Key] = check.Count;
    }
    // Fault B failed in both layouts; v5d only where its layout had the check.
    QCOMPARE(pareto, (std::map<std::string, int>{{"fault_b", 2}, {"v5d", 1}}));
}

// A burn-in's line is an attempt of its board like a check's: its PASS or FAIL judges the
// board, so a burn-in that fails after a passing check fails the board in the end; its
// NO-ANSWER, PORT-ERROR or STOPPED judges nothing. A line sent twice counts once.
void TestRecordSet::burnInJudgesTheBoard() {
    const auto attempt = [](const char* time, const char* serial, const char* kind,
                            const char* verdict, const char* id) {
        Cells cells{{"time", time}, {"serial", serial},   {"station", "st-a"},
                    {"kind", kind}, {"verdict", verdict}, {"attempt_id", id}};
        if (std::string(kind) == "watch") {
            cells["ended_by"] = "duration";
        }
        return cells;
    };
    const std::vector<Cells> lines{
        attempt("2024-05-01T08:00:00.000Z", "SN1", "check", "PASS",
                "00000000-0000-4000-8000-000000000001"),
        attempt("2024-05-01T08:10:00.000Z", "SN2", "check", "PASS",
                "00000000-0000-4000-8000-000000000002"),
        attempt("2024-05-01T08:20:00.000Z", "SN3", "check", "FAIL",
                "00000000-0000-4000-8000-000000000003"),
        attempt("2024-05-01T08:30:00.000Z", "SN3", "check", "PASS",
                "00000000-0000-4000-8000-000000000004"),
        attempt("2024-05-01T09:00:00.000Z", "SN1", "watch", "FAIL",
                "00000000-0000-4000-8000-000000000005"),
        attempt("2024-05-01T09:10:00.000Z", "SN2", "watch", "PASS",
                "00000000-0000-4000-8000-000000000006"),
        attempt("2024-05-01T09:30:00.000Z", "SN3", "watch", "PASS",
                "00000000-0000-4000-8000-000000000007"),
        attempt("2024-05-01T09:40:00.000Z", "SN4", "watch", "STOPPED",
                "00000000-0000-4000-8000-000000000008"),
        // SN1's burn-in line sent again.
        attempt("2024-05-01T09:00:00.000Z", "SN1", "watch", "FAIL",
                "00000000-0000-4000-8000-000000000005"),
    };
    const kzd::RecordSet set =
        kzd::ReadRecordFiles({Write("burn-in.csv", RecordText(lines, CurrentRecordColumns()))});
    QCOMPARE(set.Attempts.size(), lines.size());
    const kzd::YieldFigures figures = kzd::FigureYield(set);
    // By hand: SN1 passed its check, failed its burn-in: first pass, not in the end. SN2
    // passed both. SN3 failed, passed its retest and its burn-in: in the end only. SN4
    // was never judged.
    QCOMPARE(figures.All.Boards, 3);
    QCOMPARE(figures.All.FirstPass, 2);
    QCOMPARE(figures.All.FinalPass, 2);
    QCOMPARE(figures.All.AttemptsOf(kzd::CheckVerdict::Pass), 5);
    QCOMPARE(figures.All.AttemptsOf(kzd::CheckVerdict::Fail), 2);
    QCOMPARE(figures.All.AttemptsOf(kzd::CheckVerdict::Stopped), 1);
    QCOMPARE(figures.UnjudgedBoards, 1);
    QCOMPARE(figures.Repeats, 1);
}

QTEST_GUILESS_MAIN(TestRecordSet)
#include "test_record_set.moc"
