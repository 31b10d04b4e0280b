#pragma once

#include "link/serial_ports.h"

#include <QObject>
#include <string>
#include <utility>
#include <vector>

class QCompleter;
class QLineEdit;
class QStandardItemModel;

namespace kzd {

// Offers the serial devices present as completions in a free-text box: while the
// operator types, and on the Down key (every device, or those its text starts). The list
// is looked up again each time, so an adapter plugged in since shows.
class PortCompletions : public QObject {
    Q_OBJECT

public:
    explicit PortCompletions(QLineEdit& box);

    // Where /dev is looked for: "" for the machine itself, or a fake tree's root.
    void SetRoot(std::string root) { root_ = std::move(root); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();
    // Down with no list open: the devices that start with the box's text, or every one.
    void ShowAll();

    QLineEdit& box_;
    QStandardItemModel* model_;
    QCompleter* completer_;
    std::string root_;
    std::vector<SerialPortEntry> shown_;
};

} // namespace kzd
