#include "link/standard_streams.h"
#include "ui/error_report.h"
#include "ui/panel_app.h"
#include "ui/quit_signals.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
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

// The window icon. Reading every size from its PNG and handing it to the X server is a
// tenth of the start-up, so the window starts with the two small sizes a title bar and a
// task list draw, and gets every size once it has been painted.
QIcon IconOfSizes(std::initializer_list<int> sizes) {
    QIcon icon;
    for (const int size : sizes) {
        icon.addFile(QStringLiteral(":/icons/kzd-panel-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

class WholeIconAfterFirstPaint final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            QCoreApplication::instance()->removeEventFilter(this);
            // After the painting and its flush to the display, not inside them.
            QMetaObject::invokeMethod(
                this,
                [] {
                    QApplication::setWindowIcon(IconOfSizes({16, 32, 48, 64, 128, 256}));
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    kzd::OpenClosedStandardStreams(); // before anything is opened
    kzd::InstallQuitSignals();        // before anything else, so that no early signal kills us
    toolkitHandler = qInstallMessageHandler(HoldWhileConnecting);
    auto app = std::make_unique<QApplication>(argc, argv);
    PassHeldMessages();
    QApplication::setApplicationName(QStringLiteral("Quillbench KZD"));
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(IconOfSizes({16, 32}));
    QApplication::setDesktopFileName(QStringLiteral("kzd-panel"));

    int status = 0;
    {
        WholeIconAfterFirstPaint wholeIcon;
        app->installEventFilter(&wholeIcon);
        kzd::ErrorReport report;
        status = kzd::RunPanel(report);
    }
    app.reset();
    kzd::DisarmQuitDeadline();
    return status;
}
