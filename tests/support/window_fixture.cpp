#include "window_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace kzd::testing {

WindowFixture::WindowFixture() {
    report.SetPrompt([this](const QString& message) {
        reported << message;
        return endOnReport;
    });
    report.SetPhase(ErrorReport::Phase::Running);
    window = std::make_unique<TFrmMain>(report);
}

WindowFixture::~WindowFixture() = default;

std::string ReceiveWhileRunning(const PtyPair& board, std::size_t minBytes, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    std::string bytes = board.Drain();
    while (bytes.size() < minBytes && clock.elapsed() < timeoutMs) {
        QTest::qWait(5);
        bytes += board.Drain();
    }
    return bytes;
}

QString DismissDialogWhile(const std::function<void()>& action, int timeoutMs) {
    QString text;
    QElapsedTimer clock;
    clock.start();
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
            poller.stop();
        } else if (clock.elapsed() > timeoutMs) {
            poller.stop();
        }
    });
    poller.start();
    action();
    return text;
}

} // namespace kzd::testing
