#include "error_report.h"
#include "panel_app.h"
#include "quit_signals.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    kzd::InstallQuitSignals(); // before anything else, so that no early signal kills us
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillbench KZD"));
    QApplication::setQuitOnLastWindowClosed(true);
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/kzd-panel-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QApplication::setDesktopFileName(QStringLiteral("kzd-panel"));

    kzd::ErrorReport report;
    return kzd::RunPanel(report);
}
