#pragma once

#include "pty_pair.h"
#include "ui/error_report.h"
#include "ui/u_main.h"

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

namespace kzd::testing {

// One main window with an error report that records instead of asking.
struct WindowFixture {
    WindowFixture();
    ~WindowFixture();

    template <typename T = QWidget> T* Find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QString Text(const char* name) const { return Find<QLineEdit>(name)->text(); }

    // Types `path` into the port box and ticks "Talk" with a click, as the operator does;
    // true when the window then talks. A failed open shows its box inside the click.
    bool TalkThrough(const QString& path);
    // Clicks "Talk" when it is not as wanted; true when it then is.
    bool SetTalk(bool ticked);

    ErrorReport report;
    QStringList reported;
    QStringList reportedDetails; // what each report said under its message
    bool endOnReport = false;
    std::unique_ptr<TFrmMain> window;
};

// Reads what the board side receives while the event loop runs (so the poll timer
// fires), until `minBytes` have come or `timeoutMs` has passed.
std::string ReceiveWhileRunning(const PtyPair& board, std::size_t minBytes, int timeoutMs = 3000);

// What a modal message box showed.
struct SeenDialog {
    QString Text;
    QString InformativeText;
    Qt::TextFormat TextFormat = Qt::AutoText;
    Qt::TextFormat InformativeFormat = Qt::AutoText; // of its informative label, if any
};

// Runs `action` and answers the next modal message box it shows with accept(); returns
// what the box showed, or an empty SeenDialog when none came within the timeout.
SeenDialog ReadDialogWhile(const std::function<void()>& action, int timeoutMs = 5000);

// ReadDialogWhile's text alone.
QString DismissDialogWhile(const std::function<void()>& action, int timeoutMs = 5000);

} // namespace kzd::testing
