// kzd-check's JUnit file as a CI server reads it: its cases and counts, test ids across
// boards, text no XML file can carry, a file that cannot be written.

#include "check_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using kzd::testing::Board;
using kzd::testing::kIndicators;
using kzd::testing::LimitsFile;
using kzd::testing::Outcome;
using kzd::testing::ReadResults;
using kzd::testing::RunCheck;

class TestCheckJunit : public QObject {
    Q_OBJECT
private slots:
    void junitFileThatCannotBeWritten();
    void junitCases_data();
    void junitCases();
    void junitTestIdsAcrossBoards();
    void junitOfHostileText_data();
    void junitOfHostileText();
};

// The JUnit file replaces a file, never a device or a folder; the old file stays whole
// when the new one cannot be written.
void TestCheckJunit::junitFileThatCannotBeWritten() {
    Board sim({});
    QVERIFY(sim.Ready);
    const QString missing = sim.Dir.filePath("missing/board.xml");
    for (const QString& target : {missing, QString("/dev/null"), sim.Dir.path()}) {
        const Outcome outcome = RunCheck({"--port", sim.Link, "--frames", "3", "--junit", target});
        QCOMPARE(outcome.ExitCode, 5);
        QVERIFY2(outcome.Err.contains(target), qPrintable(outcome.Err));
        QVERIFY(outcome.Out.contains("Result: PASS")); // the check itself is still reported
    }
    QVERIFY(QFileInfo("/dev/null").isFile() == false);
    QCOMPARE(QDir(sim.Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"board"});
}

// A JUnit file as a CI server reads it: the cases named under the board, counts that are
// what the cases add up to, no case with a time it did not take, and a board that was
// never judged as one error case for its link.
void TestCheckJunit::junitCases_data() {
    QTest::addColumn<QStringList>("board"); // the simulator's options; "NONE": no port
    QTest::addColumn<QByteArray>("limits"); // a limits file; empty: none
    QTest::addColumn<QString>("serial");    // empty: none given
    QTest::addColumn<QString>("classname");
    QTest::addColumn<int>("tests");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("skipped");
    const QByteArray flagLeftOut = "variant = \"KZD-A2\"\n[flags]\notw_b = false\n";
    QTest::newRow("pass") << QStringList{} << QByteArray() << "SN1041"
                          << "kzd-check.SN1041" << 11 << 0 << 0 << 0;
    QTest::newRow("pass, a flag left out") << QStringList{} << flagLeftOut << "SN1042"
                                           << "KZD-A2.SN1042" << 11 << 0 << 0 << 1;
    QTest::newRow("fail, a flag left out")
        << QStringList{"--flags", "0x04"} << flagLeftOut << "SN1042"
        << "KZD-A2.SN1042" << 11 << 1 << 0 << 1;
    QTest::newRow("fail, a check added")
        << QStringList{"--flags", "0x04"} << QByteArray("variant = \"A2\"\n[clips]\nbass_max = 0\n")
        << "SN1042"
        << "A2.SN1042" << 12 << 1 << 0 << 0;
    QTest::newRow("dots in the variant and the serial number")
        << QStringList{} << QByteArray("variant = \"KZD.A2\"\n") << "SN.1043"
        << "KZD_A2.SN_1043" << 11 << 0 << 0 << 0;
    QTest::newRow("silent, no serial number") << QStringList{"--silent"} << QByteArray() << ""
                                              << "kzd-check.no-serial" << 1 << 0 << 1 << 0;
    QTest::newRow("silent, a flag left out") << QStringList{"--silent"} << flagLeftOut << "SN1044"
                                             << "KZD-A2.SN1044" << 1 << 0 << 1 << 0;
    QTest::newRow("no such port") << QStringList{"NONE"} << QByteArray() << "SN1045"
                                  << "kzd-check.SN1045" << 1 << 0 << 1 << 0;
}

void TestCheckJunit::junitCases() {
    QFETCH(QStringList, board);
    QFETCH(QByteArray, limits);
    QFETCH(QString, serial);
    QFETCH(QString, classname);
    QFETCH(int, tests);
    QFETCH(int, failures);
    QFETCH(int, errors);
    QFETCH(int, skipped);
    const bool noBoard = board == QStringList{"NONE"};
    Board sim(noBoard ? QStringList{"--silent"} : board);
    QVERIFY(sim.Ready);
    const QString junit = sim.Dir.filePath("board.xml");
    QStringList arguments{"--port",    noBoard ? sim.Dir.filePath("no-such-port") : sim.Link,
                          "--frames",  "3",
                          "--timeout", "0.5",
                          "--junit",   junit};
    if (!limits.isEmpty()) {
        arguments << "--limits" << LimitsFile(sim.Dir, limits);
    }
    if (!serial.isEmpty()) {
        arguments << "--serial" << serial;
    }
    const Outcome outcome = RunCheck(arguments);
    QCOMPARE(outcome.ExitCode, errors != 0 ? (noBoard ? 3 : 4) : failures != 0 ? 1 : 0);

    const QJsonObject suite = ReadResults("junit", junit);
    QCOMPARE(suite["tests"].toInt(), tests);
    QCOMPARE(suite["failures"].toInt(), failures);
    QCOMPARE(suite["errors"].toInt(), errors);
    QCOMPARE(suite["skipped"].toInt(), skipped);
    // The counts are what the cases add up to.
    const QJsonObject counted = suite["counted"].toObject();
    for (const char* count : {"tests", "failures", "errors", "skipped"}) {
        QCOMPARE(counted[count].toInt(), suite[count].toInt());
    }
    // The suite carries the check's time (a port that is not there takes next to none).
    QVERIFY(suite["time"].isDouble());
    QVERIFY(noBoard || suite["time"].toDouble() > 0.0);
    QSet<QString> names;
    for (const QJsonValue value : suite["cases"].toArray()) {
        const QJsonObject testCase = value.toObject();
        QCOMPARE(testCase["classname"].toString(), classname);
        names << testCase["name"].toString();
        if (errors != 0) {
            // The attempt's time went on the link.
            QCOMPARE(testCase["name"].toString(), QString("link"));
            QCOMPARE(testCase["error_type"].toString(),
                     QString(noBoard ? "PORT-ERROR" : "NO-ANSWER"));
            QCOMPARE(testCase["message"].toString(),
                     suite["properties"].toObject()["reason"].toString());
            QCOMPARE(testCase["time"].toDouble(), suite["time"].toDouble());
        } else {
            // The checks judged the same frames side by side.
            QVERIFY2(testCase["time"].isNull(), qPrintable(testCase["name"].toString()));
        }
    }
    QCOMPARE(names.size(), tests);
}

// Several boards' files collected by one CI job: every board's tests are its own.
void TestCheckJunit::junitTestIdsAcrossBoards() {
    Board good({});
    Board silent({"--silent"});
    QVERIFY(good.Ready && silent.Ready);
    const std::pair<const Board*, QString> boards[] = {
        {&good, "SN2001"}, {&good, "SN2002"}, {&silent, "SN2003"}, {&good, ""}};
    QSet<QString> ids;
    QSet<QString> classnames;
    int cases = 0;
    for (const auto& [board, serial] : boards) {
        const QString junit = good.Dir.filePath("board-" + serial + ".xml");
        QStringList arguments{"--port",    board->Link, "--frames", "2",
                              "--timeout", "0.5",       "--junit",  junit};
        if (!serial.isEmpty()) {
            arguments << "--serial" << serial;
        }
        RunCheck(arguments);
        QSet<QString> classnamesHere;
        for (const QJsonValue value : ReadResults("junit", junit)["cases"].toArray()) {
            const QJsonObject testCase = value.toObject();
            classnamesHere << testCase["classname"].toString();
            ids << testCase["classname"].toString() + "\n" + testCase["name"].toString();
            ++cases;
        }
        QCOMPARE(classnamesHere.size(), 1);
        QVERIFY2(!classnames.contains(*classnamesHere.begin()),
                 qPrintable(*classnamesHere.begin()));
        classnames += classnamesHere;
    }
    QCOMPARE(cases, 3 * kIndicators.size() + 1);
    QCOMPARE(ids.size(), cases);
}

// A JUnit file is XML whatever text reached the check: text that no XML file can carry is
// refused where it comes in (status 2, nothing written), and a port, which is a path and
// not refused, is carried as text.
void TestCheckJunit::junitOfHostileText_data() {
    QTest::addColumn<QString>("where"); // an option, or a key of the limits file
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal"); // in the message; empty: the check runs
    const QString fffe = QString::fromUtf8("SN\uFFFE1");
    const QString ffff = QString::fromUtf8("A\uFFFF");
    QTest::newRow("--serial U+FFFE") << "--serial" << fffe << "--serial must not hold U+FFFE";
    QTest::newRow("--serial U+FFFF") << "--serial" << ffff << "--serial must not hold U+FFFE";
    QTest::newRow("--station U+FFFE") << "--station" << fffe << "--station must not hold U+FFFE";
    QTest::newRow("--operator U+FFFF") << "--operator" << ffff << "--operator must not hold";
    QTest::newRow("--operator, a C1 control")
        << "--operator" << QString::fromUtf8("Ann\u0085") << "--operator must not hold control";
    QTest::newRow("variant U+FFFE") << "variant" << fffe << ":1:11: variant must not hold U+FFFE";
    QTest::newRow("version U+FFFF") << "version" << ffff << ":2:11: version must not hold U+FFFE";
    QTest::newRow("--port U+FFFE") << "--port" << fffe << "";
    QTest::newRow("--port, control characters") << "--port"
                                                << "a\x1b[2J\x01"
                                                << "";
}

void TestCheckJunit::junitOfHostileText() {
    QFETCH(QString, where);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString junit = dir.filePath("board.xml");
    QStringList arguments{"--frames", "2", "--timeout", "0.5", "--junit", junit};
    if (where.startsWith("--")) {
        arguments << where << (where == "--port" ? dir.filePath(text) : text);
    }
    if (where != "--port") {
        arguments << "--port" << dir.filePath("no-such-port");
    }
    if (where == "variant" || where == "version") {
        QByteArray limits = "variant = \"" + (where == "variant" ? text.toUtf8() : "A2") + "\"\n";
        if (where == "version") {
            limits += "version = \"" + text.toUtf8() + "\"\n";
        }
        arguments << "--limits" << LimitsFile(dir, limits);
    }
    const Outcome outcome = RunCheck(arguments);
    if (!refusal.isEmpty()) {
        QCOMPARE(outcome.ExitCode, 2);
        QVERIFY2(outcome.Err.contains(refusal), qPrintable(outcome.Err));
        QVERIFY(!QFile::exists(junit));
        return;
    }
    QCOMPARE(outcome.ExitCode, 3);
    // An XML parser takes the file, and the port is there, what XML cannot carry replaced.
    const QJsonObject suite = ReadResults("junit", junit);
    QCOMPARE(suite["errors"].toInt(), 1);
    QString carried = dir.filePath(text);
    for (QChar& c : carried) {
        if (c == QChar(0xFFFE) || c == QChar(0xFFFF) || c.unicode() < 0x20) {
            c = QChar(0xFFFD);
        }
    }
    QCOMPARE(suite["properties"].toObject()["port"].toString(), carried);
}

QTEST_GUILESS_MAIN(TestCheckJunit)
#include "test_check_junit.moc"
