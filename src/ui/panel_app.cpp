#include "panel_app.h"

#include "error_report.h"
#include "u_main.h"

#include <QApplication>
#include <QScreen>

namespace kzd {

int RunPanel(ErrorReport& report) {
    int status = 0;
    {
        report.SetPhase(ErrorReport::Phase::Starting);
        TFrmMain window(report);
        report.Run([&] { window.FormCreate(); });
        if (!report.EndRequested()) {
            if (const QScreen* screen = window.screen()) {
                window.move(screen->availableGeometry().center() - window.rect().center());
            }
            window.show();
            report.SetPhase(ErrorReport::Phase::Running);
            QApplication::exec();
        }
        report.SetPhase(ErrorReport::Phase::Ending);
        window.hide();
        if (!report.Run([&] { window.FormDestroy(); })) {
            status = 1; // the settings were not saved: not a success
        }
    }
    return status;
}

} // namespace kzd
