#include "port_completions.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>
#include <algorithm>

namespace kzd {

namespace {

// What choosing a line puts into the box: the path alone. The line itself also names
// the device a stable name points at now.
constexpr int kPathRole = Qt::UserRole;

} // namespace

PortCompletions::PortCompletions(QLineEdit& box)
    : QObject(&box), box_(box), model_(new QStandardItemModel(this)),
      completer_(new QCompleter(model_, this)) {
    completer_->setCompletionRole(kPathRole);
    completer_->setCaseSensitivity(Qt::CaseSensitive); // device names are
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setMaxVisibleItems(12);
    box_.setCompleter(completer_);
    // Sees each key before the box does, so its completion works on a fresh list.
    box_.installEventFilter(this);
}

bool PortCompletions::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &box_ && event->type() == QEvent::KeyPress) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down &&
            !completer_->popup()->isVisible()) {
            ShowAll();
            return true;
        }
        Refresh();
    }
    return QObject::eventFilter(watched, event);
}

void PortCompletions::Refresh() {
    std::vector<SerialPortEntry> ports = ListSerialPorts(root_);
    if (ports == shown_) {
        return; // an open list keeps its place
    }
    shown_ = std::move(ports);
    model_->clear();
    for (const SerialPortEntry& port : shown_) {
        // Device names as the rest of the window reads file names: in the locale's encoding.
        const QString path = QFile::decodeName(QByteArray::fromStdString(port.Path));
        QString line = path;
        if (!port.Target.empty()) {
            line += QStringLiteral(" \u2192 ") +
                    QFile::decodeName(QByteArray::fromStdString(port.Target));
        }
        auto* item = new QStandardItem(line);
        item->setData(path, kPathRole);
        item->setEditable(false);
        model_->appendRow(item);
    }
}

void PortCompletions::ShowAll() {
    Refresh();
    const QString text = box_.text();
    const bool someStartWithIt =
        std::any_of(shown_.begin(), shown_.end(), [&](const SerialPortEntry& port) {
            return QFile::decodeName(QByteArray::fromStdString(port.Path)).startsWith(text);
        });
    completer_->setCompletionPrefix(someStartWithIt ? text : QString());
    completer_->complete();
}

} // namespace kzd
