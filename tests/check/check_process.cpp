/*
 * Starts the check program as a child process, gathers what it prints and how it ends, and reads
 * its reports and record files back for comparison. Waits that read standard output early append
 * it to a buffer, which the final wait joins with the rest, so a test may wait for a line, send a
 * signal and still get the full output. Helpers that read files go through a separate reader
 * process or Qt's JSON parser. Failures come back as empty or default values, so a caller has to
 * check for them.
 */
#include "check_process.h"

#include "expected_indicators.h"
#include "text_lines.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

namespace kzd::testing {

// Follows the order of kExpectedIndicators, which is therefore the order of the keys Failed()
// returns.
const QStringList kIndicators = [] {
    QStringList keys;
    for (const ExpectedIndicator& indicator : kExpectedIndicators) {
        keys << indicator.Key;
    }
    return keys;
}();

// `setup` runs after the environment is set and before the start, so it can still change both the
// environment and what applies at the start, such as a child modifier.
CheckProcess::CheckProcess(const QStringList& arguments,
                           const std::function<void(QProcess&)>& setup) {
    // No station file of the machine or of the user running the tests: where none is
    // named, a test's check sees none.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KZD_PANEL_ETC", "/nonexistent/kzd-panel-etc");
    environment.insert("XDG_CONFIG_HOME", "/nonexistent/kzd-panel-config");
    process_.setProcessEnvironment(environment);
    if (setup) {
        setup(process_);
    }
    process_.start(QStringLiteral(KZD_CHECK_PATH), arguments);
}

// A test that returns early, on a failed comparison for instance, must not leave its child
// running.
CheckProcess::~CheckProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(kPatienceMs);
    }
}

void CheckProcess::Signal(int signal) {
    ::kill(static_cast<pid_t>(process_.processId()), signal);
}

bool CheckProcess::WaitForLines(qsizetype lines, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The count is taken over the whole buffer, so lines read by an earlier wait count too.
    while (TextLines(out_).size() < lines && std::chrono::steady_clock::now() < deadline) {
        process_.waitForReadyRead(50);
        out_ += process_.readAllStandardOutput();
    }
    return TextLines(out_).size() >= lines;
}

bool CheckProcess::WaitForOutput(const QByteArray& text, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!out_.contains(text) && std::chrono::steady_clock::now() < deadline &&
           process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(50);
        out_ += process_.readAllStandardOutput();
    }
    // One more read picks up output already waiting when the loop ended or was not entered because
    // the process had ended.
    out_ += process_.readAllStandardOutput();
    return out_.contains(text);
}

// A process still running after kPatienceMs gives the default Outcome: exit code -1, signal 0, no
// output.
Outcome CheckProcess::Wait() {
    Outcome outcome;
    const bool ended =
        process_.state() == QProcess::NotRunning || process_.waitForFinished(kPatienceMs);
    if (!ended) {
        return outcome;
    }
    // Qt gives the signal's number as the exit code of a process a signal ended.
    (process_.exitStatus() == QProcess::NormalExit ? outcome.ExitCode : outcome.Signal) =
        process_.exitCode();
    outcome.Out = out_ + process_.readAllStandardOutput();
    outcome.Err = QString::fromUtf8(process_.readAllStandardError());
    return outcome;
}

// flock waits until another holder lets go. O_CLOEXEC keeps the descriptor out of started
// programs: a copy there would keep the lock after this one is closed.
HeldLock::HeldLock(const QString& path)
    : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC)),
      held_(fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0) {}

HeldLock::~HeldLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HeldLock::Release() {
    // The descriptor stays open; only the lock is given up.
    held_ = !(fd_ >= 0 && ::flock(fd_, LOCK_UN) == 0);
    return !held_;
}

// What is read here is gone from the process's buffer, so a later Wait() has only the rest in Err.
QString ErrUntil(CheckProcess& process, const QString& text) {
    QString err;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!err.contains(text) && process.Process().state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < deadline) {
        process.Process().waitForFinished(50);
        err += QString::fromUtf8(process.Process().readAllStandardError());
    }
    return err;
}

Outcome RunCheck(const QStringList& arguments) {
    return CheckProcess(arguments).Wait();
}

QStringList Failed(const QJsonObject& report) {
    QStringList failed;
    const QJsonObject indicators = report["indicators"].toObject();
    for (const QString& key : kIndicators) {
        // A missing indicator or an empty report reads as "", which is not "pass", so its key
        // counts as failed.
        if (indicators[key].toObject()["verdict"].toString() != "pass") {
            failed << key;
        }
    }
    return failed;
}

QStringList Events(const QStringList& lines) {
    QStringList events;
    for (const QString& line : lines) {
        events << line.section(',', 1, 1);
    }
    return events;
}

QJsonObject ReadResults(const QString& kind, const QString& path) {
    QProcess reader;
    reader.start(QStringLiteral(KZD_READ_RESULTS), {kind, path});
    if (!reader.waitForFinished(kPatienceMs) || reader.exitStatus() != QProcess::NormalExit ||
        reader.exitCode() != 0) {
        qWarning("%s", reader.readAllStandardError().constData());
        // A timeout, a crash or a non-zero exit gives an empty object, and CsvRows() then gives no
        // rows.
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

QList<QStringList> CsvRows(const QString& path) {
    QList<QStringList> rows;
    for (const QJsonValue row : ReadResults("csv", path)["rows"].toArray()) {
        QStringList fields;
        for (const QJsonValue field : row.toArray()) {
            fields << field.toString();
        }
        rows << fields;
    }
    return rows;
}

QList<QStringList> CsvRowsOf(const QByteArray& text) {
    QTemporaryFile file;
    // Flushed because another process reads the file by name; it is removed on return.
    if (!file.open() || file.write(text) != text.size() || !file.flush()) {
        return {};
    }
    return CsvRows(file.fileName());
}

bool AllAtHeaderWidth(const QList<QStringList>& rows) {
    // all_of holds for an empty list, hence the separate test: no rows is a failure.
    return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [&](const QStringList& row) {
        return row.size() == rows.first().size();
    });
}

QString Field(const QList<QStringList>& rows, qsizetype row, const QString& name) {
    const qsizetype column = rows.isEmpty() ? -1 : rows.first().indexOf(name);
    // Row 0 is the header. A missing cell gives "(no NAME)", so a failed comparison names the
    // column.
    return column >= 0 && row < rows.size() && column < rows[row].size() ? rows[row][column]
                                                                         : "(no " + name + ")";
}

QString LimitsFile(const QTemporaryDir& dir, const QByteArray& text, const QString& name) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        return {};
    }
    return path;
}

QByteArray FileSha256(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
               : QByteArray();
}

QList<QJsonObject> JsonLines(const QByteArray& text) {
    QList<QJsonObject> objects;
    for (const QString& line : TextLines(text)) {
        // A line that is not a JSON object gives an empty one, keeping indexes in step with the
        // lines.
        objects << QJsonDocument::fromJson(line.toUtf8()).object();
    }
    return objects;
}

QString SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

void BlockEndingSignals(QProcess& process) {
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed; the
    // blocked mask outlasts exec. It has to be set before the start, so pass it as `setup`.
    process.setChildProcessModifier([] {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&ending, signal);
        }
        (void)sigprocmask(SIG_BLOCK, &ending, nullptr);
    });
}

} // namespace kzd::testing
