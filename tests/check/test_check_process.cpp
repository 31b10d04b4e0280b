// kzd-check as a process against kzd-board-sim on real pseudo-terminals: verdicts and
// exit statuses, delivery faults, the one-shot commands, the record file and watch mode.

#include "pty_pair.h"
#include "sim_process.h"
#include "text_lines.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using kzd::testing::SimProcess;
using namespace std::chrono_literals;

namespace {

// Generous: a loaded machine or a sanitizer build must not fail these tests.
constexpr int kPatienceMs = 30000;

// Every indicator key of the JSON report.
const QStringList kIndicators{"v50",      "v12",         "v5a",         "vmin5a",
                              "mains_ok", "supplies_ok", "fault_b",     "fault_mt",
                              "otw_b",    "otw_mt",      "tpa_in_reset"};

struct Outcome {
    int ExitCode = -1;
    QByteArray Out;
    QString Err;
};

class CheckProcess {
public:
    // `setup` prepares the process before it starts: its standard streams, its session.
    explicit CheckProcess(const QStringList& arguments,
                          const std::function<void(QProcess&)>& setup = {}) {
        if (setup) {
            setup(process_);
        }
        process_.start(QStringLiteral(KZD_CHECK_PATH), arguments);
    }
    ~CheckProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kPatienceMs);
        }
    }
    QProcess& Process() { return process_; }
    Outcome Wait() {
        Outcome outcome;
        const bool ended =
            process_.state() == QProcess::NotRunning || process_.waitForFinished(kPatienceMs);
        if (!ended || process_.exitStatus() != QProcess::NormalExit) {
            return outcome;
        }
        outcome.ExitCode = process_.exitCode();
        outcome.Out = process_.readAllStandardOutput();
        outcome.Err = QString::fromUtf8(process_.readAllStandardError());
        return outcome;
    }

private:
    QProcess process_;
};

Outcome RunCheck(const QStringList& arguments) {
    return CheckProcess(arguments).Wait();
}

// A simulated board behind a link in a temporary directory.
struct Board {
    explicit Board(const QStringList& options, const QString& name = "board")
        : Link(Dir.filePath(name)), Sim(QStringList{"--link", Link} + options) {
        Ready = !Sim.ReadLine().isEmpty();
    }
    QTemporaryDir Dir;
    QString Link;
    SimProcess Sim;
    bool Ready = false;
};

QStringList Failed(const QJsonObject& report) {
    QStringList failed;
    const QJsonObject indicators = report["indicators"].toObject();
    for (const QString& key : kIndicators) {
        if (indicators[key].toObject()["verdict"].toString() != "pass") {
            failed << key;
        }
    }
    return failed;
}

// The second column of each CSV line: the event.
QStringList Events(const QStringList& lines) {
    QStringList events;
    for (const QString& line : lines) {
        events << line.section(',', 1, 1);
    }
    return events;
}

} // namespace

class TestCheckProcess : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void textReportNamesTheFailure();
    void silentBoard();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void storeReachesTheBoardOnce();
    void recordAcrossChecks();
    void recordFromTwoChecksAtOnce();
    void recordThatCannotBeWritten();
    void usageErrors_data();
    void usageErrors();
    void help();
    void watchUntilSignal();
    void watchUnplugAndReplug_data();
    void watchUnplugAndReplug();
    void watchSilentBoard();
    void watchBoardFallsSilentAndAnswersAgain();
};

void TestCheckProcess::verdicts_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("check");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("good board") << QStringList{} << QStringList{} << 0 << QStringList{};
    QTest::newRow("good board, reset released")
        << QStringList{} << QStringList{"--release-reset"} << 0 << QStringList{};
    QTest::newRow("supplies out") << QStringList{"--supplies-out"} << QStringList{} << 1
                                  << QStringList{"v50", "v12", "v5a", "vmin5a"};
    const std::pair<const char*, const char*> flags[] = {
        {"0x01", "mains_ok"}, {"0x02", "supplies_ok"}, {"0x04", "fault_b"},
        {"0x08", "fault_mt"}, {"0x10", "otw_b"},       {"0x20", "otw_mt"},
    };
    for (const auto& [flag, indicator] : flags) {
        QTest::addRow("flag %s", flag)
            << QStringList{"--flags", flag} << QStringList{} << 1 << QStringList{indicator};
    }
    QTest::newRow("bit 6 is shown nowhere")
        << QStringList{"--flags", "0x40"} << QStringList{} << 0 << QStringList{};
    QTest::newRow("in reset though released")
        << QStringList{"--flags", "0x80"} << QStringList{"--release-reset"} << 1
        << QStringList{"tpa_in_reset"};
    QTest::newRow("split frames") << QStringList{"--split"} << QStringList{} << 0 << QStringList{};
    QTest::newRow("run-together frames")
        << QStringList{"--run-together"} << QStringList{} << 0 << QStringList{};
    QTest::newRow("levels and clears sent")
        << QStringList{} << QStringList{"--bass", "-10.5", "--mid", "6", "--clear-clips"} << 0
        << QStringList{};
}

void TestCheckProcess::verdicts() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    QFETCH(int, status);
    QFETCH(QStringList, failed);
    Board sim(board);
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck(QStringList{"--port", sim.Link, "--json"} + check);
    QCOMPARE(outcome.ExitCode, status);
    QJsonParseError error{};
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(report["frames"].toInt(), 10);
    QCOMPARE(Failed(report), failed);
    QCOMPARE(report["verdict"].toString(), QString(status == 0 ? "pass" : "fail"));
    QCOMPARE(report["reference"].toObject()["last"].toInt(), 512);
}

void TestCheckProcess::textReportNamesTheFailure() {
    Board sim({"--flags", "0x08"});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link});
    QCOMPARE(outcome.ExitCode, 1);
    const QString text = QString::fromUtf8(outcome.Out);
    QVERIFY2(text.contains(QRegularExpression("\nFault MT +bit set +FAIL \\(10 of 10 frames\\)\n")),
             qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("\nFault B +bit clear +PASS\n")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("\n\\+50V +5\\d\\.\\d{3} V .* PASS\n")),
             qPrintable(text));
    QVERIFY2(text.endsWith("Result: FAIL\n"), qPrintable(text));
}

void TestCheckProcess::silentBoard() {
    Board sim({"--silent"});
    QVERIFY(sim.Ready);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunCheck({"--port", sim.Link, "--timeout", "0.5"});
    QCOMPARE(outcome.ExitCode, 4);
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY2(outcome.Err.contains("no status frame from " + sim.Link), qPrintable(outcome.Err));
    // It gave up after its time-out, not at once.
    QVERIFY(std::chrono::steady_clock::now() - start >= 500ms);
}

void TestCheckProcess::portThatCannotBeOpened_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such device") << "/dev/kzd-no-such-port"
                                    << "There is no such device";
    QTest::newRow("not a serial device") << "FILE"
                                         << "is not a serial device";
    // One program at a time on a port.
    QTest::newRow("held by another check") << "HELD"
                                           << "is in use by kzd-check, process ";
    // Its own terminal is no line to a board.
    QTest::newRow("terminal on standard input")
        << "STDIN"
        << "is the terminal on this program's standard input, not a line to a board.";
    QTest::newRow("controlling terminal") << "CTTY"
                                          << "/dev/tty is this program's controlling terminal";
}

void TestCheckProcess::portThatCannotBeOpened() {
    QFETCH(QString, port);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    kzd::testing::PtyPair pty;
    std::unique_ptr<CheckProcess> holder;
    if (port == "FILE") {
        port = dir.filePath("Settings.txt");
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (port == "HELD") {
        port = QString::fromStdString(pty.SlavePath());
        holder = std::make_unique<CheckProcess>(QStringList{"--port", port, "--watch"});
        // Its first control frame: the port is open.
        QCOMPARE(pty.Receive(3, std::chrono::milliseconds(kPatienceMs)).size(), std::size_t(3));
        reason += QString::number(holder->Process().processId());
    }
    const std::string terminal = pty.SlavePath();
    std::function<void(QProcess&)> setup;
    if (port == "STDIN") {
        port = QString::fromStdString(terminal);
        setup = [&](QProcess& process) { process.setStandardInputFile(port); };
    } else if (port == "CTTY") {
        port = QStringLiteral("/dev/tty");
        setup = [&](QProcess& process) {
            process.setChildProcessModifier([terminal] {
                const int fd = ::setsid() < 0 ? -1 : ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
                if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) {
                    ::_exit(99);
                }
                (void)::close(fd);
            });
        };
    }
    const Outcome outcome = CheckProcess({"--port", port}, setup).Wait();
    QCOMPARE(outcome.ExitCode, 3);
    QVERIFY2(outcome.Err.contains("Could not open device " + port), qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains(reason), qPrintable(outcome.Err));
    QVERIFY(outcome.Out.isEmpty());
}

void TestCheckProcess::storeReachesTheBoardOnce() {
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--store", "--bass", "3"});
    QCOMPARE(outcome.ExitCode, 0);
    QVERIFY(sim.Sim.Stop());
    const QStringList log =
        sim.Sim.ErrorOutput().split('\n', Qt::SkipEmptyParts).filter("control frame ");
    QVERIFY(log.size() >= 10);
    // The first frame carries the store with the reset request; no other frame does.
    QVERIFY2(log.first().contains("0x84 (store EEPROM, hold in reset) bass +3.0 dB"),
             qPrintable(log.first()));
    QCOMPARE(log.filter("store EEPROM").size(), 1);
    QVERIFY2(log.last().endsWith("EEPROM stores: 1"), qPrintable(log.last()));
}

void TestCheckProcess::recordAcrossChecks() {
    Board good({});
    Board bad({"--flags", "0x10"});
    QVERIFY(good.Ready && bad.Ready);
    const QString record = good.Dir.filePath("boards.csv");
    QCOMPARE(RunCheck({"--port", good.Link, "--serial", "SN1", "--record", record}).ExitCode, 0);
    QCOMPARE(RunCheck({"--port", bad.Link, "--serial", "SN2", "--record", record}).ExitCode, 1);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = TextLines(file.readAll());
    QCOMPARE(lines.size(), 3);
    const QStringList header = lines[0].split(',');
    QCOMPARE(header.mid(0, 3), (QStringList{"time", "serial", "port"}));
    const QStringList first = lines[1].split(',');
    const QStringList second = lines[2].split(',');
    QCOMPARE(first.size(), header.size());
    QCOMPARE(second.size(), header.size());
    QCOMPARE(first[1], QString("SN1"));
    QCOMPARE(first[header.indexOf("verdict")], QString("PASS"));
    QCOMPARE(second[1], QString("SN2"));
    QCOMPARE(second[header.indexOf("verdict")], QString("FAIL"));
    QCOMPARE(second[header.indexOf("otw_b_verdict")], QString("FAIL"));
    QCOMPARE(second[header.indexOf("flags")], QString("0x90"));
    QCOMPARE(second[header.indexOf("reset_held")], QString("yes"));
}

void TestCheckProcess::recordFromTwoChecksAtOnce() {
    Board first({}, "first");
    Board second({}, "second");
    QVERIFY(first.Ready && second.Ready);
    const QString record = first.Dir.filePath("shared.csv");
    CheckProcess a({"--port", first.Link, "--serial", "A", "--record", record});
    CheckProcess b({"--port", second.Link, "--serial", "B", "--record", record});
    QCOMPARE(a.Wait().ExitCode, 0);
    QCOMPARE(b.Wait().ExitCode, 0);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = TextLines(file.readAll());
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith("time,serial,port,"));
    const int columns = int(lines[0].count(',')) + 1;
    QStringList serials;
    for (const QString& line : lines.mid(1)) {
        QCOMPARE(int(line.count(',')) + 1, columns);
        serials << line.section(',', 1, 1);
    }
    serials.sort();
    QCOMPARE(serials, (QStringList{"A", "B"}));
}

void TestCheckProcess::recordThatCannotBeWritten() {
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("missing/boards.csv");
    const Outcome outcome = RunCheck({"--port", sim.Link, "--record", record});
    QCOMPARE(outcome.ExitCode, 5);
    QVERIFY2(outcome.Err.contains(record) && outcome.Err.contains("No such file or directory"),
             qPrintable(outcome.Err));
    QVERIFY(outcome.Out.contains("Result: PASS")); // the check itself is still reported
}

void TestCheckProcess::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port") << QStringList{} << "--port is required";
    QTest::newRow("unknown option") << QStringList{"--port", "x", "--bogus"} << "--bogus";
    QTest::newRow("frames 0") << QStringList{"--port", "x", "--frames", "0"} << "--frames";
    QTest::newRow("frames text") << QStringList{"--port", "x", "--frames", "ten"} << "--frames";
    QTest::newRow("timeout 0") << QStringList{"--port", "x", "--timeout", "0"} << "--timeout";
    QTest::newRow("level off the grid")
        << QStringList{"--port", "x", "--bass", "0.3"} << "--bass wants a level";
    QTest::newRow("level too high") << QStringList{"--port", "x", "--mid", "32"} << "--mid";
    QTest::newRow("duration without watch")
        << QStringList{"--port", "x", "--duration", "5"} << "--duration requires --watch";
    QTest::newRow("reconnect without watch")
        << QStringList{"--port", "x", "--reconnect"} << "--reconnect requires --watch";
    QTest::newRow("record with watch")
        << QStringList{"--port", "x", "--watch", "--record", "f"} << "excludes";
    QTest::newRow("flag with a value") << QStringList{"--port", "x", "--json=yes"} << "json";
    QTest::newRow("line break in a serial number")
        << QStringList{"--port", "x", "--serial", "A\nB"} << "--serial";
    QTest::newRow("list-ports with others")
        << QStringList{"--list-ports", "--port", "x"} << "--list-ports takes no other option";
}

void TestCheckProcess::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Outcome outcome = RunCheck(arguments);
    QCOMPARE(outcome.ExitCode, 2);
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY2(outcome.Err.startsWith("kzd-check: "), qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains(message), qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains("\nUsage: kzd-check"), qPrintable(outcome.Err));
}

void TestCheckProcess::help() {
    const Outcome outcome = RunCheck({"--help"});
    QCOMPARE(outcome.ExitCode, 0);
    const QString text = QString::fromUtf8(outcome.Out);
    for (const char* option :
         {"--port DEV", "--frames N", "--timeout S", "--bass DB", "--mid DB", "--release-reset",
          "--store", "--clear-clips", "--serial SN", "--json", "--record FILE", "--watch",
          "--duration S", "--reconnect", "--list-ports"}) {
        QVERIFY2(text.contains(option), option);
    }
    for (int status = 0; status <= 5; ++status) {
        QVERIFY2(text.contains(QRegularExpression(QString("\n  %1  \\w").arg(status))),
                 qPrintable(QString::number(status)));
    }
}

void TestCheckProcess::watchUntilSignal() {
    Board sim({});
    QVERIFY(sim.Ready);
    CheckProcess watch({"--port", sim.Link, "--watch", "--json"});
    QProcess& process = watch.Process();
    QByteArray out;
    // Lines come one by one as frames do: a pipe sees them without waiting for the end.
    while (TextLines(out).size() < 3 && process.waitForReadyRead(kPatienceMs)) {
        out += process.readAllStandardOutput();
    }
    QVERIFY(TextLines(out).size() >= 3);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 0);
    out += outcome.Out;
    QDateTime previous;
    for (const QString& line : TextLines(out)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(object["event"].toString(), QString("frame"));
        QCOMPARE(object["verdict"].toString(), QString("pass"));
        const QString time = object["time"].toString();
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                     .match(time)
                     .hasMatch(),
                 qPrintable(time));
        const QDateTime stamp = QDateTime::fromString(time, Qt::ISODateWithMs);
        QVERIFY(!previous.isValid() || stamp > previous);
        previous = stamp;
    }
}

void TestCheckProcess::watchUnplugAndReplug_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("without --reconnect") << false;
    QTest::newRow("with --reconnect") << true;
}

void TestCheckProcess::watchUnplugAndReplug() {
    QFETCH(bool, reconnect);
    Board sim({"--unplug-after", "1.5", "--replug-after", "0.5"});
    QVERIFY(sim.Ready);
    QStringList arguments{"--port", sim.Link, "--watch", "--duration", "4.5"};
    if (reconnect) {
        arguments << "--reconnect";
    }
    const Outcome outcome = RunCheck(arguments);
    QCOMPARE(outcome.ExitCode, 1); // the board went away
    const QStringList lines = TextLines(outcome.Out);
    QVERIFY(lines.size() > 2);
    QVERIFY(lines[0].startsWith("time,event,reference,"));
    const QStringList events = Events(lines.mid(1));
    const qsizetype unplugged = events.indexOf("unplugged");
    QVERIFY2(unplugged > 0, qPrintable(events.join(' ')));
    QVERIFY(events.mid(0, unplugged).count("frame") == unplugged); // frames before
    if (!reconnect) {
        QCOMPARE(events.last(), QString("unplugged")); // the watch ends there
        return;
    }
    const QStringList after = events.mid(unplugged + 1);
    QVERIFY2(!after.isEmpty() && after.first() == "reconnected", qPrintable(events.join(' ')));
    QVERIFY2(after.count("frame") >= 3, qPrintable(events.join(' ')));
    QVERIFY(!after.contains("unplugged"));
}

void TestCheckProcess::watchSilentBoard() {
    Board sim({"--silent"});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--watch", "--duration", "1.5"});
    QCOMPARE(outcome.ExitCode, 4);
    const QStringList lines = TextLines(outcome.Out);
    QCOMPARE(Events(lines.mid(1)), QStringList{"silent"});
}

// The test plays the board itself, so it can stop answering for a while: a good status
// frame (chips held in reset, every supply nominal) for each control frame, except
// between 0.6 s and 2.0 s.
void TestCheckProcess::watchBoardFallsSilentAndAnswersAgain() {
    kzd::testing::PtyPair board;
    CheckProcess watch(
        {"--port", QString::fromStdString(board.SlavePath()), "--watch", "--duration", "3.5"});
    QVERIFY(watch.Process().waitForStarted(kPatienceMs));
    const std::string frame = QByteArray::fromHex("80000250c3e02e881378ec0000").toStdString();
    const auto start = std::chrono::steady_clock::now();
    std::size_t received = 0;
    while (watch.Process().state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() - start < 10s) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const bool answering = elapsed < 600ms || elapsed > 2000ms;
        received += board.Drain().size();
        for (; received >= 3; received -= 3) {
            if (answering) {
                board.Send(frame);
            }
        }
        watch.Process().waitForFinished(10);
    }
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1); // the board went silent once
    QStringList events = Events(TextLines(outcome.Out).mid(1));
    events.removeDuplicates(); // runs of frames count once
    QCOMPARE(events, (QStringList{"frame", "silent", "answering"}));
    const QStringList lines = TextLines(outcome.Out);
    QVERIFY(lines.last().section(',', 1, 1) == "frame"); // frames again after the silence
}

QTEST_GUILESS_MAIN(TestCheckProcess)
#include "test_check_process.moc"
