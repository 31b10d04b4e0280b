#pragma once

// kzd-check run as a child process for the tests of the program, against kzd-board-sim
// on a link in a temporary directory, and its outputs read back as other programs read
// them.

#include "sim_process.h"

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

namespace kzd::testing {

// Generous: a loaded machine or a sanitizer build must not fail these tests.
constexpr int kPatienceMs = 30000;

// Every indicator key of the JSON report.
extern const QStringList kIndicators;

struct Outcome {
    int ExitCode = -1; // of a normal exit
    int Signal = 0;    // that ended the process instead
    QByteArray Out;
    QString Err;
};

class CheckProcess {
public:
    // `setup` prepares the process before it starts: its standard streams, its session.
    explicit CheckProcess(const QStringList& arguments,
                          const std::function<void(QProcess&)>& setup = {});
    CheckProcess(const CheckProcess&) = delete;
    CheckProcess& operator=(const CheckProcess&) = delete;
    ~CheckProcess();
    QProcess& Process() { return process_; }
    void Signal(int signal);
    // Reads standard output until `lines` lines came; what was read is kept for Wait().
    bool WaitForLines(qsizetype lines, std::chrono::milliseconds patience);
    // Reads standard output until it holds `text`; what was read is kept for Wait().
    bool WaitForOutput(const QByteArray& text, std::chrono::milliseconds patience);
    const QByteArray& OutSoFar() const { return out_; }
    Outcome Wait();

private:
    QProcess process_;
    QByteArray out_;
};

Outcome RunCheck(const QStringList& arguments);

// Another program's exclusive flock on an existing file, held from its making to its end.
class HeldLock {
public:
    explicit HeldLock(const QString& path);
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();
    bool Held() const { return held_; }
    bool Release();

private:
    int fd_ = -1;
    bool held_ = false;
};

// Reads the process's standard error until it holds `text`, the process ends or the
// patience is spent; returns what was read.
QString ErrUntil(CheckProcess& process, const QString& text);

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

// The keys of the indicators a JSON report does not pass, in the display's order.
QStringList Failed(const QJsonObject& report);

// The second column of each CSV line: the event.
QStringList Events(const QStringList& lines);

// One of our files as another program reads it (read_results.py): a CSV file by Python's
// csv module, a JUnit file by junitparser from Debian's archive.
QJsonObject ReadResults(const QString& kind, const QString& path);

// The rows of a CSV file, the header first, as Python's csv module reads them.
QList<QStringList> CsvRows(const QString& path);
QList<QStringList> CsvRowsOf(const QByteArray& text);

// Every row has the header's width.
bool AllAtHeaderWidth(const QList<QStringList>& rows);

// The field of `row` under the header's column `name`.
QString Field(const QList<QStringList>& rows, qsizetype row, const QString& name);

// A limits file of `text` in `dir`.
QString LimitsFile(const QTemporaryDir& dir, const QByteArray& text,
                   const QString& name = "limits.toml");

QByteArray FileSha256(const QString& path);

QList<QJsonObject> JsonLines(const QByteArray& text);

QString SignalName(int signal);

// SIGINT, SIGTERM and SIGHUP blocked in the child until kzd-check's main unblocks them: a
// signal sent while the program is still being loaded then waits for main, instead of
// ending a process in which none of its code has run yet.
void BlockEndingSignals(QProcess& process);

// A file's bytes; empty when it cannot be read.
inline QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kzd::testing
