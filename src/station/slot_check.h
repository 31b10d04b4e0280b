#pragma once

// One slot's checks, each on a thread of its own, so that a slot that waits for its board,
// its port or the database never holds the window or another slot back. The check is
// kzd-check's own flow (check/check_flow.h); this object only starts it, hands its frames
// and its end to the window's thread as signals, and stops it.

#include "check/check_flow.h"
#include "check/check_judging.h"
#include "limits/station_file.h"
#include "station_setup.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kzd {

// What a slot's check ended with, for the window.
struct SlotEnd {
    std::string Serial;
    CheckFlowResult Flow;
    QStringList Warnings; // what kzd-check would have said on standard error
};

class SlotCheck : public QObject {
    Q_OBJECT
public:
    SlotCheck(const StationSetup& setup, StationSlot slot, QObject* parent = nullptr);
    SlotCheck(const SlotCheck&) = delete;
    SlotCheck& operator=(const SlotCheck&) = delete;
    ~SlotCheck() override; // stops a check under way and waits for its end

    const StationSlot& Slot() const { return slot_; }
    // A check is under way, or its attempt is still on its way to the database.
    bool Busy() const { return thread_.has_value(); }

    // Starts the check of the board `serial`. False, with `refused` emitted, when the
    // serial cannot be checked here (no variant, two, a serial no record may carry); false
    // with `busy` emitted when a check is under way already.
    bool Start(const std::string& serial);
    // Ends a check under way at its next poll (STOPPED) and gives up every wait after it;
    // Finish() then waits for it. `cause` is what the record's reason names: a signal, or
    // the window closed (kStopByClosingTheWindow).
    void Stop(int cause = kStopByClosingTheWindow);
    void Finish();

signals:
    // The variant chosen, as the check begins.
    void started(const QString& serial, const QString& variant, const QString& version,
                 const QString& sha256, int frames);
    void refused(const QString& serial, const QString& problem);
    // A scan while a check is under way: nothing is started.
    void busy(const QString& serial);
    void frame(int frames, int asked);
    // The verdict is out: record, spool line and JUnit written, the database still to go.
    void judged(const kzd::SlotEnd& end);
    // The whole attempt is done, the database's send too.
    void finished();

private:
    void Run(ScanCheck check, std::string serial);

    const StationSetup& setup_;
    StationSlot slot_;
    volatile std::sig_atomic_t stop_ = 0;
    std::optional<std::thread> thread_;
    std::mutex warningsLock_;
    QStringList warnings_;
};

} // namespace kzd

Q_DECLARE_METATYPE(kzd::SlotEnd)
