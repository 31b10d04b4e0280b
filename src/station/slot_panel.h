#pragma once

// One slot of the station's window: its name and port, the variant it checks by, the scan
// field, the progress of a check and the big verdict, which stays until the next scan.

#include "slot_check.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace kzd {

struct StationSetup;
struct TalliedAttempt;

class SlotPanel : public QFrame {
    Q_OBJECT
public:
    // `large`: the verdict in the largest type, for a station of one row of slots.
    SlotPanel(const StationSetup& setup, const StationSlot& slot, bool large,
              QWidget* parent = nullptr);

    SlotCheck& Check() { return check_; }
    QLineEdit* ScanField() const { return scan_; }

signals:
    // A check's verdict is out, for the station's figures.
    void attempted(const kzd::TalliedAttempt& attempt);
    // A check's attempt is done, its send to the database too.
    void done();

private:
    void Scanned();
    void Started(const QString& serial, const QString& variant, const QString& version,
                 const QString& sha256, int frames);
    void Refused(const QString& serial, const QString& problem);
    void Judged(const SlotEnd& end);
    void ShowVerdict(const QString& word, const QString& tone, const QStringList& lines);

    SlotCheck check_;
    QLabel* title_ = nullptr;
    QLabel* variant_ = nullptr;
    QLineEdit* scan_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* verdict_ = nullptr;
    QLabel* details_ = nullptr;
};

} // namespace kzd
