/*
 * Starts the program at KZD_BOARD_SIM_PATH and lets a test read its lines, signal it and collect
 * its exit. The waits go through QProcess, which takes in output meanwhile, so no event loop is
 * needed. Destruction asks a running process to terminate and kills it if it does not end in time.
 */
#include "sim_process.h"

#include <csignal>
#include <sys/types.h>

namespace kzd::testing {

namespace {

using Clock = std::chrono::steady_clock;

int Milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(duration.count());
}

} // namespace

SimProcess::SimProcess(const QStringList& arguments) {
    process_.start(QStringLiteral(KZD_BOARD_SIM_PATH), arguments);
}

SimProcess::~SimProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(Milliseconds(kPatience))) {
            process_.kill();
            process_.waitForFinished(Milliseconds(kPatience));
        }
    }
}

QString SimProcess::ReadLine(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (!process_.canReadLine() && Clock::now() < deadline) {
        if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) {
            break;
        }
    }
    return process_.canReadLine() ? QString::fromUtf8(process_.readLine()).trimmed() : QString();
}

void SimProcess::Signal(int signal) {
    // processId() is 0 when nothing runs, and kill with 0 would signal the test's own process
    // group.
    if (process_.state() == QProcess::Running) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
    }
}

bool SimProcess::Finished(std::chrono::milliseconds patience) {
    // waitForFinished returns false for a process that has already ended, so the state is asked
    // first.
    return process_.state() == QProcess::NotRunning ||
           process_.waitForFinished(Milliseconds(patience));
}

bool SimProcess::Stop() {
    Signal(SIGTERM);
    return Finished() && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

QString SimProcess::ErrorOutput() {
    errors_ += process_.readAllStandardError();
    return QString::fromUtf8(errors_);
}

} // namespace kzd::testing
