#pragma once

// Whether a child process has its signal handlers in place yet. A quit signal sent before
// a program installs them takes the default action and kills it, which is not what a test
// of its ending wants to see: such tests wait for the handler first.

#include <QFile>
#include <QString>
#include <QTest>

namespace kzd::test {

// The signal's bit in the SigCgt mask of /proc/PID/status.
inline bool CatchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            const qulonglong caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (caught >> (signal - 1) & 1U) != 0;
        }
    }
    return false;
}

inline bool WaitUntilCatches(qint64 pid, int signal, int timeoutMs) {
    return QTest::qWaitFor([&] { return CatchesSignal(pid, signal); }, timeoutMs);
}

} // namespace kzd::test
