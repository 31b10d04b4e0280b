// kzd-check on a port it cannot use: no such device, no serial line, its own terminal,
// a port another program holds (named escaped and cut).

#include "check_process.h"
#include "pty_pair.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

using kzd::testing::CheckProcess;
using kzd::testing::CsvRows;
using kzd::testing::Field;
using kzd::testing::kPatienceMs;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;

// Points kzd-check at ports it must turn down and checks status 3, the message and, for a held
// port, the record. A pseudo-terminal pair stands in for the serial line: kzd-check gets the
// slave's path while the test reads the other end. For a held port a second kzd-check is started
// first, and its first control frame shows that it has the port open before the check under test
// runs.
class TestCheckPorts : public QObject {
    Q_OBJECT
private slots:
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void portHolderShownEscaped_data();
    void portHolderShownEscaped();
};

void TestCheckPorts::portThatCannotBeOpened_data() {
    // FILE, HELD, STDIN and CTTY are placeholders: the test function replaces each by a real path,
    // as those paths exist only once it runs.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such device") << "/dev/kzd-no-such-port"
                                    << "There is no such device";
    QTest::newRow("not a serial device") << "FILE"
                                         << "is not a serial device";
    // A character device that is no terminal is sent no control frame.
    QTest::newRow("/dev/null") << "/dev/null"
                               << "/dev/null is not a serial line.";
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "/dev/zero is not a serial line.";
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

void TestCheckPorts::portThatCannotBeOpened() {
    QFETCH(QString, port);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    kzd::testing::PtyPair pty;
    std::unique_ptr<CheckProcess> holder;
    if (port == "FILE") {
        // Opening for writing creates the file, so the path exists and is readable yet is no
        // device.
        port = dir.filePath("Settings.txt");
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (port == "HELD") {
        port = QString::fromStdString(pty.SlavePath());
        holder = std::make_unique<CheckProcess>(QStringList{"--port", port, "--watch"});
        // Its first control frame: the port is open.
        QCOMPARE(pty.Receive(3, std::chrono::milliseconds(kPatienceMs)).size(), std::size_t(3));
        // The holder's process number is known only now, so it completes the expected text: the
        // message must name this very process.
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
                // Only a session leader without a controlling terminal can take one, hence
                // setsid() first. O_NOCTTY keeps the open itself from doing so, which leaves the
                // step to TIOCSCTTY below, where a failure can be seen.
                const int fd = ::setsid() < 0 ? -1 : ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
                // Status 99 differs from the expected 3, so a terminal that could not be set up
                // fails the test instead of passing for a refusal.
                if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) {
                    ::_exit(99);
                }
                (void)::close(fd);
            });
        };
    }
    const Outcome outcome = CheckProcess({"--port", port}, setup).Wait();
    QCOMPARE(outcome.ExitCode, 3);
    // The port is searched as the user gave it, so /dev/tty must appear under that name.
    QVERIFY2(outcome.Err.contains("Could not open device " + port), qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains(reason), qPrintable(outcome.Err));
    QVERIFY(outcome.Out.isEmpty());
}

// The program that holds the port is named as its maker chose: kzd-check's message and the
// record's reason show the name escaped and cut, never its escape sequences.
void TestCheckPorts::portHolderShownEscaped_data() {
    QTest::addColumn<QByteArray>("name"); // the holder's program file
    QTest::addColumn<QByteArray>("shown");
    // Control bytes are shown as a backslash and three octal digits: 1B becomes \033 and 07
    // becomes \007, while printable characters stay as they are.
    QTest::newRow("escape sequences") << QByteArray("kzd\x1b]0;owned\x07\x1b[2J\x1b[31m")
                                      << QByteArray("kzd\\033]0;owned\\007\\033[2J\\033[31m");
    // 200 characters still fit in a file name; the first 64 are shown, followed by three dots.
    QTest::newRow("a long name") << QByteArray(200, 'k') << QByteArray(64, 'k') + "...";
}

void TestCheckPorts::portHolderShownEscaped() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QTemporaryDir dir;
    kzd::testing::PtyPair pty;
    const QString holderProgram = dir.filePath(QString::fromUtf8(name));
    // A copy of kzd-check under the row's name is a working port holder whose program file carries
    // that name.
    QVERIFY(QFile::copy(QStringLiteral(KZD_CHECK_PATH), holderProgram));
    QVERIFY(QFile::setPermissions(holderProgram, QFile::ReadOwner | QFile::ExeOwner));
    const QString port = QString::fromStdString(pty.SlavePath());
    QProcess holder;
    holder.start(holderProgram, {"--port", port, "--watch"});
    // Its first control frame: the port is open.
    QCOMPARE(pty.Receive(3, std::chrono::milliseconds(kPatienceMs)).size(), std::size_t(3));
    const qint64 holderId = holder.processId();
    const QString record = dir.filePath("boards.csv");
    const Outcome outcome = RunCheck({"--port", port, "--serial", "SN1", "--record", record});
    // The holder goes before the results are compared, so a failed comparison does not leave it on
    // the port.
    holder.kill();
    holder.waitForFinished(kPatienceMs);
    QCOMPARE(outcome.ExitCode, 3);
    const QByteArray said = shown + ", process " + QByteArray::number(holderId);
    QVERIFY2(outcome.Err.toUtf8().contains(said), qPrintable(outcome.Err));
    // Escape and bell are searched raw, to catch a name that is printed unescaped in addition to
    // its escaped form.
    QVERIFY2(!outcome.Err.contains('\x1b') && !outcome.Err.contains('\x07'),
             qPrintable(outcome.Err));
    // Row 0 is the header, so row 1 is the one line that this check wrote.
    const QString reason = Field(CsvRows(record), 1, "reason");
    QVERIFY2(reason.toUtf8().contains(said), qPrintable(reason));
    QVERIFY2(!reason.contains('\x1b'), qPrintable(reason));
}

QTEST_GUILESS_MAIN(TestCheckPorts)
#include "test_check_ports.moc"
