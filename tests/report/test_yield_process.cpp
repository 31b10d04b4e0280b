// kzd-report as a process on record files: a page from a folder, what was left out said on
// standard error, and input it cannot use refused with status 2, the file and the line,
// and no page written (an older one left as it was).

#include "file_bytes.h"
#include "record_fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <string>
#include <utility>

namespace fs = std::filesystem;
using kzd::testing::Cells;
using kzd::testing::ReadFileBytes;
using kzd::testing::RecordText;
using kzd::testing::WriteFileBytes;

namespace {

const Cells& kPass = kzd::testing::kPassCells;
const Cells& kFail = kzd::testing::kFailCells;

// Known bytes in the place of the output, so that any write to it shows, even an empty one.
constexpr const char* kOldPage = "an older page\n";

// kzd-report run in `dir` with TZ=UTC0: its exit status and what it said on standard error.
std::pair<int, QString> RunReport(const QTemporaryDir& dir, const QStringList& arguments,
                                  int timeoutMs = 30000) {
    QProcess report;
    report.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed zone keeps the days and times on the page the same on every machine. The rest of the
    // environment is passed on, since the program may need it to start.
    environment.insert("TZ", "UTC0");
    report.setProcessEnvironment(environment);
    report.start(KZD_REPORT_PATH, arguments);
    if (!report.waitForFinished(timeoutMs)) {
        return {-1, "kzd-report did not end in time"};
    }
    return {report.exitCode(), QString::fromUtf8(report.readAllStandardError())};
}

} // namespace

class TestYieldProcess : public QObject {
    Q_OBJECT

private slots:
    void inputs_data();
    void inputs();
    void folderWithACopyALogAndAPage();
    void aYearOfAttemptsMakesASmallPage();
};

void TestYieldProcess::inputs_data() {
    // Names what the test function puts into the folder beside the two good records. "records" has
    // no branch there and adds nothing.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<int>("status");
    // Empty means that nothing may be said, not that anything goes. The test turns it into a
    // pattern of its own.
    QTest::addColumn<QString>("said"); // standard error, a regular expression

    QTest::newRow("a folder of records") << "records" << QStringList{"records"} << 0 << "";
    QTest::newRow("a cut last line")
        << "cut" << QStringList{"records", "cut.csv"} << 0
        << "^kzd-report: cut\\.csv:3: the last line is cut short; left out\n$";
    // Found while reading a folder, an entry that is not a file is passed over. The status stays 0
    // because the folder has good records as well.
    QTest::newRow("a folder in the folder named so")
        << "folder named csv" << QStringList{"records"} << 0
        << "^kzd-report: records/old\\.csv: not a regular file; left out\n$";

    QTest::newRow("an empty file") << "empty" << QStringList{"records", "empty.csv"} << 2
                                   << "^kzd-report: empty\\.csv: is empty\n$";
    // Named on the command line, a file with a foreign header is refused. Found in a folder, such
    // a file is left out with a message, as folderWithACopyALogAndAPage shows.
    QTest::newRow("a header not ours")
        << "spreadsheet" << QStringList{"records/st-a.csv", "sheet.csv"} << 2
        << "^kzd-report: sheet\\.csv:1: not a record file of kzd-check: its header has the "
           "column \"Serial\"\n$";
    // The same fault as a cut line, too few fields, but with more lines after it. Only at the end
    // of a file can it be a write that was interrupted, so here it is refused.
    QTest::newRow("a line broken in the middle")
        << "broken" << QStringList{"broken.csv"} << 2
        << "^kzd-report: broken\\.csv:3: 2 fields where the header has \\d+\n$";
    QTest::newRow("a folder with no CSV")
        << "no csv" << QStringList{"texts"} << 2
        << "^kzd-report: texts: this folder holds no \\.csv file\n$";
    // Told apart from a folder with no such name at all, so that the message fits what a reader
    // sees in the folder.
    QTest::newRow("a folder whose CSV is a folder")
        << "csv folder only" << QStringList{"dir"} << 2
        << "^kzd-report: dir: this folder holds no \\.csv file, only other things so named\n$";
    // The good folder beside it does not help: one input that cannot be opened stops the whole
    // report.
    QTest::newRow("a record missing beside one")
        << "records" << QStringList{"records", "gone.csv"} << 2
        << "^kzd-report: gone\\.csv: cannot open: No such file or directory\n$";
}

void TestYieldProcess::inputs() {
    QFETCH(QString, setup);
    QFETCH(QStringList, inputs);
    QFETCH(int, status);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // The test needs full paths, while the program runs inside the folder and is given short ones.
    // That is why the expected messages hold no temporary path.
    const auto at = [&dir](const char* name) { return dir.filePath(name).toStdString(); };
    fs::create_directory(at("records"));
    WriteFileBytes(at("records/st-a.csv"), RecordText({kPass}));
    WriteFileBytes(at("records/st-b.csv"), RecordText({kFail}));
    const std::string fail = RecordText({kFail});
    if (setup == "cut") {
        const std::string whole = RecordText({kPass, kFail});
        // Takes away the line end and the last characters of the second attempt, and leaves the
        // first one whole.
        WriteFileBytes(at("cut.csv"), whole.substr(0, whole.size() - 20));
    } else if (setup == "folder named csv") {
        fs::create_directory(at("records/old.csv"));
    } else if (setup == "empty") {
        WriteFileBytes(at("empty.csv"), "");
    } else if (setup == "spreadsheet") {
        WriteFileBytes(at("sheet.csv"), "Serial,Result\nSN1,OK\n");
    } else if (setup == "broken") {
        // The text after the short line keeps it from being the last one, which would be forgiven.
        WriteFileBytes(at("broken.csv"), RecordText({kPass}) + "SN3,PASS\n" + fail);
    } else if (setup == "no csv") {
        fs::create_directory(at("texts"));
        WriteFileBytes(at("texts/st-a.txt"), RecordText({kPass}));
    } else if (setup == "csv folder only") {
        // Makes the parent folder too, which create_directory would not.
        fs::create_directories(at("dir/a.csv"));
    }
    // Written for every row: a run that succeeds has to replace it, one that fails has to leave it
    // alone.
    WriteFileBytes(at("yield.html"), kOldPage);

    QProcess report;
    report.setWorkingDirectory(dir.path());
    report.setProcessEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TZ", "UTC0");
        return environment;
    }());
    report.start(KZD_REPORT_PATH, inputs + QStringList{"-o", "yield.html"});
    QVERIFY(report.waitForFinished(30000));
    const QString error = QString::fromUtf8(report.readAllStandardError());
    // A crash is ruled out before the exit code is read, as the code means nothing after one.
    QCOMPARE(report.exitStatus(), QProcess::NormalExit);
    // An empty pattern would match any text, so silence is asked for with a pattern that matches
    // nothing but an empty output.
    QVERIFY2(QRegularExpression(said.isEmpty() ? "^$" : said).match(error).hasMatch(),
             qPrintable(error));
    QCOMPARE(report.exitCode(), status);

    const std::string page = ReadFileBytes(at("yield.html"));
    if (status != 0) {
        QCOMPARE(page, std::string(kOldPage));
        // The new page must not be left half made under a temporary name either, where it would
        // pile up with each refused run.
        for (const auto& entry : fs::directory_iterator(dir.path().toStdString())) {
            QVERIFY2(!entry.path().filename().string().starts_with(".kzd-report-"),
                     "a new page left beside the old");
        }
        return;
    }
    QVERIFY(page.starts_with("<!DOCTYPE html>"));
    QVERIFY(page.find("<table id=\"yield-stations\">") != std::string::npos);
    QVERIFY(page.find("<tr data-name=\"st-b\">") != std::string::npos);
    // The notes on the page and the messages on standard error go together: both are there or
    // neither is.
    QCOMPARE(page.find("id=\"read-notes\"") != std::string::npos, !said.isEmpty());
}

// A line's folder as it is after a while: a station's record, a copy of it, a burn-in log
// and the page kzd-report wrote there before (-o into the folder). The copy counts once
// and the page says how many repeats it left out; the log and the page are passed over,
// each with a line on standard error and a note on the page; the boards never judged are
// counted beside the judged ones. Run again, the new page replaces the old one there.
void TestYieldProcess::folderWithACopyALogAndAPage() {
    QTemporaryDir dir;
    const auto at = [&dir](const char* name) { return dir.filePath(name).toStdString(); };
    fs::create_directory(at("recs"));
    // A third board that got no verdict. It takes the cells of the passing one, so serial, time
    // and verdict are what set it apart.
    Cells silent = kPass;
    silent["serial"] = "SN3";
    silent["verdict"] = "NO-ANSWER";
    silent["time"] = "2024-05-01T10:00:00.000Z";
    const std::string record = RecordText({kPass, kFail, silent});
    WriteFileBytes(at("recs/st-a.csv"), record);
    // The same three lines under a second name, so each attempt is met twice and three repeats
    // have to be counted.
    WriteFileBytes(at("recs/st-a copy.csv"), record);
    WriteFileBytes(at("recs/burn-in.csv"), kzd::WatchHeader());

    // The page goes into the folder that is read, under a name ending in .csv, so the next run
    // finds it among its inputs.
    const auto run = [&]() { return RunReport(dir, {"recs", "-o", "recs/yield.csv"}); };
    const QString log = "kzd-report: recs/burn-in.csv:1: not a record file of kzd-check: its "
                        "header has the column \"event\"; left out\n";
    const QString page = "kzd-report: recs/yield.csv:1: not a record file of kzd-check: its "
                         "header has the column \"<!DOCTYPE html>\"; left out\n";
    // The first run finds only the log, as the page is not there yet. The second finds the page of
    // the first and names it after the log.
    for (const QString& said : {log, log + page}) {
        const auto [status, error] = run();
        QCOMPARE(error, said);
        QCOMPARE(status, 0);
        const std::string html = ReadFileBytes(at("recs/yield.csv"));
        QVERIFY(html.starts_with("<!DOCTYPE html>"));
        // Two boards judged, one not, three repeats. The verdicts are counted 1 each: with the
        // copy counted too they would be 2.
        for (const char* figure : {"<span data-figure=\"judged-boards\">2</span>",
                                   "<span data-figure=\"unjudged-boards\">1</span>",
                                   "<span data-figure=\"repeats\">3</span>",
                                   "<td class=\"number\" data-figure=\"pass\">1</td>",
                                   "<td class=\"number\" data-figure=\"fail\">1</td>",
                                   "<td class=\"number\" data-figure=\"no-answer\">1</td>"}) {
            QVERIFY2(html.find(figure) != std::string::npos, figure);
        }
        QVERIFY(html.find("burn-in.csv:1: not a record file") != std::string::npos);
    }
}

// 200,000 attempts at two stations, 5 % of the boards tested again and 4 % of the
// attempts without a verdict: the page lists the latest of each, says how many it leaves
// out, and stays under 5 MB.
void TestYieldProcess::aYearOfAttemptsMakesASmallPage() {
    QTemporaryDir dir;
    const auto at = [&dir](const char* name) { return dir.filePath(name).toStdString(); };
    fs::create_directory(at("recs"));
    // One line as kzd-check writes it, its time, serial, station and verdict filled in.
    const std::vector<std::string> columns = kzd::testing::ColumnsWithLimits();
    // Control characters mark the places to fill in, as they do not turn up in the other cells.
    // The line is then laid out once by the fixture, and only these five marks are replaced for
    // each attempt.
    const Cells marks{{"time", "\x01"},    {"serial", "\x02"}, {"station", "\x03"},
                      {"verdict", "\x04"}, {"frames", "10"},   {"reason", "\x05"}};
    const std::string shape = kzd::testing::PlainRecordLineOf(marks, columns);
    const auto line = [&shape](const std::string& time, const std::string& serial,
                               const char* station, const char* verdict, const char* reason) {
        std::string text;
        // Whatever is not a mark is copied as it is, so the commas and the line end stay the
        // fixture's. The values put in must need no quoting.
        for (const char c : shape) {
            switch (c) {
            case '\x01':
                text += time;
                break;
            case '\x02':
                text += serial;
                break;
            case '\x03':
                text += station;
                break;
            case '\x04':
                text += verdict;
                break;
            case '\x05':
                text += reason;
                break;
            default:
                text += c;
            }
        }
        return text;
    };
    // Index 0 is the file of st-a and index 1 that of st-b. Both start with the header, without
    // which they would be refused.
    std::string files[2] = {kzd::testing::JoinNames(columns), kzd::testing::JoinNames(columns)};
    // Every 19th board is tested again, which adds 10,000 attempts and makes the 200,000 checked
    // below.
    constexpr int kBoards = 190'000;
    int attempts = 0;
    int retested = 0;
    int silent = 0;
    for (int board = 0; board < kBoards; ++board) {
        // A minute apart from 2025-01-01: 190,000 minutes are about 132 days.
        const long long minute = board;
        char time[32];
        // Each month is given 28 days, so every date exists and the times still rise. The last
        // board, minute 189,999, falls on day 131: month 131 / 28 + 1 = 5, day 131 % 28 + 1 = 20,
        // at 22:39. The text is returned as a copy, so the shared buffer may be written again.
        const auto timeAt = [&time](long long minutes, int second) {
            const long long day = minutes / 1440;
            std::snprintf(time, sizeof time, "2025-%02lld-%02lldT%02lld:%02lld:%02d.000Z",
                          day / 28 + 1, day % 28 + 1, minutes % 1440 / 60, minutes % 60, second);
            return std::string(time);
        };
        const std::string serial = "KZD" + std::to_string(100000 + board);
        const bool again = board % 19 == 0;
        const bool unanswered = board % 25 == 0;
        // A board that is both, one in 475, counts as failed and retested. Its first attempt then
        // has a verdict, and the count of silent ones below leaves it out.
        const char* verdict = again ? "FAIL" : unanswered ? "NO-ANSWER" : "PASS";
        files[board % 2] += line(timeAt(minute, 0), serial, board % 2 ? "st-b" : "st-a", verdict,
                                 again ? "Fault B set" : "");
        ++attempts;
        silent += unanswered && !again ? 1 : 0;
        if (again) {
            // The second attempt is in the other station's file, half a minute later, so the two
            // belong together only once both files are read. Each file stays in order of time.
            files[1 - board % 2] +=
                line(timeAt(minute, 30), serial, board % 2 ? "st-a" : "st-b", "PASS", "");
            ++attempts;
            ++retested;
        }
    }
    WriteFileBytes(at("recs/st-a.csv"), files[0]);
    WriteFileBytes(at("recs/st-b.csv"), files[1]);
    // Guards the numbers of the test itself: if the boards or the steps change, this fails before
    // the page is blamed.
    QCOMPARE(attempts, 200'000);

    // Allowed four minutes in place of the usual 30 seconds, for the amount of data.
    const auto [status, error] = RunReport(dir, {"recs", "-o", "yield.html"}, 240000);
    QCOMPARE(error, QString());
    QCOMPARE(status, 0);
    const std::string html = ReadFileBytes(at("yield.html"));
    // 5 times 2 to the 20th, or 5,242,880 bytes. A failure prints the size that was reached.
    QVERIFY2(html.size() < 5u << 20, qPrintable(QString::number(html.size())));
    // 7,600 boards did not answer, less the 400 also retested: 7,200 are silent and 182,800
    // judged. The page lists 100 retested boards and 500 silent attempts, so it must own up to
    // 9,900 and 6,700 more. A change to those limits in the report has to be made here as well.
    for (const std::string& figure :
         {std::to_string(attempts) + " attempts of <span data-figure=\"judged-boards\">" +
              std::to_string(kBoards - silent),
          "<span data-figure=\"retested-boards\">" + std::to_string(retested) + "</span>",
          "<span data-figure=\"retested-not-shown\">" + std::to_string(retested - 100) + "</span>",
          "<span data-figure=\"without-verdict-attempts\">" + std::to_string(silent) + "</span>",
          "<span data-figure=\"without-verdict-not-shown\">" + std::to_string(silent - 500) +
              "</span>"}) {
        QVERIFY2(html.find(figure) != std::string::npos, figure.c_str());
    }
    // The latest board tested again is listed, the first is not.
    const int last = (kBoards - 1) / 19 * 19;
    // The last multiple of 19 below 190,000 is 189,981, so the serial is KZD289981.
    QVERIFY(html.find("<tr data-name=\"KZD" + std::to_string(100000 + last) + "\">") !=
            std::string::npos);
    // Board 0 was retested too, but is the oldest of them. Its verdicts are FAIL and PASS, so the
    // list of attempts without a verdict cannot bring its serial in.
    QVERIFY(html.find("<tr data-name=\"KZD100000\">") == std::string::npos);
}

QTEST_GUILESS_MAIN(TestYieldProcess)
#include "test_yield_process.moc"
