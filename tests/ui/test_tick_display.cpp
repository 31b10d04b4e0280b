// What one tick of the poll does to the window: the boxes and indicators whose text or
// colour changes are drawn again, the others are left alone, and a read-out always ends
// up showing the board's value from the start of its text; a board that stops answering
// turns the indicators black.

#include "expected_indicators.h"
#include "nominal_board.h"
#include "pty_pair.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMap>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

using kzd::testing::ExpectedIndicator;
using kzd::testing::kExpectedIndicators;
using kzd::testing::PtyPair;
using kzd::testing::WindowFixture;

namespace {

// Every box the tick writes; the indicators the status frame colours are the expected
// indicators.
const char* const kTickBoxes[] = {
    "TbxInMessage", "TbxInMessageLength", "TbxInCount", "TbxOutMessage",
    "TbxOutCount",  "TbxAdcRef",          "TbxV50",     "TbxV12",
    "TbxV5A",       "TbxVMin5A",          "TbxV5D",     "TbxClipsB",
    "TbxClipsMT",
};

QByteArray Bytes(const kzd::testing::StatusFields& fields) {
    return QByteArray::fromStdString(kzd::testing::StatusFrame(fields));
}

// Status flag 0x01 (mains) set, the supplies nominal, clip counts 3 and 0.
const QByteArray kStatus = Bytes({.Flags = 0x01, .ClipsB = 3});
// The same with +50 V at 41.0, below its window.
const QByteArray kLowV50 = Bytes({.Flags = 0x01, .V50 = 41000, .ClipsB = 3});

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    void Watch(QWidget* widget) { widget->installEventFilter(this); }
    int Of(const QWidget* widget) const { return counts_.value(widget); }
    void Reset() { counts_.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++counts_[watched];
        }
        return false;
    }

private:
    QMap<const QObject*, int> counts_;
};

// A shown window talking to a pseudo-terminal whose poll timer is held, so that each
// tick is one call and reads exactly what the board sent before it.
struct TickedWindow : WindowFixture {
    TickedWindow() { window->FormCreate(); }
    ~TickedWindow() {
        if (watcher_ >= 0) {
            ::close(watcher_);
        }
    }

    // Shown and talking, three ticks past, each reading `bytes`: both counters and the
    // out-dump are past their first texts. False when it cannot be.
    bool Start(const QByteArray& bytes) {
        window->show();
        // Active before anything is watched: a change of activation redraws every box.
        if (!QTest::qWaitForWindowExposed(window.get()) ||
            !QTest::qWaitForWindowActive(window.get()) ||
            !TalkThrough(QString::fromStdString(board.SlavePath()))) {
            return false;
        }
        window->Timer().stop();
        // No line edit holds the focus, so no blinking cursor draws.
        Find<QCheckBox>("CbxTalk")->setFocus();
        watcher_ = ::open(board.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return watcher_ >= 0 && Tick(bytes) && Tick(bytes) && Tick(bytes);
    }

    // The board sends `bytes`; once the panel's side can read them, one tick. False when
    // they never became readable.
    bool Tick(const QByteArray& bytes) {
        if (!bytes.isEmpty()) {
            board.Send(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            pollfd readable{watcher_, POLLIN, 0};
            if (::poll(&readable, 1, 2000) != 1) {
                return false;
            }
        }
        window->TimerTimer();
        board.Drain();
        return true;
    }

    PtyPair board;

private:
    int watcher_ = -1;
};

} // namespace

class TestTickDisplay : public QObject {
    Q_OBJECT

private slots:
    void unchangedIsLeftAlone_data();
    void unchangedIsLeftAlone();
    void tickReplacesWhatWasTyped_data();
    void tickReplacesWhatWasTyped();
    void silentBoardShownUnknown_data();
    void silentBoardShownUnknown();
};

void TestTickDisplay::unchangedIsLeftAlone_data() {
    QTest::addColumn<QByteArray>("before"); // what the board sends for the tick before
    QTest::addColumn<QByteArray>("now");    // and for the tick that is watched
    QTest::addColumn<QStringList>("changed");
    QTest::newRow("nothing read twice")
        << QByteArray() << QByteArray() << QStringList{"TbxOutCount"};
    QTest::newRow("the same status twice")
        << kStatus << kStatus << QStringList{"TbxInCount", "TbxOutCount"};
    QTest::newRow("a supply leaves its window")
        << kStatus << kLowV50
        << QStringList{"TbxInMessage", "TbxInCount", "TbxOutCount", "TbxV50", "Lbl50"};
    QTest::newRow("nothing read after a status")
        << kStatus << QByteArray()
        << QStringList{"TbxInMessage", "TbxInMessageLength", "TbxOutCount"};
}

void TestTickDisplay::unchangedIsLeftAlone() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, now);
    QFETCH(QStringList, changed);
    TickedWindow ticked;
    QVERIFY(ticked.Start(before));
    QTest::qWait(50); // everything drawn

    PaintCounter paints;
    QList<QWidget*> watched;
    for (const char* name : kTickBoxes) {
        watched << ticked.Find(name);
    }
    for (const ExpectedIndicator& indicator : kExpectedIndicators) {
        watched << ticked.Find(indicator.Control);
    }
    for (QWidget* widget : watched) {
        paints.Watch(widget);
    }
    QVERIFY(ticked.Tick(now));
    // The out-counter changes on every tick: once it is drawn, so is everything else.
    QWidget* outCount = ticked.Find("TbxOutCount");
    QTRY_VERIFY_WITH_TIMEOUT(paints.Of(outCount) > 0, 2000);
    QTest::qWait(20);
    QStringList drawn;
    for (const QWidget* widget : watched) {
        if (paints.Of(widget) > 0) {
            drawn << widget->objectName();
        }
    }
    drawn.sort();
    changed.sort();
    QCOMPARE(drawn.join(u' '), changed.join(u' '));
}

void TestTickDisplay::tickReplacesWhatWasTyped_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("now"); // what the board sends for the tick after the typing
    QTest::addColumn<QString>("shown");
    QTest::newRow("a supply, same reading") << "TbxV50" << kStatus << "50.0";
    QTest::newRow("a supply, new reading") << "TbxV50" << kLowV50 << "41.0";
    QTest::newRow("a counter that stands still") << "TbxInCount" << QByteArray() << "  3";
    QTest::newRow("the in-dump, same bytes")
        << "TbxInMessage" << kStatus << "001:000:002:080:195:224:046:136:019:120:236:003:000:";
    QTest::newRow("the in-dump, new bytes")
        << "TbxInMessage" << kLowV50 << "001:000:002:040:160:224:046:136:019:120:236:003:000:";
    QTest::newRow("the out-dump") << "TbxOutMessage" << QByteArray() << "128:192:192:";
}

void TestTickDisplay::tickReplacesWhatWasTyped() {
    QFETCH(QString, box);
    QFETCH(QByteArray, now);
    QFETCH(QString, shown);
    TickedWindow ticked;
    QVERIFY(ticked.Start(kStatus));
    auto* edit = ticked.Find<QLineEdit>(qPrintable(box));
    QVERIFY(edit != nullptr);
    // The operator clicks into the read-out, goes to its end and types.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral("77"));
    QVERIFY(edit->text().endsWith(QStringLiteral("77")));
    QVERIFY(edit->cursorPosition() > 0);

    QVERIFY(ticked.Tick(now));
    QCOMPARE(edit->text(), shown);
    QCOMPARE(edit->cursorPosition(), 0);
}

void TestTickDisplay::silentBoardShownUnknown_data() {
    QTest::addColumn<QByteArray>("answer"); // what the board sends for the first three ticks
    QTest::newRow("stops answering") << kStatus;
    QTest::newRow("never answers") << QByteArray();
}

void TestTickDisplay::silentBoardShownUnknown() {
    QFETCH(QByteArray, answer);
    TickedWindow ticked;
    const auto fills = [&] {
        QStringList colors;
        for (const ExpectedIndicator& indicator : kExpectedIndicators) {
            colors
                << ticked.Find<QLabel>(indicator.Control)->palette().color(QPalette::Window).name();
        }
        return colors;
    };
    const auto texts = [&] {
        QStringList shown;
        for (const char* name : kTickBoxes) {
            shown << ticked.Text(name);
        }
        return shown;
    };
    QVERIFY(ticked.Start(answer));
    const QStringList lastFrame = fills();
    QVERIFY(lastFrame.contains(QColor(Qt::green).name())); // lime: coloured, or as at start

    // Nine ticks in a row without a status frame leave the colours; the tenth turns every
    // indicator black. The status texts keep the last frame.
    const int silentSoFar = answer.isEmpty() ? 3 : 0;
    for (int tick = silentSoFar; tick < 9; ++tick) {
        QVERIFY(ticked.Tick({}));
    }
    QCOMPARE(fills(), lastFrame);
    const QStringList textsBefore = texts();
    QVERIFY(ticked.Tick({}));
    QCOMPARE(fills(), QStringList(kExpectedIndicators.size(), QColor(Qt::black).name()));
    const QStringList textsAfter = texts();
    for (qsizetype i = 0; i < textsAfter.size(); ++i) {
        if (QLatin1String(kTickBoxes[i]) != QLatin1String("TbxOutCount")) {
            QCOMPARE(textsAfter[i], textsBefore[i]);
        }
    }
    QVERIFY(ticked.Tick({}));
    QCOMPARE(fills(), QStringList(kExpectedIndicators.size(), QColor(Qt::black).name()));

    // The next decoded frame colours them again: +50 V red, mains red, the rest lime.
    QVERIFY(ticked.Tick(kLowV50));
    QStringList expected(kExpectedIndicators.size(), QColor(Qt::green).name());
    expected[0] = expected[4] = QColor(Qt::red).name(); // Lbl50, LblMainsOK
    QCOMPARE(fills(), expected);
    QCOMPARE(ticked.Text("TbxV50"), QStringLiteral("41.0"));

    // Unticked, the window keeps the last colours however long it stays so.
    QVERIFY(ticked.SetTalk(false));
    QTest::qWait(1200);
    QCOMPARE(fills(), expected);
}

QTEST_MAIN(TestTickDisplay)
#include "test_tick_display.moc"
