#pragma once

// Whether a child process holds a file open: a test that must act while a program is at
// a given step (its port open, say) waits for that step rather than for a time, which a
// loaded machine stretches.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

namespace kzd::test {

// True when one of the process's descriptors names `path` (a link followed).
inline bool HoldsOpen(qint64 pid, const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) {
        return false;
    }
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == target) {
            return true;
        }
    }
    return false;
}

inline bool WaitUntilHoldsOpen(qint64 pid, const QString& path, int timeoutMs) {
    return QTest::qWaitFor([&] { return HoldsOpen(pid, path); }, timeoutMs);
}

} // namespace kzd::test
