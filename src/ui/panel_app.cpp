#include "panel_app.h"

#include "error_report.h"
#include "quit_signals.h"
#include "settings/settings_session.h"
#include "u_main.h"

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cstdlib>
#include <memory>

namespace kzd {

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
            if (const QScreen* screen = window.screen()) {
                window.move(screen->availableGeometry().center() - window.rect().center());
            }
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
