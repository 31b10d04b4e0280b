#include "panel_app.h"

#include "error_report.h"
#include "panel_look.h"
#include "quit_signals.h"
#include "settings/settings_session.h"
#include "u_main.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace kzd {

namespace {

// Centres the window on its screen as the window manager frames it. The frame is known
// only once the window has been framed, so the window is first centred as it stands and
// moved again when its frame appears; without a window manager there is none, and the
// client area stays centred.
class FrameCentring : public QObject {
public:
    explicit FrameCentring(QWidget& window) : QObject(&window), window_(window) {
        Centre();
        window_.installEventFilter(this);
        // A window manager frames a window as it maps it; after that, nobody will.
        QTimer::singleShot(kFramingTime, this, [this] { window_.removeEventFilter(this); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ &&
            (event->type() == QEvent::Move || event->type() == QEvent::Expose) &&
            window_.frameGeometry().size() != window_.size()) {
            window_.removeEventFilter(this);
            Centre();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr std::chrono::seconds kFramingTime{5};

    void Centre() {
        if (const QScreen* screen = window_.screen()) {
            const QRect frame = window_.frameGeometry();
            // move() places the frame's corner where the frame is known, else the client's.
            window_.move(screen->availableGeometry().center() - frame.center() + frame.topLeft());
        }
    }

    QWidget& window_;
};

} // namespace

int RunPanel(ErrorReport& report) {
    // Endings that skip the window's own save still write what it would have: an exit
    // from inside the toolkit (it calls exit() when the display connection breaks), and a
    // quit signal that the program could not follow in time.
    static const bool abruptEndsSave = [] {
        (void)std::atexit([] { (void)SaveSessionAtAbruptEnd(); });
        SetQuitDeadlineAction(&SaveSessionAtAbruptEnd);
        return true;
    }();
    (void)abruptEndsSave;
    int status = 0;
    {
        report.SetPhase(ErrorReport::Phase::Starting);
        PinPanelLook();
        TFrmMain window(report);

        // A quit signal closes the window like the operator would; before the window is
        // shown it ends start-up instead, also out of an open error report.
        bool quitRequested = false;
        std::unique_ptr<QSocketNotifier> quitNotifier;
        if (const int quitFd = InstallQuitSignals(); quitFd >= 0) {
            quitNotifier = std::make_unique<QSocketNotifier>(quitFd, QSocketNotifier::Read);
            QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, [&, quitFd] {
                DrainQuitSignals(quitFd);
                quitRequested = true;
                window.close();
                QCoreApplication::exit(0);
            });
        }

        report.Run([&] { window.FormCreate(); });
        if (!report.EndRequested() && !quitRequested) {
            new FrameCentring(window);
            window.show();
            report.SetPhase(ErrorReport::Phase::Running);
            QApplication::exec();
        }
        report.SetPhase(ErrorReport::Phase::Ending);
        quitNotifier.reset();
        window.hide();
        if (!report.Run([&] { window.FormDestroy(); })) {
            status = 1; // the settings were not saved: not a success
        }
    }
    return status;
}

} // namespace kzd
