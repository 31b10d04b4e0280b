#pragma once

#include <QObject>

class QLineEdit;

namespace kzd {

// A box that shows its design text (a hint such as "Serial Port Name", not a value):
// the first click into it selects the whole text, so what the operator types replaces
// it instead of landing inside it. Once the text changes, clicks behave as usual.
class DesignTextSelection : public QObject {
    Q_OBJECT

public:
    explicit DesignTextSelection(QLineEdit& box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit& box_;
    bool clickedIn_ = false;
};

} // namespace kzd
