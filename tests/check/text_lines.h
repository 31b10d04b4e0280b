#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lines of a text, without the empty one after its final line break.
inline QStringList TextLines(const QByteArray& text) {
    QStringList lines = QString::fromUtf8(text).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}
