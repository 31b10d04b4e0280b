#include "design_text.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace kzd {

DesignTextSelection::DesignTextSelection(QLineEdit& box) : QObject(&box), box_(box) {
    box_.installEventFilter(this);
    // Typed or set, the box no longer shows its design text.
    connect(&box_, &QLineEdit::textChanged, this, [this] {
        box_.removeEventFilter(this);
        deleteLater();
    });
}

bool DesignTextSelection::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &box_) {
        return QObject::eventFilter(watched, event);
    }
    // A click gives the box the focus before the box sees the press.
    if (event->type() == QEvent::FocusIn) {
        clickedIn_ = static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason;
    } else if (event->type() == QEvent::MouseButtonPress && clickedIn_) {
        clickedIn_ = false;
        // Taken whole: the press would put the cursor where it landed instead.
        box_.selectAll();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kzd
