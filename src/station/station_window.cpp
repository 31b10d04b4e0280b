/*
 * Builds the station's window from its setup, with either one problem message or a grid of slot
 * panels between the heading and the day's lines. A panel's `attempted` signal carries a finished
 * attempt into the tally, from which both bottom lines are written anew; its `done` signal has the
 * spool read again for the database line. Closing and destruction both end the checks through
 * StopAll with the shared `stopCause_`, so a cause other than the default has to be set before the
 * close begins.
 */
#include "station_window.h"

#include "check/check_flow.h"
#include "check/record_file.h"
#include "check/spool.h"
#include "results/verdict.h"
#include "slot_panel.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <utility>

namespace kzd {

// A count of zero or less gives 1 as well, so the constructor can divide by the result.
int GridColumns(int count) {
    if (count <= 1) {
        return 1;
    }
    if (count <= 4) {
        return 2;
    }
    return count <= 6 ? 3 : 4;
}

// The parameter is moved from at once, so the body reads `setup_` instead.
StationWindow::StationWindow(StationSetup setup, QWidget* parent)
    : QMainWindow(parent), setup_(std::move(setup)) {
    setWindowTitle("kzd-station");
    // Qt's parent and child tree owns the widgets made here, so the pointers kept as members are
    // not deleted by hand.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* heading = new QLabel(central);
    heading->setObjectName("station");
    // Without this a QLabel guesses the format, and a name that looks like markup would be
    // rendered instead of shown as written.
    heading->setTextFormat(Qt::PlainText);
    QString who =
        "station " + (setup_.File.Station ? QString::fromStdString(setup_.File.Station->Value)
                                          : QString("(the host name)"));
    if (setup_.File.Operator) {
        who += ", operator " + QString::fromStdString(setup_.File.Operator->Value);
    }
    heading->setText(who);
    database_ = new QLabel(central);
    database_->setObjectName("database");
    database_->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    layout->addWidget(database_);

    // With a problem no panel is made: `panels_` stays empty, and the loops over it do nothing.
    if (!setup_.Problem.empty()) {
        auto* problem = new QLabel(central);
        problem->setObjectName("problem");
        problem->setTextFormat(Qt::PlainText);
        problem->setWordWrap(true);
        problem->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
        problem->setText(QString::fromStdString(setup_.Problem));
        QFont large = problem->font();
        large.setPointSizeF(large.pointSizeF() * 1.4);
        problem->setFont(large);
        layout->addWidget(problem, 1);
    } else {
        auto* grid = new QGridLayout();
        const int columns = GridColumns(static_cast<int>(setup_.Slots.size()));
        QWidget* previous = nullptr;
        for (const StationSlot& slot : setup_.Slots) {
            // The third argument is true when all slots fit in one row: 2 slots in 2 columns do, 3
            // slots in 2 columns do not.
            auto* panel = new SlotPanel(setup_, slot,
                                        static_cast<int>(setup_.Slots.size()) <= columns, central);
            // Taken before the push_back, so it is this panel's own position: with 5 slots in 3
            // columns, index 4 lands in row 1, column 1.
            const int index = static_cast<int>(panels_.size());
            grid->addWidget(panel, index / columns, index % columns);
            connect(panel, &SlotPanel::attempted, this, &StationWindow::Attempted);
            connect(panel, &SlotPanel::done, this, &StationWindow::ShowDatabase);
            // Tab goes from slot to slot, the scan fields alone.
            if (previous != nullptr) {
                setTabOrder(previous, panel->ScanField());
            }
            previous = panel->ScanField();
            panels_.push_back(panel);
        }
        layout->addLayout(grid, 1);
    }
    today_ = new QLabel(central);
    today_->setObjectName("today");
    today_->setTextFormat(Qt::PlainText);
    last_ = new QLabel(central);
    last_->setObjectName("last");
    last_->setTextFormat(Qt::PlainText);
    // The day's lines are cut at the window's edge rather than widen it.
    for (QLabel* line : {today_, last_}) {
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(line);
    }
    setCentralWidget(central);
    today_->setText("today: " + QString::fromStdString(
                                    TallyText(tally_.Today(std::chrono::system_clock::now()))));
    last_->setText("last boards: none yet");
    // Attempts already waiting in the spool show from the start, before any slot is done.
    ShowDatabase();
    // Calling front() on an empty vector is undefined, and there may be no panels.
    if (!panels_.empty()) {
        panels_.front()->ScanField()->setFocus();
    }
}

// Runs while the child panels still exist, since the base class deletes them later. After a normal
// close this is the second StopAll, so Stop and Finish must bear being repeated.
StationWindow::~StationWindow() {
    StopAll(stopCause_);
}

void StationWindow::CloseBySignal(int signal) {
    // Set first, because close() calls closeEvent before it returns, and that reads the cause.
    stopCause_ = signal;
    close();
}

// Every check is told to stop before the first Finish, so they wind down together; in a single
// loop the later ones would run on while an earlier one finished.
void StationWindow::StopAll(int cause) {
    for (SlotPanel* panel : panels_) {
        panel->Check().Stop(cause);
    }
    for (SlotPanel* panel : panels_) {
        panel->Check().Finish();
    }
}

void StationWindow::closeEvent(QCloseEvent* event) {
    StopAll(stopCause_);
    event->accept();
}

// The attempt is added first so that both lines include it. The day is taken from the clock now,
// so the first attempt after midnight moves the line to the new day.
void StationWindow::Attempted(const TalliedAttempt& attempt) {
    tally_.Add(attempt);
    today_->setText("today: " + QString::fromStdString(
                                    TallyText(tally_.Today(std::chrono::system_clock::now()))));
    QStringList boards;
    for (const TalliedAttempt& seen : tally_.Last()) {
        // One arg() call with all four texts fills the places in a single pass, so a serial that
        // itself holds "%1" is left as it is.
        boards << QString("%1 %2 %3 (%4)")
                      .arg(QDateTime::fromSecsSinceEpoch(
                               std::chrono::duration_cast<std::chrono::seconds>(
                                   seen.Time.time_since_epoch())
                                   .count())
                               .toString("HH:mm"),
                           QString::fromStdString(seen.Serial),
                           QString::fromStdString(std::string(VerdictWord(seen.Verdict))),
                           QString::fromStdString(seen.Slot));
    }
    last_->setText("last boards: " + boards.join(" · "));
}

// Read from the spool, never from the database: the window never waits on it.
void StationWindow::ShowDatabase() {
    if (!setup_.File.Database) {
        database_->setText("database: none (the record only)");
        return;
    }
    const std::string spool = SpoolPathOfEnvironment();
    if (spool.empty()) {
        database_->setText("database: no spool (neither XDG_STATE_HOME nor HOME is set)");
        return;
    }
    // This also runs as a slot, and Qt does not support exceptions leaving one, so a RecordError
    // ends as text in the label.
    try {
        const SpoolWaiting waiting = ReadSpoolWaiting(spool);
        database_->setText(waiting.Attempts == 0
                               ? QString("database: every attempt sent")
                               : "database: " + QString::fromStdString(Waiting(waiting.Attempts)));
    } catch (const RecordError& error) {
        database_->setText(QString("database: the spool cannot be read: ") + error.what());
    }
}

} // namespace kzd
