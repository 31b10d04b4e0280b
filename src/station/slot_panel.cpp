#include "slot_panel.h"

#include "check/check_judging.h"
#include "slot_verdict.h"
#include "station_setup.h"
#include "station_tally.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTime>
#include <QVBoxLayout>

namespace kzd {

namespace {

// The verdict's colours: the word says it too, so a reader who cannot tell red from green
// reads it all the same.
QString ToneStyle(const QString& tone) {
    if (tone == "pass") {
        return "background: #1b7f2a; color: white;";
    }
    if (tone == "fail") {
        return "background: #c62828; color: white;";
    }
    if (tone == "attention") {
        return "background: #f2a900; color: black;";
    }
    if (tone == "stopped") {
        return "background: #616161; color: white;";
    }
    return "background: palette(window); color: palette(window-text);";
}

QString ToneName(VerdictTone tone) {
    switch (tone) {
    case VerdictTone::Pass:
        return "pass";
    case VerdictTone::Fail:
        return "fail";
    case VerdictTone::Attention:
        return "attention";
    case VerdictTone::Stopped:
        break;
    }
    return "stopped";
}

// One line: what does not fit in the slot's width is cut at its edge, so no text widens
// the window past the screen.
QLabel* Label(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The failing checks' labels of a result, as the figures count them.
std::vector<std::string> FailedChecks(const CheckResult& result) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (result.Judged[i] && result.FailedFrames[i] != 0) {
            labels.emplace_back(NameOfCheck(i).Label);
        }
    }
    return labels;
}

} // namespace

SlotPanel::SlotPanel(const StationSetup& setup, const StationSlot& slot, bool large,
                     QWidget* parent)
    : QFrame(parent), check_(setup, slot) {
    setObjectName(QString::fromStdString("slot-" + slot.Name));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    title_ = Label("title", this);
    title_->setText(QString::fromStdString(slot.Name));
    QFont titleFont = title_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    title_->setFont(titleFont);
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); // never cut
    auto* port = Label("port", this);
    port->setText(QString::fromStdString(slot.Port));
    auto* heading = new QHBoxLayout();
    heading->addWidget(title_);
    heading->addWidget(port, 1);
    variant_ = Label("variant", this);
    QStringList variants;
    for (const LimitsFile& file : setup.Variants) {
        variants << (file.Source.Variant.empty() ? QString("kzd-check's defaults")
                                                 : QString::fromStdString(file.Source.Variant));
    }
    variant_->setText("variants: " + variants.join(", "));
    scan_ = new QLineEdit(this);
    scan_->setObjectName("scan");
    scan_->setPlaceholderText("scan the board's serial");
    scan_->setMaxLength(static_cast<int>(kMaxNameBytes));
    status_ = Label("status", this);
    status_->setText("ready: scan a board");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 1);
    progress_->setValue(0);
    verdict_ = Label("verdict", this);
    verdict_->setAlignment(Qt::AlignCenter);
    QFont verdictFont = verdict_->font();
    verdictFont.setBold(true);
    verdictFont.setPointSizeF(verdictFont.pointSizeF() * (large ? 4.0 : 2.6));
    verdict_->setFont(verdictFont);
    // The word is never cut by the slot's width: the slots share the screen, the word fits.
    verdict_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details_ = Label("details", this);
    details_->setWordWrap(true);
    QFont detailsFont = details_->font();
    detailsFont.setPointSizeF(detailsFont.pointSizeF() * (large ? 1.6 : 1.25));
    details_->setFont(detailsFont);
    details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // What is left of the slot's height: a long list of failures never grows the window
    // past the screen.
    details_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addLayout(heading);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{variant_, scan_, status_, progress_, verdict_}) {
        layout->addWidget(widget);
    }
    layout->addWidget(details_, 1);
    ShowVerdict("", "", {});

    connect(scan_, &QLineEdit::returnPressed, this, &SlotPanel::Scanned);
    connect(&check_, &SlotCheck::started, this, &SlotPanel::Started);
    connect(&check_, &SlotCheck::refused, this, &SlotPanel::Refused);
    // The check under way keeps its verdict's place; a scan that came too early is said.
    connect(&check_, &SlotCheck::busy, this, [this](const QString& serial) {
        status_->setText(serial + ": not checked, this slot is still checking a board");
    });
    connect(&check_, &SlotCheck::frame, this, [this](int frames, int asked) {
        progress_->setRange(0, asked);
        progress_->setValue(frames);
    });
    connect(&check_, &SlotCheck::judged, this, &SlotPanel::Judged);
    connect(&check_, &SlotCheck::finished, this, [this] {
        status_->setText(status_->text() + " · ready");
        emit done();
    });
}

void SlotPanel::Scanned() {
    const QString serial = scan_->text().trimmed();
    scan_->clear();
    if (serial.isEmpty()) {
        return;
    }
    (void)check_.Start(serial.toStdString());
}

void SlotPanel::Started(const QString& serial, const QString& variant, const QString& version,
                        const QString& sha256, int frames) {
    variant_->setText(QString("variant %1, version %2, limits %3")
                          .arg(variant.isEmpty() ? QString("kzd-check's defaults") : variant,
                               version.isEmpty() ? QString("none") : version,
                               sha256.isEmpty() ? QString("built in") : sha256.left(12)));
    status_->setText("checking " + serial);
    progress_->setRange(0, frames);
    progress_->setValue(0);
    ShowVerdict("CHECKING", "", {serial});
}

void SlotPanel::Refused(const QString& serial, const QString& problem) {
    status_->setText(serial + ": not checked");
    ShowVerdict("NOT CHECKED", "attention", {problem});
}

void SlotPanel::Judged(const SlotEnd& end) {
    const SlotVerdict shown = VerdictOf(end.Flow.Outcome);
    QStringList lines;
    for (const std::string& line : shown.Lines) {
        lines << QString::fromStdString(line);
    }
    // What kzd-check would have said besides (a record that could not be written).
    if (end.Flow.Status == kExitWriteFailed) {
        lines << end.Warnings;
    }
    ShowVerdict(QString::fromStdString(shown.Word), ToneName(shown.Tone), lines);
    progress_->setValue(end.Flow.Run.Result.Frames);
    status_->setText(QString::fromStdString(end.Serial) + ": " +
                     QString::fromStdString(shown.Word) + " at " +
                     QTime::currentTime().toString("HH:mm:ss"));
    emit attempted(TalliedAttempt{end.Serial, check_.Slot().Name, end.Flow.Outcome.Verdict,
                                  end.Flow.Context.Time, FailedChecks(end.Flow.Run.Result)});
    // The operator's next scan goes here unless they are at another slot.
    if (window()->focusWidget() == nullptr) {
        scan_->setFocus();
    }
}

void SlotPanel::ShowVerdict(const QString& word, const QString& tone, const QStringList& lines) {
    verdict_->setText(word);
    verdict_->setProperty("tone", tone);
    verdict_->setStyleSheet(ToneStyle(tone));
    details_->setText(lines.join('\n'));
}

} // namespace kzd
