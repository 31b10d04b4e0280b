#include "ui/error_report.h"
#include "ui/panel_app.h"
#include "ui/quit_signals.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Messages of the toolkit while it connects to the display, held back: when no display
// can be reached the operator gets one clear line instead of the toolkit's advice to
// reinstall, and an abort.
struct HeldMessage {
    QtMsgType Type;
    std::string File;
    std::string Function;
    std::string Category;
    int Line;
    QString Text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler toolkitHandler = nullptr;

std::string Described(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? name + std::string("=\"") + value + "\""
                                              : name + std::string(" not set");
}

void HoldWhileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Nothing has been read or written yet: the settings file is not touched.
        std::fprintf(stderr,
                     "kzd-panel: needs a graphical display, and none could be opened "
                     "(looked for %s, %s)\n",
                     Described("DISPLAY").c_str(), Described("WAYLAND_DISPLAY").c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
    heldMessages.push_back({type, context.file != nullptr ? context.file : "",
                            context.function != nullptr ? context.function : "",
                            context.category != nullptr ? context.category : "", context.line,
                            text});
}

void PassHeldMessages() {
    qInstallMessageHandler(toolkitHandler);
    for (const HeldMessage& message : std::exchange(heldMessages, {})) {
        const QMessageLogContext context(message.File.c_str(), message.Line,
                                         message.Function.c_str(), message.Category.c_str());
        qt_message_output(message.Type, context, message.Text);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    kzd::InstallQuitSignals(); // before anything else, so that no early signal kills us
    toolkitHandler = qInstallMessageHandler(HoldWhileConnecting);
    auto app = std::make_unique<QApplication>(argc, argv);
    PassHeldMessages();
    QApplication::setApplicationName(QStringLiteral("Quillbench KZD"));
    QApplication::setQuitOnLastWindowClosed(true);
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/kzd-panel-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    QApplication::setDesktopFileName(QStringLiteral("kzd-panel"));

    int status = 0;
    {
        kzd::ErrorReport report;
        status = kzd::RunPanel(report);
    }
    app.reset();
    kzd::DisarmQuitDeadline();
    return status;
}
