/*
 * Drives the spinner with synthetic mouse and key events and compares its position, range and
 * Click signals with expected values. A new window is built and shown before each test row and
 * dropped after it, so rows share no state. Most tests follow one path: set range and position,
 * attach a log or signal spy, send events, then compare what was recorded with the final position.
 * Recording starts after the set-up so that it covers the events under test. Tests of held buttons
 * run the event loop for fixed spells, with the repeat times shortened through a style.
 */
#include "ui/up_down.h"
#include "ui_up_down_form.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using Button = kzd::UpDown::Button;

namespace {

// The spinner takes its repeat timing from the style. Short times here keep the holds
// and the quiet spells below short; the quiet spells still outlast a delay several times.
constexpr auto kRepeatDelay = 50ms;
// With these values a hold lasts 50 + 25 * 10 = 300 ms and a quiet spell 250 ms. Stepping on the
// press, after the delay and then at each interval gives about 27 steps in one hold.
constexpr auto kRepeatInterval = 10ms;
// Long enough for many repeats, so that a late timer on a loaded machine still leaves
// well over the three steps the tests ask for.
constexpr auto kHold = kRepeatDelay + 25 * kRepeatInterval;
// Long enough for a step that should not come to show up.
constexpr auto kQuiet = 5 * kRepeatDelay;

// Answers the two spin box repeat hints with the short times above and hands other hints to the
// proxied style, so their answers stay as they were.
class QuickRepeatStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        switch (hint) {
        case SH_SpinBox_ClickAutoRepeatThreshold:
            return static_cast<int>(kRepeatDelay.count());
        case SH_SpinBox_ClickAutoRepeatRate:
            return static_cast<int>(kRepeatInterval.count());
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    }
};

// A window laid out like the panel's bass column: an edit box before and after the
// spinner in the tab order.
struct Window {
    // Members are destroyed in reverse order, so declaring the style first keeps it alive until
    // the widget and its children are gone. setStyle does not take ownership.
    QuickRepeatStyle style; // outlives the spinner that uses it
    QWidget widget;
    // The three children belong to the widget, which deletes them, so the raw pointers need no
    // delete. Qt's default tab order follows creation order, which puts the spinner between the
    // two boxes.
    QLineEdit* before = new QLineEdit(&widget);
    kzd::UpDown* spinner = new kzd::UpDown(&widget);
    QLineEdit* after = new QLineEdit(&widget);

    Window() {
        widget.resize(180, 80);
        before->setGeometry(6, 26, 40, 21);
        spinner->move(53, 2);
        spinner->setStyle(&style);
        after->setGeometry(133, 26, 40, 21);
    }

    // Turns a point in the spinner into window coordinates, for clicks sent to the window. With
    // the spinner at (53, 2), the point (16, 14) becomes (69, 16).
    QPoint InWindow(QPoint inSpinner) const { return spinner->mapTo(&widget, inSpinner); }
};

// Every Click, with the position the spinner held when it came.
class ClickLog {
public:
    struct Entry {
        Button button;
        int position;
    };

    // The slot runs inside the emission, so the stored position is the one at the moment of the
    // signal, not a later one. The log must not outlive its use of the spinner, which it holds by
    // reference.
    explicit ClickLog(kzd::UpDown& spinner) {
        QObject::connect(&spinner, &kzd::UpDown::Click, &context_, [this, &spinner](Button button) {
            entries.push_back({button, spinner.position()});
        });
    }

    int Count() const { return static_cast<int>(entries.size()); }

    std::vector<Entry> entries;

private:
    // Connection context: destroying it cuts the connection, so a log may go before its spinner.
    // Declared after the entries, it is destroyed before them, and no late Click can reach a dead
    // vector.
    QObject context_;
};

// Gives the middle of an arrow's half. For the 33 x 56 spinner that is (16, 14) for Next and (16,
// 42) for Prev.
QPoint ArrowPoint(const kzd::UpDown& spinner, Button button) {
    const int y = button == Button::Next ? spinner.height() / 4 : spinner.height() * 3 / 4;
    return {spinner.width() / 2, y};
}

// qWait keeps the event loop running, so repeat timers can fire; a plain sleep would hold them
// back.
void Wait(std::chrono::milliseconds time) {
    QTest::qWait(static_cast<int>(time.count()));
}

// The position expected after a number of single steps without wrapping. Five steps up from 253
// give 258, clamped to 255. Clamping once at the end equals clamping at each step because the
// direction does not change.
int Stepped(int start, Button button, int steps, int min, int max) {
    return std::clamp(start + (button == Button::Next ? steps : -steps), min, max);
}

} // namespace

// Qt Test runs init and cleanup around each row of a data-driven test, and pairs each function
// with the one of the same name ending in _data.
class TestUpDown : public QObject {
    Q_OBJECT

private slots:
    void init() {
        window_ = std::make_unique<Window>();
        window_->widget.show();
        // Exposure matters because several tests click through the native window handle, which
        // exists once the window has been shown. A failure here skips the test row.
        QVERIFY(QTest::qWaitForWindowExposed(&window_->widget));
    }
    void cleanup() { window_.reset(); }

    // Uses a spinner of its own, with no parent or style, so the values come from the constructor
    // alone. Other tests lean on these defaults, such as the 0 to 255 range.
    void defaults() {
        const kzd::UpDown spinner;
        QCOMPARE(spinner.min(), 0);
        QCOMPARE(spinner.max(), 255);
        QCOMPARE(spinner.position(), 0);
        QCOMPARE(spinner.increment(), 1);
        QCOMPARE(spinner.wrap(), false);
        QCOMPARE(spinner.size(), QSize(33, 56));
        QCOMPARE(spinner.sizeHint(), QSize(33, 56));
        QCOMPARE(spinner.focusPolicy(), Qt::NoFocus);
    }

    // One click on an arrow: one step, one Click naming that arrow, sent once the new
    // position is in place.
    void stepByClick_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("increment");
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<int>("start");
        QTest::addColumn<Button>("button");
        QTest::addColumn<int>("expected");

        QTest::newRow("up from 192") << 0 << 255 << 1 << false << 192 << Button::Next << 193;
        QTest::newRow("down from 192") << 0 << 255 << 1 << false << 192 << Button::Prev << 191;
        QTest::newRow("up to 255") << 0 << 255 << 1 << false << 254 << Button::Next << 255;
        QTest::newRow("down to 0") << 0 << 255 << 1 << false << 1 << Button::Prev << 0;
        QTest::newRow("up at 255 stays") << 0 << 255 << 1 << false << 255 << Button::Next << 255;
        QTest::newRow("down at 0 stays") << 0 << 255 << 1 << false << 0 << Button::Prev << 0;
        QTest::newRow("up from 0") << 0 << 255 << 1 << false << 0 << Button::Next << 1;
        QTest::newRow("down from 255") << 0 << 255 << 1 << false << 255 << Button::Prev << 254;
        QTest::newRow("increment 5 up") << 0 << 255 << 5 << false << 100 << Button::Next << 105;
        QTest::newRow("increment 5 down") << 0 << 255 << 5 << false << 100 << Button::Prev << 95;
        // 253 + 5 = 258 is past the limit, so the step is cut short at 255 instead of being
        // refused.
        QTest::newRow("increment 5 stops at max")
            << 0 << 255 << 5 << false << 253 << Button::Next << 255;
        QTest::newRow("increment 5 stops at min")
            << 0 << 255 << 5 << false << 3 << Button::Prev << 0;
        // Wrapping goes to the opposite limit: one step up from 255 gives 0.
        QTest::newRow("wrap past max") << 0 << 255 << 1 << true << 255 << Button::Next << 0;
        QTest::newRow("wrap past min") << 0 << 255 << 1 << true << 0 << Button::Prev << 255;
        QTest::newRow("wrap inside the range")
            << 0 << 255 << 1 << true << 100 << Button::Next << 101;
        // The step onto a limit lands on it; only a step past it wraps.
        QTest::newRow("wrap up onto max") << 0 << 255 << 1 << true << 254 << Button::Next << 255;
        QTest::newRow("wrap down onto min") << 0 << 255 << 1 << true << 1 << Button::Prev << 0;
        QTest::newRow("negative range at min")
            << -10 << 10 << 1 << false << -10 << Button::Prev << -10;
        // 50 + INT_MAX does not fit in an int, so this row fails if the sum overflows before it is
        // limited to 100.
        QTest::newRow("huge increment up")
            << -100 << 100 << INT_MAX << false << 50 << Button::Next << 100;
        // -5 - INT_MAX is -2147483652, four below INT_MIN. The limit is itself the lowest int,
        // which leaves no room for a plain subtraction.
        QTest::newRow("huge increment down")
            << INT_MIN << 0 << INT_MAX << false << -5 << Button::Prev << INT_MIN;
    }
    void stepByClick() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, increment);
        QFETCH(bool, wrap);
        QFETCH(int, start);
        QFETCH(Button, button);
        QFETCH(int, expected);
        kzd::UpDown& spinner = *window_->spinner;
        // The range goes in before the position, because setting a position clamps it to the
        // current range: a start of -10 would become 0 under the default minimum.
        spinner.setMin(min);
        spinner.setMax(max);
        spinner.setIncrement(increment);
        spinner.setWrap(wrap);
        spinner.setPosition(start);
        QCOMPARE(spinner.position(), start);
        ClickLog log(spinner);

        QTest::mouseClick(&spinner, Qt::LeftButton, {}, ArrowPoint(spinner, button));

        // One Click is expected even when the step cannot move the position, as in the rows that
        // stay at 255 or 0.
        QCOMPARE(log.Count(), 1);
        QCOMPARE(log.entries[0].button, button);
        QCOMPARE(log.entries[0].position, expected);
        QCOMPARE(spinner.position(), expected);
    }

    // Any point of the upper half is the upper arrow, any point of the lower half the
    // lower one, whether the click is given to the spinner or lands on the window there.
    void clickPoint_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<Button>("button");

        QTest::newRow("top left corner") << QPoint(0, 0) << Button::Next;
        QTest::newRow("top right corner") << QPoint(32, 0) << Button::Next;
        QTest::newRow("middle of the upper half") << QPoint(16, 14) << Button::Next;
        // With a height of 56 the halves meet between rows 27 and 28; this row and the next pin
        // both sides of that border.
        QTest::newRow("last row of the upper half") << QPoint(32, 27) << Button::Next;
        QTest::newRow("first row of the lower half") << QPoint(0, 28) << Button::Prev;
        QTest::newRow("middle of the lower half") << QPoint(16, 42) << Button::Prev;
        QTest::newRow("bottom right corner") << QPoint(32, 55) << Button::Prev;
    }
    void clickPoint() {
        QFETCH(QPoint, point);
        QFETCH(Button, button);
        kzd::UpDown& spinner = *window_->spinner;
        // The points in the rows are literals for this size, so a changed size fails here and not
        // as a puzzling wrong arrow.
        QCOMPARE(spinner.size(), QSize(33, 56));
        spinner.setPosition(192);
        ClickLog log(spinner);

        // The first click is handed to the spinner itself. The second goes to the window, where Qt
        // has to find the child under the point. Two steps from 192 give 194 or 190.
        QTest::mouseClick(&spinner, Qt::LeftButton, {}, point);
        QTest::mouseClick(window_->widget.windowHandle(), Qt::LeftButton, {},
                          window_->InWindow(point));

        QCOMPARE(log.Count(), 2);
        QCOMPARE(log.entries[0].button, button);
        QCOMPARE(log.entries[1].button, button);
        QCOMPARE(spinner.position(), button == Button::Next ? 194 : 190);
    }

    void otherMouseButtonsDoNothing() {
        kzd::UpDown& spinner = *window_->spinner;
        spinner.setPosition(192);
        ClickLog log(spinner);

        for (const Qt::MouseButton mouseButton : {Qt::RightButton, Qt::MiddleButton}) {
            QTest::mouseClick(window_->widget.windowHandle(), mouseButton, {},
                              window_->InWindow(ArrowPoint(spinner, Button::Next)));
        }

        QCOMPARE(log.Count(), 0);
        QCOMPARE(spinner.position(), 192);
    }

    // A double click is two presses: two steps.
    void doubleClickStepsTwice() {
        kzd::UpDown& spinner = *window_->spinner;
        spinner.setPosition(192);
        ClickLog log(spinner);

        // Qt delivers the second press as a double-click event, which must step like an ordinary
        // press: 192 - 2 = 190.
        QTest::mouseDClick(window_->widget.windowHandle(), Qt::LeftButton, {},
                           window_->InWindow(ArrowPoint(spinner, Button::Prev)));

        QCOMPARE(log.Count(), 2);
        QCOMPARE(spinner.position(), 190);
    }

    void setPositionClampsSilently_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");

        QTest::newRow("inside") << 100 << 100;
        QTest::newRow("min") << 0 << 0;
        QTest::newRow("max") << 255 << 255;
        QTest::newRow("below min") << -1 << 0;
        QTest::newRow("above max") << 256 << 255;
        QTest::newRow("lowest int") << INT_MIN << 0;
        QTest::newRow("highest int") << INT_MAX << 255;
    }
    void setPositionClampsSilently() {
        QFETCH(int, value);
        QFETCH(int, expected);
        kzd::UpDown& spinner = *window_->spinner;
        // 50 differs from the expected result of each row, so a setter that did nothing would be
        // caught.
        spinner.setPosition(50);
        QSignalSpy spy(&spinner, &kzd::UpDown::Click);

        spinner.setPosition(value);
        QCOMPARE(spinner.position(), expected);
        // Back to 50, so that the property write has to move the position by itself.
        spinner.setPosition(50);
        // setProperty returns true for a declared property and false when it merely adds a dynamic
        // one, so this also shows that the property exists and is writable.
        QVERIFY(spinner.setProperty("position", value));
        QCOMPARE(spinner.property("position").toInt(), expected);

        QCOMPARE(spy.count(), 0);
    }

    void rangeChangeClampsSilently() {
        kzd::UpDown& spinner = *window_->spinner;
        spinner.setPosition(200);
        QSignalSpy spy(&spinner, &kzd::UpDown::Click);

        spinner.setMax(150);
        QCOMPARE(spinner.position(), 150);
        // The new minimum lies above the maximum of 150, so both limits become 160 and the
        // position follows from 150 to 160.
        spinner.setMin(160); // drags max up with it
        QCOMPARE(spinner.max(), 160);
        QCOMPARE(spinner.position(), 160);
        spinner.setMax(-3); // drags min down with it
        QCOMPARE(spinner.min(), -3);
        QCOMPARE(spinner.position(), -3);

        QCOMPARE(spy.count(), 0);
    }

    // Holding an arrow repeats the step: one Click per step, each after its step, also at
    // a limit; nothing more after the release.
    void autoRepeat_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<Button>("button");

        QTest::newRow("up from 100") << 100 << Button::Next;
        QTest::newRow("down from 100") << 100 << Button::Prev;
        // Two steps reach 255, and the third must still send a Click there: the log reads 254,
        // 255, 255. The least count of three accepted below makes sure this is seen.
        QTest::newRow("up into the limit") << 253 << Button::Next;
        QTest::newRow("down into the limit") << 2 << Button::Prev;
    }
    void autoRepeat() {
        QFETCH(int, start);
        QFETCH(Button, button);
        kzd::UpDown& spinner = *window_->spinner;
        spinner.setPosition(start);
        ClickLog log(spinner);
        const QPoint point = ArrowPoint(spinner, button);

        QTest::mousePress(&spinner, Qt::LeftButton, {}, point);
        Wait(kHold);
        QTest::mouseRelease(&spinner, Qt::LeftButton, {}, point);

        // The number of repeats depends on the machine's timing, so the expected positions are
        // worked out from the count that came, within wide bounds.
        const int steps = log.Count();
        QVERIFY2(steps >= 3 && steps <= 60, qPrintable(QString::number(steps)));
        for (int i = 0; i < steps; ++i) {
            QCOMPARE(log.entries[i].button, button);
            // Entry 0 was logged after the first step, hence i + 1. Down from 2 the positions run
            // 1, 0, 0.
            QCOMPARE(log.entries[i].position, Stepped(start, button, i + 1, 0, 255));
        }
        QCOMPARE(spinner.position(), Stepped(start, button, steps, 0, 255));

        // Outlasts the repeat delay five times over, so a timer still running after the release
        // would add to the log.
        Wait(kQuiet);
        QCOMPARE(log.Count(), steps);
    }

    // Steps pause while the held button is moved off its arrow, even onto the other one,
    // and go on when it comes back.
    void repeatPausesOffTheArrow() {
        kzd::UpDown& spinner = *window_->spinner;
        spinner.setPosition(100);
        ClickLog log(spinner);

        QTest::mousePress(&spinner, Qt::LeftButton, {}, ArrowPoint(spinner, Button::Next));
        // Sent straight after the press, before the repeat delay can run out in the event loop, so
        // the press's own step to 101 is the single one logged.
        QTest::mouseMove(&spinner, ArrowPoint(spinner, Button::Prev));
        Wait(kHold);
        QCOMPARE(log.Count(), 1);
        QCOMPARE(spinner.position(), 101);

        QTest::mouseMove(&spinner, ArrowPoint(spinner, Button::Next));
        // Polls instead of waiting a fixed time: the press gave one entry, so two repeats after
        // the return are enough.
        QTRY_VERIFY_WITH_TIMEOUT(log.Count() >= 3, 5000);
        QTest::mouseRelease(&spinner, Qt::LeftButton, {}, ArrowPoint(spinner, Button::Next));

        QVERIFY(
            std::all_of(log.entries.begin(), log.entries.end(),
                        [](const ClickLog::Entry& entry) { return entry.button == Button::Next; }));
        QCOMPARE(spinner.position(), 100 + log.Count());
    }

    // A Click handler that opens a modal window, hides or disables the spinner ends the
    // hold: the release may never reach the spinner, and it must not go on stepping.
    void holdEndsWhenCutOff_data() {
        QTest::addColumn<QString>("cut");

        QTest::newRow("modal window") << "modal";
        QTest::newRow("hidden") << "hide";
        QTest::newRow("disabled") << "disable";
    }
    void holdEndsWhenCutOff() {
        QFETCH(QString, cut);
        kzd::UpDown& spinner = *window_->spinner;
        spinner.setPosition(100);
        ClickLog log(spinner);
        std::unique_ptr<QDialog> dialog;
        // Connected after the log, so the log records each Click before the cut takes effect. The
        // cut happens inside the signal, while the spinner is still handling the press.
        const auto connection =
            connect(&spinner, &kzd::UpDown::Click, &spinner, [&](Button /*button*/) {
                if (cut == "modal") {
                    dialog = std::make_unique<QDialog>(&window_->widget);
                    dialog->setWindowModality(Qt::ApplicationModal);
                    // show returns at once, whereas exec would run its own loop inside the handler
                    // and stall the test.
                    dialog->show();
                } else if (cut == "hide") {
                    spinner.hide();
                } else {
                    spinner.setEnabled(false);
                }
            });

        QTest::mousePress(&spinner, Qt::LeftButton, {}, ArrowPoint(spinner, Button::Next));
        Wait(kHold);
        QCOMPARE(log.Count(), 1);
        QCOMPARE(spinner.position(), 101);

        // Once the way is clear again, the spinner takes a fresh click as usual.
        disconnect(connection);
        // All three cuts are undone whichever row is running; the calls that do not apply change
        // nothing.
        dialog.reset();
        spinner.show();
        spinner.setEnabled(true);
        // The late release belongs to a hold that has already ended, so it must neither step nor
        // start anything.
        QTest::mouseRelease(&spinner, Qt::LeftButton, {}, ArrowPoint(spinner, Button::Next));
        Wait(kQuiet);
        QCOMPARE(log.Count(), 1);
        QTest::mouseClick(&spinner, Qt::LeftButton, {}, ArrowPoint(spinner, Button::Prev));
        QCOMPARE(log.Count(), 2);
        // The hold left 101, and one step down gives 100, which shows that no stray step came
        // between.
        QCOMPARE(spinner.position(), 100);
    }

    void neverTakesFocus() {
        Window& window = *window_;
        window.widget.activateWindow();
        // Qt reports a focus widget for the active window, so activation has to come before any
        // focus check.
        QVERIFY(QTest::qWaitForWindowActive(&window.widget));
        window.before->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), window.before);

        QTest::mouseClick(window.widget.windowHandle(), Qt::LeftButton, {},
                          window.InWindow(ArrowPoint(*window.spinner, Button::Next)));
        // The step from 0 to 1 proves that the click reached the spinner; without it the focus
        // check below would pass for a missed click.
        QCOMPARE(window.spinner->position(), 1);
        QCOMPARE(QApplication::focusWidget(), window.before);

        QTest::keyClick(window.before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), window.after);
        QTest::keyClick(window.after, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), window.before);
        // Goes round the tab chain more than once, so the wrap from its end to its start is
        // covered too.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != window.spinner);
        }
    }

    // Promoted widgets in a Designer form, set both through their setters and as
    // dynamic properties.
    void designerForm() {
        QWidget form;
        Ui::UpDownForm ui;
        ui.setupUi(&form);

        auto* plain = form.findChild<kzd::UpDown*>("UDplain");
        QCOMPARE(plain, ui.UDplain);
        QCOMPARE(plain->geometry(), QRect(53, 2, 33, 56));
        QCOMPARE(plain->min(), 10);
        QCOMPARE(plain->max(), 20);
        QCOMPARE(plain->position(), 15);
        QCOMPARE(plain->increment(), 2);
        QCOMPARE(plain->wrap(), true);

        auto* dynamic = form.findChild<kzd::UpDown*>("UDdynamic");
        QCOMPARE(dynamic, ui.UDdynamic);
        QCOMPARE(dynamic->min(), -5);
        QCOMPARE(dynamic->max(), 300);
        QCOMPARE(dynamic->position(), 192);
        QCOMPARE(dynamic->increment(), 3);
        QCOMPARE(dynamic->wrap(), true);
        // A property set under a name the spinner does not declare would be stored as a dynamic
        // one and listed here. An empty list means that the values went to declared properties.
        QVERIFY(dynamic->dynamicPropertyNames().isEmpty());
    }

private:
    // Filled by init and emptied by cleanup, so it is set throughout each test body.
    std::unique_ptr<Window> window_;
};

QTEST_MAIN(TestUpDown)
#include "test_up_down.moc"
