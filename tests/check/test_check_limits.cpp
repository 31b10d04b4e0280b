// kzd-check under a limits file: what it judges and sends, shown in every output and a
// burn-in's log, the shipped file judging as no file does, a file that cannot be used,
// the limits printed.

#include "check_process.h"
#include "text_lines.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using kzd::testing::AllAtHeaderWidth;
using kzd::testing::Board;
using kzd::testing::CsvRows;
using kzd::testing::CsvRowsOf;
using kzd::testing::Field;
using kzd::testing::FileSha256;
using kzd::testing::JsonLines;
using kzd::testing::kIndicators;
using kzd::testing::LimitsFile;
using kzd::testing::Outcome;
using kzd::testing::ReadResults;
using kzd::testing::RunCheck;

// Runs the kzd-check program against a simulated board, with small limits files written into
// temporary folders, and compares its exit status and outputs with what those limits should give.
// A board test starts its own simulator, makes sure it is ready, passes its link to the check,
// then reads back the JSON, text, CSV or JUnit result. No state is kept between tests, so they may
// run alone or in another order. Where a test has data rows, one body covers them all and works
// out some expectations from the row's own text.
class TestCheckLimits : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds tests through these private slots. A slot whose name ends in _data is no test
    // itself: it runs first and fills the rows for the slot named without that ending.
    void limitsJudgeTheBoard_data();
    void limitsJudgeTheBoard();
    void limitsInEveryOutput();
    void watchByLimits_data();
    void watchByLimits();
    void defaultLimitsJudgeAsNoFile_data();
    void defaultLimitsJudgeAsNoFile();
    void limitsFileThatCannotBeUsed_data();
    void limitsFileThatCannotBeUsed();
    void printLimits();
};

// A limits file judges the board and sets what the check sends; the command line wins.
void TestCheckLimits::limitsJudgeTheBoard_data() {
    // Column names and types must match the QFETCH lines of the test, which looks them up by name
    // at run time.
    QTest::addColumn<QByteArray>("limits"); // after the variant line
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("check");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::addColumn<int>("frames");
    // Shared by two rows. The file sends bass at 3 dB and allows no clips, so the count rises and
    // the check fails; with --bass 0 on the command line the limit is still 0 but nothing clips,
    // so it passes.
    const QByteArray clips = "[sent]\nbass_db = 3\n[clips]\nbass_max = 0\n";
    QTest::newRow("50.0 V inside 49-51 V")
        << QByteArray("[supplies.v50]\nmin = 49000\nmax = 51000\n") << QStringList{}
        << QStringList{} << 0 << "" << 3;
    // The file holds millivolts and the reason shows volts, so 50500 becomes 50.500. The pattern
    // takes readings from 49.980 to 50.029 V, which leaves room for the board's noise around 50 V.
    QTest::newRow("50.0 V outside 50.5-52 V, the window named")
        << QByteArray("[supplies.v50]\nmin = 50500\nmax = 52000\n") << QStringList{}
        << QStringList{} << 1
        << "\\+50V (49\\.9[89]\\d|50\\.0[0-2]\\d) V outside 50\\.500\\.\\.52\\.000 V" << 3;
    // The board counts a clip each poll while a level is above 0 dB.
    QTest::newRow("rising clip counts above bass_max = 0, at the file's level")
        << clips << QStringList{} << QStringList{} << 1 << "Clips B [1-9]\\d* above 0" << 3;
    QTest::newRow("the command line's level wins")
        << clips << QStringList{} << QStringList{"--bass", "0"} << 0 << "" << 3;
    // The board raises the flag that the file excludes, so status 0 shows that an excluded flag
    // cannot fail a board.
    QTest::newRow("a flag the file leaves out")
        << QByteArray("[flags]\notw_b = false\n") << QStringList{"--flags", "0x10"} << QStringList{}
        << 0 << "" << 3;
    QTest::newRow("the file's frame count")
        << QByteArray("[frames]\ncount = 2\n") << QStringList{} << QStringList{} << 0 << "" << 2;
    QTest::newRow("the command line's frame count wins")
        << QByteArray("[frames]\ncount = 2\n") << QStringList{} << QStringList{"--frames", "3"} << 0
        << "" << 3;
    // The board answers the released request; the chips in reset would fail it.
    QTest::newRow("the file releases the reset")
        << QByteArray("[sent]\nreset_held = false\n") << QStringList{"--flags", "0x80"}
        << QStringList{} << 1 << "TPAisRST set" << 3;
}

void TestCheckLimits::limitsJudgeTheBoard() {
    QFETCH(QByteArray, limits);
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(int, frames);
    Board sim(board);
    QVERIFY(sim.Ready);
    // The variant line has to come first: in TOML a key written after a table heading belongs to
    // that table, and the rows' texts begin with one.
    const QString file = LimitsFile(sim.Dir, "variant = \"KZD-A2\"\n" + limits);
    QVERIFY(!file.isEmpty());
    QStringList arguments{"--port", sim.Link, "--json", "--limits", file};
    // The frame count is shortened only when neither the row's options nor its file set one.
    // Adding --frames 3 regardless would override count = 2 in the file, and that row would report
    // 3 frames.
    if (!check.contains("--frames") && !limits.contains("count")) {
        arguments << "--frames"
                  << "3"; // few, for time
    }
    const Outcome outcome = RunCheck(arguments + check);
    QCOMPARE(outcome.ExitCode, status);
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
    QCOMPARE(report["verdict"].toString(), QString(status == 0 ? "pass" : "fail"));
    const QString said = report["reason"].toString();
    // The pattern is anchored at both ends, so it must match the whole reason. For passing rows it
    // is empty, and then only an empty reason matches.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(reason)).match(said).hasMatch(),
             qPrintable(said));
    QCOMPARE(report["frames"].toInt(), frames);
    QCOMPARE(report["limits"].toObject()["variant"].toString(), QString("KZD-A2"));
    // A flag left out has no verdict; the others keep theirs.
    const QJsonObject indicators = report["indicators"].toObject();
    // The expectation comes from the row's text: a row that mentions otw_b must give a null
    // verdict, and the other rows must give one that is not null.
    QCOMPARE(indicators["otw_b"].toObject()["verdict"].isNull(), limits.contains("otw_b"));
    QCOMPARE(indicators["fault_b"].toObject()["verdict"].toString(), QString("pass"));
    // The reset is held by default, so only the row that names reset_held in its file expects
    // false here.
    QCOMPARE(report["sent"].toObject()["reset_held"].toBool(), !limits.contains("reset_held"));
}

// The text report, the JSON, the record and the JUnit file name the file that judged, and
// show what it judged and what it left out.
void TestCheckLimits::limitsInEveryOutput() {
    Board sim({});
    QVERIFY(sim.Ready);
    // One file covers three cases at once: a window above the board's 50 V, so one supply fails; a
    // flag left out; and a clip limit of 0 that a board without clips still meets.
    const QString file = LimitsFile(sim.Dir, "variant = \"KZD-A2\"\nversion = \"2026-12-01\"\n"
                                             "[supplies.v50]\nmin = 50500\nmax = 52000\n"
                                             "[flags]\notw_b = false\n[clips]\nbass_max = 0\n");
    const QString sha = QString::fromLatin1(FileSha256(file));
    // A SHA-256 digest is 32 bytes, so 64 hex digits. Checking the length first keeps an empty
    // digest from agreeing with empty fields further down.
    QCOMPARE(sha.size(), 64);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    const QStringList common{"--port", sim.Link, "--limits", file, "--frames", "2"};

    // The JSON, the record and the JUnit file all come from this one run. The text report needs
    // the second run below, without --json.
    const Outcome json = RunCheck(
        common + QStringList{"--json", "--serial", "SN1", "--record", record, "--junit", junit});
    QCOMPARE(json.ExitCode, 1);
    const QJsonObject limits = QJsonDocument::fromJson(json.Out).object()["limits"].toObject();
    QCOMPARE(limits["variant"].toString(), QString("KZD-A2"));
    QCOMPARE(limits["version"].toString(), QString("2026-12-01"));
    QCOMPARE(limits["sha256"].toString(), sha);

    const QList<QStringList> rows = CsvRows(record);
    // A new record holds the header and one row for the check, so row 1 is the board in all the
    // lookups that follow.
    QCOMPARE(rows.size(), 2);
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "variant"), QString("KZD-A2"));
    QCOMPARE(Field(rows, 1, "limits_version"), QString("2026-12-01"));
    QCOMPARE(Field(rows, 1, "limits_sha256"), sha);
    QVERIFY2(Field(rows, 1, "reason").contains("outside 50.500..52.000 V"),
             qPrintable(Field(rows, 1, "reason")));
    QCOMPARE(Field(rows, 1, "v5d_verdict"), QString()); // not judged
    QCOMPARE(Field(rows, 1, "otw_b_verdict"), QString());
    QCOMPARE(Field(rows, 1, "otw_mt_verdict"), QString("PASS"));
    QCOMPARE(Field(rows, 1, "clips_b_verdict"), QString("PASS"));

    const QJsonObject suite = ReadResults("junit", junit);
    const QJsonObject properties = suite["properties"].toObject();
    QCOMPARE(properties["variant"].toString(), QString("KZD-A2"));
    QCOMPARE(properties["limits_version"].toString(), QString("2026-12-01"));
    QCOMPARE(properties["limits_sha256"].toString(), sha);
    // Every indicator, the flag left out skipped, and the clip limit the file adds.
    QCOMPARE(suite["tests"].toInt(), kIndicators.size() + 1);
    QCOMPARE(suite["failures"].toInt(), 1);
    QMap<QString, QString> results;
    QString v50Failure;
    // Results are gathered by case name, so the order of cases in the file does not matter. A case
    // that is absent reads as an empty string and fails its comparison.
    for (const QJsonValue testCase : suite["cases"].toArray()) {
        results[testCase.toObject()["name"].toString()] = testCase.toObject()["result"].toString();
        if (testCase.toObject()["name"] == "+50V") {
            v50Failure = testCase.toObject()["text"].toString();
        }
    }
    QCOMPARE(results["+50V"], QString("failure"));
    QCOMPARE(results["OTW B"], QString("Skipped"));
    QCOMPARE(results["Clips B"], QString("pass"));
    // A supply with no window gets no case at all, unlike a flag left out, which is listed as
    // skipped. The lookup uses contains because indexing the map would insert the name.
    QVERIFY(!results.contains("+5D"));
    QVERIFY2(v50Failure.contains("window 50.500 to 52.000 V"), qPrintable(v50Failure));

    const Outcome text = RunCheck(common);
    QCOMPARE(text.ExitCode, 1);
    const QString report = QString::fromUtf8(text.Out);
    // The line breaks at both ends make this match a whole line, so nothing may stand before or
    // after the file's identity.
    QVERIFY2(report.contains("\nLimits: KZD-A2 version 2026-12-01 (" + file + ", SHA-256 " + sha +
                             ")\n"),
             qPrintable(report));
    // The supply stays near 50 V, below the 50.5 V minimum, so both of the two requested frames
    // fail.
    QVERIFY2(
        report.contains(QRegularExpression("\n\\+50V .* 50\\.500 to 52\\.000 V +FAIL \\(2 of 2 "
                                           "frames\\)\n")),
        qPrintable(report));
    QVERIFY2(report.contains(QRegularExpression("\nOTW B +bit clear +not judged\n")),
             qPrintable(report));
    QVERIFY2(report.contains(QRegularExpression("\nClips B +highest 0, limit 0 +PASS\n")),
             qPrintable(report));
}

// A burn-in log under a limits file: its start line says which file and the windows in
// force, its frames are judged by them.
void TestCheckLimits::watchByLimits_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("CSV") << false;
    QTest::newRow("JSON Lines") << true;
}

void TestCheckLimits::watchByLimits() {
    QFETCH(bool, json);
    Board sim({});
    QVERIFY(sim.Ready);
    // Only the mid and treble clip limit is set. The bass one is left unset so that the log can be
    // checked for a clip count that is not judged.
    const QString file = LimitsFile(sim.Dir, "variant = \"KZD-A2\"\n[supplies.v50]\nmin = 50500\n"
                                             "max = 52000\n[clips]\nmid_treble_max = 9\n");
    QStringList arguments{"--port", sim.Link, "--watch", "--duration", "0.6", "--limits", file};
    if (json) {
        arguments << "--json";
    }
    const Outcome outcome = RunCheck(arguments);
    QCOMPARE(outcome.ExitCode, 1);
    QVERIFY2(outcome.Err.contains(
                 QRegularExpression("FAIL \\(\\+50V .* outside 50\\.500\\.\\.52\\.000 V\\)")),
             qPrintable(outcome.Err));
    const QString sha = QString::fromLatin1(FileSha256(file));
    // Counted in whichever branch runs; the last line of the test then proves that at least one
    // frame was really examined.
    int frames = 0;
    if (json) {
        const QList<QJsonObject> objects = JsonLines(outcome.Out);
        // Three objects are the least that can show anything: the start line, one frame and the
        // summary.
        QVERIFY(objects.size() >= 3);
        const QJsonObject limits = objects.first()["limits"].toObject();
        QCOMPARE(limits["variant"].toString(), QString("KZD-A2"));
        QCOMPARE(limits["sha256"].toString(), sha);
        const QJsonObject windows = limits["supplies_v"].toObject();
        QCOMPARE(windows["v50"].toObject()["min"].toDouble(), 50.5);
        QCOMPARE(windows["v12"].toObject()["max"].toDouble(), 13.0); // the default
        QVERIFY(!windows.contains("v5d")); // not judged: left out of JSON Lines
        QCOMPARE(limits["clips"].toObject()["mid_treble_max"].toInt(), 9);
        // Leaves out the first and last objects, which are the start line and the summary. With
        // five objects, mid(1, 3) gives those at 1, 2 and 3.
        for (const QJsonObject& object : objects.mid(1, objects.size() - 2)) {
            QCOMPARE(object["event"].toString(), QString("frame"));
            QVERIFY(!object.contains("limits")); // the start line only
            QCOMPARE(object["indicators"].toObject()["v50"].toString(), QString("fail"));
            QCOMPARE(object["indicators"].toObject()["clips_mt"].toString(), QString("pass"));
            QVERIFY2(object["reason"].toString().contains("outside 50.500..52.000 V"),
                     qPrintable(object["reason"].toString()));
            ++frames;
        }
        // Each frame was found to fail on this supply, so the summary's count must equal the
        // number of frames in the log.
        QCOMPARE(objects.last()["summary"].toObject()["failed_frames"].toObject()["v50"].toInt(),
                 frames);
    } else {
        const QList<QStringList> rows = CsvRowsOf(outcome.Out);
        // One row more than in JSON Lines, because CSV has a header: header, start, one frame and
        // the closing row.
        QVERIFY(rows.size() >= 4);
        QVERIFY(AllAtHeaderWidth(rows));
        QCOMPARE(Field(rows, 1, "event"), QString("start"));
        QCOMPARE(Field(rows, 1, "variant"), QString("KZD-A2"));
        QCOMPARE(Field(rows, 1, "limits_sha256"), sha);
        QCOMPARE(Field(rows, 1, "v50_window_min"), QString("50.500"));
        QCOMPARE(Field(rows, 1, "v50_window_max"), QString("52.000"));
        QCOMPARE(Field(rows, 1, "vmin5a_window_min"), QString("-5.500"));
        // CSV keeps a column for a supply that is not judged and leaves it empty, where JSON Lines
        // drops the key.
        QCOMPARE(Field(rows, 1, "v5d_window_min"), QString());
        QCOMPARE(Field(rows, 1, "clips_b_max"), QString());
        QCOMPARE(Field(rows, 1, "clips_mt_max"), QString("9"));
        // Frames start at row 2, after the header and the start row, and end before the closing
        // row. With six rows, rows 2, 3 and 4 are checked.
        for (qsizetype row = 2; row < rows.size() - 1; ++row) {
            QCOMPARE(Field(rows, row, "event"), QString("frame"));
            QCOMPARE(Field(rows, row, "variant"), QString()); // the start line only
            QCOMPARE(Field(rows, row, "v50_verdict"), QString("FAIL"));
            QCOMPARE(Field(rows, row, "clips_mt_verdict"), QString("PASS"));
            QCOMPARE(Field(rows, row, "clips_b_verdict"), QString());
            ++frames;
        }
    }
    QVERIFY(frames >= 1);
}

// A file with every key at its default judges the simulated board's cases exactly as no
// file does: the same status, verdict, reason and verdict of each check.
void TestCheckLimits::defaultLimitsJudgeAsNoFile_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("check");
    QTest::newRow("good board") << QStringList{} << QStringList{};
    QTest::newRow("every supply and fault out")
        << QStringList{"--supplies-out", "--flags", "0x7F"} << QStringList{};
    QTest::newRow("in reset though released, clips rising")
        << QStringList{"--flags", "0x80"}
        << QStringList{"--release-reset", "--bass", "3", "--mid", "6"};
}

void TestCheckLimits::defaultLimitsJudgeAsNoFile() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    Board sim(board);
    QVERIFY(sim.Ready);
    const QStringList arguments =
        QStringList{"--port", sim.Link, "--json", "--frames", "3"} + check;
    // Both runs use the same simulator, one after the other, and their arguments differ only in
    // the limits file, so a changed judgement points to that file.
    const Outcome without = RunCheck(arguments);
    const Outcome with = RunCheck(arguments + QStringList{"--limits", KZD_EXAMPLE_LIMITS});
    QCOMPARE(with.ExitCode, without.ExitCode);
    const QJsonObject a = QJsonDocument::fromJson(without.Out).object();
    const QJsonObject b = QJsonDocument::fromJson(with.Out).object();
    QCOMPARE(b["verdict"], a["verdict"]);
    QCOMPARE(b["frames"], a["frames"]);
    // Compares everything sent as one object, so the file's defaults may change neither the levels
    // nor the reset request.
    QCOMPARE(b["sent"], a["sent"]);
    // Readings differ by the board's noise: each check's verdict, frames and window
    // agree, and the reasons but for the figures.
    const auto judgements = [](const QJsonObject& report) {
        // Works on copies: a changed check has to be stored back under its key, or the removals
        // would be lost. The worst and last readings are dropped because noise makes them differ
        // between runs.
        QJsonObject checks = report["indicators"].toObject();
        for (const QString& key : checks.keys()) {
            QJsonObject check = checks[key].toObject();
            check.remove("worst");
            check.remove("last");
            checks[key] = check;
        }
        return checks;
    };
    QCOMPARE(judgements(b), judgements(a));
    // Takes out the measured figure but keeps the window. For example, "50.012 V outside
    // 50.500..52.000 V" becomes "V outside 50.500..52.000 V", so a different window would still be
    // noticed.
    const QRegularExpression figures("-?\\d+\\.\\d{3} V outside");
    QCOMPARE(b["reason"].toString().replace(figures, "V outside"),
             a["reason"].toString().replace(figures, "V outside"));
    // Without a file the variant key must be present and null, since a key that is absent would
    // not count as null here.
    QVERIFY(a["limits"].toObject()["variant"].isNull());
    QCOMPARE(b["limits"].toObject()["variant"].toString(), QString("standard"));
}

// A limits file that cannot be used stops the check before it starts: status 2, the
// file, line and column, nothing written.
void TestCheckLimits::limitsFileThatCannotBeUsed_data() {
    // Null and empty differ here: a null text means the path is never created, while an empty one
    // would still be written out as a file.
    QTest::addColumn<QByteArray>("text"); // null: no such file
    QTest::addColumn<QString>("message");
    QTest::newRow("a typo in a key")
        << QByteArray("variant = \"KZD-A2\"\n[supplies.v50]\nmn = 48000\n")
        << ":3:1: unknown key supplies.v50.mn; [supplies.v50] takes min, max\n";
    // No line or column is expected, because there was no text to read.
    QTest::newRow("no such file") << QByteArray()
                                  << ": cannot be read: No such file or directory\n";
}

void TestCheckLimits::limitsFileThatCannotBeUsed() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    // The simulator runs verbose because its error output is searched at the end for any control
    // frame it was sent.
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    const QString file =
        text.isNull() ? sim.Dir.filePath("missing.toml") : LimitsFile(sim.Dir, text);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    // The single check and the burn-in are both tried, since each must refuse the file before it
    // sends or writes anything.
    for (const QStringList& mode :
         {QStringList{"--serial", "S", "--record", record, "--junit", junit},
          QStringList{"--watch", "--duration", "1"}}) {
        const Outcome outcome =
            RunCheck(QStringList{"--port", sim.Link, "--json", "--limits", file} + mode);
        QCOMPARE(outcome.ExitCode, 2);
        // The whole error output is compared, so a second message or a warning would fail the test
        // as well.
        QCOMPARE(outcome.Err, "kzd-check: " + file + message);
        QVERIFY(outcome.Out.isEmpty());
    }
    QVERIFY(!QFile::exists(record));
    QVERIFY(!QFile::exists(junit));
    // The board never saw a control frame.
    QVERIFY(sim.Sim.Stop());
    // The output is read once the simulator has stopped, so a frame logged late is not missed.
    QVERIFY2(!sim.Sim.ErrorOutput().contains("control frame"), qPrintable(sim.Sim.ErrorOutput()));
}

// The limits in force, printed as a limits file: the defaults alone, a file over them,
// the command line over both; what is printed loads back to the same.
void TestCheckLimits::printLimits() {
    // No port is given, so printing the limits has to work without a board.
    const Outcome defaults = RunCheck({"--print-limits"});
    QCOMPARE(defaults.ExitCode, 0);
    // A supply that is not judged is printed as a commented heading, so loading the text back does
    // not start judging it.
    QVERIFY2(defaults.Out.contains("\n[supplies.v50]  ") &&
                 defaults.Out.contains("\nmin = 42000\nmax = 55000\n") &&
                 defaults.Out.contains("\n# [supplies.v5d]\n") &&
                 defaults.Out.contains("\ncount = 10 "),
             defaults.Out.constData());

    QTemporaryDir dir;
    // Only the minimum is given, so the printed window must join 48000 from the file with the
    // default maximum of 55000.
    const QString file = LimitsFile(dir, "variant = \"KZD-A2\"\nversion = \"3\"\n"
                                         "[supplies.v50]\nmin = 48000\n[clips]\nbass_max = 0\n");
    // The frame count comes from the command line: 7 must be printed in place of the default 10.
    const Outcome merged = RunCheck({"--limits", file, "--print-limits", "--frames", "7"});
    QCOMPARE(merged.ExitCode, 0);
    QVERIFY2(merged.Out.contains("\nvariant = \"KZD-A2\"\nversion = \"3\"\n") &&
                 merged.Out.contains("\nmin = 48000\nmax = 55000\n") &&
                 merged.Out.contains("\nbass_max = 0\n") && merged.Out.contains("\ncount = 7 ") &&
                 merged.Out.contains(FileSha256(file)),
             merged.Out.constData());

    // Printed again from what was printed: the same limits (the comments name the file).
    const QString printed = LimitsFile(dir, merged.Out, "printed.toml");
    // The printed text was saved under a name of its own, so the first file is not overwritten,
    // and it is loaded here with no other options. The 7 frames must therefore come from the file.
    const Outcome again = RunCheck({"--limits", printed, "--print-limits"});
    QCOMPARE(again.ExitCode, 0);
    // Drops only lines that begin with a hash sign. A remark after a value on the same line stays
    // and must match too.
    const auto settings = [](const QByteArray& text) {
        QStringList lines;
        for (const QString& line : TextLines(text)) {
            if (!line.startsWith('#')) {
                lines << line;
            }
        }
        return lines;
    };
    QCOMPARE(settings(again.Out), settings(merged.Out));
}

// The test needs no display, so it runs with a core application only. The moc file is included
// below because the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestCheckLimits)
#include "test_check_limits.moc"
