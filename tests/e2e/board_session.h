#pragma once

#include "sim_process.h"
#include "window_fixture.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <optional>
#include <vector>

class QEvent;

namespace kzd::testing {

// What one poll left in the window, taken right after the poll handler returned.
struct TickRecord {
    std::chrono::steady_clock::duration Duration{}; // how long the poll handler ran
    QString InMessage;
    QString InLength;
    QString InCount;
    QString OutMessage;
    QString OutCount;
    QString AdcRef;
    QString V50;
    QString ClipsB;
    QString ClipsMT;
    QColor TpaInReset;

    // The status texts, which keep the latest decoded frame.
    bool SameTexts(const TickRecord& other) const {
        return AdcRef == other.AdcRef && V50 == other.V50 && ClipsB == other.ClipsB &&
               ClipsMT == other.ClipsMT;
    }
    // What the status display shows.
    bool SameDisplay(const TickRecord& other) const {
        return SameTexts(other) && TpaInReset == other.TpaInReset;
    }
};

// Records every poll of a window: the time its handler took and what it showed. The
// time runs from the timer's event to the end of the handler; the recorder's slot is
// connected after the window's own, so it runs once the handler has returned.
class TickRecorder : public QObject {
public:
    explicit TickRecorder(WindowFixture& fixture);

    const std::vector<TickRecord>& Ticks() const { return ticks_; }
    // What the window showed before the first recorded poll (or when Clear() ran).
    const TickRecord& Before() const { return before_; }
    void Clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TickRecord Snapshot() const;
    void Record();

    WindowFixture& fixture_;
    std::vector<TickRecord> ticks_;
    TickRecord before_;
    std::optional<std::chrono::steady_clock::time_point> tickStart_;
};

// A window (created as the program creates it) and one kzd-board-sim run behind a link
// in a temporary directory.
struct BoardSession : WindowFixture {
    // Generous: a loaded machine or a sanitizer build must not fail a test.
    static constexpr int kPatienceMs = 10000;

    explicit BoardSession(const QStringList& simArguments, bool resetTicked = false);

    // Waits for the simulator's terminal; its device path, or empty text.
    QString DevicePath();
    // Talks to the simulator through its printed device path; false when it printed none.
    bool Talk();
    void Click(const char* button);
    void SetLevel(const char* spinner, int code);
    QColor Fill(const char* indicator) const;
    // Runs the event loop until `condition` holds or patience runs out.
    template <typename Condition> bool WaitFor(Condition condition, int timeoutMs = kPatienceMs) {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    // Runs the event loop until the display shows a decoded status frame.
    bool WaitForStatus();
    // The number a three-column box shows.
    int Number(const char* box) const { return Text(box).trimmed().toInt(); }

    QTemporaryDir dir;
    QString link;
    SimProcess sim;
    TickRecorder ticks;

private:
    QString devicePath_;
};

QStringList WithLink(QStringList arguments, const QString& link);

} // namespace kzd::testing
