#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>

namespace kzd::testing {

// One run of kzd-board-sim as a child process, with the options given. It is ended on
// the way out whatever happened.
class SimProcess {
public:
    // Generous: a loaded machine or a sanitizer build must not fail a test.
    static constexpr std::chrono::milliseconds kPatience{10000};

    explicit SimProcess(const QStringList& arguments);
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess();

    QProcess& Process() { return process_; }

    // The next line on standard output (a device path), or empty text when none comes
    // in time.
    QString ReadLine(std::chrono::milliseconds patience = kPatience);

    void Signal(int signal);
    // Waits for the run to end by itself.
    bool Finished(std::chrono::milliseconds patience = kPatience);
    // Ends the run with SIGTERM and waits for it. True when it ended by itself with
    // status 0, as it should after SIGTERM.
    bool Stop();

    // Everything written to standard error so far.
    QString ErrorOutput();

private:
    QProcess process_;
    QByteArray errors_;
};

} // namespace kzd::testing
