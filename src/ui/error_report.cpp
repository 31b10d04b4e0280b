#include "error_report.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace kzd {

ErrorReport::ErrorReport()
    : prompt_([this](const QString& message) { return AskToEnd(parent_, message); }) {}

void ErrorReport::Report(const QString& message) {
    // Once the loop has stopped (or the operator chose to end) there is nobody to ask.
    // An error raised while the box of another is open (a timer tick, say) is not
    // stacked on top of it either: the operator is already deciding how to go on.
    if (phase_ == Phase::Ending || endRequested_ || reporting_) {
        Note(message);
        return;
    }
    reporting_ = true;
    const bool end = prompt_(message);
    reporting_ = false;
    if (end) {
        endRequested_ = true;
        if (phase_ == Phase::Running) {
            QCoreApplication::exit(0);
        }
    }
}

void ErrorReport::Note(const QString& message) {
    std::fprintf(stderr, "kzd-panel: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool ErrorReport::AskToEnd(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QObject::tr("Ignore the error and carry on, or end the program?"));
    QPushButton* ignore = box.addButton(QObject::tr("&Ignore"), QMessageBox::RejectRole);
    QPushButton* end = box.addButton(QObject::tr("&End program"), QMessageBox::DestructiveRole);
    box.setDefaultButton(ignore);
    box.setEscapeButton(ignore);
    box.exec();
    return box.clickedButton() == end;
}

} // namespace kzd
