#include "error_report.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace kzd {

void ShowPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // The box's format does not reach the label of its informative text.
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
}

ErrorReport::ErrorReport()
    : prompt_([this](const QString& message, const QString& details) {
          return AskToEnd(parent_, message, details);
      }) {}

void ErrorReport::Report(const QString& message, const QString& details) {
    // Once the loop has stopped (or the operator chose to end) there is nobody to ask.
    // An error raised while the box of another is open (a timer tick, say) is not
    // stacked on top of it either: the operator is already deciding how to go on.
    if (phase_ == Phase::Ending || endRequested_ || reporting_) {
        Note(message);
        if (!details.isEmpty()) {
            Note(details);
        }
        return;
    }
    reporting_ = true;
    const bool end = prompt_(message, details);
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

bool ErrorReport::AskToEnd(QWidget* parent, const QString& message, const QString& details) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                    QMessageBox::NoButton, parent);
    const QString question = QObject::tr("Ignore the error and carry on, or end the program?");
    box.setInformativeText(details.isEmpty() ? question : details + "\n\n" + question);
    ShowPlainText(box);
    QPushButton* ignore = box.addButton(QObject::tr("&Ignore"), QMessageBox::RejectRole);
    QPushButton* end = box.addButton(QObject::tr("&End program"), QMessageBox::DestructiveRole);
    box.setDefaultButton(ignore);
    box.setEscapeButton(ignore);
    box.exec();
    return box.clickedButton() == end;
}

} // namespace kzd
