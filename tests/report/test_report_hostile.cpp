// kzd-report on hostile inputs, as a process: files made to take its memory, to hide
// attempts or to write to the operator's terminal. Each is refused or read as it should
// be, with a short line on standard error that carries no control character, and the
// child's peak memory (from wait4) stays under one bound, whatever the input.

#include "file_bytes.h"
#include "record_fixture.h"
#include "report_child.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kzd::testing::RecordText;
using kzd::testing::WriteFileBytes;

namespace {

// The most memory kzd-report may take at its peak, on any input here (sanitizer builds
// included, whose shadow memory counts too): what it needs for inputs of a few MiB is a
// small multiple of that; the inputs here took 1 to 4 GiB before the readers were
// bounded. Linux counts in a child's peak the memory of the process that spawned it (it
// keeps the larger), so the bound holds this test's own too, which stays far below it.
constexpr long kPeakBoundKiB = 400 * 1024;
// The longest line on standard error a person is to read.
constexpr qsizetype kLongestLine = 400;

using Run = kzd::testing::ReportRun;

Run Report(const std::string& dir, const std::vector<std::string>& arguments) {
    return kzd::testing::RunMeasured(KZD_REPORT_PATH, dir, arguments);
}

// A sparse file of `size` bytes after `start`: zeros that take no room on the disk.
void WriteSparse(const std::string& path, const std::string& start, off_t size) {
    WriteFileBytes(path, start);
    QCOMPARE(::truncate(path.c_str(), static_cast<off_t>(start.size()) + size), 0);
}

const kzd::testing::Cells& kPass = kzd::testing::kPassCells;

} // namespace

class TestReportHostile : public QObject {
    Q_OBJECT

private slots:
    void inputs_data();
    void inputs();
};

void TestReportHostile::inputs_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // a regular expression over standard error

    // JSON Lines: a long key with many values under it, each of which once copied it.
    QTest::newRow("JSON Lines, a 600 KB key over 2,000 values")
        << "long key 600000" << QStringList{"log.jsonl", "-o", "page.html"} << 2
        << "^kzd-report: log\\.jsonl:1: the time '' is not one kzd-check writes\n$";
    QTest::newRow("JSON Lines, a 1 MB line of it")
        << "long key 1000000" << QStringList{"log.jsonl", "-o", "page.html"} << 2
        << "^kzd-report: log\\.jsonl:1: the time '' is not one kzd-check writes\n$";
    QTest::newRow("JSON Lines, keys nested deep")
        << "deep keys" << QStringList{"log.jsonl", "-o", "page.html"} << 2
        << "^kzd-report: log\\.jsonl:1: the time '' is not one kzd-check writes\n$";
    // Records: a line without end, a file of zeros.
    QTest::newRow("records, a header and 20,000,000 commas")
        << "commas" << QStringList{"records.csv", "-o", "page.html"} << 2
        << "^kzd-report: records\\.csv:2: a line longer than 1 MiB: not a record file of "
           "kzd-check\n$";
    QTest::newRow("records, a header and 2 GB of zeros (sparse)")
        << "sparse records" << QStringList{"records.csv", "-o", "page.html"} << 2
        << "^kzd-report: records\\.csv:2: a line longer than 1 MiB: not a record file of "
           "kzd-check\n$";
    QTest::newRow("a burn-in log of 2 GB of zeros (sparse)")
        << "sparse log" << QStringList{"log.csv", "-o", "page.html"} << 2
        << "^kzd-report: log\\.csv:1: a line longer than 1 MiB: not a burn-in log that "
           "kzd-check wrote\n$";
    // Escape codes: shown escaped, cut to a line a person reads.
    QTest::newRow("records, 900 KB of escape codes as a time")
        << "escapes in records" << QStringList{"records.csv", "-o", "page.html"} << 2
        << "^kzd-report: records\\.csv:2: the time \"(\\\\033\\[2J)+\\.\\.\\.\" is not as "
           "kzd-check writes it \\(2024-05-01T12:34:56\\.789Z\\)\n$";
    QTest::newRow("a burn-in log, 900 KB of escape codes as an event")
        << "escapes in a log" << QStringList{"log.csv", "-o", "page.html"} << 2
        << "^kzd-report: log\\.csv:3: unknown event '(\\\\033\\[2J)+\\.\\.\\.'\n$";
    QTest::newRow("a file named with escape codes in a folder of records")
        << "escapes in a name" << QStringList{"recs", "-o", "page.html"} << 0
        << "^kzd-report: recs/\\\\033\\]0;pwned\\\\007\\.csv:1: not a record file of kzd-check: "
           "its header has the column \"event\"; left out\n$";
}

void TestReportHostile::inputs() {
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    QTemporaryDir scratch;
    const std::string dir = scratch.path().toStdString();
    const auto at = [&dir](const std::string& name) { return dir + "/" + name; };
    const std::string escapes = [] {
        std::string text;
        while (text.size() < 900'000) {
            text += "\x1b[2J";
        }
        return text;
    }();
    if (setup.startsWith("long key")) {
        const std::size_t length = setup.section(' ', 2).toULong();
        std::string line = "{\"event\":\"start\",\"" + std::string(length - 20'000, 'k') + "\":{";
        for (int i = 0; line.size() < length; ++i) {
            line += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":1";
        }
        WriteFileBytes(at("log.jsonl"), line + "}}\n");
    } else if (setup == "deep keys") {
        std::string line = "{\"event\":\"start\",\"k\":";
        for (int i = 0; i < 20'000; ++i) {
            line += "{\"" + std::string(20, 'k') + "\":";
        }
        WriteFileBytes(at("log.jsonl"), line + "1" + std::string(20'001, '}') + "\n");
    } else if (setup == "commas") {
        WriteFileBytes(at("records.csv"), kzd::RecordHeader() + std::string(20'000'000, ','));
    } else if (setup == "sparse records") {
        WriteSparse(at("records.csv"), kzd::RecordHeader(), off_t{2} << 30);
    } else if (setup == "sparse log") {
        WriteSparse(at("log.csv"), "", off_t{2} << 30);
    } else if (setup == "escapes in records") {
        kzd::testing::Cells cells = kPass;
        cells["time"] = escapes;
        WriteFileBytes(at("records.csv"), RecordText({cells}));
    } else if (setup == "escapes in a log") {
        const std::string header = kzd::WatchHeader();
        const std::size_t fields =
            static_cast<std::size_t>(std::count(header.begin(), header.end(), ','));
        std::string start = "2024-05-01T12:00:00.000Z,start" + std::string(fields - 1, ',');
        std::string odd = "2024-05-01T12:00:01.000Z," + escapes + std::string(fields - 1, ',');
        WriteFileBytes(at("log.csv"), header + start + "\n" + odd + "\n");
    } else if (setup == "escapes in a name") {
        fs::create_directory(at("recs"));
        WriteFileBytes(at("recs/st-a.csv"), RecordText({kPass}));
        WriteFileBytes(at("recs/\x1b]0;pwned\x07.csv"), kzd::WatchHeader());
    }

    std::vector<std::string> words;
    for (const QString& word : arguments) {
        words.push_back(word.toStdString());
    }
    const Run run = Report(dir, words);
    const QString error = QString::fromStdString(run.Error);
    qInfo("peak %ld KiB", run.PeakKiB);
    QVERIFY2(QRegularExpression(said).match(error).hasMatch(), qPrintable(error.left(2000)));
    QCOMPARE(run.Status, status);
    QVERIFY2(run.PeakKiB > 0 && run.PeakKiB < kPeakBoundKiB,
             qPrintable(QString("peak %1 KiB").arg(run.PeakKiB)));
    for (const QString& line : error.split('\n')) {
        QVERIFY2(line.size() <= kLongestLine, qPrintable(line.left(200)));
    }
    QVERIFY2(std::none_of(run.Error.begin(), run.Error.end(),
                          [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }),
             "a control character on standard error");
    QCOMPARE(fs::exists(at("page.html")), status == 0);
}

QTEST_GUILESS_MAIN(TestReportHostile)
#include "test_report_hostile.moc"
