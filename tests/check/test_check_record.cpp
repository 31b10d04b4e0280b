// kzd-check's record file as written by the program: lines across checks, names kept
// whole, clip columns, checks writing at once, a record that cannot take the line.

#include "check_process.h"
#include "text_lines.h"

#include <QFile>
#include <QTest>
#include <memory>
#include <vector>

using kzd::testing::AllAtHeaderWidth;
using kzd::testing::Board;
using kzd::testing::CheckProcess;
using kzd::testing::CsvRows;
using kzd::testing::Field;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;

// Runs the check program against simulated boards and then reads back the CSV record it left,
// judging both by exit code and by field. A slot with a matching _data function runs once for each
// row that function adds, and QFETCH picks up the row's values by column name. Each test sets up
// its own boards and puts the record in a board's directory, so no test depends on another's file.
// The usual path is board, check process, record file, then parsed rows looked up by header name.
// A failed QVERIFY or QCOMPARE returns from the function at once, so later lines can rely on what
// was checked before them.
class TestCheckRecord : public QObject {
    Q_OBJECT
private slots:
    void recordAcrossChecks();
    void recordKeepsNamesWhole_data();
    void recordKeepsNamesWhole();
    void recordClipColumns_data();
    void recordClipColumns();
    void recordFromChecksAtOnce_data();
    void recordFromChecksAtOnce();
    void recordThatCannotBeWritten_data();
    void recordThatCannotBeWritten();
};

// Two checks run one after the other into the same file, the first creating it and the second
// adding to it. The boards differ only in the flags given to the second, so one line must read
// PASS and the other FAIL.
void TestCheckRecord::recordAcrossChecks() {
    Board good({});
    Board bad({"--flags", "0x10"});
    QVERIFY(good.Ready && bad.Ready);
    const QString record = good.Dir.filePath("boards.csv");
    QCOMPARE(RunCheck({"--port", good.Link, "--serial", "SN1", "--record", record, "--frames", "3"})
                 .ExitCode,
             0);
    // A failing board exits with 1, yet its line must still reach the record.
    QCOMPARE(RunCheck({"--port", bad.Link, "--serial", "SN2", "--record", record, "--frames", "3"})
                 .ExitCode,
             1);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = TextLines(file.readAll());
    // One header and two checks make 3 lines; a header repeated by the second run would make 4.
    QCOMPARE(lines.size(), 3);
    // Splitting at bare commas is enough here because the values used hold no commas or quotes.
    // Names that do are read with CsvRows in recordKeepsNamesWhole.
    const QStringList header = lines[0].split(',');
    QCOMPARE(header.mid(0, 2), (QStringList{"time", "serial"}));
    QVERIFY(header.contains("port"));
    const QStringList first = lines[1].split(',');
    const QStringList second = lines[2].split(',');
    QCOMPARE(first.size(), header.size());
    QCOMPARE(second.size(), header.size());
    QCOMPARE(first[1], QString("SN1"));
    QCOMPARE(first[header.indexOf("verdict")], QString("PASS"));
    QCOMPARE(second[1], QString("SN2"));
    QCOMPARE(second[header.indexOf("verdict")], QString("FAIL"));
    QCOMPARE(second[header.indexOf("otw_b_verdict")], QString("FAIL"));
    // The board was given 0x10, and the record must show 0x90, which is 0x10 with 0x80 set as
    // well.
    QCOMPARE(second[header.indexOf("flags")], QString("0x90"));
    QCOMPARE(second[header.indexOf("reset_held")], QString("yes"));
}

// Names as an operator types them read back whole, at the header's width.
void TestCheckRecord::recordKeepsNamesWhole_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("operatorName");
    QTest::newRow("a space") << "SN 12"
                             << "Ann Lee";
    // The serial opens with a quote that is never closed. Written as it stands, a CSV reader would
    // take it for the start of a quoted field and run on past the comma.
    QTest::newRow("starting with a quote") << "\"7 rev B"
                                           << "O'Neil";
    QTest::newRow("comma and quotes") << "SN \"7\", rev B"
                                      << "Lee, Ann";
    // The letters are ASCII, so 64 characters are also 64 bytes in UTF-8.
    QTest::newRow("64 bytes") << QString(64, 'S') << QString(64, 'o');
}

void TestCheckRecord::recordKeepsNamesWhole() {
    QFETCH(QString, serial);
    QFETCH(QString, operatorName);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    QCOMPARE(RunCheck({"--port", sim.Link, "--frames", "3", "--serial", serial, "--operator",
                       operatorName, "--record", record})
                 .ExitCode,
             0);
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    // Width is checked before any field is looked up: an unquoted comma in "Lee, Ann" would add a
    // column and shift the ones after it.
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "serial"), serial);
    QCOMPARE(Field(rows, 1, "operator"), operatorName);
    QCOMPARE(Field(rows, 1, "verdict"), QString("PASS"));
}

// Each channel's clip count under its own column: the board counts clips while a level
// is above 0 dB.
void TestCheckRecord::recordClipColumns_data() {
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QString>("clipping");
    QTest::addColumn<QString>("quiet");
    // The last two columns name the field that must count and the one that must stay at zero, so
    // swapped columns fail in both rows.
    QTest::newRow("bass") << QStringList{"--bass", "3"} << "clips_b"
                          << "clips_mt";
    QTest::newRow("mid/treble") << QStringList{"--mid", "3"} << "clips_mt"
                                << "clips_b";
}

void TestCheckRecord::recordClipColumns() {
    QFETCH(QStringList, levels);
    QFETCH(QString, clipping);
    QFETCH(QString, quiet);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    // The run must still exit with 0, so clips caused by these levels do not fail the check.
    QCOMPARE(RunCheck(QStringList{"--port", sim.Link, "--frames", "3", "--serial", "C1", "--record",
                                  record} +
                      levels)
                 .ExitCode,
             0);
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    // toInt gives 0 for empty or non-numeric text, so such a field fails here too, and the message
    // shows what it held.
    QVERIFY2(Field(rows, 1, clipping).toInt() > 0, qPrintable(Field(rows, 1, clipping)));
    // Compared as text, so an empty field does not pass for zero.
    QCOMPARE(Field(rows, 1, quiet), QString("0"));
}

void TestCheckRecord::recordFromChecksAtOnce_data() {
    QTest::addColumn<int>("checks");
    QTest::newRow("two") << 2;
    QTest::newRow("ten") << 10;
}

// Every check has its own board, and the record file is the only thing they are all told to write.
// No line may be lost, doubled or mixed with another.
void TestCheckRecord::recordFromChecksAtOnce() {
    QFETCH(int, checks);
    std::vector<std::unique_ptr<Board>> boards;
    for (int i = 0; i < checks; ++i) {
        boards.push_back(std::make_unique<Board>(QStringList{}, QString("board%1").arg(i)));
        QVERIFY(boards.back()->Ready);
    }
    const QString record = boards.front()->Dir.filePath("shared.csv");
    // Declared after the boards, so on an early return the process objects are destroyed first,
    // while their boards still exist.
    std::vector<std::unique_ptr<CheckProcess>> processes;
    QStringList expected;
    for (int i = 0; i < checks; ++i) {
        // Padded to two digits, 7 becomes "S07", which keeps the expected list in text order for
        // the comparison with the sorted serials.
        const QString serial = QString("S%1").arg(i, 2, 10, QChar('0'));
        expected << serial;
        processes.push_back(std::make_unique<CheckProcess>(QStringList{
            "--port", boards[i]->Link, "--serial", serial, "--record", record, "--frames", "3"}));
    }
    // Waiting starts only once all the processes have been created; a wait inside the loop above
    // would run the checks one by one.
    for (const auto& process : processes) {
        QCOMPARE(process->Wait().ExitCode, 0);
    }
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), checks + 1); // one header
    QCOMPARE(rows.first().mid(0, 2), (QStringList{"time", "serial"}));
    QVERIFY(AllAtHeaderWidth(rows));
    QStringList serials;
    for (qsizetype row = 1; row < rows.size(); ++row) {
        // A second header among the lines would show up here, since its field reads "verdict" and
        // not "PASS".
        QCOMPARE(Field(rows, row, "verdict"), QString("PASS"));
        serials << Field(rows, row, "serial");
    }
    // Lines land in whatever order the checks finish, so they are sorted first. Duplicates stay in
    // the list and would break the comparison.
    serials.sort();
    QCOMPARE(serials, expected);
}

// A record that cannot take the line: the check is still reported, the status says the
// record failed, and a file kept in another layout is left exactly as it was.
void TestCheckRecord::recordThatCannotBeWritten_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before"); // the file's bytes beforehand; null: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder")
        << "missing/boards.csv" << QByteArray() << "No such file or directory";
    QTest::newRow("an older layout")
        << "boards.csv"
        << QByteArray("time,serial,port,ref\n2026-01-05T08:00:00.000Z,SN9,/dev/ttyUSB0,512\n")
        << "start a new record file";
    // The last line has no newline at its end, so even one added to finish it would show as a
    // change.
    QTest::newRow("another program's table")
        << "boards.csv" << QByteArray("a;b;c\n1;2;3") << "start a new record file";
    // A station's record from the version before limits files: its columns stay as they
    // are, and the station starts a new file.
    QTest::newRow("the layout before limits files")
        << "boards.csv"
        << QByteArray("time,serial,station,operator,version,port,port_by_id,verdict,reason,frames,"
                      "reference,reference_min,reference_max,v50,v50_min,v50_max,v12,v12_min,"
                      "v12_max,v5a,v5a_min,v5a_max,vmin5a,vmin5a_min,vmin5a_max,v5d,v5d_min,"
                      "v5d_max,flags,clips_b,clips_mt,v50_verdict,v12_verdict,v5a_verdict,"
                      "vmin5a_verdict,mains_ok_verdict,supplies_ok_verdict,fault_b_verdict,"
                      "fault_mt_verdict,otw_b_verdict,otw_mt_verdict,tpa_in_reset_verdict,"
                      "reset_held,bass_db,mid_db,store,clear_clips\n")
        << "start a new record file";
    // And from the version before attempt ids.
    QTest::newRow("the layout before attempt ids")
        << "boards.csv"
        << QByteArray("time,serial,station,operator,version,port,port_by_id,variant,"
                      "limits_version,limits_sha256,verdict,reason,frames,reference,"
                      "reference_min,reference_max,v50,v50_min,v50_max,v12,v12_min,v12_max,v5a,"
                      "v5a_min,v5a_max,vmin5a,vmin5a_min,vmin5a_max,v5d,v5d_min,v5d_max,flags,"
                      "clips_b,clips_mt,v50_verdict,v12_verdict,v5a_verdict,vmin5a_verdict,"
                      "mains_ok_verdict,supplies_ok_verdict,fault_b_verdict,fault_mt_verdict,"
                      "otw_b_verdict,otw_mt_verdict,tpa_in_reset_verdict,v5d_verdict,"
                      "clips_b_verdict,clips_mt_verdict,reset_held,bass_db,mid_db,store,"
                      "clear_clips\n")
        << "(written by an older kzd-check, layout 2): nothing was written to it; start a new "
           "record file";
}

// The board itself is good, so the exit code 5 comes from the record alone.
void TestCheckRecord::recordThatCannotBeWritten() {
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QString, reason);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath(name);
    // isNull, not isEmpty, marks the row without a file. The QFile closes at the end of this
    // block, which flushes the bytes before the check opens the record.
    if (!before.isNull()) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    const Outcome outcome =
        RunCheck({"--port", sim.Link, "--serial", "S", "--record", record, "--frames", "3"});
    QCOMPARE(outcome.ExitCode, 5);
    // The message must name the record's path as well as the reason.
    QVERIFY2(outcome.Err.contains(record) && outcome.Err.contains(reason), qPrintable(outcome.Err));
    QVERIFY(outcome.Out.contains("Result: PASS")); // the check itself is still reported
    if (!before.isNull()) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Both opens leave out the Text flag, so line ends are not translated and the comparison
        // is byte for byte.
        QCOMPARE(file.readAll(), before);
    }
}

// Builds a main with QCoreApplication, so the tests need no display. The moc file is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestCheckRecord)
#include "test_check_record.moc"
