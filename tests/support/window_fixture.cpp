/*
 * Sets up a main window whose error reports go into lists, and drives it from a test by typing,
 * clicking and answering boxes. A modal box blocks the code that opened it, so ReadDialogWhile
 * lets a timer read and accept the box from inside the nested event loop. The window's own timers
 * fire only while a helper waits or a box is open.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace kzd::testing {

WindowFixture::WindowFixture() {
    // Set before the window exists, so that a report made while it is being built is recorded too.
    report.SetPrompt([this](const QString& message, const QString& details) {
        reported << message;
        reportedDetails << details;
        return endOnReport;
    });
    report.SetPhase(ErrorReport::Phase::Running);
    window = std::make_unique<TFrmMain>(report);
}

WindowFixture::~WindowFixture() = default;

bool WindowFixture::TalkThrough(const QString& path) {
    Find<QLineEdit>("TbxSerialPortName")->setText(path);
    return SetTalk(true) && window->IsTalking();
}

bool WindowFixture::SetTalk(bool ticked) {
    auto* talk = Find<QCheckBox>("CbxTalk");
    // A click toggles, so it is sent only when the box differs from the wanted state.
    if (talk->isChecked() != ticked) {
        QTest::mouseClick(talk, Qt::LeftButton);
    }
    return talk->isChecked() == ticked;
}

std::string ReceiveWhileRunning(const PtyPair& board, std::size_t minBytes, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    std::string bytes = board.Drain();
    while (bytes.size() < minBytes && clock.elapsed() < timeoutMs) {
        // The event loop must turn here, or the window's poll timer never sends.
        QTest::qWait(5);
        bytes += board.Drain();
    }
    return bytes;
}

SeenDialog ReadDialogWhile(const std::function<void()>& action, int timeoutMs) {
    SeenDialog seen;
    QElapsedTimer clock;
    clock.start();
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.Text = box->text();
            seen.TextFormat = box->textFormat();
            seen.InformativeText = box->informativeText();
            // Qt's own name for the label under the text.
            if (const auto* informative =
                    box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
                seen.InformativeFormat = informative->textFormat();
            }
            // Closes the box, which lets the blocked action() return.
            box->accept();
            poller.stop();
        } else if (clock.elapsed() > timeoutMs) {
            poller.stop();
        }
    });
    poller.start();
    action();
    return seen;
}

QString DismissDialogWhile(const std::function<void()>& action, int timeoutMs) {
    return ReadDialogWhile(action, timeoutMs).Text;
}

} // namespace kzd::testing
