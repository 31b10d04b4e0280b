/*
 * Runs one slot's checks one at a time, each on a thread of its own, and reports them as signals.
 * Start picks the options and limits and launches Run; Run's callbacks queue the frames and the
 * verdict to this object's event loop, and its last queued call joins the thread and emits
 * finished. thread_ doubles as the busy mark, stop_ carries the cause of a stop into the flow, and
 * warningsLock_ guards warnings_.
 */
#include "slot_check.h"

#include "results/attempt_id.h"

#include <QMetaObject>
#include <utility>

namespace kzd {

SlotCheck::SlotCheck(const StationSetup& setup, StationSlot slot, QObject* parent)
    : QObject(parent), setup_(setup), slot_(std::move(slot)) {}

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the program, so the join comes before any member goes.
SlotCheck::~SlotCheck() {
    Stop();
    Finish();
}

bool SlotCheck::Start(const std::string& serial) {
    const QString shown = QString::fromStdString(serial);
    if (thread_) {
        emit busy(shown);
        return false;
    }
    ScanCheck check;
    try {
        check = CheckForScan(setup_, slot_, serial);
    } catch (const CheckUsageError& error) {
        emit refused(shown, QString::fromStdString(error.what()));
        return false;
    } catch (const LimitsError& error) {
        emit refused(shown, QString::fromStdString(error.what()));
        return false;
    }
    // Stop's cause stays here after its check has ended; it is cleared before the new thread
    // exists, or that check would begin already stopped.
    stop_ = 0;
    {
        const std::lock_guard<std::mutex> lock(warningsLock_);
        warnings_.clear();
    }
    const LimitsSource& source = check.Limits.Source;
    emit started(shown, QString::fromStdString(source.Variant),
                 QString::fromStdString(source.Version), QString::fromStdString(source.Sha256),
                 check.Limits.Values.Frames);
    thread_.emplace([this, check = std::move(check), serial] { Run(check, serial); });
    return true;
}

void SlotCheck::Stop(int cause) {
    if (thread_) {
        stop_ = cause;
    }
}

// Blocks the caller until Run returns. Run only queues its calls and does not wait for them, so
// they cannot hold up the join.
void SlotCheck::Finish() {
    if (thread_) {
        thread_->join();
        thread_.reset();
    }
}

// On the check's own thread: everything for the window goes through its event loop.
void SlotCheck::Run(ScanCheck check, std::string serial) {
    const int asked = check.Limits.Values.Frames;
    FlowIo io;
    io.Stop = &stop_;
    io.Warn = [this](const std::string& warning) {
        const std::lock_guard<std::mutex> lock(warningsLock_);
        warnings_ << QString::fromStdString(warning);
    };
    io.Frame = [this, asked](const CheckResult& seen) {
        const int frames = seen.Frames;
        QMetaObject::invokeMethod(
            this, [this, frames, asked] { emit frame(frames, asked); }, Qt::QueuedConnection);
    };
    io.Judged = [this, &serial](const CheckFlowResult& flow) {
        SlotEnd end{serial, flow, {}};
        {
            const std::lock_guard<std::mutex> lock(warningsLock_);
            end.Warnings = warnings_;
        }
        QMetaObject::invokeMethod(
            this, [this, end] { emit judged(end); }, Qt::QueuedConnection);
    };
    try {
        (void)RunCheckFlow(check.Options, check.Limits, io);
    } catch (const AttemptIdError& error) {
        // Nothing was sent: an attempt without its id would be one no store tells apart.
        const QString problem = QString::fromStdString(error.what());
        const QString shown = QString::fromStdString(serial);
        QMetaObject::invokeMethod(
            this, [this, shown, problem] { emit refused(shown, problem); }, Qt::QueuedConnection);
    }
    // Queued last, so it arrives after the frames and the verdict; until then thread_ stays set
    // and Start answers busy.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Finish();
            emit finished();
        },
        Qt::QueuedConnection);
}

} // namespace kzd
