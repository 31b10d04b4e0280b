/*
 * Runs the window against a simulator process and records what each poll leaves on display.
 * BoardSession starts the simulator on a link in its temporary directory, creates the window and
 * sets the reset box and levels to known values. TickRecorder hangs on the window's timer, noting
 * the start in its event filter and the texts in its slot. Talk needs the device path the
 * simulator prints, so it waits for that first.
 */
#include "board_session.h"

#include "ui/up_down.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace kzd::testing {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Snapshot reads through fixture_, which is declared before before_ and is therefore already bound
// here.
TickRecorder::TickRecorder(WindowFixture& fixture) : fixture_(fixture), before_(Snapshot()) {
    QTimer& timer = fixture_.window->Timer();
    timer.installEventFilter(this);
    connect(&timer, &QTimer::timeout, this, &TickRecorder::Record);
}

void TickRecorder::Clear() {
    ticks_.clear();
    before_ = Snapshot();
}

bool TickRecorder::eventFilter(QObject* watched, QEvent* event) {
    // A filter sees the timer's event before timeout is emitted, so the start is noted ahead of
    // the handlers.
    if (event->type() == QEvent::Timer) {
        tickStart_ = Clock::now();
    }
    return QObject::eventFilter(watched, event);
}

TickRecord TickRecorder::Snapshot() const {
    TickRecord record;
    record.InMessage = fixture_.Text("TbxInMessage");
    record.InLength = fixture_.Text("TbxInMessageLength");
    record.InCount = fixture_.Text("TbxInCount");
    record.OutMessage = fixture_.Text("TbxOutMessage");
    record.OutCount = fixture_.Text("TbxOutCount");
    record.AdcRef = fixture_.Text("TbxAdcRef");
    record.V50 = fixture_.Text("TbxV50");
    record.ClipsB = fixture_.Text("TbxClipsB");
    record.ClipsMT = fixture_.Text("TbxClipsMT");
    record.TpaInReset = fixture_.Find<QLabel>("LblTpaInReset")->palette().color(QPalette::Window);
    return record;
}

void TickRecorder::Record() {
    TickRecord record = Snapshot();
    // Without a noted start the duration stays zero; the reset keeps one start from serving two
    // polls.
    if (tickStart_) {
        record.Duration = Clock::now() - *tickStart_;
        tickStart_.reset();
    }
    ticks_.push_back(std::move(record));
}

QStringList WithLink(QStringList arguments, const QString& link) {
    arguments << QStringLiteral("--link") << link;
    return arguments;
}

BoardSession::BoardSession(const QStringList& simArguments, bool resetTicked)
    : link(dir.filePath(QStringLiteral("board"))), sim(WithLink(simArguments, link)), ticks(*this) {
    window->FormCreate();
    Find<QCheckBox>("CbxResetTPA")->setChecked(resetTicked);
    // A settings file beside the test would otherwise decide the levels.
    SetLevel("UDbas", kLevelZeroDb);
    SetLevel("UDmid", kLevelZeroDb);
}

QString BoardSession::DevicePath() {
    // The printed line is read once and kept; after an empty read the next call tries again.
    if (devicePath_.isEmpty()) {
        devicePath_ = sim.ReadLine();
    }
    return devicePath_;
}

bool BoardSession::Talk() {
    const QString path = DevicePath();
    return !path.isEmpty() && TalkThrough(path);
}

void BoardSession::Click(const char* button) {
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
}

void BoardSession::SetLevel(const char* spinner, int code) {
    Find<UpDown>(spinner)->setPosition(code);
    // Any name other than UDbas runs the mid/treble handler.
    if (QLatin1String(spinner) == QLatin1String("UDbas")) {
        window->UDbasClick();
    } else {
        window->UDmidClick();
    }
}

QColor BoardSession::Fill(const char* indicator) const {
    return Find<QLabel>(indicator)->palette().color(QPalette::Window);
}

bool BoardSession::WaitForStatus() {
    // Until a frame is decoded the box keeps its design text, so 512 shows that one has arrived.
    return WaitFor([this] { return Text("TbxAdcRef") == QLatin1String("512"); });
}

} // namespace kzd::testing
