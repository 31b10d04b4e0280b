#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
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

bool WindowFixture::TalkThrough(const QString& path) {
    Find<QLineEdit>("TbxSerialPortName")->setText(path);
    return SetTalk(true) && window->IsTalking();
}

bool WindowFixture::SetTalk(bool ticked) {
    auto* talk = Find<QCheckBox>("CbxTalk");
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
