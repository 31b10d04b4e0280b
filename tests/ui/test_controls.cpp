/*
 * Checks the level controls, the command buttons and the status display of the main window. Clicks
 * go to real widgets, and the outcome is read from the text boxes, from State() and, when the
 * window talks, from the bytes that arrive at the other end of a pseudo-terminal. A frame to the
 * board has three bytes: command, bass level, mid level. Levels run from 0 to 255 with 192 as 0
 * dB. FormCreate() comes before the clicks, and frames flow only while the event loop runs.
 */
#include "expected_indicators.h"
#include "link/status_view.h"
#include "nominal_board.h"
#include "pty_pair.h"
#include "ui/up_down.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <string>

using kzd::testing::ExpectedIndicator;
using kzd::testing::kExpectedFlags;
using kzd::testing::PtyPair;
using kzd::testing::WindowFixture;
using namespace std::chrono_literals;

namespace {

// Points inside a spinner of 33 by 56 pixels: x 16 is the middle, y 10 lies in the upper half and
// y 46 in the lower.
const QPoint kUpperArrow(16, 10);
const QPoint kLowerArrow(16, 46);

// A window talking to a pseudo-terminal, with the reset box as given.
struct TalkingWindow : WindowFixture {
    // FormCreate() runs first, then the reset box is set either way, because the window starts
    // with it ticked and each frame would carry 0x80.
    explicit TalkingWindow(bool resetTicked = false) {
        window->FormCreate();
        Find<QCheckBox>("CbxResetTPA")->setChecked(resetTicked);
    }
    void StartTalking() { QVERIFY(TalkThrough(QString::fromStdString(board.SlavePath()))); }
    // The frames that arrive in the next `count` polls.
    std::string NextFrames(std::size_t count) {
        // Three bytes make a frame. The result may be shorter after the timeout or longer when
        // more had come, so callers check the size before they cut it up.
        return kzd::testing::ReceiveWhileRunning(board, 3 * count);
    }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    QColor Fill(const char* name) const {
        return Find<QLabel>(name)->palette().color(QPalette::Window);
    }

    PtyPair board;
};

// The list of chars keeps a zero command byte, where a C string would end at it; the casts are
// needed because braces refuse a narrowing from int.
std::string Frame(int command, int bass, int mid) {
    return {static_cast<char>(command), static_cast<char>(bass), static_cast<char>(mid)};
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds each one from its _data slot,
// when it has one, one row at a time.
class TestControls : public QObject {
    Q_OBJECT

private slots:
    void readouts_data();
    void readouts();
    void arrowsAtLimits_data();
    void arrowsAtLimits();
    void channelSequences_data();
    void channelSequences();
    void channelsMuteApart();
    void spinnerClicksReachTheBoard();
    void commandsCombine_data();
    void commandsCombine();
    void pressesWhileOffGoOutOnce();
    void statusIndicators_data();
    void statusIndicators();
};

// The read-out is (code - 192) / 2 with one decimal, padded to four characters: 172 gives -20 / 2
// = -10.0, and 193 gives 0.5 with a space before it.
void TestControls::readouts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("readout");
    QTest::newRow("0") << 0 << "-96.0";
    QTest::newRow("172") << 172 << "-10.0";
    QTest::newRow("191") << 191 << "-0.5";
    QTest::newRow("192") << 192 << " 0.0";
    QTest::newRow("193") << 193 << " 0.5";
    QTest::newRow("212") << 212 << "10.0";
    QTest::newRow("255") << 255 << "31.5";
}

void TestControls::readouts() {
    QFETCH(int, code);
    QFETCH(QString, readout);
    WindowFixture fixture;
    fixture.window->FormCreate();
    fixture.Find<kzd::UpDown>("UDbas")->setPosition(code);
    fixture.Find<kzd::UpDown>("UDmid")->setPosition(code);
    fixture.window->UDbasClick();
    fixture.window->UDmidClick();
    QCOMPARE(fixture.Text("TbxBas"), readout);
    QCOMPARE(fixture.Text("TbxMid"), readout);
    QCOMPARE(int(fixture.window->State().BassLevel), code);
    QCOMPARE(int(fixture.window->State().MidLevel), code);
}

void TestControls::arrowsAtLimits_data() {
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("readout");
    // At the ends the level stays put: 255 up must not wrap to 0, nor 0 down to 255.
    QTest::newRow("bass up at 255") << "UDbas" << 255 << true << 255 << "31.5";
    QTest::newRow("bass down at 0") << "UDbas" << 0 << false << 0 << "-96.0";
    QTest::newRow("mid up at 255") << "UDmid" << 255 << true << 255 << "31.5";
    QTest::newRow("mid down at 0") << "UDmid" << 0 << false << 0 << "-96.0";
    QTest::newRow("bass up") << "UDbas" << 192 << true << 193 << " 0.5";
    QTest::newRow("mid down") << "UDmid" << 192 << false << 191 << "-0.5";
}

void TestControls::arrowsAtLimits() {
    QFETCH(QString, spinner);
    QFETCH(int, start);
    QFETCH(bool, upper);
    QFETCH(int, level);
    QFETCH(QString, readout);
    WindowFixture fixture;
    fixture.window->FormCreate();
    const bool bass = spinner == QLatin1String("UDbas");
    auto* upDown = fixture.Find<kzd::UpDown>(bass ? "UDbas" : "UDmid");
    upDown->setPosition(start);
    // Typed text stays until the click event refreshes the read-out.
    fixture.Find<QLineEdit>(bass ? "TbxBas" : "TbxMid")->setText(QStringLiteral("typed"));
    // The read-out has to be refreshed even when the position cannot move: at 255 the upper arrow
    // leaves 255, yet "typed" must give way to 31.5.
    QTest::mouseClick(upDown, Qt::LeftButton, {}, upper ? kUpperArrow : kLowerArrow);
    QCOMPARE(upDown->position(), level);
    QCOMPARE(fixture.Text(bass ? "TbxBas" : "TbxMid"), readout);
    const auto& state = fixture.window->State();
    QCOMPARE(int(bass ? state.BassLevel : state.MidLevel), level);
}

// Steps: m = "Mute", z = "0 dB", + and - = the spinner's arrows.
void TestControls::channelSequences_data() {
    // Mute keeps the level aside and sets 0, and the next Mute brings it back, whatever the
    // spinner or "0 dB" did in between. From 200, "m+++" goes 0, 1, 2, 3 and reads (3 - 192) / 2 =
    // -94.5, still muted; one more m gives 200 again.
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<bool>("muted");
    QTest::newRow("mute") << 200 << "m" << 0 << "-96.0" << true;
    QTest::newRow("mute, unmute") << 200 << "mm" << 200 << " 4.0" << false;
    // Here the level is 0 all along, so only the flag tells muted from not muted.
    QTest::newRow("mute at 0, unmute") << 0 << "mm" << 0 << "-96.0" << false;
    QTest::newRow("spinner while muted") << 200 << "m+++" << 3 << "-94.5" << true;
    QTest::newRow("spinner while muted, unmute") << 200 << "m+++m" << 200 << " 4.0" << false;
    QTest::newRow("0 dB while muted") << 200 << "mz" << 192 << " 0.0" << true;
    QTest::newRow("0 dB while muted, mute") << 200 << "mzm" << 200 << " 4.0" << false;
    // The level kept is the one at the moment of muting: 192 from "0 dB", not the starting 100.
    QTest::newRow("0 dB then mute twice") << 100 << "zmm" << 192 << " 0.0" << false;
}

void TestControls::channelSequences() {
    QFETCH(int, start);
    QFETCH(QString, steps);
    QFETCH(int, level);
    QFETCH(QString, readout);
    QFETCH(bool, muted);
    struct Channel {
        const char* spinner;
        const char* readout;
        const char* mute;
        const char* zero;
    };
    auto IsBass = [](const Channel& channel) { return channel.spinner == std::string("UDbas"); };
    for (const Channel& channel : {Channel{"UDbas", "TbxBas", "ButtMuteBas", "ButtZeroBass"},
                                   Channel{"UDmid", "TbxMid", "ButtMuteMid", "ButtZeroMid"}}) {
        // A new window for each channel, so the other one stands at 192 from the start.
        WindowFixture fixture;
        fixture.window->FormCreate();
        auto* spinner = fixture.Find<kzd::UpDown>(channel.spinner);
        spinner->setPosition(start);
        (IsBass(channel) ? fixture.window->UDbasClick() : fixture.window->UDmidClick());
        for (const QChar step : steps) {
            if (step == 'm') {
                QTest::mouseClick(fixture.Find<QPushButton>(channel.mute), Qt::LeftButton);
            } else if (step == 'z') {
                QTest::mouseClick(fixture.Find<QPushButton>(channel.zero), Qt::LeftButton);
            } else {
                QTest::mouseClick(spinner, Qt::LeftButton, {},
                                  step == '+' ? kUpperArrow : kLowerArrow);
            }
        }
        const auto& state = fixture.window->State();
        const bool bass = IsBass(channel);
        QCOMPARE(spinner->position(), level);
        QCOMPARE(int(bass ? state.BassLevel : state.MidLevel), level);
        QCOMPARE(fixture.Text(channel.readout), readout);
        QCOMPARE(bass ? state.BassMuted : state.MidMuted, muted);
        // The other channel is untouched.
        QCOMPARE(int(bass ? state.MidLevel : state.BassLevel), 192);
    }
}

// Both channels muted at different levels: each unmute gives back its own channel's level,
// whatever the order.
void TestControls::channelsMuteApart() {
    WindowFixture fixture;
    fixture.window->FormCreate();
    fixture.Find<kzd::UpDown>("UDbas")->setPosition(200);
    fixture.window->UDbasClick();
    fixture.Find<kzd::UpDown>("UDmid")->setPosition(150);
    fixture.window->UDmidClick();
    auto click = [&](const char* button) {
        QTest::mouseClick(fixture.Find<QPushButton>(button), Qt::LeftButton);
    };
    click("ButtMuteBas");
    click("ButtMuteMid");
    // Read again after later clicks, so it must refer to the live state: MidLevel is 0 here and
    // 150 after the next click.
    const auto& state = fixture.window->State();
    QCOMPARE(int(state.BassLevel), 0);
    QCOMPARE(int(state.MidLevel), 0);
    click("ButtMuteMid");
    QCOMPARE(int(state.MidLevel), 150);
    QCOMPARE(int(state.BassLevel), 0);
    QCOMPARE(fixture.Text("TbxMid"), QStringLiteral("-21.0"));
    click("ButtMuteBas");
    // With one kept level for both channels, muting mid would have overwritten 200 with 150, and
    // bass would come back at 150.
    QCOMPARE(int(state.BassLevel), 200);
    QCOMPARE(fixture.Text("TbxBas"), QStringLiteral(" 4.0"));
    QVERIFY(!state.BassMuted && !state.MidMuted);
}

void TestControls::spinnerClicksReachTheBoard() {
    TalkingWindow talking;
    // childAt() finds visible children only, so the window has to be on screen first.
    talking.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(talking.window.get()));
    // Click where the arrows stand in the window, not on the widget's own coordinates.
    const QPoint bassUp = QPoint(53, 2) + kUpperArrow;
    const QPoint midDown = QPoint(93, 2) + kLowerArrow;
    auto clickAt = [&](QPoint point) {
        QWidget* target = talking.window->childAt(point);
        QVERIFY(target != nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(talking.window.get(), point));
    };
    for (int i = 0; i < 3; ++i) {
        clickAt(bassUp);
    }
    clickAt(midDown);
    QCOMPARE(talking.Text("TbxBas"), QStringLiteral(" 1.5"));
    // Talking starts after the clicks, so the first frame already carries 192 + 3 = 195 and 192 -
    // 1 = 191.
    talking.StartTalking();
    QCOMPARE(talking.NextFrames(1), Frame(0x00, 195, 191));
}

void TestControls::commandsCombine_data() {
    // Each request has its own bit: 0x04 store, 0x20 bass clear, 0x40 mid clear, 0x80 reset. They
    // combine as with OR, so pressing twice equals pressing once; adding would turn two bass
    // clears into 0x40, the mid clear, and two mid clears into 0x80, the reset.
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("command");
    QTest::newRow("nothing") << QStringList{} << false << 0x00;
    QTest::newRow("reset only") << QStringList{} << true << 0x80;
    QTest::newRow("store") << QStringList{"ButtStore"} << false << 0x04;
    QTest::newRow("store twice") << QStringList{"ButtStore", "ButtStore"} << false << 0x04;
    QTest::newRow("bass clear twice")
        << QStringList{"ButtClrClipsB", "ButtClrClipsB"} << false << 0x20;
    QTest::newRow("mid clear twice")
        << QStringList{"ButtClrClipsMT", "ButtClrClipsMT"} << false << 0x40;
    QTest::newRow("mid clear twice with reset")
        << QStringList{"ButtClrClipsMT", "ButtClrClipsMT"} << true << 0xC0;
    QTest::newRow("store and bass clear")
        << QStringList{"ButtStore", "ButtClrClipsB"} << false << 0x24;
    QTest::newRow("all three") << QStringList{"ButtStore", "ButtClrClipsB", "ButtClrClipsMT"}
                               << false << 0x64;
}

void TestControls::commandsCombine() {
    QFETCH(QStringList, presses);
    QFETCH(bool, reset);
    QFETCH(int, command);
    TalkingWindow talking(reset);
    talking.StartTalking();
    // Waits for a first poll and then empties the line, so that the next frame read is the first
    // one after the presses.
    QVERIFY(talking.NextFrames(1).size() >= 3);
    talking.board.Drain();
    // Presses between two polls: the poll timer cannot run between them.
    for (const QString& name : presses) {
        talking.Click(name.toLatin1().constData());
    }
    const std::string frames = talking.NextFrames(2);
    QVERIFY(frames.size() >= 6);
    // A press goes out in one frame; the reset bit follows its tick box and is in both.
    QCOMPARE(frames.substr(0, 3), Frame(command, 192, 192));
    QCOMPARE(frames.substr(3, 3), Frame(reset ? 0x80 : 0x00, 192, 192));
}

void TestControls::pressesWhileOffGoOutOnce() {
    TalkingWindow talking;
    // Presses made before the link is up are kept and joined: 0x04 with 0x40 is 0x44.
    talking.Click("ButtStore");
    talking.Click("ButtClrClipsMT");
    talking.StartTalking();
    const std::string frames = talking.NextFrames(3);
    QVERIFY(frames.size() >= 9);
    QCOMPARE(frames.substr(0, 3), Frame(0x44, 192, 192));
    QCOMPARE(frames.substr(3, 3), Frame(0x00, 192, 192));
    QCOMPARE(frames.substr(6, 3), Frame(0x00, 192, 192));

    // Pressed after unticking: kept until polling starts again.
    talking.Find<QCheckBox>("CbxTalk")->setChecked(false);
    talking.Click("ButtClrClipsB");
    // Drops what the first session still sent, so that the frames read next start with the new
    // one.
    talking.board.Drain();
    talking.Find<QCheckBox>("CbxTalk")->setChecked(true);
    const std::string later = talking.NextFrames(2);
    QVERIFY(later.size() >= 6);
    QCOMPARE(later.substr(0, 3), Frame(0x20, 192, 192));
    QCOMPARE(later.substr(3, 3), Frame(0x00, 192, 192));
}

void TestControls::statusIndicators_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("red"); // indicators that turn red; the other six are lime
    // One row for each bit of the flag byte, so a bit without an indicator is tried too.
    for (int bit = 0; bit < 8; ++bit) {
        const auto shown =
            std::find_if(kExpectedFlags.begin(), kExpectedFlags.end(),
                         [&](const ExpectedIndicator& flag) { return flag.Flag == 1 << bit; });
        if (shown == kExpectedFlags.end()) {
            QTest::addRow("bit %d shown nowhere", bit) << (1 << bit) << "";
        } else {
            QTest::addRow("bit %d", bit) << (1 << bit) << shown->Control;
        }
    }
}

void TestControls::statusIndicators() {
    QFETCH(int, status);
    QFETCH(QString, red);
    TalkingWindow talking;
    talking.StartTalking();
    // Supplies at the edges of their windows, one just outside: +12 at 13001 mV.
    const std::string frame = kzd::testing::StatusFrame({.Flags = static_cast<std::uint8_t>(status),
                                                         .RawRef = 400,
                                                         .V50 = 42000,
                                                         .V12 = 13001,
                                                         .V5A = 4500,
                                                         .VMin5A = -5500,
                                                         .ClipsB = 255,
                                                         .ClipsMT = 7});
    // The length box shows " 13" for one tick only, which a loaded machine can run
    // together with the next; the status boxes keep what the frame gave them.
    QSignalSpy lengths(talking.Find<QLineEdit>("TbxInMessageLength"), &QLineEdit::textChanged);
    talking.board.Send(frame);
    QTRY_COMPARE_WITH_TIMEOUT(talking.Text("TbxAdcRef"), QStringLiteral("400"), 3000);
    QVERIFY(std::any_of(lengths.cbegin(), lengths.cend(), [](const QList<QVariant>& change) {
        return change.at(0).toString() == QStringLiteral(" 13");
    }));
    QCOMPARE(talking.Text("TbxV5D"), QStringLiteral(" 0.0"));
    QCOMPARE(talking.Text("TbxV50"), QStringLiteral("42.0"));
    QCOMPARE(talking.Text("TbxV12"), QStringLiteral("13.0"));
    QCOMPARE(talking.Text("TbxV5A"), QStringLiteral(" 4.5"));
    QCOMPARE(talking.Text("TbxVMin5A"), QStringLiteral("-5.5"));
    QCOMPARE(talking.Text("TbxClipsB"), QStringLiteral("255"));
    QCOMPARE(talking.Text("TbxClipsMT"), QStringLiteral("  7"));
    const QColor lime(0, 255, 0);
    const QColor redColor(255, 0, 0);
    QCOMPARE(talking.Fill("Lbl50"), lime);
    QCOMPARE(talking.Fill("Lbl12"), redColor);
    QCOMPARE(talking.Fill("Lbl5"), lime);
    QCOMPARE(talking.Fill("Lblmin5"), lime);
    for (const ExpectedIndicator& flag : kExpectedFlags) {
        // Just the indicator named by the row may be red.
        QCOMPARE(talking.Fill(flag.Control), red == QLatin1String(flag.Control) ? redColor : lime);
    }
}

// Supplies main() with the application object. The .moc is included below because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(TestControls)
#include "test_controls.moc"
