// Each program started with some of its standard streams closed, as a careless script
// or a service manager may start it: nothing it opens afterwards (the port, a pipe, the
// display connection, the simulated board's terminal) may take the place of a closed
// stream and be read or written as one.

#include "pty_pair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

using kzd::testing::PtyPair;

namespace {

// Generous: the sanitizer build starts slowly, and the machine is shared.
constexpr int kPatienceMs = 30000;

// Everything that arrives on `fd` within `ms` milliseconds.
QByteArray ReadFor(int fd, int ms) {
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left)) <= 0 || (watch.revents & POLLIN) == 0) {
            continue;
        }
        char buffer[512];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, count);
        }
    }
    return bytes;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestClosedStreams : public QObject {
    Q_OBJECT

private:
    // Starts `program` with the descriptors in `closed` closed (after the rest are set up).
    void Start(QProcess& process, const QString& program, const QStringList& arguments,
               const QList<int>& closed) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setChildProcessModifier([closed] {
            for (const int fd : closed) {
                (void)::close(fd);
            }
        });
        process.start(program, arguments);
        QVERIFY(process.waitForStarted(kPatienceMs));
    }

    void CheckWatch(const QList<int>& closed);
    void Simulator(const QList<int>& closed);
    void Panel(const QList<int>& closed);

private slots:
    void closedStreams_data();
    void closedStreams();
    void checkWithItsOutputClosed();
};

void TestClosedStreams::closedStreams_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QList<int>>("closed");
    const QList<int> output{1};
    const QList<int> outputAndError{1, 2};
    const QList<int> all{0, 1, 2};
    QTest::newRow("kzd-check --watch, output closed") << "check" << output;
    QTest::newRow("kzd-check --watch, all three closed") << "check" << all;
    QTest::newRow("kzd-board-sim, output closed") << "sim" << output;
    QTest::newRow("kzd-board-sim, all three closed") << "sim" << all;
    QTest::newRow("kzd-panel, output and error closed") << "panel" << outputAndError;
    QTest::newRow("kzd-panel, all three closed") << "panel" << all;
}

void TestClosedStreams::closedStreams() {
    QFETCH(QString, program);
    QFETCH(QList<int>, closed);
    if (program == "check") {
        CheckWatch(closed);
    } else if (program == "sim") {
        Simulator(closed);
    } else {
        Panel(closed);
    }
}

// The board gets control frames and nothing else: not the watch's log lines. With its
// output closed the log cannot be written, which ends the watch as lost output does.
void TestClosedStreams::CheckWatch(const QList<int>& closed) {
    PtyPair board;
    QProcess check;
    Start(check, QStringLiteral(KZD_CHECK_PATH),
          {"--port", QString::fromStdString(board.SlavePath()), "--watch", "--duration", "1.5"},
          closed);
    const QByteArray received = ReadFor(board.Master(), 1200);
    QVERIFY(check.waitForFinished(kPatienceMs));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode(), 5);
    // Control frames are 3 bytes each: the reset held, both levels at 0 dB.
    QVERIFY2(received.size() % 3 == 0 && !received.contains(',') && !received.contains('\n'),
             received.left(120).constData());
}

// A check whose result has nowhere to go is not a success, and its port gets nothing but
// control frames. (--json: a result is printed on every ending, a silent board's too.)
void TestClosedStreams::checkWithItsOutputClosed() {
    PtyPair board;
    QProcess check;
    Start(check, QStringLiteral(KZD_CHECK_PATH),
          {"--port", QString::fromStdString(board.SlavePath()), "--json", "--timeout", "1"}, {1});
    const QByteArray received = ReadFor(board.Master(), 1500);
    QVERIFY(check.waitForFinished(kPatienceMs));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    QCOMPARE(check.exitCode(), 5);
    QVERIFY2(check.readAllStandardError().contains("could not write the output"),
             "no reason on standard error");
    QVERIFY2(received.size() % 3 == 0 && !received.contains('\n'), received.left(120).constData());
}

// The board's terminal carries status frames only: not the path the simulator prints.
void TestClosedStreams::Simulator(const QList<int>& closed) {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("board");
    QProcess sim;
    Start(sim, QStringLiteral(KZD_BOARD_SIM_PATH), {"--link", link}, closed);
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(link); }, kPatienceMs));
    QTest::qWait(200); // the path is printed by now
    const int line = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(line >= 0);
    const QByteArray unasked = ReadFor(line, 300);
    const char frame[] = {'\x80', '\xC0', '\xC0'};
    QCOMPARE(::write(line, frame, sizeof frame), ssize_t(sizeof frame));
    const QByteArray answer = ReadFor(line, 500);
    ::close(line);
    sim.terminate();
    QVERIFY(sim.waitForFinished(kPatienceMs));
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(unasked, QByteArray());
    QCOMPARE(answer.size(), 13);
}

// It runs until told to end, then saves its settings as usual: the toolkit's messages do
// not read as a quit signal, nor does anything else land on a closed stream.
void TestClosedStreams::Panel(const QList<int>& closed) {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString app = dir.filePath("app");
    QVERIFY(QDir().mkpath(app));
    QVERIFY(QFile::copy(QStringLiteral(KZD_PANEL_PATH), app + "/kzd-panel"));
    QProcess panel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    panel.setProcessEnvironment(environment);
    panel.setWorkingDirectory(dir.path());
    Start(panel, app + "/kzd-panel", {}, closed);
    QVERIFY2(!panel.waitForFinished(3000), "the panel ended by itself");
    ::kill(static_cast<pid_t>(panel.processId()), SIGTERM);
    QVERIFY(panel.waitForFinished(kPatienceMs));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 0);
    QCOMPARE(ReadAll(app + "/Settings.txt"), QByteArray("Serial Port Name\n192\n192\n"));
}

QTEST_GUILESS_MAIN(TestClosedStreams)
#include "test_closed_streams.moc"
