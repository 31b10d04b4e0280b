// kzd-check as a process against kzd-board-sim on real pseudo-terminals: verdicts and
// exit statuses, delivery faults, the one-shot commands, the record file, the JUnit file,
// watch mode, and output that cannot be written.

#include "pty_pair.h"
#include "sim_process.h"
#include "text_lines.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kzd::testing::SimProcess;
using namespace std::chrono_literals;

namespace {

// Generous: a loaded machine or a sanitizer build must not fail these tests.
constexpr int kPatienceMs = 30000;

// Every indicator key of the JSON report.
const QStringList kIndicators{"v50",      "v12",         "v5a",         "vmin5a",
                              "mains_ok", "supplies_ok", "fault_b",     "fault_mt",
                              "otw_b",    "otw_mt",      "tpa_in_reset"};

// What a finished process left behind. A normal exit sets ExitCode and leaves Signal at 0; a death
// by signal sets Signal and leaves ExitCode at -1. If the process did not end in time, both keep
// these defaults, so a comparison with an expected exit status or signal number fails.
struct Outcome {
    int ExitCode = -1; // of a normal exit
    int Signal = 0;    // that ended the process instead
    QByteArray Out;
    QString Err;
};

// Owns one kzd-check process, started by the constructor. Standard output may be read in two
// steps: WaitForLines() collects it in out_ while the process runs, and Wait() adds the rest and
// hands over everything. Standard error is not collected on the way, so a test that reads it early
// through Process() must join the pieces itself.
class CheckProcess {
public:
    // `setup` prepares the process before it starts: its standard streams, its session.
    explicit CheckProcess(const QStringList& arguments,
                          const std::function<void(QProcess&)>& setup = {}) {
        // Redirected streams and a child process modifier take effect only if they are set before
        // start(), so the caller's function has to run first.
        if (setup) {
            setup(process_);
        }
        process_.start(QStringLiteral(KZD_CHECK_PATH), arguments);
    }
    // A failed QVERIFY returns from the test at once, possibly with a watch still running. The
    // process is killed here so that it does not keep a port or a record; the wait lets QProcess
    // see the end before it is destroyed itself.
    ~CheckProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kPatienceMs);
        }
    }
    QProcess& Process() { return process_; }
    // Call this only while the process runs. QProcess reports the number 0 for a process that is
    // not running, and kill() takes 0 to mean the caller's own process group, which includes the
    // test. The tests therefore first wait for the start or for some output.
    void Signal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
    // Reads standard output until `lines` lines came; what was read is kept for Wait().
    bool WaitForLines(qsizetype lines, std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // The deadline uses the steady clock, so a change of the system time neither shortens nor
        // stretches it. Each wait takes at most 50 ms, after which both conditions are looked at
        // again, and whatever arrived joins out_ even when the lines are still too few.
        while (TextLines(out_).size() < lines && std::chrono::steady_clock::now() < deadline) {
            process_.waitForReadyRead(50);
            out_ += process_.readAllStandardOutput();
        }
        // Counted again after the loop, because the last read may have brought the missing lines
        // just as the deadline passed.
        return TextLines(out_).size() >= lines;
    }
    const QByteArray& OutSoFar() const { return out_; }
    Outcome Wait() {
        Outcome outcome;
        // The state is asked first because waitForFinished() returns false for a process that has
        // already ended, which would look like a time-out.
        const bool ended =
            process_.state() == QProcess::NotRunning || process_.waitForFinished(kPatienceMs);
        if (!ended) {
            // The untouched defaults tell the caller that the process did not end; the destructor
            // then kills it.
            return outcome;
        }
        // Qt gives the signal's number as the exit code of a process a signal ended.
        (process_.exitStatus() == QProcess::NormalExit ? outcome.ExitCode : outcome.Signal) =
            process_.exitCode();
        // Output that WaitForLines() already took comes first, so the caller gets the full text in
        // its order.
        outcome.Out = out_ + process_.readAllStandardOutput();
        outcome.Err = QString::fromUtf8(process_.readAllStandardError());
        return outcome;
    }

private:
    QProcess process_;
    QByteArray out_;
};

// For checks that end by themselves. The temporary lives until Wait() has returned, and the
// outcome is a copy of its own, so nothing of the process is left when the caller looks at the
// result.
Outcome RunCheck(const QStringList& arguments) {
    return CheckProcess(arguments).Wait();
}

// A simulated board behind a link in a temporary directory.
struct Board {
    // The members are initialised in the order of their declaration, which must stay Dir, Link,
    // Sim: the link's path needs the directory, and the simulator needs the path. They are
    // destroyed the other way round, so the simulator object goes before its directory is removed.
    explicit Board(const QStringList& options, const QString& name = "board")
        : Link(Dir.filePath(name)), Sim(QStringList{"--link", Link} + options) {
        // The constructor waits for the simulator's first line, and no line means that it did not
        // come up. A constructor cannot fail a Qt test, so each test checks Ready itself before it
        // uses the link.
        Ready = !Sim.ReadLine().isEmpty();
    }
    QTemporaryDir Dir;
    QString Link;
    SimProcess Sim;
    bool Ready = false;
};

// Names the indicators whose verdict is not "pass", in the order of kIndicators, so the expected
// lists in the tables must follow that order too. A key that is absent counts as failed, and so a
// report that could not be parsed yields all eleven names instead of an empty list.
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
        // Splitting at plain commas is enough for this column, since only the time stands before
        // it and a time holds no comma. Later columns may hold quoted commas and go through
        // CsvRows() instead.
        events << line.section(',', 1, 1);
    }
    return events;
}

// One of our files as another program reads it (read_results.py): a CSV file by Python's
// csv module, a JUnit file by junitparser from Debian's archive.
QJsonObject ReadResults(const QString& kind, const QString& path) {
    QProcess reader;
    reader.start(QStringLiteral(KZD_READ_RESULTS), {kind, path});
    // A reader that hangs, crashes or reports an error gives an empty object, so the comparisons
    // of the caller fail on missing values. The reader's own message goes to the test log, where
    // it tells why the file was not accepted.
    if (!reader.waitForFinished(kPatienceMs) || reader.exitStatus() != QProcess::NormalExit ||
        reader.exitCode() != 0) {
        qWarning("%s", reader.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

// The rows of a CSV file, the header first, as Python's csv module reads them.
QList<QStringList> CsvRows(const QString& path) {
    QList<QStringList> rows;
    // The script returns the table as an array of arrays of strings. If it failed there is no such
    // array and the result is an empty list, which every test that counts the rows notices.
    for (const QJsonValue row : ReadResults("csv", path)["rows"].toArray()) {
        QStringList fields;
        for (const QJsonValue field : row.toArray()) {
            fields << field.toString();
        }
        rows << fields;
    }
    return rows;
}

// Puts captured output through the same reader as a record file. The temporary file is deleted
// when this function returns, by which time the reader has finished with it.
QList<QStringList> CsvRowsOf(const QByteArray& text) {
    QTemporaryFile file;
    // The flush matters: the reader is another process and sees only what has left this one's
    // buffer.
    if (!file.open() || file.write(text) != text.size() || !file.flush()) {
        return {};
    }
    return CsvRows(file.fileName());
}

// Every row has the header's width.
bool AllAtHeaderWidth(const QList<QStringList>& rows) {
    // An empty table is a failure here, not a trivial success, and the check comes first because
    // first() needs a row.
    return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [&](const QStringList& row) {
        return row.size() == rows.first().size();
    });
}

// The field of `row` under the header's column `name`.
QString Field(const QList<QStringList>& rows, qsizetype row, const QString& name) {
    // A missing column, a missing row or a row too short gives a text such as "(no v50)". That
    // differs from an empty field, so a test that expects an empty field does not pass because the
    // column is gone. Row 0 is the header; the first line of data is row 1.
    const qsizetype column = rows.isEmpty() ? -1 : rows.first().indexOf(name);
    return column >= 0 && row < rows.size() && column < rows[row].size() ? rows[row][column]
                                                                         : "(no " + name + ")";
}

// A limits file of `text` in `dir`.
QString LimitsFile(const QTemporaryDir& dir, const QByteArray& text,
                   const QString& name = "limits.toml") {
    const QString path = dir.filePath(name);
    QFile file(path);
    // An empty path reports a file that could not be written in full. On success the file is
    // closed as the function returns, so its text is on disk before kzd-check is started with the
    // path.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        return {};
    }
    return path;
}

// Gives 64 hexadecimal digits computed by the test itself over the file's bytes, to be held
// against the digest that kzd-check reports. An unreadable file gives an empty result, which
// cannot equal a digest.
QByteArray FileSha256(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
               : QByteArray();
}

// One object for each line. A line that is not JSON becomes an empty object and still counts, so a
// test that expects exactly one object also notices stray text on standard output.
QList<QJsonObject> JsonLines(const QByteArray& text) {
    QList<QJsonObject> objects;
    for (const QString& line : TextLines(text)) {
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    }
    return objects;
}

QString SignalName(int signal) {
    // Whatever is neither SIGINT nor SIGTERM is called SIGHUP; the tests pass no signal other than
    // these three.
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// SIGINT, SIGTERM and SIGHUP blocked in the child until kzd-check's main unblocks them: a
// signal sent while the program is still being loaded then waits for main, instead of
// ending a process in which none of its code has run yet.
void BlockEndingSignals(QProcess& process) {
    // The modifier runs in the child before the program is loaded, and a blocked signal mask
    // survives exec. A signal that arrives in this state stays pending and is delivered once it is
    // unblocked. The test process keeps its own mask.
    process.setChildProcessModifier([] {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&ending, signal);
        }
        (void)sigprocmask(SIG_BLOCK, &ending, nullptr);
    });
}

} // namespace

// Runs the real kzd-check against the board simulator or against a pseudo-terminal that the test
// answers itself, and judges it from outside: exit status or signal, output, record and JUnit
// file. Qt calls a slot once for each row of its _data partner. A test sets up the board first, as
// the check needs the link, then starts the check, signals it where the row says so, and reads the
// files only after Wait(). Each test makes its own board, directory and processes, so no state
// passes from one to the next.
class TestCheckProcess : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void randomBytesAreNoAnswer_data();
    void randomBytesAreNoAnswer();
    void splitFramesOnABusyMachine_data();
    void splitFramesOnABusyMachine();
    void textReportNamesTheFailure();
    void silentBoard();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
    void everyEnding_data();
    void everyEnding();
    void stoppedAtTheStart_data();
    void stoppedAtTheStart();
    void stoppedWhileTheRecordIsLocked_data();
    void stoppedWhileTheRecordIsLocked();
    void storeReachesTheBoardOnce();
    void recordAcrossChecks();
    void recordKeepsNamesWhole_data();
    void recordKeepsNamesWhole();
    void recordClipColumns_data();
    void recordClipColumns();
    void recordFromChecksAtOnce_data();
    void recordFromChecksAtOnce();
    void recordThatCannotBeWritten_data();
    void recordThatCannotBeWritten();
    void junitFileThatCannotBeWritten();
    void junitCases_data();
    void junitCases();
    void junitTestIdsAcrossBoards();
    void junitOfHostileText_data();
    void junitOfHostileText();
    void portHolderShownEscaped_data();
    void portHolderShownEscaped();
    void usageErrors_data();
    void usageErrors();
    void help();
    void version();
    void lostOutput_data();
    void lostOutput();
    void watchUntilSignal();
    void watchEndLine_data();
    void watchEndLine();
    void watchUnplugAndReplug_data();
    void watchUnplugAndReplug();
    void watchBoardWithoutFrames_data();
    void watchBoardWithoutFrames();
    void watchOfRandomBytes_data();
    void watchOfRandomBytes();
    void watchLinesReachAPipeAtOnce();
    void watchBoardFallsSilentAndAnswersAgain();
    void watchTellsSilenceFromUnreadableBytes_data();
    void watchTellsSilenceFromUnreadableBytes();
    void watchStoppedBeforeItsDuration_data();
    void watchStoppedBeforeItsDuration();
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

// The columns are the simulator's options, extra options for the check, the expected exit status
// and the indicators that must fail. The last list is compared as a whole, so a row also states
// that all the other indicators pass.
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
    // One bit at a time, so each row shows that a bit reaches its own indicator and no other.
    // 0x04, for example, must fail fault_b alone.
    const std::pair<const char*, const char*> flags[] = {
        {"0x01", "mains_ok"}, {"0x02", "supplies_ok"}, {"0x04", "fault_b"},
        {"0x08", "fault_mt"}, {"0x10", "otw_b"},       {"0x20", "otw_mt"},
    };
    for (const auto& [flag, indicator] : flags) {
        QTest::addRow("flag %s", flag)
            << QStringList{"--flags", flag} << QStringList{} << 1 << QStringList{indicator};
    }
    // 0x40 is set and the board still passes with status 0: the bit has no indicator, so it must
    // not change the verdict.
    QTest::newRow("bit 6 is shown nowhere")
        << QStringList{"--flags", "0x40"} << QStringList{} << 0 << QStringList{};
    // The top bit is a fault only when the check has released the reset. While it holds the board
    // in reset, which it does by default, the same bit is the expected answer; see the flags value
    // 0x90 in recordAcrossChecks.
    QTest::newRow("in reset though released")
        << QStringList{"--flags", "0x80"} << QStringList{"--release-reset"} << 1
        << QStringList{"tpa_in_reset"};
    QTest::newRow("split frames") << QStringList{"--split-at-poll"} << QStringList{} << 0
                                  << QStringList{};
    QTest::newRow("run-together frames")
        << QStringList{"--run-together"} << QStringList{} << 0 << QStringList{};
    QTest::newRow("supplies out, split frames")
        << QStringList{"--supplies-out", "--split-at-poll"} << QStringList{} << 1
        << QStringList{"v50", "v12", "v5a", "vmin5a"};
    // 0x3F is the sum of the six flags in the table above, 0x01 to 0x20, so exactly those six
    // indicators fail while the supplies still pass.
    QTest::newRow("every fault flag, run-together frames")
        << QStringList{"--flags", "0x3F", "--run-together"} << QStringList{} << 1
        << QStringList{"mains_ok", "supplies_ok", "fault_b", "fault_mt", "otw_b", "otw_mt"};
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
    // The row's options come after the common ones. Three frames keep a row short and still show
    // whether a fault is counted in each frame or only once.
    const Outcome outcome =
        RunCheck(QStringList{"--port", sim.Link, "--json", "--frames", "3"} + check);
    QCOMPARE(outcome.ExitCode, status);
    QJsonParseError error{};
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out, &error).object();
    // The whole of standard output must parse as one JSON document; a stray line before or after
    // the report would fail here.
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(report["frames"].toInt(), 3);
    QCOMPARE(Failed(report), failed);
    QCOMPARE(report["verdict"].toString(), QString(status == 0 ? "pass" : "fail"));
    QCOMPARE(report["reference"].toObject()["last"].toInt(), 512);
    // A fault in every frame fails in every frame; the others in none.
    const QJsonObject indicators = report["indicators"].toObject();
    for (const QString& key : kIndicators) {
        // The default of -1 keeps a missing count apart from a true 0. With three frames, a
        // failing indicator must show 3 and a passing one 0.
        QCOMPARE(indicators[key].toObject()["failed_frames"].toInt(-1),
                 failed.contains(key) ? 3 : 0);
    }
}

void TestCheckProcess::randomBytesAreNoAnswer_data() {
    QTest::addColumn<QStringList>("board");
    // The seeds are fixed, so a row that fails names the input that has to be run again.
    for (int seed = 1; seed <= 16; ++seed) {
        QTest::addRow("seed %d", seed) << QStringList{"--garbage", "--seed", QString::number(seed)};
    }
    QTest::newRow("split") << QStringList{"--garbage", "--seed", "17", "--split-at-poll"};
    QTest::newRow("run together") << QStringList{"--garbage", "--seed", "18", "--run-together"};
    QTest::newRow("stray bytes around") << QStringList{"--garbage", "--seed", "19", "--noise"};
    QTest::newRow("on its own clock") << QStringList{"--garbage", "--seed", "20", "--period", "70"};
}

// A line that carries random bytes (the wrong wiring, a device that is not the board)
// decodes them as readings; they are no board's, so no attempt is judged from them.
void TestCheckProcess::randomBytesAreNoAnswer() {
    QFETCH(QStringList, board);
    Board sim(board);
    QVERIFY(sim.Ready);
    // No --frames is given, so the check wants its default of ten frames. The time-out of one
    // second bounds how long it goes on looking for them.
    const Outcome outcome = RunCheck({"--port", sim.Link, "--json", "--timeout", "1"});
    QCOMPARE(outcome.ExitCode, 4);
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
    QCOMPARE(report["verdict"].toString(), QString("no-answer"));
    const QString reason = report["reason"].toString();
    // The reason has to tell this case from silence: it counts the bytes and the reads, which
    // points to the wiring or the speed and not to a missing board.
    QVERIFY2(QRegularExpression("^\\d+ bytes in \\d+ reads, none of them a status frame: ")
                 .match(reason)
                 .hasMatch(),
             qPrintable(reason));
    // A few random stretches may look like readings, but they must stay below the default count of
    // ten, at which the check would have enough frames to judge.
    QVERIFY(report["frames"].toInt(-1) < 10);
}

void TestCheckProcess::splitFramesOnABusyMachine_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("good board") << QStringList{} << 0 << QStringList{};
    // The row with a fault shows that the load neither hides a real fault nor adds others: fault_b
    // alone must fail in each of the checks.
    QTest::newRow("bass fault") << QStringList{"--flags", "0x04"} << 1 << QStringList{"fault_b"};
}

// Each frame comes in two parts around the poll after it, so every poll reads one frame's
// tail with the next one's head, and both cores are busy with other work, as on a station
// PC running a browser or an update: check after check, a good board passes and a bad one
// fails by its fault alone, with every frame read whole.
void TestCheckProcess::splitFramesOnABusyMachine() {
    QFETCH(QStringList, board);
    QFETCH(int, status);
    QFETCH(QStringList, failed);
    Board sim(QStringList{"--split-at-poll"} + board);
    QVERIFY(sim.Ready);
    // Declared before the threads that read it by reference, so it is still there while they are
    // joined.
    std::atomic<bool> busy{true};
    std::vector<std::jthread> loops;
    // Two busy threads, each spinning until the flag is cleared. They are std::jthread objects,
    // which join in their destructor, so the test cannot return while one of them still runs.
    for (int core = 0; core < 2; ++core) {
        loops.emplace_back([&busy] {
            // As nice as work can be: the cores are busy, yet the tests run beside this one
            // are not starved.
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            // Relaxed order is enough: the flag guards no other data, and the loop needs to see
            // the change only at some point.
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    }
    // Must be declared after the threads. Locals are destroyed in reverse order, so on any way
    // out, a failed check included, the flag is cleared first and the joins that follow can
    // finish. The other way round the joins would wait for ever.
    const auto idle = qScopeGuard([&] { busy = false; });
    constexpr int kChecks = 6;
    constexpr int kFrames = 5;
    for (int check = 0; check < kChecks; ++check) {
        const Outcome outcome =
            RunCheck({"--port", sim.Link, "--json", "--frames", QString::number(kFrames)});
        // Carries the number of the check and its full report into each failure message, since the
        // six checks run the same command line and would otherwise look alike in the log.
        const QString which =
            QString("check %1: %2").arg(check).arg(QString::fromUtf8(outcome.Out));
        QVERIFY2(outcome.ExitCode == status, qPrintable(which + outcome.Err));
        const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
        QCOMPARE(report["frames"].toInt(), kFrames);
        QVERIFY2(Failed(report) == failed, qPrintable(which));
        const QJsonObject reference = report["reference"].toObject();
        // Both extremes are compared, not only the last value. One frame put together from the
        // wrong halves would shift the bytes and move the minimum or the maximum away from 512,
        // even if the later frames were read correctly.
        QVERIFY2(reference["min"].toInt() == 512 && reference["max"].toInt() == 512,
                 qPrintable(which));
    }
}

void TestCheckProcess::textReportNamesTheFailure() {
    // 0x08 sets Fault MT alone, so the same report shows a failing line and, with Fault B, a
    // passing one.
    Board sim({"--flags", "0x08"});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--frames", "3"});
    QCOMPARE(outcome.ExitCode, 1);
    const QString text = QString::fromUtf8(outcome.Out);
    // The spaces are matched loosely, as column widths may change, while the words and the frame
    // count are fixed. The line ends on both sides make sure that the text is one complete line of
    // the report.
    QVERIFY2(text.contains(QRegularExpression("\nFault MT +bit set +FAIL \\(3 of 3 frames\\)\n")),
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
    // Half a second without a frame is enough to give up, and the test measures the time around
    // the call to see that the limit was really waited for.
    const Outcome outcome = RunCheck({"--port", sim.Link, "--timeout", "0.5"});
    QCOMPARE(outcome.ExitCode, 4);
    // In text mode a check without an answer has nothing to report, so the only output is the
    // message on standard error.
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY2(outcome.Err.contains("no status frame from " + sim.Link), qPrintable(outcome.Err));
    // It gave up after its time-out, not at once.
    QVERIFY(std::chrono::steady_clock::now() - start >= 500ms);
}

// FILE, HELD, STDIN and CTTY are not paths. The test function turns them into one, because the
// temporary file and the pseudo-terminal do not exist yet when this table is built.
void TestCheckProcess::portThatCannotBeOpened_data() {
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

void TestCheckProcess::portThatCannotBeOpened() {
    QFETCH(QString, port);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    kzd::testing::PtyPair pty;
    // Declared outside the branch so that the holder keeps the port until the test ends; its
    // destructor then stops the endless watch.
    std::unique_ptr<CheckProcess> holder;
    if (port == "FILE") {
        port = dir.filePath("Settings.txt");
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (port == "HELD") {
        port = QString::fromStdString(pty.SlavePath());
        // A watch without a duration does not end by itself, so the port stays taken for as long
        // as the second check needs to run into it.
        holder = std::make_unique<CheckProcess>(QStringList{"--port", port, "--watch"});
        // Its first control frame: the port is open.
        QCOMPARE(pty.Receive(3, std::chrono::milliseconds(kPatienceMs)).size(), std::size_t(3));
        // The table's text ends with "process ", and the holder's number is added here, so the
        // message has to point at the right process and not just at a program of that name.
        reason += QString::number(holder->Process().processId());
    }
    const std::string terminal = pty.SlavePath();
    std::function<void(QProcess&)> setup;
    if (port == "STDIN") {
        port = QString::fromStdString(terminal);
        // The same terminal is both the port and standard input. The function runs inside the
        // constructor of CheckProcess, while port is still alive, so a capture by reference is
        // enough.
        setup = [&](QProcess& process) { process.setStandardInputFile(port); };
    } else if (port == "CTTY") {
        port = QStringLiteral("/dev/tty");
        setup = [&](QProcess& process) {
            process.setChildProcessModifier([terminal] {
                // setsid() gives the child a session without a controlling terminal, which it
                // needs before it can take this one. O_NOCTTY stops the open from taking it
                // silently, so that the ioctl below is the step that decides and can be checked.
                const int fd = ::setsid() < 0 ? -1 : ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
                // If either step failed, the child leaves with status 99 before kzd-check is
                // loaded. The test expects 3, so a broken setup cannot look like a refused port.
                if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) {
                    ::_exit(99);
                }
                (void)::close(fd);
            });
        };
    }
    const Outcome outcome = CheckProcess({"--port", port}, setup).Wait();
    // Status 3 stands for a port that cannot be used, as opposed to 4 for a port that opened but
    // brought no frame.
    QCOMPARE(outcome.ExitCode, 3);
    QVERIFY2(outcome.Err.contains("Could not open device " + port), qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains(reason), qPrintable(outcome.Err));
    QVERIFY(outcome.Out.isEmpty());
}

// Every ending of a check leaves one JSON object, one record line and one JUnit file with
// its verdict and reason, and keeps its exit status.
void TestCheckProcess::everyEnding_data() {
    // A row describes one run from start to end: which board, which options, an optional signal,
    // and then the status, verdict, reason and number of failing cases that every output has to
    // agree on.
    QTest::addColumn<QStringList>("board"); // no board: a port that does not exist
    QTest::addColumn<QStringList>("check");
    QTest::addColumn<int>("stopBy"); // a signal sent during the check, or 0
    QTest::addColumn<int>("status"); // the exit status, or the signal that ended it
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::addColumn<int>("failures");   // JUnit test cases that fail
    // The figures come from the options in quick: 0.5 s is its time-out and 3 its number of
    // frames.
    const QString noFrames = "no status frame from .* for 0\\.5 s \\(after 0 of 3 frames\\): no "
                             "board, the wrong port or the wrong wiring\\?";
    const QString noStatusFrame = "\\d+ bytes in \\d+ reads, none of them a status frame: the "
                                  "wrong speed, the wrong wiring, or another program on the "
                                  "port\\?";
    const QStringList quick{"--frames", "3", "--timeout", "0.5"};
    // Frames are 100 ms apart, so 200 of them take about 20 seconds. The unplugging after 0.6 s
    // and the signals after 0.7 s therefore fall well inside the check.
    const QStringList long_{"--frames", "200", "--timeout", "5"};
    QTest::newRow("pass") << QStringList{} << quick << 0 << 0 << "PASS"
                          << "" << 0;
    // 0x0C is 0x04 and 0x08 together, so two indicators fail. The reason lists both, joined by a
    // semicolon, and the JUnit file has two failures.
    QTest::newRow("two faults") << QStringList{"--flags", "0x0C"} << quick << 0 << 1 << "FAIL"
                                << "Fault B set; Fault MT set" << 2;
    // The captions name the good state: a set flag reads as the operator says it.
    QTest::newRow("mains and supplies not OK")
        << QStringList{"--flags", "0x03"} << quick << 0 << 1 << "FAIL"
        << "Mains not OK; Supplies not OK" << 2;
    // The reason gives the reading and the window of each supply in volts with three decimals. A
    // window below zero runs from -5.500 to -4.500, so its smaller number also stands first.
    QTest::newRow("supplies out") << QStringList{"--supplies-out"} << quick << 0 << 1 << "FAIL"
                                  << "\\+50V 3\\d\\.\\d{3} V outside 42\\.000\\.\\.55\\.000 V; "
                                     "\\+12V 13\\.\\d{3} V outside 10\\.000\\.\\.13\\.000 V; "
                                     "\\+5A 4\\.\\d{3} V outside 4\\.500\\.\\.5\\.500 V; "
                                     "-5A -5\\.\\d{3} V outside -5\\.500\\.\\.-4\\.500 V"
                                  << 4;
    QTest::newRow("in reset though released")
        << QStringList{"--flags", "0x80"} << quick + QStringList{"--release-reset"} << 0 << 1
        << "FAIL"
        << "TPAisRST set" << 1;
    QTest::newRow("silent") << QStringList{"--silent"} << quick << 0 << 4 << "NO-ANSWER" << noFrames
                            << 0;
    QTest::newRow("stray bytes") << QStringList{"--noise"} << quick << 0 << 4 << "NO-ANSWER"
                                 << noStatusFrame << 0;
    QTest::newRow("flood") << QStringList{"--flood"} << quick << 0 << 4 << "NO-ANSWER"
                           << noStatusFrame << 0;
    QTest::newRow("random bytes") << QStringList{"--garbage"} << quick << 0 << 4 << "NO-ANSWER"
                                  << noStatusFrame << 0;
    QTest::newRow("unplugged during the check")
        << QStringList{"--unplug-after", "0.6"} << long_ << 0 << 3 << "PORT-ERROR"
        << "the port went away after \\d+ frames" << 0;
    // NONE is no simulator option. The test function recognises it and uses a port that does not
    // exist.
    QTest::newRow("no such port") << QStringList{"NONE"} << quick << 0 << 3 << "PORT-ERROR"
                                  << "Could not open device /dev/kzd-no-such-port: There is no "
                                     "such device\\..*"
                                  << 0;
    // A check that is stopped ends by the signal itself and not with an exit status, so the status
    // column holds the signal's number here.
    QTest::newRow("SIGINT") << QStringList{} << long_ << int(SIGINT) << int(SIGINT) << "STOPPED"
                            << "stopped by SIGINT after \\d+ of 200 frames" << 0;
    QTest::newRow("SIGTERM") << QStringList{} << long_ << int(SIGTERM) << int(SIGTERM) << "STOPPED"
                             << "stopped by SIGTERM after \\d+ of 200 frames" << 0;
}

void TestCheckProcess::everyEnding() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    QFETCH(int, stopBy);
    QFETCH(int, status);
    QFETCH(QString, verdict);
    QFETCH(QString, reason);
    QFETCH(int, failures);
    const bool noBoard = board == QStringList{"NONE"};
    // Even the row without a board starts a simulator, a silent one, because its temporary
    // directory holds the record and the JUnit file.
    Board sim(noBoard ? QStringList{"--silent"} : board);
    QVERIFY(sim.Ready);
    const QString port = noBoard ? "/dev/kzd-no-such-port" : sim.Link;
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    const auto start = std::chrono::steady_clock::now();
    // One run is asked for all three outputs at once, so they describe the same check and can be
    // compared with each other field by field.
    CheckProcess process(QStringList{"--port", port, "--json", "--serial", "SN 7", "--station",
                                     "bench-3", "--operator", "Ann", "--record", record, "--junit",
                                     junit} +
                         check);
    if (stopBy != 0) {
        QVERIFY(process.Process().waitForStarted(kPatienceMs));
        // Time enough for the port to be opened and some frames to arrive. The pattern accepts any
        // number of frames, since that number depends on how busy the machine is.
        std::this_thread::sleep_for(700ms);
        process.Signal(stopBy);
    }
    const Outcome outcome = process.Wait();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The two kinds of ending are kept in different members: a stopped check must show its signal,
    // the others their exit status.
    QCOMPARE(stopBy != 0 ? outcome.Signal : outcome.ExitCode, status);
    // The anchors make the pattern cover the whole reason. The empty pattern of the passing row
    // thereby demands an empty reason.
    const QRegularExpression reasonPattern(QRegularExpression::anchoredPattern(reason));
    // PASS and FAIL are the verdicts about the board. The other ones say that no verdict on the
    // board was reached, and that changes the shape of the JUnit file below.
    const bool judged = verdict == "PASS" || verdict == "FAIL";

    // One JSON object.
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject report = objects.first();
    QCOMPARE(report["verdict"].toString(), verdict.toLower());
    QVERIFY2(reasonPattern.match(report["reason"].toString()).hasMatch(),
             qPrintable(report["reason"].toString()));
    QCOMPARE(report["serial"].toString(), QString("SN 7"));
    QCOMPARE(report["station"].toString(), QString("bench-3"));
    QCOMPARE(report["operator"].toString(), QString("Ann"));
    QCOMPARE(report["port"].toString(), port);
    // The version is not written into the test but asked from the program, so a new release needs
    // no change here.
    const QString version = QString::fromUtf8(RunCheck({"--version"}).Out).trimmed();
    QCOMPARE("kzd-check " + report["version"].toString(), version);
    const int frames = report["frames"].toInt(-1);
    QVERIFY(frames >= 0);
    // What was not measured is null, what was is there.
    const QJsonValue v50 = report["supplies_v"].toObject()["v50"].toObject()["last"];
    // With at least one frame the last reading is a number, and without a frame it is null. Asking
    // for both types also rules out a key that is simply absent, as an absent value is neither.
    QCOMPARE(v50.isDouble(), frames > 0);
    QCOMPARE(v50.isNull(), frames == 0);

    // One record line, at the header's width, saying the same.
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "verdict"), verdict);
    // A reason that would read as a formula (a supply's name first) is marked as text.
    const QString said = report["reason"].toString();
    // For "+50V 38.000 V outside" and the like the record holds the text with an apostrophe in
    // front, while the JSON keeps it bare. The test for an empty reason is needed because
    // contains() is true for an empty string, which would expect a lone apostrophe after a pass.
    QCOMPARE(Field(rows, 1, "reason"),
             QString("+-=@").contains(said.left(1)) && !said.isEmpty() ? "'" + said : said);
    QCOMPARE(Field(rows, 1, "serial"), QString("SN 7"));
    QCOMPARE(Field(rows, 1, "station"), QString("bench-3"));
    QCOMPARE(Field(rows, 1, "operator"), QString("Ann"));
    QCOMPARE(Field(rows, 1, "version"), report["version"].toString());
    QCOMPARE(Field(rows, 1, "port"), port);
    QCOMPARE(Field(rows, 1, "frames"), QString::number(frames));
    // The record has no null, so a value that was not measured is an empty field, and so is the
    // verdict of an indicator that was never judged.
    QCOMPARE(Field(rows, 1, "v50").isEmpty(), frames == 0);
    QCOMPARE(Field(rows, 1, "fault_b_verdict").isEmpty(), frames == 0);
    // Holding the board in reset is the default; only --release-reset turns the column to "no".
    QCOMPARE(Field(rows, 1, "reset_held"),
             QString(check.contains("--release-reset") ? "no" : "yes"));

    // The JUnit file, as a JUnit reader sees it.
    // A check that judged nothing is one error case, its link's, with the reason.
    const QJsonObject suite = ReadResults("junit", junit);
    // A judged board has one case for each of the eleven indicators, passed or failed. Anything
    // else has a single case in all, which is an error and not a failure.
    QCOMPARE(suite["tests"].toInt(), judged ? kIndicators.size() : 1);
    QCOMPARE(suite["failures"].toInt(), failures);
    QCOMPARE(suite["errors"].toInt(), judged ? 0 : 1);
    const QJsonObject properties = suite["properties"].toObject();
    QCOMPARE(properties["serial"].toString(), QString("SN 7"));
    QCOMPARE(properties["station"].toString(), QString("bench-3"));
    QCOMPARE(properties["verdict"].toString(), verdict);
    // Goes through the cases by their own result: a failure must carry a piece of the overall
    // reason, an error the whole of it, and what is left has to be a pass.
    for (const QJsonValue value : suite["cases"].toArray()) {
        const QJsonObject testCase = value.toObject();
        const QString result = testCase["result"].toString();
        QCOMPARE(testCase["classname"].toString(), QString("kzd-check.SN 7"));
        if (!judged) {
            QCOMPARE(testCase["name"].toString(), QString("link"));
            QCOMPARE(result, QString("error"));
            QCOMPARE(testCase["error_type"].toString(), verdict);
            QCOMPARE(testCase["message"].toString(), report["reason"].toString());
        } else if (result == "failure") {
            // The failing check by its name, the reading and the window.
            QVERIFY2(report["reason"].toString().contains(testCase["message"].toString()),
                     qPrintable(testCase["message"].toString()));
            QVERIFY2(testCase["text"].toString().startsWith("reading "),
                     qPrintable(testCase["text"].toString()));
            QVERIFY2(testCase["text"].toString().contains(QRegularExpression("window|wanted")),
                     qPrintable(testCase["text"].toString()));
        } else {
            QCOMPARE(result, QString("pass"));
        }
    }
    // Leaves only the row in which a working port disappears. Its time-out is 5 s, so an end
    // within 3 s shows that the loss of the port itself ended the check.
    if (verdict == "PORT-ERROR" && !noBoard) {
        // Ended as soon as the adapter went, not after the time-out.
        QVERIFY2(elapsed < 3s, qPrintable(QString::number(elapsed.count() / 1e9)));
    }
}

// A stop in the first moments of a check, however early, leaves the check's one result:
// a JSON object, a record line and a JUnit file saying STOPPED, and the signal's status.
void TestCheckProcess::stoppedAtTheStart_data() {
    // The delays go from none to 400 ms, to hit different moments: the loading of the program, the
    // reading of the options or of the limits file, the opening of the port and the first frames.
    QTest::addColumn<int>("delayMs"); // after the process started
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("limitsFile");
    QTest::newRow("SIGTERM at once") << 0 << int(SIGTERM) << false;
    QTest::newRow("SIGTERM after 5 ms") << 5 << int(SIGTERM) << false;
    QTest::newRow("SIGINT after 20 ms") << 20 << int(SIGINT) << false;
    QTest::newRow("SIGHUP after 40 ms") << 40 << int(SIGHUP) << false;
    QTest::newRow("SIGTERM after 40 ms, limits from a file") << 40 << int(SIGTERM) << true;
    QTest::newRow("SIGTERM after 150 ms") << 150 << int(SIGTERM) << false;
    QTest::newRow("SIGINT after 400 ms, limits from a file") << 400 << int(SIGINT) << true;
}

void TestCheckProcess::stoppedAtTheStart() {
    QFETCH(int, delayMs);
    QFETCH(int, signal);
    QFETCH(bool, limitsFile);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    // Long enough that no check can finish before the signal.
    QStringList arguments{"--port", sim.Link,   "--serial", "SN 8",    "--frames", "50",
                          "--json", "--record", record,     "--junit", junit};
    if (limitsFile) {
        // The added file names only a variant, so its limits stay at their defaults; it gives the
        // start one more step that a signal can fall into.
        arguments << "--limits" << LimitsFile(sim.Dir, "variant = \"KZD-A2\"\n");
    }
    // Without the blocked signals the row with no delay could end the process before its main
    // runs, and there would be no result to look at.
    CheckProcess check(arguments, BlockEndingSignals);
    // The process number is known only after the start, and Signal() needs it.
    QVERIFY(check.Process().waitForStarted(kPatienceMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    check.Signal(signal);
    const Outcome outcome = check.Wait();
    QCOMPARE(outcome.Signal, signal);

    // Which of the two texts appears depends on how far the check had come when the signal
    // arrived. Both are right, so the test does not tie a delay to one of them.
    const QRegularExpression reason(QRegularExpression::anchoredPattern(
        "stopped by " + SignalName(signal) +
        " (before the port was opened|after \\d+ of 50 frames)"));
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.first()["verdict"].toString(), QString("stopped"));
    QVERIFY2(reason.match(objects.first()["reason"].toString()).hasMatch(),
             qPrintable(objects.first()["reason"].toString()));
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(Field(rows, 1, "verdict"), QString("STOPPED"));
    // All three outputs must tell one story: the reason in the record is the same text as in the
    // JSON, and the JUnit file has the same verdict.
    QCOMPARE(Field(rows, 1, "reason"), objects.first()["reason"].toString());
    QCOMPARE(Field(rows, 1, "variant"), QString(limitsFile ? "KZD-A2" : ""));
    const QJsonObject suite = ReadResults("junit", junit);
    QCOMPARE(suite["properties"].toObject()["verdict"].toString(), QString("STOPPED"));
}

// Another program holding the record's lock holds a check up only until the check is
// told to stop: the wait names the holder, a signal ends it without the line (the check
// STOPPED, with the signal's status), and a lock that goes lets the line in.
void TestCheckProcess::stoppedWhileTheRecordIsLocked_data() {
    QTest::addColumn<int>("signal"); // 0: the lock goes instead
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("the lock goes") << 0;
}

void TestCheckProcess::stoppedWhileTheRecordIsLocked() {
    QFETCH(int, signal);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    {
        // Creates the file that the test is going to lock. The block around it closes this handle
        // again before the lock is taken through another one.
        QFile empty(record); // an empty record gets its header with the first line
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    // O_CLOEXEC keeps the descriptor out of kzd-check. A lock taken by flock() belongs to the open
    // file, which an inherited descriptor would share with the test.
    const int held = ::open(record.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    // Closes the descriptor on every way out of the test, early returns included, and the lock
    // goes with it.
    const std::unique_ptr<int, void (*)(int*)> closeHeld(new int(held), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    // Taken before the check starts, so the check is certain to find the record locked when it
    // comes to write its line.
    QCOMPARE(::flock(held, LOCK_EX), 0);
    CheckProcess check({"--port", sim.Link, "--serial", "SN 9", "--frames", "3", "--json",
                        "--record", record, "--junit", junit});
    // The test itself holds the lock, so the message has to show the number of the test's own
    // process.
    const QString holder = ", process " + QString::number(::getpid());
    QString err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    // Collects standard error until the check says that it is waiting. The loop also ends if the
    // check ends or the time runs out, and the comparison after it then fails with the text that
    // did arrive.
    while (!err.contains("locked by") && check.Process().state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < deadline) {
        check.Process().waitForFinished(50);
        err += QString::fromUtf8(check.Process().readAllStandardError());
    }
    QVERIFY2(err.contains("kzd-check: waiting for the record " + record + ", locked by ") &&
                 err.contains(holder),
             qPrintable(err));
    if (signal != 0) {
        // The message has been seen, so the signal meets a check that is already waiting for the
        // lock and not one that is still reading frames.
        check.Signal(signal);
    } else {
        QCOMPARE(::flock(held, LOCK_UN), 0);
    }
    const Outcome outcome = check.Wait();
    // What the loop above took from standard error is no longer in the process, so the rest is
    // added to it here.
    err += outcome.Err;
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject suite = ReadResults("junit", junit);
    // The lock was given up, so the check must end as if nothing had happened: status 0, the
    // header and one line in the record, and PASS everywhere.
    if (signal == 0) {
        QCOMPARE(outcome.ExitCode, 0);
        QCOMPARE(objects.first()["verdict"].toString(), QString("pass"));
        const QList<QStringList> rows = CsvRows(record);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(Field(rows, 1, "verdict"), QString("PASS"));
        QCOMPARE(suite["properties"].toObject()["verdict"].toString(), QString("PASS"));
        return;
    }
    QCOMPARE(outcome.Signal, signal);
    const QString reason = objects.first()["reason"].toString();
    QCOMPARE(objects.first()["verdict"].toString(), QString("stopped"));
    // The board had been judged before the wait began, and the reason keeps that verdict in
    // brackets. Otherwise a good board would look as if it had never been tested.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    "stopped by " + SignalName(signal) +
                                    " while waiting for the record .*, locked by .*" + holder +
                                    ": the record line was not written \\(the board: PASS\\)"))
                 .match(reason)
                 .hasMatch(),
             qPrintable(reason));
    QVERIFY2(err.contains("kzd-check: " + reason), qPrintable(err));
    QCOMPARE(suite["properties"].toObject()["verdict"].toString(), QString("STOPPED"));
    // Nothing went in, not even once the lock is free.
    QCOMPARE(::flock(held, LOCK_UN), 0);
    // The check has ended by now and the lock is free, so a size of 0 shows that neither a header
    // nor part of a line was written.
    QCOMPARE(QFileInfo(record).size(), 0);
}

void TestCheckProcess::storeReachesTheBoardOnce() {
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--store", "--bass", "3"});
    QCOMPARE(outcome.ExitCode, 0);
    // The simulator is stopped before its log is read, so that the log is complete and its last
    // line really is the last control frame.
    QVERIFY(sim.Sim.Stop());
    // Keeps only the lines about received control frames; the simulator's other messages would
    // upset the count and the first and last entries.
    const QStringList log =
        sim.Sim.ErrorOutput().split('\n', Qt::SkipEmptyParts).filter("control frame ");
    // A check reads ten frames by default, so at least ten control frames must have reached the
    // board.
    QVERIFY(log.size() >= 10);
    // The first frame carries the store with the reset request; no other frame does.
    QVERIFY2(log.first().contains("0x84 (store EEPROM, hold in reset) bass +3.0 dB"),
             qPrintable(log.first()));
    // The store request belongs in one frame only. Repeating it with each poll would write the
    // board's EEPROM again and again, which the counter in the last line would show as more than
    // 1.
    QCOMPARE(log.filter("store EEPROM").size(), 1);
    QVERIFY2(log.last().endsWith("EEPROM stores: 1"), qPrintable(log.last()));
}

void TestCheckProcess::recordAcrossChecks() {
    // Two boards, and one record kept in the first one's directory. The runs follow each other, so
    // the second has to find the file, leave its header alone and add a line.
    Board good({});
    Board bad({"--flags", "0x10"});
    QVERIFY(good.Ready && bad.Ready);
    const QString record = good.Dir.filePath("boards.csv");
    QCOMPARE(RunCheck({"--port", good.Link, "--serial", "SN1", "--record", record, "--frames", "3"})
                 .ExitCode,
             0);
    QCOMPARE(RunCheck({"--port", bad.Link, "--serial", "SN2", "--record", record, "--frames", "3"})
                 .ExitCode,
             1);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = TextLines(file.readAll());
    // A header and two lines. A second header would make it four.
    QCOMPARE(lines.size(), 3);
    // Splitting at commas is enough here, as the serial numbers are plain and no field in these
    // lines is quoted; the two size comparisons below would show it otherwise.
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
    // 0x90 is the 0x10 that the simulator was given plus 0x80, the bit that is set while the board
    // is held in reset, as the next column says it was. The board fails for the first and not for
    // the second.
    QCOMPARE(second[header.indexOf("flags")], QString("0x90"));
    QCOMPARE(second[header.indexOf("reset_held")], QString("yes"));
}

// Names as an operator types them read back whole, at the header's width.
void TestCheckProcess::recordKeepsNamesWhole_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("operatorName");
    QTest::newRow("a space") << "SN 12"
                             << "Ann Lee";
    // A quote at the start of a field is the hard case, since CSV uses the same character to open
    // a quoted field. The writer has to double it for the name to come back as typed.
    QTest::newRow("starting with a quote") << "\"7 rev B"
                                           << "O'Neil";
    QTest::newRow("comma and quotes") << "SN \"7\", rev B"
                                      << "Lee, Ann";
    // The longest name that is taken, as 65 bytes are refused.
    QTest::newRow("64 bytes") << QString(64, 'S') << QString(64, 'o');
}

void TestCheckProcess::recordKeepsNamesWhole() {
    QFETCH(QString, serial);
    QFETCH(QString, operatorName);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    QCOMPARE(RunCheck({"--port", sim.Link, "--frames", "3", "--serial", serial, "--operator",
                       operatorName, "--record", record})
                 .ExitCode,
             0);
    // Read by Python's csv module and not by a split at commas, because the point is whether
    // another program gets the names back with their commas and quotes.
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "serial"), serial);
    QCOMPARE(Field(rows, 1, "operator"), operatorName);
    QCOMPARE(Field(rows, 1, "verdict"), QString("PASS"));
}

// Each channel's clip count under its own column: the board counts clips while a level
// is above 0 dB.
void TestCheckProcess::recordClipColumns_data() {
    // A row raises the level of one channel only and names the column that must count and the one
    // that must stay at 0, so swapped columns fail both rows.
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QString>("clipping");
    QTest::addColumn<QString>("quiet");
    QTest::newRow("bass") << QStringList{"--bass", "3"} << "clips_b"
                          << "clips_mt";
    QTest::newRow("mid/treble") << QStringList{"--mid", "3"} << "clips_mt"
                                << "clips_b";
}

void TestCheckProcess::recordClipColumns() {
    QFETCH(QStringList, levels);
    QFETCH(QString, clipping);
    QFETCH(QString, quiet);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath("boards.csv");
    QCOMPARE(RunCheck(QStringList{"--port", sim.Link, "--frames", "3", "--serial", "C1", "--record",
                                  record} +
                      levels)
                 .ExitCode,
             0);
    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    // The exact number depends on how often the board was polled, so only a count above 0 is asked
    // for. A missing column gives a text that converts to 0 and fails as well.
    QVERIFY2(Field(rows, 1, clipping).toInt() > 0, qPrintable(Field(rows, 1, clipping)));
    QCOMPARE(Field(rows, 1, quiet), QString("0"));
}

void TestCheckProcess::recordFromChecksAtOnce_data() {
    QTest::addColumn<int>("checks");
    QTest::newRow("two") << 2;
    QTest::newRow("ten") << 10;
}

void TestCheckProcess::recordFromChecksAtOnce() {
    QFETCH(int, checks);
    std::vector<std::unique_ptr<Board>> boards;
    for (int i = 0; i < checks; ++i) {
        // Each board needs a directory and a link of its own, and the simulators run side by side.
        // They are held through pointers, so they stay where they are while the vector grows.
        boards.push_back(std::make_unique<Board>(QStringList{}, QString("board%1").arg(i)));
        QVERIFY(boards.back()->Ready);
    }
    // The shared record lies in the first board's directory, which exists until the vector is
    // destroyed at the end of the test.
    const QString record = boards.front()->Dir.filePath("shared.csv");
    std::vector<std::unique_ptr<CheckProcess>> processes;
    QStringList expected;
    // All the checks are started before any is waited for, so that their last steps, where each
    // adds its line to the record, can overlap.
    for (int i = 0; i < checks; ++i) {
        // Two digits with a leading zero, S00 to S09, so that the order of the text is also the
        // order of the numbers when the list is sorted below.
        const QString serial = QString("S%1").arg(i, 2, 10, QChar('0'));
        expected << serial;
        processes.push_back(std::make_unique<CheckProcess>(QStringList{
            "--port", boards[i]->Link, "--serial", serial, "--record", record, "--frames", "3"}));
    }
    for (const auto& process : processes) {
        QCOMPARE(process->Wait().ExitCode, 0);
    }
    const QList<QStringList> rows = CsvRows(record);
    // One line for each check and a single header, although any of the checks may have been the
    // one that found no file.
    QCOMPARE(rows.size(), checks + 1); // one header
    QCOMPARE(rows.first().mid(0, 2), (QStringList{"time", "serial"}));
    QVERIFY(AllAtHeaderWidth(rows));
    QStringList serials;
    for (qsizetype row = 1; row < rows.size(); ++row) {
        QCOMPARE(Field(rows, row, "verdict"), QString("PASS"));
        serials << Field(rows, row, "serial");
    }
    // The lines stand in the order in which the checks finished, which differs from run to run, so
    // they are sorted before the comparison. An equal list shows that no line was lost and none
    // was written twice.
    serials.sort();
    QCOMPARE(serials, expected);
}

// A record that cannot take the line: the check is still reported, the status says the
// record failed, and a file kept in another layout is left exactly as it was.
void TestCheckProcess::recordThatCannotBeWritten_data() {
    // The columns hold the path below the board's directory, the content to put there first, and a
    // piece of the expected message.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before"); // the file's bytes beforehand; null: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder")
        << "missing/boards.csv" << QByteArray() << "No such file or directory";
    QTest::newRow("an older layout")
        << "boards.csv"
        << QByteArray("time,serial,port,ref\n2026-01-05T08:00:00.000Z,SN9,/dev/ttyUSB0,512\n")
        << "start a new record file";
    // This file has neither commas nor a line end after its last row, so a line added blindly
    // would also run into the user's data.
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
}

void TestCheckProcess::recordThatCannotBeWritten() {
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QString, reason);
    Board sim({});
    QVERIFY(sim.Ready);
    const QString record = sim.Dir.filePath(name);
    // Asks for null and not for empty: a null array means that no file is to be made, whereas an
    // empty one would mean a file without content.
    if (!before.isNull()) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(before), before.size());
    }
    const Outcome outcome =
        RunCheck({"--port", sim.Link, "--serial", "S", "--record", record, "--frames", "3"});
    // Status 5 even though the board passed: a station must not take the board as recorded when
    // its line is missing.
    QCOMPARE(outcome.ExitCode, 5);
    QVERIFY2(outcome.Err.contains(record) && outcome.Err.contains(reason), qPrintable(outcome.Err));
    QVERIFY(outcome.Out.contains("Result: PASS")); // the check itself is still reported
    if (!before.isNull()) {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte, so not even a line end may have been added to the other
        // program's file.
        QCOMPARE(file.readAll(), before);
    }
}

// The JUnit file replaces a file, never a device or a folder; the old file stays whole
// when the new one cannot be written.
void TestCheckProcess::junitFileThatCannotBeWritten() {
    Board sim({});
    QVERIFY(sim.Ready);
    const QString missing = sim.Dir.filePath("missing/board.xml");
    // Three targets that cannot be replaced by a file: one in a folder that does not exist, a
    // device, and a folder. Each must end with status 5 and name the target in the message.
    for (const QString& target : {missing, QString("/dev/null"), sim.Dir.path()}) {
        const Outcome outcome = RunCheck({"--port", sim.Link, "--frames", "3", "--junit", target});
        QCOMPARE(outcome.ExitCode, 5);
        QVERIFY2(outcome.Err.contains(target), qPrintable(outcome.Err));
        QVERIFY(outcome.Out.contains("Result: PASS")); // the check itself is still reported
    }
    // Replacing a target by renaming a new file over it would turn the device into a plain file,
    // so the test makes sure that this did not happen.
    QVERIFY(QFileInfo("/dev/null").isFile() == false);
    // Only the simulator's link may be left in the directory. Hidden files are listed too, so a
    // temporary file that was forgotten after a failure would show up.
    QCOMPARE(QDir(sim.Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"board"});
}

// A JUnit file as a CI server reads it: the cases named under the board, counts that are
// what the cases add up to, no case with a time it did not take, and a board that was
// never judged as one error case for its link.
void TestCheckProcess::junitCases_data() {
    QTest::addColumn<QStringList>("board"); // the simulator's options; "NONE": no port
    QTest::addColumn<QByteArray>("limits"); // a limits file; empty: none
    QTest::addColumn<QString>("serial");    // empty: none given
    QTest::addColumn<QString>("classname");
    QTest::addColumn<int>("tests");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("skipped");
    // Leaves one flag unjudged. Its case stays in the file as skipped, so the number of tests
    // remains eleven.
    const QByteArray flagLeftOut = "variant = \"KZD-A2\"\n[flags]\notw_b = false\n";
    QTest::newRow("pass") << QStringList{} << QByteArray() << "SN1041"
                          << "kzd-check.SN1041" << 11 << 0 << 0 << 0;
    QTest::newRow("pass, a flag left out") << QStringList{} << flagLeftOut << "SN1042"
                                           << "KZD-A2.SN1042" << 11 << 0 << 0 << 1;
    QTest::newRow("fail, a flag left out")
        << QStringList{"--flags", "0x04"} << flagLeftOut << "SN1042"
        << "KZD-A2.SN1042" << 11 << 1 << 0 << 1;
    // A clip limit adds a check of its own: the eleven indicators and one more make twelve. The
    // failure comes from the bass fault, as no level is raised here.
    QTest::newRow("fail, a check added")
        << QStringList{"--flags", "0x04"} << QByteArray("variant = \"A2\"\n[clips]\nbass_max = 0\n")
        << "SN1042"
        << "A2.SN1042" << 12 << 1 << 0 << 0;
    // Readers of JUnit files split a class name at its dots. The dots inside the two names become
    // underscores, so that only the one between variant and serial number is left.
    QTest::newRow("dots in the variant and the serial number")
        << QStringList{} << QByteArray("variant = \"KZD.A2\"\n") << "SN.1043"
        << "KZD_A2.SN_1043" << 11 << 0 << 0 << 0;
    // Without a serial number the class name ends in "no-serial", and without a limits file it
    // starts with the program's name, so neither part is ever empty.
    QTest::newRow("silent, no serial number") << QStringList{"--silent"} << QByteArray() << ""
                                              << "kzd-check.no-serial" << 1 << 0 << 1 << 0;
    // The flag that was left out does not show as skipped here: a board that was not judged has
    // its link case and nothing else.
    QTest::newRow("silent, a flag left out") << QStringList{"--silent"} << flagLeftOut << "SN1044"
                                             << "KZD-A2.SN1044" << 1 << 0 << 1 << 0;
    QTest::newRow("no such port") << QStringList{"NONE"} << QByteArray() << "SN1045"
                                  << "kzd-check.SN1045" << 1 << 0 << 1 << 0;
}

void TestCheckProcess::junitCases() {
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
    // Follows the order of importance: an error means that there was no verdict, with status 3 for
    // a missing port and 4 for a silent board; then a failure gives 1, and otherwise the status is
    // 0.
    QCOMPARE(outcome.ExitCode, errors != 0 ? (noBoard ? 3 : 4) : failures != 0 ? 1 : 0);

    const QJsonObject suite = ReadResults("junit", junit);
    QCOMPARE(suite["tests"].toInt(), tests);
    QCOMPARE(suite["failures"].toInt(), failures);
    QCOMPARE(suite["errors"].toInt(), errors);
    QCOMPARE(suite["skipped"].toInt(), skipped);
    // The counts are what the cases add up to.
    const QJsonObject counted = suite["counted"].toObject();
    // The totals that the file states are held against those counted from its cases, because CI
    // servers differ in which of the two they show.
    for (const char* count : {"tests", "failures", "errors", "skipped"}) {
        QCOMPARE(counted[count].toInt(), suite[count].toInt());
    }
    // The suite carries the check's time (a port that is not there takes next to none).
    QVERIFY(suite["time"].isDouble());
    QVERIFY(noBoard || suite["time"].toDouble() > 0.0);
    // A set, so its size equals the number of tests only if no two cases share a name.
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
            // With a single case, the whole time of the suite belongs to it.
            QCOMPARE(testCase["time"].toDouble(), suite["time"].toDouble());
        } else {
            // The checks judged the same frames side by side.
            QVERIFY2(testCase["time"].isNull(), qPrintable(testCase["name"].toString()));
        }
    }
    QCOMPARE(names.size(), tests);
}

// Several boards' files collected by one CI job: every board's tests are its own.
void TestCheckProcess::junitTestIdsAcrossBoards() {
    Board good({});
    Board silent({"--silent"});
    QVERIFY(good.Ready && silent.Ready);
    // The same good board is used under two serial numbers and once without any, and a silent one
    // comes in between. The test identifiers have to differ by what the user typed, not by the
    // hardware.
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
        // The outcome is not looked at, since these checks end differently; the file that each
        // leaves is read next.
        RunCheck(arguments);
        QSet<QString> classnamesHere;
        for (const QJsonValue value : ReadResults("junit", junit)["cases"].toArray()) {
            const QJsonObject testCase = value.toObject();
            classnamesHere << testCase["classname"].toString();
            ids << testCase["classname"].toString() + "\n" + testCase["name"].toString();
            ++cases;
        }
        QCOMPARE(classnamesHere.size(), 1);
        // Within a file all cases share one class name, and that name must not have come up in an
        // earlier file. The set grows only after the check, so a file is not compared with itself.
        QVERIFY2(!classnames.contains(*classnamesHere.begin()),
                 qPrintable(*classnamesHere.begin()));
        classnames += classnamesHere;
    }
    // Three judged boards with eleven cases each and one link case for the silent board, 34 in
    // all. As many different identifiers means that no result replaces another.
    QCOMPARE(cases, 3 * kIndicators.size() + 1);
    QCOMPARE(ids.size(), cases);
}

// A JUnit file is XML whatever text reached the check: text that no XML file can carry is
// refused where it comes in (status 2, nothing written), and a port, which is a path and
// not refused, is carried as text.
void TestCheckProcess::junitOfHostileText_data() {
    // The first column decides where the text goes in: an option's name puts it on the command
    // line, while variant and version write it into a limits file.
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

void TestCheckProcess::junitOfHostileText() {
    QFETCH(QString, where);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString junit = dir.filePath("board.xml");
    QStringList arguments{"--frames", "2", "--timeout", "0.5", "--junit", junit};
    if (where.startsWith("--")) {
        // As a port the text becomes a file name inside the temporary directory, where no such
        // file exists, so the check starts and then fails to open it.
        arguments << where << (where == "--port" ? dir.filePath(text) : text);
    }
    if (where != "--port") {
        // The other rows get a harmless port that is not there. Had the text been let through, the
        // check would end with status 3 and not with 2, so the two cases cannot be confused.
        arguments << "--port" << dir.filePath("no-such-port");
    }
    if (where == "variant" || where == "version") {
        // The file always has a variant line; for the version row it holds a plain value, so that
        // only the version can be refused.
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
        // A refusal comes before any output is made, so the JUnit file must not even exist.
        QVERIFY(!QFile::exists(junit));
        return;
    }
    QCOMPARE(outcome.ExitCode, 3);
    // An XML parser takes the file, and the port is there, what XML cannot carry replaced.
    const QJsonObject suite = ReadResults("junit", junit);
    QCOMPARE(suite["errors"].toInt(), 1);
    QString carried = dir.filePath(text);
    for (QChar& c : carried) {
        // Builds the expected text in the same way: each character that XML 1.0 cannot hold
        // becomes U+FFFD. The path from the table then reads a, U+FFFD, [2J, U+FFFD, with its
        // length unchanged.
        if (c == QChar(0xFFFE) || c == QChar(0xFFFF) || c.unicode() < 0x20) {
            c = QChar(0xFFFD);
        }
    }
    QCOMPARE(suite["properties"].toObject()["port"].toString(), carried);
}

// The program that holds the port is named as its maker chose: kzd-check's message and the
// record's reason show the name escaped and cut, never its escape sequences.
void TestCheckProcess::portHolderShownEscaped_data() {
    QTest::addColumn<QByteArray>("name"); // the holder's program file
    QTest::addColumn<QByteArray>("shown");
    // The bytes clear the screen, change the colour and set a window title if a terminal gets them
    // raw. Shown in octal, such as \033 for the escape byte, they are plain text.
    QTest::newRow("escape sequences") << QByteArray("kzd\x1b]0;owned\x07\x1b[2J\x1b[31m")
                                      << QByteArray("kzd\\033]0;owned\\007\\033[2J\\033[31m");
    // The name is cut after 64 characters and the cut is marked by three dots, so a long name
    // cannot push the rest of the message out of sight.
    QTest::newRow("a long name") << QByteArray(200, 'k') << QByteArray(64, 'k') + "...";
}

void TestCheckProcess::portHolderShownEscaped() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QTemporaryDir dir;
    kzd::testing::PtyPair pty;
    const QString holderProgram = dir.filePath(QString::fromUtf8(name));
    // The holder is a real kzd-check under another file name, so it takes the port in the usual
    // way while the program's name is the one from the table.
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
    // Stopped before the comparisons, any of which may leave the function.
    holder.kill();
    holder.waitForFinished(kPatienceMs);
    QCOMPARE(outcome.ExitCode, 3);
    const QByteArray said = shown + ", process " + QByteArray::number(holderId);
    QVERIFY2(outcome.Err.toUtf8().contains(said), qPrintable(outcome.Err));
    QVERIFY2(!outcome.Err.contains('\x1b') && !outcome.Err.contains('\x07'),
             qPrintable(outcome.Err));
    // The refused check still writes its record line. The same escaped name has to be there,
    // because the file may later be shown on a terminal.
    const QString reason = Field(CsvRows(record), 1, "reason");
    QVERIFY2(reason.toUtf8().contains(said), qPrintable(reason));
    QVERIFY2(!reason.contains('\x1b'), qPrintable(reason));
}

void TestCheckProcess::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    // A piece of the message that is enough to tell this refusal from the others; the words around
    // it are left open.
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
        << QStringList{"--port", "x", "--watch", "--serial", "S", "--record", "f"} << "excludes";
    QTest::newRow("flag with a value") << QStringList{"--port", "x", "--json=yes"} << "json";
    QTest::newRow("line break in a serial number")
        << QStringList{"--port", "x", "--serial", "A\nB"} << "--serial";
    // Hostile names: control characters, over 64 bytes, a spreadsheet formula.
    const std::pair<const char*, const char*> hostile[] = {
        {"--serial", "=1+1"},        {"--serial", "+1"},        {"--serial", "-1"},
        {"--serial", "@SUM(A1)"},    {"--serial", "SN\t12"},    {"--station", "bench\r"},
        {"--station", "=HYPERLINK"}, {"--operator", "Ann\x7f"}, {"--operator", "-x"},
    };
    // Tabs, line ends and other control characters would garble the row's name in the log, so it
    // shows them percent-encoded.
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
    QTest::newRow("a port a spreadsheet would run")
        << QStringList{"--port", "=HYPERLINK(\"http://x/\",\"open\")"}
        << "--port must not start with =, +, - or @";
    // The limit is 64 bytes, and 65 letters from ASCII are 65 bytes.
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
}

void TestCheckProcess::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Outcome outcome = RunCheck(arguments);
    // The same five conditions for each row: status 2, nothing on standard output, and on standard
    // error the program's name first, the message, and the usage text on a new line.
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
    // The placeholder is part of the searched text, so an option that loses or changes its
    // argument in the help is noticed.
    for (const char* option :
         {"--port DEV",      "--frames N",  "--timeout S",   "--bass DB",    "--mid DB",
          "--release-reset", "--store",     "--clear-clips", "--serial SN",  "--station NAME",
          "--operator NAME", "--json",      "--record FILE", "--junit FILE", "--watch",
          "--duration S",    "--reconnect", "--list-ports",  "--version",    "--limits FILE",
          "--print-limits"}) {
        QVERIFY2(text.contains(option), option);
    }
    for (int status = 0; status <= 5; ++status) {
        // Looks for the number at its place in the list of exit statuses, with two spaces on
        // either side, and not just anywhere in the text.
        QVERIFY2(text.contains(QRegularExpression(QString("\n  %1  \\w").arg(status))),
                 qPrintable(QString::number(status)));
    }
}

void TestCheckProcess::version() {
    const Outcome outcome = RunCheck({"--version"});
    QCOMPARE(outcome.ExitCode, 0);
    // The entire output is the name and a version of three numbers, with nothing else on the line.
    QVERIFY2(QRegularExpression("^kzd-check \\d+\\.\\d+\\.\\d+\\n$")
                 .match(QString::fromUtf8(outcome.Out))
                 .hasMatch(),
             outcome.Out.constData());
}

// Output that cannot be written is an error, never a success.
void TestCheckProcess::lostOutput_data() {
    // Each mode that prints something has a row, since each may write its output at a different
    // point of the program.
    QTest::addColumn<QStringList>("arguments"); // BOARD: the board's port
    QTest::newRow("check") << QStringList{"--port", "BOARD", "--frames", "3"};
    QTest::newRow("check, JSON") << QStringList{"--port", "BOARD", "--frames", "3", "--json"};
    QTest::newRow("watch") << QStringList{"--port", "BOARD", "--watch", "--duration", "20"};
    QTest::newRow("watch, JSON") << QStringList{"--port",     "BOARD", "--watch",
                                                "--duration", "20",    "--json"};
    QTest::newRow("list-ports") << QStringList{"--list-ports"};
    QTest::newRow("help") << QStringList{"--help"};
    QTest::newRow("version") << QStringList{"--version"};
}

void TestCheckProcess::lostOutput() {
    QFETCH(QStringList, arguments);
    Board sim({});
    QVERIFY(sim.Ready);
    // The anchors replace only an argument that is the placeholder as a whole.
    arguments.replaceInStrings(QRegularExpression("^BOARD$"), sim.Link);
    QProcess process;
    // On Linux each write to /dev/full fails as if the disk were full, which gives a lost output
    // without filling a real one.
    process.setStandardOutputFile("/dev/full");
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral(KZD_CHECK_PATH), arguments);
    QVERIFY(process.waitForFinished(kPatienceMs));
    // A watch stops at its first line, long before its duration.
    QVERIFY(std::chrono::steady_clock::now() - start < 10s);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Status 5 also for --help and --version, which otherwise cannot go wrong, and also for a
    // check whose board is good.
    QCOMPARE(process.exitCode(), 5);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("kzd-check: could not write the output: No space left on device"),
             qPrintable(err));
}

void TestCheckProcess::watchUntilSignal() {
    Board sim({});
    QVERIFY(sim.Ready);
    // No duration is given, so this watch runs until it is told to stop, and a signal is its
    // normal end.
    CheckProcess watch({"--port", sim.Link, "--watch", "--json"});
    // Lines come one by one as frames do: a pipe sees them without waiting for the end.
    QVERIFY(watch.WaitForLines(4, std::chrono::milliseconds(kPatienceMs)));
    watch.Signal(SIGTERM);
    const Outcome outcome = watch.Wait();
    // Ended by SIGTERM and still a normal exit with 0: all frames were good, and the user asked
    // for no particular length.
    QCOMPARE(outcome.ExitCode, 0);
    const QList<QJsonObject> objects = JsonLines(outcome.Out);
    // The four lines seen before the signal and the end line.
    QVERIFY(objects.size() >= 5);
    QCOMPARE(objects.first()["event"].toString(), QString("start"));
    QCOMPARE(objects.last()["event"].toString(), QString("end"));
    QDateTime previous;
    for (const QJsonObject& object : objects) {
        const QString time = object["time"].toString();
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                     .match(time)
                     .hasMatch(),
                 qPrintable(time));
        // Frames 100 ms apart; the end line may follow its frame within the millisecond.
        const QDateTime stamp = QDateTime::fromString(time, Qt::ISODateWithMs);
        // The times must rise from line to line. Only the end line may share its time with the
        // line before it.
        QVERIFY(!previous.isValid() || stamp > previous ||
                (stamp == previous && object["event"] == "end"));
        previous = stamp;
    }
    // Without the first and the last object, which are the start and the end, only passing frames
    // may be left.
    for (const QJsonObject& object : objects.mid(1, objects.size() - 2)) {
        QCOMPARE(object["event"].toString(), QString("frame"));
        QCOMPARE(object["verdict"].toString(), QString("pass"));
    }
}

// However a burn-in ends, its log ends with an end line that says how and with what
// verdict, and every line says whose log it is.
void TestCheckProcess::watchEndLine_data() {
    QTest::addColumn<int>("stopBy"); // 0: --duration
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("endedBy");
    // Signal 0 stands for a watch that ends by its own duration. Each of the four endings is tried
    // in both formats, which makes eight rows.
    const std::pair<int, const char*> endings[] = {
        {0, "duration"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : endings) {
        QTest::addRow("%s, CSV", name) << signal << false << name;
        QTest::addRow("%s, JSON Lines", name) << signal << true << name;
    }
}

void TestCheckProcess::watchEndLine() {
    QFETCH(int, stopBy);
    QFETCH(bool, json);
    QFETCH(QString, endedBy);
    Board sim({"--flags", "0x04"});
    QVERIFY(sim.Ready);
    QStringList arguments{"--port",    sim.Link, "--watch",    "--serial", "B-9",
                          "--station", "rack 2", "--operator", "Ann"};
    if (json) {
        arguments << "--json";
    }
    if (stopBy == 0) {
        arguments << "--duration"
                  << "0.8";
    }
    CheckProcess watch(arguments);
    if (stopBy != 0) {
        // Waits for the start line and three frames. CSV has a header line in front of them, so it
        // needs five lines where JSON needs four.
        QVERIFY(watch.WaitForLines(json ? 4 : 5, std::chrono::milliseconds(kPatienceMs)));
        watch.Signal(stopBy);
    }
    const Outcome outcome = watch.Wait();
    // The verdict of the board decides the status even when a signal ended the watch, since a
    // watch without a duration has no other way to end.
    QCOMPARE(outcome.ExitCode, 1); // a bass fault in every frame
    QVERIFY2(outcome.Err.contains("ended by " + endedBy + ": FAIL (Fault B set)"),
             qPrintable(outcome.Err));
    // Counted from the log itself, to be compared with the summary, so the end line has to account
    // for exactly the frames that were logged.
    int frames = 0;
    if (json) {
        const QList<QJsonObject> objects = JsonLines(outcome.Out);
        QVERIFY(objects.size() >= 3);
        const QJsonObject start = objects.first();
        QCOMPARE(start["event"].toString(), QString("start"));
        QCOMPARE(start["operator"].toString(), QString("Ann"));
        QCOMPARE(start["port"].toString(), sim.Link);
        QVERIFY(!start["version"].toString().isEmpty());
        QCOMPARE(start["sent"].toObject()["reset_held"], QJsonValue(true));
        for (const QJsonObject& object : objects) {
            // The serial number and the station are on each line and not only on the first, so a
            // part cut out of a log can still be assigned to its board.
            QCOMPARE(object["serial"].toString(), QString("B-9"));
            QCOMPARE(object["station"].toString(), QString("rack 2"));
            frames += object["event"].toString() == "frame" ? 1 : 0;
        }
        const QJsonObject end = objects.last();
        QCOMPARE(end["event"].toString(), QString("end"));
        QCOMPARE(end["ended_by"].toString(), endedBy);
        QCOMPARE(end["verdict"].toString(), QString("fail"));
        QCOMPARE(end["reason"].toString(), QString("Fault B set"));
        const QJsonObject summary = end["summary"].toObject();
        QCOMPARE(summary["frames"].toInt(), frames);
        const QJsonObject failed = summary["failed_frames"].toObject();
        for (const QString& key : kIndicators) {
            // The fault was in each frame, so its count equals the number of frames, and all the
            // other indicators have a 0 that is really there.
            QCOMPARE(failed[key].toInt(-1), key == "fault_b" ? frames : 0);
        }
        // The default of -1 makes a missing figure fail, where a default of 0 would pass.
        QCOMPARE(summary["seconds_silent"].toDouble(-1), 0.0);
        QCOMPARE(summary["seconds_away"].toDouble(-1), 0.0);
        const QJsonObject v50 = summary["supplies_v"].toObject()["v50"].toObject();
        QVERIFY(v50["min"].toDouble() > 49.0 && v50["min"].toDouble() <= v50["max"].toDouble());
    } else {
        const QList<QStringList> rows = CsvRowsOf(outcome.Out);
        // The header, the start, at least one frame and the end.
        QVERIFY(rows.size() >= 4);
        QVERIFY(AllAtHeaderWidth(rows));
        QCOMPARE(Field(rows, 1, "event"), QString("start"));
        QCOMPARE(Field(rows, 1, "operator"), QString("Ann"));
        QCOMPARE(Field(rows, 1, "port"), sim.Link);
        for (qsizetype row = 1; row < rows.size(); ++row) {
            QCOMPARE(Field(rows, row, "serial"), QString("B-9"));
            QCOMPARE(Field(rows, row, "station"), QString("rack 2"));
            frames += Field(rows, row, "event") == "frame" ? 1 : 0;
        }
        const qsizetype end = rows.size() - 1;
        QCOMPARE(Field(rows, end, "event"), QString("end"));
        QCOMPARE(Field(rows, end, "ended_by"), endedBy);
        QCOMPARE(Field(rows, end, "verdict"), QString("FAIL"));
        QCOMPARE(Field(rows, end, "reason"), QString("Fault B set"));
    }
    QVERIFY(frames >= 1);
}

void TestCheckProcess::watchUnplugAndReplug_data() {
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QStringList>("board");
    // Within the 3.5 s of the watch the board answers for about a second, is away for about a
    // second and has some 1.5 s left after it returns. The quiet start takes half a second of
    // that, which leaves about one for the frames that are asked for.
    const QStringList unplug{"--unplug-after", "1", "--replug-after", "1"};
    QTest::newRow("without --reconnect") << false << unplug;
    QTest::newRow("with --reconnect") << true << unplug;
    // Slow after the replug, but well within the silence limit.
    QTest::newRow("with --reconnect, a quiet start")
        << true << unplug + QStringList{"--quiet-start", "0.5"};
}

void TestCheckProcess::watchUnplugAndReplug() {
    QFETCH(bool, reconnect);
    QFETCH(QStringList, board);
    Board sim(board);
    QVERIFY(sim.Ready);
    QStringList arguments{"--port", sim.Link, "--watch", "--duration", "3.5"};
    if (reconnect) {
        arguments << "--reconnect";
    }
    const Outcome outcome = RunCheck(arguments);
    QCOMPARE(outcome.ExitCode, 1); // the board went away
    const QStringList lines = TextLines(outcome.Out);
    QVERIFY(lines.size() > 3);
    QVERIFY(lines[0].startsWith("time,event,serial,"));
    // The header is dropped, then the start and the end are taken off, so only what happened in
    // between is left.
    QStringList events = Events(lines.mid(1));
    QCOMPARE(events.takeFirst(), QString("start"));
    QCOMPARE(events.takeLast(), QString("end"));
    const qsizetype unplugged = events.indexOf("unplugged");
    QVERIFY2(unplugged > 0, qPrintable(events.join(' ')));
    // The end line says when the port went away: the time of its unplugged line, however
    // many frames came after it.
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    // The index counts from the first event after the start, so the row is two further on: one for
    // the header and one for the start line.
    const QString at = Field(rows, unplugged + 2, "time");
    const QString reason = Field(rows, rows.size() - 1, "reason");
    // The reason may name other troubles as well, so the sentence is looked for between the ends
    // of the text and the semicolons that part its entries. The time is escaped, as its dot would
    // otherwise match any character.
    QVERIFY2(QRegularExpression("(^|; )the port went away at " + QRegularExpression::escape(at) +
                                ", \\d+\\.\\d s into the watch($|; )")
                 .match(reason)
                 .hasMatch(),
             qPrintable(reason + " / " + at));
    // All the events before the unplugging are frames, so their count equals its position.
    QVERIFY(events.mid(0, unplugged).count("frame") == unplugged); // frames before
    if (!reconnect) {
        // Without --reconnect nothing may follow the loss of the port but the end line, and that
        // line gives the unplugging as what ended the watch, long before its duration.
        QCOMPARE(events.last(), QString("unplugged")); // the watch ends there
        QVERIFY2(lines.last().endsWith(",unplug"), qPrintable(lines.last()));
        return;
    }
    const QStringList after = events.mid(unplugged + 1);
    QVERIFY2(!after.isEmpty() && after.first() == "reconnected", qPrintable(events.join(' ')));
    // After the new connection real frames must follow; the event alone would only show that the
    // port could be opened again.
    QVERIFY2(after.count("frame") >= 3, qPrintable(events.join(' ')));
    QVERIFY(!after.contains("unplugged"));
    // The replugged board had its full time to answer: no silence before its first frame.
    QVERIFY2(!after.mid(0, after.indexOf("frame")).contains("silent"),
             qPrintable(events.join(' ')));
}

// A watch of a board that never sends a frame says why: silence, or bytes that are no
// frames.
void TestCheckProcess::watchBoardWithoutFrames_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("reason");
    const QString bytes = "\\d+ bytes in \\d+ reads, none of them a status frame: the wrong "
                          "speed, the wrong wiring, or another program on the port\\?";
    QTest::newRow("silent") << QStringList{"--silent"} << "silent"
                            << "nothing from the board for 1 s";
    QTest::newRow("stray bytes") << QStringList{"--noise"} << "unreadable" << bytes;
    QTest::newRow("flood") << QStringList{"--flood"} << "unreadable" << bytes;
    // Frames that no board sends are unreadable bytes, not failing frames.
    QTest::newRow("random bytes") << QStringList{"--garbage"} << "unreadable" << bytes;
    QTest::newRow("random bytes run together")
        << QStringList{"--garbage", "--run-together"} << "unreadable" << bytes;
}

void TestCheckProcess::watchOfRandomBytes_data() {
    // The rows differ only in the seed, because how many stretches look like a frame before the
    // first impossible one depends on the random bytes.
    QTest::addColumn<QString>("seed");
    for (int seed = 1; seed <= 8; ++seed) {
        QTest::addRow("seed %d", seed) << QString::number(seed);
    }
}

// Random bytes decode as a board's frame now and then (one in 26 has a reference reading a
// board can give). Before the first frame no board sends, the watch cannot tell; from then
// on, none is logged as a frame.
void TestCheckProcess::watchOfRandomBytes() {
    QFETCH(QString, seed);
    Board sim({"--garbage", "--seed", seed});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--watch", "--duration", "2.5"});
    // Either 4, when no frame at all was accepted, or 1, when one or two got in before the bytes
    // were recognised. The last comparison below ties the verdict to the same distinction.
    QVERIFY2(outcome.ExitCode == 4 || outcome.ExitCode == 1, qPrintable(outcome.Err));
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    QVERIFY(AllAtHeaderWidth(rows));
    QStringList events;
    for (qsizetype row = 1; row < rows.size(); ++row) {
        events << Field(rows, row, "event");
    }
    const qsizetype unreadable = events.indexOf("unreadable");
    QVERIFY2(unreadable > 0, qPrintable(events.join(' ')));
    // Position 0 is the start, so if the n accepted frames follow it without a gap, the last one
    // is at position n. With two frames the events begin start, frame, frame, unreadable: the last
    // index is 2 and so is the count. A frame logged after the unreadable event would have a
    // higher index.
    QCOMPARE(events.lastIndexOf("frame"), events.count("frame") == 0 ? -1 : events.count("frame"));
    QVERIFY2(events.count("frame") <= 2, qPrintable(events.join(' ')));
    QCOMPARE(events.last(), QString("end"));
    QCOMPARE(Field(rows, rows.size() - 1, "verdict"),
             QString(events.contains("frame") ? "FAIL" : "NO-ANSWER"));
}

void TestCheckProcess::watchBoardWithoutFrames() {
    QFETCH(QStringList, board);
    QFETCH(QString, event);
    QFETCH(QString, reason);
    Board sim(board);
    QVERIFY(sim.Ready);
    // Silence is reported after one second, so 1.5 s is long enough for that event and too short
    // for much else.
    const Outcome outcome = RunCheck({"--port", sim.Link, "--watch", "--duration", "1.5"});
    QCOMPARE(outcome.ExitCode, 4);
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    QVERIFY(AllAtHeaderWidth(rows));
    QStringList events;
    for (qsizetype row = 1; row < rows.size(); ++row) {
        events << Field(rows, row, "event");
    }
    // The complete list: the event appears once and is not repeated for as long as the state
    // lasts.
    QCOMPARE(events, (QStringList{"start", event, "end"}));
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(reason));
    QVERIFY2(pattern.match(Field(rows, 2, "reason")).hasMatch(),
             qPrintable(Field(rows, 2, "reason")));
    QCOMPARE(Field(rows, 3, "verdict"), QString("NO-ANSWER"));
    // Row 0 is the header, 1 the start, 2 the event and 3 the end. The end line repeats the reason
    // of the event, so the last line alone explains the result.
    QCOMPARE(Field(rows, 3, "reason"), Field(rows, 2, "reason"));
}

// Each line reaches a pipe as it is written, not when a buffer fills or the watch ends.
void TestCheckProcess::watchLinesReachAPipeAtOnce() {
    Board sim({"--silent"});
    QVERIFY(sim.Ready);
    CheckProcess watch({"--port", sim.Link, "--watch"});
    // The header, the start and the silence after one second. They must be readable within three
    // seconds, although the watch has no end of its own.
    QVERIFY(watch.WaitForLines(3, 3s));
    // The process is still running, so the lines cannot have come from a buffer that was written
    // out at its end.
    QCOMPARE(watch.Process().state(), QProcess::Running);
    QCOMPARE(Events(TextLines(watch.OutSoFar()).mid(1)), (QStringList{"start", "silent"}));
    watch.Signal(SIGTERM);
    QCOMPARE(watch.Wait().ExitCode, 4);
}

// The test plays the board itself, so it can stop answering for a while: a good status
// frame (chips held in reset, every supply nominal) for each control frame, except
// between 0.6 s and 2.0 s.
void TestCheckProcess::watchBoardFallsSilentAndAnswersAgain() {
    kzd::testing::PtyPair board;
    CheckProcess watch(
        {"--port", QString::fromStdString(board.SlavePath()), "--watch", "--duration", "4"});
    QVERIFY(watch.Process().waitForStarted(kPatienceMs));
    // The frame contains zero bytes, so it is converted with its length and not as a C string,
    // which would end at the first of them.
    const std::string frame = QByteArray::fromHex("80000250c3e02e881378ec0000").toStdString();
    // The stretches go by the board's own answers, not by the clock since the start, so a
    // watch that is slow to start on a busy machine still gets frames before the silence.
    constexpr int kFramesBefore = 3;
    // Longer than the one second after which a watch reports silence, and short enough that the
    // watch of four seconds still has time for frames afterwards.
    constexpr auto kSilence = 1400ms;
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    std::optional<std::chrono::steady_clock::time_point> silentSince;
    std::size_t received = 0;
    // The loop ends with the watch; the limit of 30 s only stops a test whose watch does not end.
    while (watch.Process().state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() - start < 30s) {
        const auto now = std::chrono::steady_clock::now();
        received += board.Drain().size();
        // A control frame is three bytes long. Bytes may arrive in any portions, so complete
        // frames are taken off the count and a remainder waits for the next round: after 7 bytes,
        // two frames are handled and 1 byte is kept.
        for (; received >= 3; received -= 3) {
            // The fourth control frame finds three answers sent and starts the silence. The time
            // is set only once, so the silence is not started anew by the frames that go
            // unanswered.
            if (answered == kFramesBefore && !silentSince) {
                silentSince = now;
            }
            // Answers the first three frames, then nothing for 1.4 s, then each frame again until
            // the watch ends.
            if (!silentSince || now - *silentSince >= kSilence) {
                board.Send(frame);
                ++answered;
            }
        }
        // Pauses for up to 10 ms and at the same time lets QProcess notice the end and take in
        // output, so the watch does not block on a full pipe.
        watch.Process().waitForFinished(10);
    }
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1); // the board went silent once
    QStringList events = Events(TextLines(outcome.Out).mid(1));
    // Keeps the first of each event, so the list shows the order in which they appeared first. The
    // frames after the silence are dropped by this and are checked on their own below.
    events.removeDuplicates(); // runs of frames count once
    QCOMPARE(events, (QStringList{"start", "frame", "silent", "answering", "end"}));
    const QStringList lines = TextLines(outcome.Out);
    // frames again after the silence
    QVERIFY(lines[lines.size() - 2].section(',', 1, 1) == "frame");
    QVERIFY2(outcome.Err.contains(QRegularExpression("silent 1\\.\\d s")), qPrintable(outcome.Err));
}

// The stretches without a status frame are told apart in the end line and the summary:
// silence (nothing came) and unreadable bytes (bytes came, but no frame), each with its
// own figure. The test plays the board: good frames, except in the stretches given.
void TestCheckProcess::watchTellsSilenceFromUnreadableBytes_data() {
    QTest::addColumn<QStringList>("stretches"); // "silent FROM_MS TO_MS" or "unreadable ..."
    // The events written out in full, with frames again after each gap, so the table reads like
    // the log. The test shortens both lists in the same way before it compares them.
    QTest::addColumn<QStringList>("events");    // as they follow each other
    QTest::newRow("unreadable bytes")
        << QStringList{"unreadable 600 2000"}
        << QStringList{"start", "frame", "unreadable", "answering", "frame", "end"};
    QTest::newRow("silent, then unreadable bytes")
        << QStringList{"silent 600 2000", "unreadable 2600 4000"}
        << QStringList{"start",      "frame",     "silent", "answering", "frame",
                       "unreadable", "answering", "frame",  "end"};
}

void TestCheckProcess::watchTellsSilenceFromUnreadableBytes() {
    QFETCH(QStringList, stretches);
    QFETCH(QStringList, events);
    kzd::testing::PtyPair board;
    // Five seconds, so that the last stretch, which ends at 4 s, is followed by good frames before
    // the watch ends.
    CheckProcess watch(
        {"--port", QString::fromStdString(board.SlavePath()), "--watch", "--duration", "5"});
    QVERIFY(watch.Process().waitForStarted(kPatienceMs));
    const std::string frame = QByteArray::fromHex("80000250c3e02e881378ec0000").toStdString();
    const std::string stray = "\x55\xAA\x55\xAA\x55"; // never whole frames, however read
    const auto start = std::chrono::steady_clock::now();
    // Decides by the time since the start what a control frame is answered with: nothing in a
    // silent stretch, stray bytes in an unreadable one, and the good frame otherwise.
    const auto answer = [&](std::chrono::steady_clock::duration elapsed) -> std::string {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        for (const QString& stretch : stretches) {
            const QStringList parts = stretch.split(' ');
            // The start belongs to a stretch and the end does not, so good frames resume exactly
            // at the second number: for 600 to 2000, the answer at 1999 ms is still stray.
            if (ms >= parts[1].toInt() && ms < parts[2].toInt()) {
                return parts[0] == "silent" ? std::string() : stray;
            }
        }
        return frame;
    };
    std::size_t received = 0;
    while (watch.Process().state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() - start < 15s) {
        received += board.Drain().size();
        // One answer for each complete control frame of three bytes, as a real board gives it. An
        // empty answer means that nothing is sent, which keeps the line silent.
        for (; received >= 3; received -= 3) {
            if (const std::string bytes = answer(std::chrono::steady_clock::now() - start);
                !bytes.empty()) {
                board.Send(bytes);
            }
        }
        watch.Process().waitForFinished(10);
    }
    const Outcome outcome = watch.Wait();
    QCOMPARE(outcome.ExitCode, 1);
    QStringList seen = Events(TextLines(outcome.Out).mid(1));
    seen.removeDuplicates(); // runs of frames count once
    QStringList expected = events;
    expected.removeDuplicates();
    QCOMPARE(seen, expected);
    // The lists without duplicates do not show how often something happened. Here only the
    // troubles are left, in order and with repeats, so a gap that was reported twice fails.
    QCOMPARE(
        Events(TextLines(outcome.Out).mid(1)).filter(QRegularExpression("^(silent|unreadable)$")),
        events.filter(QRegularExpression("^(silent|unreadable)$")));

    // The summary's figures, each in the end line's reason when it is not zero.
    const QRegularExpressionMatch summary =
        QRegularExpression("silent (\\d+\\.\\d) s; unreadable (\\d+\\.\\d) s; away")
            .match(outcome.Err);
    // The line on standard error always carries both figures, also when one of them is 0.0, so the
    // pattern needs no special case.
    QVERIFY2(summary.hasMatch(), qPrintable(outcome.Err));
    const QList<QStringList> rows = CsvRowsOf(outcome.Out);
    const QString reason = Field(rows, rows.size() - 1, "reason");
    const std::pair<QString, QString> figures[] = {{"silent", summary.captured(1)},
                                                   {"unreadable bytes", summary.captured(2)}};
    for (const auto& [what, seconds] : figures) {
        // The event is called "unreadable" while the reason says "unreadable bytes", so only the
        // first word is searched in the events.
        const bool had = events.contains(what.section(' ', 0, 0));
        QCOMPARE(seconds.toDouble() > 0.0, had);
        // The reason names a gap only if there was one, and then with the very figure of the
        // summary, so the two texts cannot disagree.
        QCOMPARE(reason.contains(what + " for " + seconds + " s"), had);
    }
}

// A burn-in asked to last stops early only as STOPPED, with the signal's status, and its
// end line keeps what went wrong until then. (Without --duration a signal is the normal
// end: watchEndLine.)
void TestCheckProcess::watchStoppedBeforeItsDuration_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("json");
    // What follows the sentence about the stop. It is empty when the frames until then were good.
    QTest::addColumn<QString>("after"); // after the stop, in the reason
    QTest::newRow("SIGINT") << QStringList{} << int(SIGINT) << false << "";
    QTest::newRow("SIGTERM, JSON Lines") << QStringList{} << int(SIGTERM) << true << "";
    QTest::newRow("SIGHUP, a bass fault until then")
        << QStringList{"--flags", "0x04"} << int(SIGHUP) << false << "; Fault B set";
}

void TestCheckProcess::watchStoppedBeforeItsDuration() {
    QFETCH(QStringList, board);
    QFETCH(int, signal);
    QFETCH(bool, json);
    QFETCH(QString, after);
    Board sim(board);
    QVERIFY(sim.Ready);
    // An hour, which the test never waits for: only the signal can end this watch.
    QStringList arguments{"--port", sim.Link, "--watch", "--duration", "3600"};
    if (json) {
        arguments << "--json";
    }
    CheckProcess watch(arguments);
    // The start line and two frames, plus the header in CSV.
    QVERIFY(watch.WaitForLines(json ? 3 : 4, std::chrono::milliseconds(kPatienceMs)));
    watch.Signal(signal);
    const Outcome outcome = watch.Wait();
    // The process ends by the signal and not with a status. With a duration asked for, a signal
    // cuts the burn-in short, and the caller has to be able to see that.
    QCOMPARE(outcome.Signal, signal);
    QString verdict;
    QString reason;
    QString endedBy;
    if (json) {
        const QJsonObject end = JsonLines(outcome.Out).last();
        QCOMPARE(end["event"].toString(), QString("end"));
        // JSON writes verdicts in lower case and CSV in capitals, so they are brought to one form
        // for the comparisons that both formats share.
        verdict = end["verdict"].toString().toUpper();
        reason = end["reason"].toString();
        endedBy = end["ended_by"].toString();
    } else {
        const QList<QStringList> rows = CsvRowsOf(outcome.Out);
        QVERIFY(AllAtHeaderWidth(rows));
        QCOMPARE(Field(rows, rows.size() - 1, "event"), QString("end"));
        verdict = Field(rows, rows.size() - 1, "verdict");
        reason = Field(rows, rows.size() - 1, "reason");
        endedBy = Field(rows, rows.size() - 1, "ended_by");
    }
    QCOMPARE(verdict, QString("STOPPED"));
    QCOMPARE(endedBy, SignalName(signal));
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern("stopped by " + SignalName(signal) +
                                                               " after \\d+\\.\\d of 3600 s" +
                                                               QRegularExpression::escape(after)))
            .match(reason)
            .hasMatch(),
        qPrintable(reason));
    // The line on standard error repeats the verdict and the full reason from the log.
    QVERIFY2(outcome.Err.contains("ended by " + SignalName(signal) + ": STOPPED (" + reason + ")"),
             qPrintable(outcome.Err));
}

// A limits file judges the board and sets what the check sends; the command line wins.
void TestCheckProcess::limitsJudgeTheBoard_data() {
    // The rows give only the part that differs; the test puts the variant line in front of it, so
    // any table in the text comes after the top-level key.
    QTest::addColumn<QByteArray>("limits"); // after the variant line
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("check");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::addColumn<int>("frames");
    // Sends a level that makes the board count clips and allows none, so the file on its own makes
    // a good board fail.
    const QByteArray clips = "[sent]\nbass_db = 3\n[clips]\nbass_max = 0\n";
    // Limits files give supplies in millivolts: 49000 to 51000 is 49 to 51 V, and the reading near
    // 50.0 V lies inside.
    QTest::newRow("50.0 V inside 49-51 V")
        << QByteArray("[supplies.v50]\nmin = 49000\nmax = 51000\n") << QStringList{}
        << QStringList{} << 0 << "" << 3;
    // The same reading lies below 50.5 V now. The pattern allows 49.980 to 50.029 V for the noise,
    // and the window must appear in volts with three decimals.
    QTest::newRow("50.0 V outside 50.5-52 V, the window named")
        << QByteArray("[supplies.v50]\nmin = 50500\nmax = 52000\n") << QStringList{}
        << QStringList{} << 1
        << "\\+50V (49\\.9[89]\\d|50\\.0[0-2]\\d) V outside 50\\.500\\.\\.52\\.000 V" << 3;
    // The board counts a clip each poll while a level is above 0 dB.
    QTest::newRow("rising clip counts above bass_max = 0, at the file's level")
        << clips << QStringList{} << QStringList{} << 1 << "Clips B [1-9]\\d* above 0" << 3;
    // The same file as in the row above. With --bass 0 the level stays at 0 dB, nothing clips, and
    // the limit of 0 is kept.
    QTest::newRow("the command line's level wins")
        << clips << QStringList{} << QStringList{"--bass", "0"} << 0 << "" << 3;
    QTest::newRow("a flag the file leaves out")
        << QByteArray("[flags]\notw_b = false\n") << QStringList{"--flags", "0x10"} << QStringList{}
        << 0 << "" << 3;
    QTest::newRow("the file's frame count")
        << QByteArray("[frames]\ncount = 2\n") << QStringList{} << QStringList{} << 0 << "" << 2;
    // The file asks for 2 frames and the command line for 3, and the report must show 3.
    QTest::newRow("the command line's frame count wins")
        << QByteArray("[frames]\ncount = 2\n") << QStringList{} << QStringList{"--frames", "3"} << 0
        << "" << 3;
    // The board answers the released request; the chips in reset would fail it.
    QTest::newRow("the file releases the reset")
        << QByteArray("[sent]\nreset_held = false\n") << QStringList{"--flags", "0x80"}
        << QStringList{} << 1 << "TPAisRST set" << 3;
}

void TestCheckProcess::limitsJudgeTheBoard() {
    QFETCH(QByteArray, limits);
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(int, frames);
    Board sim(board);
    QVERIFY(sim.Ready);
    const QString file = LimitsFile(sim.Dir, "variant = \"KZD-A2\"\n" + limits);
    QVERIFY(!file.isEmpty());
    QStringList arguments{"--port", sim.Link, "--json", "--limits", file};
    // A frame count is added only if neither the row nor its file sets one. On the command line it
    // would win over the file and spoil the rows that test the file's count.
    if (!check.contains("--frames") && !limits.contains("count")) {
        arguments << "--frames"
                  << "3"; // few, for time
    }
    const Outcome outcome = RunCheck(arguments + check);
    QCOMPARE(outcome.ExitCode, status);
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
    QCOMPARE(report["verdict"].toString(), QString(status == 0 ? "pass" : "fail"));
    const QString said = report["reason"].toString();
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(reason)).match(said).hasMatch(),
             qPrintable(said));
    QCOMPARE(report["frames"].toInt(), frames);
    QCOMPARE(report["limits"].toObject()["variant"].toString(), QString("KZD-A2"));
    // A flag left out has no verdict; the others keep theirs.
    const QJsonObject indicators = report["indicators"].toObject();
    // The indicator is still listed, with a null verdict. A key that had vanished would be
    // undefined, which does not count as null here.
    QCOMPARE(indicators["otw_b"].toObject()["verdict"].isNull(), limits.contains("otw_b"));
    QCOMPARE(indicators["fault_b"].toObject()["verdict"].toString(), QString("pass"));
    QCOMPARE(report["sent"].toObject()["reset_held"].toBool(), !limits.contains("reset_held"));
}

// The text report, the JSON, the record and the JUnit file name the file that judged, and
// show what it judged and what it left out.
void TestCheckProcess::limitsInEveryOutput() {
    Board sim({});
    QVERIFY(sim.Ready);
    // The window for the supply is set above its reading, so there is exactly one failure; the
    // flag left out and the clip limit show the two other kinds of entry in the same outputs.
    const QString file = LimitsFile(sim.Dir, "variant = \"KZD-A2\"\nversion = \"2026-12-01\"\n"
                                             "[supplies.v50]\nmin = 50500\nmax = 52000\n"
                                             "[flags]\notw_b = false\n[clips]\nbass_max = 0\n");
    const QString sha = QString::fromLatin1(FileSha256(file));
    // An unreadable file would give an empty digest, and the comparisons below would then be
    // worthless.
    QCOMPARE(sha.size(), 64);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    const QStringList common{"--port", sim.Link, "--limits", file, "--frames", "2"};

    // One run writes the JSON, the record and the JUnit file; the text report needs a second run,
    // because --json takes its place.
    const Outcome json = RunCheck(
        common + QStringList{"--json", "--serial", "SN1", "--record", record, "--junit", junit});
    QCOMPARE(json.ExitCode, 1);
    const QJsonObject limits = QJsonDocument::fromJson(json.Out).object()["limits"].toObject();
    QCOMPARE(limits["variant"].toString(), QString("KZD-A2"));
    QCOMPARE(limits["version"].toString(), QString("2026-12-01"));
    QCOMPARE(limits["sha256"].toString(), sha);

    const QList<QStringList> rows = CsvRows(record);
    QCOMPARE(rows.size(), 2);
    QVERIFY(AllAtHeaderWidth(rows));
    QCOMPARE(Field(rows, 1, "variant"), QString("KZD-A2"));
    QCOMPARE(Field(rows, 1, "limits_version"), QString("2026-12-01"));
    QCOMPARE(Field(rows, 1, "limits_sha256"), sha);
    QVERIFY2(Field(rows, 1, "reason").contains("outside 50.500..52.000 V"),
             qPrintable(Field(rows, 1, "reason")));
    // The supply +5D has no limits by default, so it has no verdict. The flag left out is empty in
    // the same way, while its neighbour still has its PASS.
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
    // Sorts the results by the name of their case, so the test does not depend on the order in the
    // file.
    for (const QJsonValue testCase : suite["cases"].toArray()) {
        results[testCase.toObject()["name"].toString()] = testCase.toObject()["result"].toString();
        if (testCase.toObject()["name"] == "+50V") {
            v50Failure = testCase.toObject()["text"].toString();
        }
    }
    QCOMPARE(results["+50V"], QString("failure"));
    QCOMPARE(results["OTW B"], QString("Skipped"));
    QCOMPARE(results["Clips B"], QString("pass"));
    // A supply that is never judged has no case, whereas a flag that the file switched off is
    // present and marked as skipped.
    QVERIFY(!results.contains("+5D"));
    QVERIFY2(v50Failure.contains("window 50.500 to 52.000 V"), qPrintable(v50Failure));

    const Outcome text = RunCheck(common);
    QCOMPARE(text.ExitCode, 1);
    const QString report = QString::fromUtf8(text.Out);
    // The report names the path as it was given and the digest, so a printed page shows which text
    // of the file judged the board, even if the file is changed later.
    QVERIFY2(report.contains("\nLimits: KZD-A2 version 2026-12-01 (" + file + ", SHA-256 " + sha +
                             ")\n"),
             qPrintable(report));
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
void TestCheckProcess::watchByLimits_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("CSV") << false;
    QTest::newRow("JSON Lines") << true;
}

void TestCheckProcess::watchByLimits() {
    QFETCH(bool, json);
    Board sim({});
    QVERIFY(sim.Ready);
    // One supply is out of its window, so all frames fail, and the limit of 9 clips is never
    // reached because no level is raised.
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
    int frames = 0;
    if (json) {
        const QList<QJsonObject> objects = JsonLines(outcome.Out);
        QVERIFY(objects.size() >= 3);
        const QJsonObject limits = objects.first()["limits"].toObject();
        QCOMPARE(limits["variant"].toString(), QString("KZD-A2"));
        QCOMPARE(limits["sha256"].toString(), sha);
        const QJsonObject windows = limits["supplies_v"].toObject();
        QCOMPARE(windows["v50"].toObject()["min"].toDouble(), 50.5);
        // The file sets nothing for this supply, yet its window is listed: the start line shows
        // all the limits in force and not only those from the file.
        QCOMPARE(windows["v12"].toObject()["max"].toDouble(), 13.0); // the default
        QVERIFY(!windows.contains("v5d")); // not judged: left out of JSON Lines
        QCOMPARE(limits["clips"].toObject()["mid_treble_max"].toInt(), 9);
        for (const QJsonObject& object : objects.mid(1, objects.size() - 2)) {
            QCOMPARE(object["event"].toString(), QString("frame"));
            // The limits cannot change during a watch, so they are written once and do not swell
            // each frame's line.
            QVERIFY(!object.contains("limits")); // the start line only
            QCOMPARE(object["indicators"].toObject()["v50"].toString(), QString("fail"));
            QCOMPARE(object["indicators"].toObject()["clips_mt"].toString(), QString("pass"));
            QVERIFY2(object["reason"].toString().contains("outside 50.500..52.000 V"),
                     qPrintable(object["reason"].toString()));
            ++frames;
        }
        // The good board fails in each frame by the file's window alone, so the count in the
        // summary equals the frames counted here.
        QCOMPARE(objects.last()["summary"].toObject()["failed_frames"].toObject()["v50"].toInt(),
                 frames);
    } else {
        const QList<QStringList> rows = CsvRowsOf(outcome.Out);
        QVERIFY(rows.size() >= 4);
        QVERIFY(AllAtHeaderWidth(rows));
        QCOMPARE(Field(rows, 1, "event"), QString("start"));
        QCOMPARE(Field(rows, 1, "variant"), QString("KZD-A2"));
        QCOMPARE(Field(rows, 1, "limits_sha256"), sha);
        QCOMPARE(Field(rows, 1, "v50_window_min"), QString("50.500"));
        QCOMPARE(Field(rows, 1, "v50_window_max"), QString("52.000"));
        QCOMPARE(Field(rows, 1, "vmin5a_window_min"), QString("-5.500"));
        QCOMPARE(Field(rows, 1, "v5d_window_min"), QString());
        QCOMPARE(Field(rows, 1, "clips_b_max"), QString());
        QCOMPARE(Field(rows, 1, "clips_mt_max"), QString("9"));
        // Starts behind the header and the start line and stops before the end line, so only
        // frames are looked at.
        for (qsizetype row = 2; row < rows.size() - 1; ++row) {
            QCOMPARE(Field(rows, row, "event"), QString("frame"));
            QCOMPARE(Field(rows, row, "variant"), QString()); // the start line only
            QCOMPARE(Field(rows, row, "v50_verdict"), QString("FAIL"));
            QCOMPARE(Field(rows, row, "clips_mt_verdict"), QString("PASS"));
            // The file limits only the other channel's clips, so this column exists but stays
            // empty.
            QCOMPARE(Field(rows, row, "clips_b_verdict"), QString());
            ++frames;
        }
    }
    QVERIFY(frames >= 1);
}

// A file with every key at its default judges the simulated board's cases exactly as no
// file does: the same status, verdict, reason and verdict of each check.
void TestCheckProcess::defaultLimitsJudgeAsNoFile_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("check");
    QTest::newRow("good board") << QStringList{} << QStringList{};
    // Fails as much as possible at once, since a wrong default in the file would show only where a
    // limit is in play.
    QTest::newRow("every supply and fault out")
        << QStringList{"--supplies-out", "--flags", "0x7F"} << QStringList{};
    QTest::newRow("in reset though released, clips rising")
        << QStringList{"--flags", "0x80"}
        << QStringList{"--release-reset", "--bass", "3", "--mid", "6"};
}

void TestCheckProcess::defaultLimitsJudgeAsNoFile() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    Board sim(board);
    QVERIFY(sim.Ready);
    const QStringList arguments =
        QStringList{"--port", sim.Link, "--json", "--frames", "3"} + check;
    // The same arguments are run twice on the same board, once without and once with the example
    // file, so that the file is the only difference.
    const Outcome without = RunCheck(arguments);
    const Outcome with = RunCheck(arguments + QStringList{"--limits", KZD_EXAMPLE_LIMITS});
    QCOMPARE(with.ExitCode, without.ExitCode);
    const QJsonObject a = QJsonDocument::fromJson(without.Out).object();
    const QJsonObject b = QJsonDocument::fromJson(with.Out).object();
    QCOMPARE(b["verdict"], a["verdict"]);
    QCOMPARE(b["frames"], a["frames"]);
    QCOMPARE(b["sent"], a["sent"]);
    // Compares the whole object, with the verdicts and the counts of failed frames for each
    // indicator.
    QCOMPARE(b["indicators"], a["indicators"]);
    // Readings differ by the board's noise: the reasons agree but for the figures.
    const QRegularExpression figures("-?\\d+\\.\\d{3} V outside");
    QCOMPARE(b["reason"].toString().replace(figures, "V outside"),
             a["reason"].toString().replace(figures, "V outside"));
    // The runs may differ in one thing, the name of the limits: null without a file, and the
    // example's own variant with it.
    QVERIFY(a["limits"].toObject()["variant"].isNull());
    QCOMPARE(b["limits"].toObject()["variant"].toString(), QString("standard"));
}

// A limits file that cannot be used stops the check before it starts: status 2, the
// file, line and column, nothing written.
void TestCheckProcess::limitsFileThatCannotBeUsed_data() {
    QTest::addColumn<QByteArray>("text"); // null: no such file
    QTest::addColumn<QString>("message");
    QTest::newRow("a typo in a key")
        << QByteArray("variant = \"KZD-A2\"\n[supplies.v50]\nmn = 48000\n")
        << ":3:1: unknown key supplies.v50.mn; [supplies.v50] takes min, max\n";
    QTest::newRow("no such file") << QByteArray()
                                  << ": cannot be read: No such file or directory\n";
}

void TestCheckProcess::limitsFileThatCannotBeUsed() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    // The simulator logs each control frame that it receives, which lets the end of the test show
    // that there were none.
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    // Null text means that the file must not exist, so a path is formed without making one.
    const QString file =
        text.isNull() ? sim.Dir.filePath("missing.toml") : LimitsFile(sim.Dir, text);
    const QString record = sim.Dir.filePath("boards.csv");
    const QString junit = sim.Dir.filePath("board.xml");
    // A check and a watch both have to read the limits first, so both must refuse the file in the
    // same way.
    for (const QStringList& mode :
         {QStringList{"--serial", "S", "--record", record, "--junit", junit},
          QStringList{"--watch", "--duration", "1"}}) {
        const Outcome outcome =
            RunCheck(QStringList{"--port", sim.Link, "--json", "--limits", file} + mode);
        QCOMPARE(outcome.ExitCode, 2);
        // The whole of standard error is compared. A usage text after it would fail, as the fault
        // is in the file and not in the command line.
        QCOMPARE(outcome.Err, "kzd-check: " + file + message);
        QVERIFY(outcome.Out.isEmpty());
    }
    QVERIFY(!QFile::exists(record));
    QVERIFY(!QFile::exists(junit));
    // The board never saw a control frame.
    QVERIFY(sim.Sim.Stop());
    // The log is complete once the simulator has stopped, and it must hold no control frame from
    // either of the two runs.
    QVERIFY2(!sim.Sim.ErrorOutput().contains("control frame"), qPrintable(sim.Sim.ErrorOutput()));
}

// The limits in force, printed as a limits file: the defaults alone, a file over them,
// the command line over both; what is printed loads back to the same.
void TestCheckProcess::printLimits() {
    // No port is given: the mode only prints, so it needs no board.
    const Outcome defaults = RunCheck({"--print-limits"});
    QCOMPARE(defaults.ExitCode, 0);
    // The supply without default limits is printed as a comment, so the output is a valid limits
    // file that still shows where such limits would go.
    QVERIFY2(defaults.Out.contains("\n[supplies.v50]  ") &&
                 defaults.Out.contains("\nmin = 42000\nmax = 55000\n") &&
                 defaults.Out.contains("\n# [supplies.v5d]\n") &&
                 defaults.Out.contains("\ncount = 10 "),
             defaults.Out.constData());

    QTemporaryDir dir;
    const QString file = LimitsFile(dir, "variant = \"KZD-A2\"\nversion = \"3\"\n"
                                         "[supplies.v50]\nmin = 48000\n[clips]\nbass_max = 0\n");
    // Three sources meet here: the file sets the lower limit of 48000 and the clip limit, the
    // command line the 7 frames, and the upper limit of 55000 remains from the defaults.
    const Outcome merged = RunCheck({"--limits", file, "--print-limits", "--frames", "7"});
    QCOMPARE(merged.ExitCode, 0);
    QVERIFY2(merged.Out.contains("\nvariant = \"KZD-A2\"\nversion = \"3\"\n") &&
                 merged.Out.contains("\nmin = 48000\nmax = 55000\n") &&
                 merged.Out.contains("\nbass_max = 0\n") && merged.Out.contains("\ncount = 7 ") &&
                 merged.Out.contains(FileSha256(file)),
             merged.Out.constData());

    // Printed again from what was printed: the same limits (the comments name the file).
    const QString printed = LimitsFile(dir, merged.Out, "printed.toml");
    // The printed text is used as a limits file itself, without the options of the first run, so
    // the 7 frames now have to come from the file.
    const Outcome again = RunCheck({"--limits", printed, "--print-limits"});
    QCOMPARE(again.ExitCode, 0);
    // Lines that start with # are left out, since they name the source file and its digest, and
    // those differ between the two runs by design.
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

// Gives the test a main with a QCoreApplication, which QProcess can work with and which needs no
// display. The moc output is included after it because the class with Q_OBJECT stands in this
// source file.
QTEST_GUILESS_MAIN(TestCheckProcess)
#include "test_check_process.moc"
