// kzd-check's command line: options it refuses, --help and --version.

#include "check_process.h"

#include <QRegularExpression>
#include <QTest>

using kzd::testing::Outcome;
using kzd::testing::RunCheck;

// Runs kzd-check with command lines that it must refuse, then with --help and --version, and looks
// at nothing but the exit status and the two output streams. Most of the code is a table: a row
// holds the arguments and a piece of the expected message, and usageErrors() puts every row
// through the same checks. No board is needed, as the port names in the rows, such as x, stand for
// a port that is never reached when the refusal comes first.
class TestCheckOptions : public QObject {
    Q_OBJECT
private slots:
    void usageErrors_data();
    void usageErrors();
    void help();
    void version();
};

void TestCheckOptions::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    // A substring of standard error, not the whole message. Some rows give just the option's name,
    // so that the wording around it may change.
    QTest::addColumn<QString>("message");
    QTest::newRow("no port") << QStringList{} << "--port is required";
    QTest::newRow("unknown option") << QStringList{"--port", "x", "--bogus"} << "--bogus";
    QTest::newRow("frames 0") << QStringList{"--port", "x", "--frames", "0"} << "--frames";
    QTest::newRow("frames text") << QStringList{"--port", "x", "--frames", "ten"} << "--frames";
    QTest::newRow("timeout 0") << QStringList{"--port", "x", "--timeout", "0"} << "--timeout";
    // A number in itself, but between two steps of the level scale; the message must say that a
    // level is wanted, not merely name the option.
    QTest::newRow("level off the grid")
        << QStringList{"--port", "x", "--bass", "0.3"} << "--bass wants a level";
    QTest::newRow("level too high") << QStringList{"--port", "x", "--mid", "32"} << "--mid";
    QTest::newRow("duration without watch")
        << QStringList{"--port", "x", "--duration", "5"} << "--duration requires --watch";
    QTest::newRow("reconnect without watch")
        << QStringList{"--port", "x", "--reconnect"} << "--reconnect requires --watch";
    QTest::newRow("watch record without a serial number")
        << QStringList{"--port", "x", "--watch", "--record", "f"} << "--record needs --serial";
    QTest::newRow("flag with a value") << QStringList{"--port", "x", "--json=yes"} << "json";
    QTest::newRow("line break in a serial number")
        << QStringList{"--port", "x", "--serial", "A\nB"} << "--serial";
    // Hostile names: control characters, over 64 bytes, a spreadsheet formula.
    const std::pair<const char*, const char*> hostile[] = {
        {"--serial", "=1+1"},        {"--serial", "+1"},        {"--serial", "-1"},
        {"--serial", "@SUM(A1)"},    {"--serial", "SN\t12"},    {"--station", "bench\r"},
        {"--station", "=HYPERLINK"}, {"--operator", "Ann\x7f"}, {"--operator", "-x"},
    };
    // The value goes into the row's name percent-encoded, so that control characters do not reach
    // the test log: the tab in SN\t12 shows as SN%0912. The message needs to name only the option.
    for (const auto& [option, value] : hostile) {
        QTest::addRow("%s %s", option, qPrintable(QString(value).toUtf8().toPercentEncoding()))
            << QStringList{"--port", "x", option, value} << option;
    }
    // Characters no XML file can carry, and C1 controls, wherever a name comes in.
    const std::pair<const char*, const char*> notXml[] = {
        {"--serial", "SN\uFFFE"}, {"--station", "\uFFFFbench"}, {"--operator", "Ann\u009B2J"}};
    for (const auto& [option, value] : notXml) {
        QTest::addRow("%s %s", option, qPrintable(QString(value).toUtf8().toPercentEncoding()))
            << QStringList{"--port", "x", option, QString::fromUtf8(value)} << option;
    }
    // Names a page would show as other text (a right-to-left override, an isolate, a
    // zero-width space) never reach a record or the database; the message names the value
    // escaped. (Bytes that are no UTF-8: test_check_names, as no QProcess carries them.)
    const std::tuple<const char*, QByteArray, const char*> shownAsOther[] = {
        {"--serial",
         "SN-\xE2\x80\xAE"
         "2401",
         "--serial must not hold bidirectional or other "
         "format controls (U+202E): \"SN-\\u202E2401\""},
        {"--station",
         "\xE2\x81\xA7"
         "bench",
         "(U+2067)"},
        {"--operator", "Ann\xE2\x80\x8B", "(U+200B)"},
    };
    // The literals above are split after their last escape because a hex escape in C++ takes every
    // hex digit that follows: \xAE2401 and \xA7b would each be read as one number. The three bytes
    // E2 80 AE are the UTF-8 form of U+202E, the number that the first message must give.
    for (const auto& [option, value, message] : shownAsOther) {
        QTest::addRow("%s %s", option, value.toPercentEncoding().constData())
            << QStringList{"--port", "x", option, QString::fromUtf8(value)} << message;
    }
    // The same refusal must hold in a mode that needs no port, so the rows give none.
    for (const char* option : {"--station", "--operator"}) {
        QTest::addRow("--print-station %s with an override", option)
            << QStringList{"--print-station", option, "A\u202EB"} << "(U+202E)";
    }
    // A port is a path and takes more than a name does, but its first character is held to the
    // same rule as the names, since a record carries the port too.
    QTest::newRow("a port a spreadsheet would run")
        << QStringList{"--port", "=HYPERLINK(\"http://x/\",\"open\")"}
        << "--port must not start with =, +, - or @";
    // 65 letters of one byte each, one more than the limit: the smallest length that must be
    // refused.
    for (const char* option : {"--serial", "--station", "--operator"}) {
        QTest::addRow("%s over 64 bytes", option)
            << QStringList{"--port", "x", option, QString(65, 'a')} << "at most 64 bytes";
    }
    QTest::newRow("record without a serial number")
        << QStringList{"--port", "x", "--record", "f"} << "--record needs --serial";
    QTest::newRow("empty record name")
        << QStringList{"--port", "x", "--serial", "S", "--record", ""} << "--record needs a file";
    QTest::newRow("empty JUnit name")
        << QStringList{"--port", "x", "--junit", ""} << "--junit needs a file";
    QTest::newRow("JUnit with watch")
        << QStringList{"--port", "x", "--watch", "--junit", "f"} << "excludes";
    QTest::newRow("version with others")
        << QStringList{"--version", "--port", "x"} << "--version takes no other option";
    QTest::newRow("list-ports with others")
        << QStringList{"--list-ports", "--port", "x"} << "--list-ports takes no other option";
    QTest::newRow("empty limits name")
        << QStringList{"--port", "x", "--limits", ""} << "--limits needs a file name";
    QTest::newRow("print-limits with a check's options")
        << QStringList{"--print-limits", "--port", "x"}
        << "--print-limits goes only with --limits, --frames, --bass, --mid and --release-reset";
    // A database alone does not select another mode: this is still a check, so the port is asked
    // for first.
    QTest::newRow("database without a port")
        << QStringList{"--database", "dbname=line"} << "--port is required";
    QTest::newRow("check with an empty database")
        << QStringList{"--port", "x", "--database", ""} << "--database needs CONNINFO";
    QTest::newRow("sync with a check's options")
        << QStringList{"--sync", "--port", "x"} << "--sync goes only with --database";
    // The same empty value gets two different messages: --sync reports that --database needs
    // CONNINFO, while --init, a few rows below, reports that it needs --database.
    QTest::newRow("sync with an empty database")
        << QStringList{"--sync", "--database", ""} << "--database needs CONNINFO";
    QTest::newRow("sync with init")
        << QStringList{"--sync", "--init", "--database", "d"} << "--sync goes only with --database";
    QTest::newRow("init without database") << QStringList{"--init"} << "--init needs --database";
    QTest::newRow("init with an empty database")
        << QStringList{"--init", "--database", ""} << "--init needs --database";
    QTest::newRow("init with a check's options")
        << QStringList{"--init", "--database", "dbname=line", "--port", "x"}
        << "--init goes only with --database";
    QTest::newRow("record folder without a serial number")
        << QStringList{"--port", "x", "--record-folder", "d"} << "--record-folder needs --serial";
    QTest::newRow("empty record folder name")
        << QStringList{"--port", "x", "--serial", "S", "--record-folder", ""}
        << "--record-folder needs a folder name";
    QTest::newRow("record folder with a record file")
        << QStringList{"--port", "x", "--serial", "S", "--record-folder", "d", "--record", "f"}
        << "excludes";
    // --watch does not lift the need for a serial number: a record folder asks for one with or
    // without it.
    QTest::newRow("record folder with a watch, without a serial number")
        << QStringList{"--port", "x", "--watch", "--record-folder", "d"}
        << "--record-folder needs --serial";
    // The message lists the options the mode does take, so this row has to change along with that
    // list.
    QTest::newRow("print-station with a check's options")
        << QStringList{"--print-station", "--frames", "3"}
        << "--print-station goes only with --station, --operator, --limits, --record, "
           "--record-folder and --database-wait";
}

void TestCheckOptions::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // A row passes only if the process ended by itself with status 2, the status for a wrong
    // command line. Standard output must stay empty, so that a program reading it never takes a
    // refusal for a result; the message and the usage text both go to standard error.
    const Outcome outcome = RunCheck(arguments);
    QCOMPARE(outcome.ExitCode, 2);
    QVERIFY(outcome.Out.isEmpty());
    // The program's name has to come first, the row's text somewhere after it, and the usage text
    // on a line of its own.
    QVERIFY2(outcome.Err.startsWith("kzd-check: "), qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains(message), qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains("\nUsage: kzd-check"), qPrintable(outcome.Err));
}

// Help that was asked for is a success: status 0 and the text on standard output, unlike the usage
// text that follows an error.
void TestCheckOptions::help() {
    const Outcome outcome = RunCheck({"--help"});
    QCOMPARE(outcome.ExitCode, 0);
    const QString text = QString::fromUtf8(outcome.Out);
    // Each option is searched together with its placeholder, so a renamed argument fails here as
    // well as a dropped option.
    for (const char* option :
         {"--port DEV",      "--frames N",          "--timeout S",     "--bass DB",
          "--mid DB",        "--release-reset",     "--store",         "--clear-clips",
          "--serial SN",     "--station NAME",      "--operator NAME", "--json",
          "--record FILE",   "--junit FILE",        "--watch",         "--duration S",
          "--reconnect",     "--list-ports",        "--version",       "--limits FILE",
          "--print-limits",  "--database CONNINFO", "--init",          "--sync",
          "--print-station", "--record-folder DIR"}) {
        QVERIFY2(text.contains(option), option);
    }
    // The exit statuses are expected as a table: a new line, two spaces, the number, two spaces
    // and the first letter of its meaning. A mere mention of the number elsewhere in the text does
    // not count.
    for (int status = 0; status <= 6; ++status) {
        QVERIFY2(text.contains(QRegularExpression(QString("\n  %1  \\w").arg(status))),
                 qPrintable(QString::number(status)));
    }
}

void TestCheckOptions::version() {
    const Outcome outcome = RunCheck({"--version"});
    QCOMPARE(outcome.ExitCode, 0);
    // The pattern is anchored at both ends: the name, three numbers parted by dots and a line end
    // make up the whole output, so that a script can read it.
    QVERIFY2(QRegularExpression("^kzd-check \\d+\\.\\d+\\.\\d+\\n$")
                 .match(QString::fromUtf8(outcome.Out))
                 .hasMatch(),
             outcome.Out.constData());
}

// Supplies a main with a QCoreApplication, so the test needs no display. The moc file is included
// below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCheckOptions)
#include "test_check_options.moc"
