#pragma once

// kzd-station's window: the station's name and its database's state on top, its slots in a
// grid, today's figures and the last ten boards below. With no slot, or a station file
// that cannot be used, a message that says what to mend instead of the slots.

#include "check/check_judging.h"
#include "station_setup.h"
#include "station_tally.h"

#include <QMainWindow>
#include <vector>

class QLabel;

namespace kzd {

class SlotPanel;

class StationWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit StationWindow(StationSetup setup, QWidget* parent = nullptr);
    ~StationWindow() override;

    const std::vector<SlotPanel*>& Slots() const { return panels_; }
    // Closes the window as its close button does, the checks under way recorded as
    // stopped by `signal` rather than by the close.
    void CloseBySignal(int signal);

protected:
    // Checks under way stop at their next poll and are recorded STOPPED; the window closes
    // once each has written its record.
    void closeEvent(QCloseEvent* event) override;

private:
    void Attempted(const TalliedAttempt& attempt);
    void ShowDatabase();
    void StopAll(int cause);

    int stopCause_ = kStopByClosingTheWindow; // what stops the checks when it closes
    StationSetup setup_;
    std::vector<SlotPanel*> panels_;
    StationTally tally_;
    QLabel* database_ = nullptr;
    QLabel* today_ = nullptr;
    QLabel* last_ = nullptr;
};

// The grid's columns for `count` slots: 1, 2 for up to 4, 3 for up to 6 (then 3 rows
// would be too low), 4 for 7 and 8.
int GridColumns(int count);

} // namespace kzd
