/*
 * Checks the main window as a whole: its controls before FormCreate() runs, what the create
 * handler changes, talking over a pseudo-terminal, failed opens, and the error report with its
 * box. The expected design stands in two tables, kControls and kTabOrder, which are compared with
 * the live widgets. The talking tests put a PtyPair in the place of the board, tick "Talk" and let
 * the event loop run so that the poll timer fires. A failed open blocks inside a modal box, so a
 * timer started beforehand has to read and answer it.
 */
#include "expected_indicators.h"
#include "link/serial_port.h"
#include "link/status_view.h"
#include "nominal_board.h"
#include "pty_pair.h"
#include "ui/colors.h"
#include "ui/up_down.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using kzd::testing::DismissDialogWhile;
using kzd::testing::PtyPair;
using kzd::testing::WindowFixture;
using namespace std::chrono_literals;

namespace {

// Marks a row without an indicator colour; it is tested before any conversion to a QColor.
constexpr kzd::ColorValue kNoColor = 0xFFFFFFFF;

// What controls() expects of one widget. A null text and a fill of kNoColor switch their checks
// off, while the other fields are compared in each row.
struct ControlRow {
    const char* name;
    const char* className;
    QRect geometry;
    const char* text;     // caption or initial text; null for the spinners
    kzd::ColorValue fill; // initial indicator colour, kNoColor when none
    bool labelFont;       // bold 11-pixel Arial in white
    bool takesFocus;
};

// The window as it stands before the create handler runs.
const ControlRow kControls[] = {
    {"Label1", "QLabel", {11, 2, 28, 15}, "Bass", kNoColor, true, false},
    {"TbxBas", "QLineEdit", {6, 26, 40, 21}, "Bass", kNoColor, false, true},
    {"UDbas", "kzd::UpDown", {53, 2, 33, 56}, nullptr, kNoColor, false, false},
    {"ButtMuteBas", "QPushButton", {6, 60, 36, 22}, "Mute", kNoColor, false, true},
    {"ButtZeroBass", "QPushButton", {53, 60, 33, 22}, "0 dB", kNoColor, false, true},
    {"UDmid", "kzd::UpDown", {93, 2, 33, 56}, nullptr, kNoColor, false, false},
    {"ButtZeroMid", "QPushButton", {94, 60, 33, 22}, "0 dB", kNoColor, false, true},
    {"Label2", "QLabel", {139, 2, 21, 15}, "Mid", kNoColor, true, false},
    {"TbxMid", "QLineEdit", {133, 26, 40, 21}, "Mid", kNoColor, false, true},
    {"ButtMuteMid", "QPushButton", {133, 60, 36, 22}, "Mute", kNoColor, false, true},
    {"ButtStore", "QPushButton", {6, 88, 168, 22}, "Store EEPROM", kNoColor, false, true},
    {"LblFault_B", "QLabel", {35, 114, 16, 15}, "     ", kzd::kColorBlack, true, false},
    {"Label14", "QLabel", {75, 114, 27, 15}, "Fault", kNoColor, true, false},
    {"LblFault_MT", "QLabel", {129, 114, 16, 15}, "     ", kzd::kColorBlack, true, false},
    {"LblOtw_B", "QLabel", {35, 135, 16, 15}, "     ", kzd::kColorBlack, true, false},
    {"Label13", "QLabel", {72, 135, 26, 15}, "OTW", kNoColor, true, false},
    {"LblOTW_MT", "QLabel", {129, 135, 16, 15}, "     ", kzd::kColorBlack, true, false},
    {"TbxClipsB", "QLineEdit", {6, 154, 45, 21}, "ClipsB", kNoColor, false, true},
    {"ButtClrClipsB", "QPushButton", {53, 154, 21, 22}, "Clr", kNoColor, false, true},
    {"ButtClrClipsMT", "QPushButton", {107, 154, 20, 22}, "Clr", kNoColor, false, true},
    {"TbxClipsMT", "QLineEdit", {134, 154, 45, 21}, "ClipsMT", kNoColor, false, true},
    {"CbxResetTPA", "QCheckBox", {6, 182, 20, 17}, "", kNoColor, true, true},
    {"Label11", "QLabel", {24, 182, 51, 15}, " RST-TPA", kNoColor, true, false},
    {"Label12", "QLabel", {104, 182, 54, 15}, "TPAisRST", kNoColor, true, false},
    {"LblTpaInReset", "QLabel", {163, 182, 16, 15}, "     ", kzd::kColorBlack, true, false},
    {"Label9", "QLabel", {241, 8, 19, 15}, "Ref", kNoColor, true, false},
    {"TbxAdcRef", "QLineEdit", {269, 2, 45, 21}, "RawRef", kNoColor, false, true},
    {"Label10", "QLabel", {240, 29, 20, 15}, "+5D", kNoColor, true, false},
    {"TbxV5D", "QLineEdit", {269, 26, 45, 21}, "+5D", kNoColor, false, true},
    {"Label3", "QLabel", {241, 53, 19, 15}, "+50", kNoColor, true, false},
    {"TbxV50", "QLineEdit", {269, 50, 45, 21}, "50V", kNoColor, false, true},
    {"Lbl50", "QLabel", {321, 50, 16, 15}, "     ", kzd::kColorLime, true, false},
    {"Label4", "QLabel", {241, 79, 19, 15}, "+12", kNoColor, true, false},
    {"TbxV12", "QLineEdit", {269, 74, 45, 21}, "12V", kNoColor, false, true},
    {"Lbl12", "QLabel", {321, 74, 16, 15}, "     ", kzd::kColorLime, true, false},
    {"Label5", "QLabel", {241, 103, 21, 15}, "+5A", kNoColor, true, false},
    {"TbxV5A", "QLineEdit", {269, 98, 45, 21}, "+5A", kNoColor, false, true},
    {"Lbl5", "QLabel", {321, 98, 16, 15}, "     ", kzd::kColorLime, true, false},
    {"Label6", "QLabel", {241, 127, 19, 15}, "-5A", kNoColor, true, false},
    {"TbxVMin5A", "QLineEdit", {269, 122, 45, 21}, "-5A", kNoColor, false, true},
    {"Lblmin5", "QLabel", {321, 122, 16, 15}, "     ", kzd::kColorLime, true, false},
    {"Label16", "QLabel", {241, 158, 67, 15}, "Supplies OK", kNoColor, true, false},
    {"LblSuppliesOK", "QLabel", {321, 158, 16, 15}, "     ", kzd::kColorLime, true, false},
    {"Label17", "QLabel", {241, 180, 52, 15}, "Mains OK", kNoColor, true, false},
    {"LblMainsOK", "QLabel", {321, 180, 16, 15}, "     ", kzd::kColorLime, true, false},
    {"TbxOutCount", "QLineEdit", {6, 205, 38, 21}, "OutCnt", kNoColor, false, true},
    {"TbxOutMessage", "QLineEdit", {49, 205, 87, 21}, "OutMessage", kNoColor, false, true},
    {"TbxInCount", "QLineEdit", {141, 205, 38, 21}, "InCnt", kNoColor, false, true},
    {"TbxSerialPortName",
     "QLineEdit",
     {184, 205, 113, 21},
     "Serial Port Name",
     kNoColor,
     false,
     true},
    {"CbxTalk", "QCheckBox", {299, 208, 43, 18}, "Talk", kNoColor, true, true},
    {"TbxInMessage", "QLineEdit", {6, 229, 335, 21}, "InMessage", kNoColor, false, true},
    {"Label18", "QLabel", {240, 253, 56, 15}, "InMsgLen", kNoColor, true, false},
    {"TbxInMessageLength", "QLineEdit", {303, 253, 38, 21}, "InLen", kNoColor, false, true},
    {"TbxOS", "QLineEdit", {6, 253, 142, 21}, "Operating System", kNoColor, false, true},
};

// Focus order with the Tab key; the spinners take no focus.
const char* const kTabOrder[] = {
    "ButtStore",      "TbxBas",
    "TbxMid",         "ButtZeroBass",
    "ButtZeroMid",    "TbxV50",
    "TbxV12",         "TbxV5A",
    "TbxVMin5A",      "TbxInMessage",
    "TbxOutMessage",  "TbxOutCount",
    "TbxInCount",     "TbxSerialPortName",
    "CbxTalk",        "TbxClipsB",
    "TbxClipsMT",     "ButtClrClipsB",
    "ButtClrClipsMT", "ButtMuteBas",
    "ButtMuteMid",    "CbxResetTPA",
    "TbxAdcRef",      "TbxOS",
    "TbxV5D",         "TbxInMessageLength",
};

// Everything written to standard error from its creation until Take().
class StandardErrorCapture {
public:
    StandardErrorCapture() {
        // Empties the buffer into the old stream first, so that text written before the capture is
        // not counted in it.
        std::fflush(stderr);
        // Without blocking, because the write end stays open in this process and a read from the
        // empty pipe would otherwise wait for ever. When no pipe can be made, all descriptors stay
        // -1 and Take() gives empty text.
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
            // Keeps a second descriptor for the real standard error; it is the only way back after
            // dup2 replaces number 2.
            saved_ = ::dup(STDERR_FILENO);
            ::dup2(pipe_[1], STDERR_FILENO);
        }
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    ~StandardErrorCapture() {
        // Standard error must leave the pipe before its ends are closed.
        Restore();
        for (const int fd : pipe_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Ends the capture and returns its text. What was written stays in the pipe after Restore(),
    // and the loop reads it in pieces of up to 4096 bytes until read() returns -1 because nothing
    // is left. A second call finds the pipe empty.
    std::string Take() {
        Restore();
        std::string text;
        char buffer[4096];
        ssize_t count = 0;
        while (pipe_[0] >= 0 && (count = ::read(pipe_[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            // Flushed while descriptor 2 still leads to the pipe, or buffered text would miss the
            // capture and go to the real stream.
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            // Makes a second call do nothing: Take() and the destructor both come here.
            saved_ = -1;
        }
    }

    int pipe_[2] = {-1, -1};
    int saved_ = -1;
};

// Gives the text a user reads on the widget. QAbstractButton covers push buttons and check boxes
// alike; a widget of another kind, such as a spinner, gives a null string.
QString TextOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

} // namespace

// Each slot that needs a window builds its own fixture, so a slot can run alone. A slot with a
// _data partner runs once for each row.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void windowProperties();
    void tabOrder();
    void focusStartsOnStore();
    void createHandler();
    void boxesShowTheirTextFromItsStart();

    void talkSendsFramesEveryPeriod();
    void talkDecodesStatusFrame();
    void talkFailures_data();
    void talkFailures();
    void failedOpenShowsNoBoard_data();
    void failedOpenShowsNoBoard();
    void nameIsReadOnlyWhenTicked();
    void talkChangedWhileOpening();

    void handlerErrorsAreReported();
    void reportInsideAReportIsNotStacked_data();
    void reportInsideAReportIsNotStacked();
    void reportShowsItsTextsExactly();
};

void TestMainWindow::controls_data() {
    QTest::addColumn<int>("row");
    // Rows carry only the index into kControls and take the control's name, so a failure names the
    // widget.
    for (int i = 0; i < static_cast<int>(std::size(kControls)); ++i) {
        QTest::newRow(kControls[i].name) << i;
    }
}

void TestMainWindow::controls() {
    QFETCH(int, row);
    const ControlRow& expected = kControls[row];
    // FormCreate() is not called: the table holds the design texts, such as "Bass" in TbxBas,
    // which the handler replaces with " 0.0".
    WindowFixture fixture;
    QWidget* control = fixture.Find(expected.name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->objectName(), QString::fromLatin1(expected.name));
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()),
             QString::fromLatin1(expected.className));
    // findChild() also looks into nested widgets, and the geometry below is relative to the
    // parent, so the parent has to be the window itself.
    QCOMPARE(control->parentWidget(), fixture.window.get());
    QCOMPARE(control->geometry(), expected.geometry);
    if (expected.text != nullptr) {
        QCOMPARE(TextOf(control), QString::fromLatin1(expected.text));
    }
    if (expected.fill != kNoColor) {
        // A label paints its Window colour only when it fills its background; the palette alone
        // would show nothing.
        QVERIFY(control->autoFillBackground());
        QCOMPARE(control->palette().color(QPalette::Window), kzd::ToQColor(expected.fill));
    }
    const QFont font = control->font();
    if (expected.labelFont) {
        QCOMPARE(font.family(), QStringLiteral("Arial"));
        QVERIFY(font.bold());
        QCOMPARE(font.pixelSize(), 11);
        QCOMPARE(control->palette().color(QPalette::WindowText), QColor(Qt::white));
    } else {
        QVERIFY(!font.bold());
    }
    // The policy is a set of bits; just the Tab one counts here, as a box that takes Tab also
    // takes clicks.
    QCOMPARE((control->focusPolicy() & Qt::TabFocus) != 0, expected.takesFocus);
}

void TestMainWindow::windowProperties() {
    WindowFixture fixture;
    QWidget& window = *fixture.window;
    QCOMPARE(window.size(), QSize(346, 279));
    QCOMPARE(window.palette().color(QPalette::Window), QColor(64, 128, 128));
    QCOMPARE(kzd::ToQColor(kzd::kColorWindow), QColor(64, 128, 128));
    // The table has to be complete: a control added to the window without a row makes the counts
    // differ.
    QCOMPARE(window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
             qsizetype(std::size(kControls)));
    auto* reset = fixture.Find<QCheckBox>("CbxResetTPA");
    QVERIFY(reset->isChecked());
    QVERIFY(reset->autoFillBackground());
    QCOMPARE(reset->palette().color(QPalette::Window), QColor(64, 128, 128));
    QVERIFY(!fixture.Find<QCheckBox>("CbxTalk")->isChecked());
    // No polling until "Talk" is ticked. The precise type matters because Qt's default timer may
    // be off by five per cent.
    QVERIFY(!fixture.window->Timer().isActive());
    QCOMPARE(fixture.window->Timer().interval(), 100);
    QCOMPARE(fixture.window->Timer().timerType(), Qt::PreciseTimer);
    for (const char* name : {"UDbas", "UDmid"}) {
        auto* spinner = fixture.Find<kzd::UpDown>(name);
        QCOMPARE(spinner->position(), 192);
        QCOMPARE(spinner->focusPolicy(), Qt::NoFocus);
    }

    // Resizing keeps every control where it stands.
    window.resize(600, 500);
    QCOMPARE(fixture.Find("TbxInMessageLength")->geometry(), QRect(303, 253, 38, 21));
    QCOMPARE(fixture.Find("UDmid")->geometry(), QRect(93, 2, 33, 56));
}

void TestMainWindow::tabOrder() {
    WindowFixture fixture;
    QStringList seen;
    // nextInFocusChain() passes through widgets of all kinds, so the inner loop steps on until one
    // takes Tab. Each name is noted before stepping, so after the last entry the walk has gone one
    // further and must be back at the first.
    QWidget* widget = fixture.Find(kTabOrder[0]);
    for (std::size_t i = 0; i < std::size(kTabOrder); ++i) {
        seen << widget->objectName();
        do {
            widget = widget->nextInFocusChain();
        } while ((widget->focusPolicy() & Qt::TabFocus) == 0);
    }
    QStringList expected;
    for (const char* name : kTabOrder) {
        expected << QString::fromLatin1(name);
    }
    QCOMPARE(seen, expected);
    QCOMPARE(widget->objectName(), expected.first()); // and round again
}

// Keys typed as the window opens go to "Store EEPROM", not into a box.
void TestMainWindow::focusStartsOnStore() {
    WindowFixture fixture;
    fixture.window->FormCreate();
    fixture.window->show();
    // No widget has the application's focus until the window is active, so focusWidget() would be
    // null without this wait.
    QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
    QCOMPARE(QApplication::focusWidget(), fixture.Find("ButtStore"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ZZ"));
    QCOMPARE(fixture.Text("TbxBas"), QStringLiteral(" 0.0"));
    QCOMPARE(fixture.Text("TbxMid"), QStringLiteral(" 0.0"));
}

void TestMainWindow::createHandler() {
    WindowFixture fixture;
    fixture.window->FormCreate();
    QCOMPARE(fixture.Text("TbxOS"), QStringLiteral("Linux"));
    QCOMPARE(fixture.window->windowTitle(), QStringLiteral("Quillbench KZD 2019-01-22"));
    QCOMPARE(fixture.Text("TbxBas"), QStringLiteral(" 0.0"));
    QCOMPARE(fixture.Text("TbxMid"), QStringLiteral(" 0.0"));
    QCOMPARE(fixture.window->State().BassLevel, 192);
    QCOMPARE(fixture.window->State().MidLevel, 192);
    // These two keep their design texts: the handler fills neither the port name nor the message
    // dump.
    QCOMPARE(fixture.Text("TbxSerialPortName"), QStringLiteral("Serial Port Name"));
    QCOMPARE(fixture.Text("TbxInMessage"), QStringLiteral("InMessage"));
    QVERIFY(fixture.reported.isEmpty());
}

// Every box is read from its left: design texts wider than their box ("ClipsMT",
// "OutCnt", "RawRef") show their start, before and after the create handler.
void TestMainWindow::boxesShowTheirTextFromItsStart() {
    WindowFixture fixture;
    const QList<QLineEdit*> boxes = fixture.window->findChildren<QLineEdit*>();
    QCOMPARE(boxes.size(), qsizetype(17));
    // Runs before and after FormCreate() on one window, since the handler cannot be undone.
    // Setting a text leaves the cursor at its end, and a box scrolls to its cursor, so position 0
    // is what shows the start.
    for (const bool created : {false, true}) {
        if (created) {
            fixture.window->FormCreate();
        }
        for (const QLineEdit* box : boxes) {
            QVERIFY2(box->cursorPosition() == 0,
                     qPrintable(QStringLiteral("%1 shows \"%2\" from %3 (created: %4)")
                                    .arg(box->objectName(), box->text())
                                    .arg(box->cursorPosition())
                                    .arg(created)));
        }
    }
}

void TestMainWindow::talkSendsFramesEveryPeriod() {
    PtyPair board;
    WindowFixture fixture;
    fixture.window->FormCreate();
    QVERIFY(fixture.TalkThrough(QString::fromStdString(board.SlavePath())));
    QVERIFY(fixture.window->Timer().isActive());

    // Ten periods give about ten frames; the bound only guards against a stalled or
    // racing timer.
    QTest::qWait(1000);
    const std::string frames = board.Drain();
    // A remainder would mean a frame was cut, since each one is three bytes.
    QCOMPARE(frames.size() % 3, std::size_t{0});
    // 6 to 12 frames are 18 to 36 bytes; the message on failure gives the bytes, not the frames.
    QVERIFY2(frames.size() / 3 >= 6 && frames.size() / 3 <= 12,
             std::to_string(frames.size()).c_str());
    // 0x80 is the reset bit, as CbxResetTPA is ticked from the start, and 0xC0 is 192 for each
    // level: the same three numbers the box shows in decimal.
    QCOMPARE(frames.substr(0, 3), std::string("\x80\xC0\xC0"));
    QCOMPARE(fixture.Text("TbxOutMessage"), QStringLiteral("128:192:192:"));
    // The board has sent nothing, so the polls leave an empty dump with length 0 and count no
    // message.
    QCOMPARE(fixture.Text("TbxInMessage"), QString());
    QCOMPARE(fixture.Text("TbxInMessageLength"), QStringLiteral("  0"));
    QCOMPARE(fixture.Text("TbxInCount"), QStringLiteral("  0"));
    QCOMPARE(fixture.Text("TbxOutCount"),
             QStringLiteral("%1").arg(fixture.window->State().OutCount, 3));
    // Exact, because nothing since Drain() has run the event loop, so no poll can have sent
    // another frame.
    QCOMPARE(int(fixture.window->State().OutCount), int(frames.size() / 3));

    // Unticking stops the frames and keeps the boxes.
    fixture.Find<QCheckBox>("CbxTalk")->setChecked(false);
    QVERIFY(!fixture.window->Timer().isActive());
    QVERIFY(!fixture.window->IsTalking());
    const QString outCount = fixture.Text("TbxOutCount");
    // Three periods of 100 ms, time enough for a timer left running to raise the count.
    QTest::qWait(300);
    QCOMPARE(fixture.Text("TbxOutCount"), outCount);
    QCOMPARE(fixture.Text("TbxOutMessage"), QStringLiteral("128:192:192:"));
}

void TestMainWindow::talkDecodesStatusFrame() {
    PtyPair board;
    WindowFixture fixture;
    fixture.window->FormCreate();
    QVERIFY(fixture.TalkThrough(QString::fromStdString(board.SlavePath())));

    // Sets the lowest flag and three bass clips; the rest are the defaults of StatusFrame, 50.0 V
    // among them.
    board.Send(kzd::testing::StatusFrame({.Flags = 0x01, .ClipsB = 3}));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.Text("TbxV50"), QStringLiteral("50.0"), 2000);
    QCOMPARE(fixture.Text("TbxInMessageLength"), QStringLiteral(" 13"));
    QCOMPARE(fixture.Text("TbxInCount"), QStringLiteral("  1"));
    // The 13 bytes in decimal: flags, five words with the low byte first, two clip counts. 080:195
    // is 195 * 256 + 80 = 50000 mV, shown as 50.0; 120:236 is 60536, which as a signed word is
    // -5000.
    QCOMPARE(fixture.Text("TbxInMessage"),
             QStringLiteral("001:000:002:080:195:224:046:136:019:120:236:003:000:"));
    // A dump wider than its box is shown from its start.
    QCOMPARE(fixture.Find<QLineEdit>("TbxInMessage")->cursorPosition(), 0);
    QCOMPARE(fixture.Find<QLineEdit>("TbxOutMessage")->cursorPosition(), 0);
    QCOMPARE(fixture.Text("TbxAdcRef"), QStringLiteral("512"));
    QCOMPARE(fixture.Text("TbxV5D"), QStringLiteral(" 5.0"));
    QCOMPARE(fixture.Text("TbxClipsB"), QStringLiteral("  3"));
    QCOMPARE(fixture.Find<QLabel>("LblMainsOK")->palette().color(QPalette::Window),
             QColor(Qt::red));
    QCOMPARE(fixture.Find<QLabel>("LblFault_B")->palette().color(QPalette::Window),
             QColor(0, 255, 0));

    // The next empty polls leave the display as it is.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.Text("TbxInMessageLength"), QStringLiteral("  0"), 2000);
    QCOMPARE(fixture.Text("TbxV50"), QStringLiteral("50.0"));
    // Counts messages and not polls, so the empty ones leave it at 1.
    QCOMPARE(fixture.Text("TbxInCount"), QStringLiteral("  1"));
}

void TestMainWindow::talkFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason"); // how the reason under the message begins
    const QString noDevice = QStringLiteral("There is no such device. Is the adapter plugged in?");
    // A COM name counts from 1 and ttyS from 0: COM99 becomes ttyS98 and com7000 becomes ttyS6999,
    // in either case of letters.
    QTest::newRow("COM99") << "COM99"
                           << "Could not open device /dev/ttyS98" << noDevice;
    QTest::newRow("com lower case") << "com7000"
                                    << "Could not open device /dev/ttyS6999" << noDevice;
    QTest::newRow("empty") << ""
                           << "Could not open device " << noDevice;
    QTest::newRow("missing path") << "/nonexistent/tty"
                                  << "Could not open device /nonexistent/tty" << noDevice;
    // A directory and /dev/null both exist, so they get past "no such device" and are refused with
    // reasons of their own.
    QTest::newRow("directory") << "/"
                               << "Could not open device /"
                               << "/ is not a serial device.";
    QTest::newRow("a device that is no terminal") << "/dev/null"
                                                  << "Could not open device /dev/null"
                                                  << "/dev/null is not a serial line.";
    // Shown as typed, never as markup.
    QTest::newRow("markup") << "<b>x</b>"
                            << "Could not open device <b>x</b>" << noDevice;
    QTest::newRow("entity") << "a&lt;b"
                            << "Could not open device a&lt;b" << noDevice;
    // A port another program holds: the usual text, and the holder under it.
    QTest::newRow("held port") << "HELD"
                               << "Could not open device HELD"
                               << "HELD is in use by test_main_window, process PID.";
}

void TestMainWindow::talkFailures() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    PtyPair held;
    kzd::SerialPort holder;
    // The holder opens the terminal before the window tries it; in the other rows it stays closed.
    if (name == "HELD") {
        holder.SetDevice(held.SlavePath());
        holder.Open();
        name = QString::fromStdString(held.SlavePath());
        message.replace("HELD", name);
        reason.replace("HELD", name).replace("PID", QString::number(::getpid()));
    }
    WindowFixture fixture;
    fixture.window->FormCreate();
    auto* talk = fixture.Find<QCheckBox>("CbxTalk");

    // Starts as true so that the check below fails if the action never sets it.
    bool talking = true;
    const kzd::testing::SeenDialog seen =
        kzd::testing::ReadDialogWhile([&] { talking = fixture.TalkThrough(name); });
    QCOMPARE(seen.Text, message);
    QVERIFY2(seen.InformativeText.startsWith(reason), qPrintable(seen.InformativeText));
    // With automatic detection Qt would take the text of the markup row for HTML and show a bold
    // x.
    QCOMPARE(seen.TextFormat, Qt::PlainText);
    QCOMPARE(seen.InformativeFormat, Qt::PlainText);
    QVERIFY(!talking);
    // The tick stays after a failed open, so the tick alone does not tell whether the window
    // talks.
    QVERIFY(talk->isChecked());
    QVERIFY(!fixture.window->IsTalking());
    QVERIFY(!fixture.window->Timer().isActive());
    QCOMPARE(int(fixture.window->State().OutCount), 0);
    // A failed open has its own box and does not pass through the error report.
    QVERIFY(fixture.reported.isEmpty());

    // Unticking after a failure shows nothing.
    QCOMPARE(DismissDialogWhile([&] { talk->setChecked(false); }, 300), QString());
    QVERIFY(fixture.reported.isEmpty());
}

void TestMainWindow::failedOpenShowsNoBoard_data() {
    QTest::addColumn<QString>("port"); // "HELD": the board's own port, held by another open
    QTest::addColumn<QString>("reason");
    QTest::newRow("port taken by another program") << "HELD"
                                                   << "is in use by";
    QTest::newRow("absent port") << "/nonexistent/tty"
                                 << "There is no such device.";
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "/dev/null is not a serial line.";
}

// A good board talked, "Talk" was unticked, and the next open fails: the window talks to
// nothing, so no indicator may keep the last board's colours, from the moment the failure
// is shown. The read-outs keep the last readings, as after a silent second.
void TestMainWindow::failedOpenShowsNoBoard() {
    QFETCH(QString, port);
    QFETCH(QString, reason);
    PtyPair board;
    WindowFixture fixture;
    fixture.window->FormCreate();
    const auto fills = [&] {
        QList<QColor> colors;
        for (const kzd::testing::ExpectedIndicator& indicator : kzd::testing::kExpectedIndicators) {
            colors << fixture.Find<QLabel>(indicator.Control)->palette().color(QPalette::Window);
        }
        return colors;
    };
    const QList<QColor> allLime(int(kzd::testing::kExpectedIndicators.size()), QColor(0, 255, 0));
    const QList<QColor> allBlack(int(kzd::testing::kExpectedIndicators.size()), QColor(Qt::black));
    QVERIFY(fixture.TalkThrough(QString::fromStdString(board.SlavePath())));
    board.Send(kzd::testing::StatusFrame());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.Text("TbxInCount"), QStringLiteral("  1"), 2000);
    QCOMPARE(fills(), allLime);

    // Unticking leaves the window as it is.
    QVERIFY(fixture.SetTalk(false));
    QCOMPARE(fills(), allLime);

    kzd::SerialPort holder;
    if (port == "HELD") {
        port = QString::fromStdString(board.SlavePath());
        // Opened after "Talk" was unticked, when the window no longer holds the terminal itself.
        holder.SetDevice(board.SlavePath());
        holder.Open();
    }
    QList<QColor> underTheBox;
    QString seen;
    QString seenReason;
    QTimer poller;
    poller.setInterval(10);
    // ReadDialogWhile would give only the texts; the colours have to be read while the box is
    // still open, before accept() lets TalkThrough go on.
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            underTheBox = fills();
            seen = box->text();
            seenReason = box->informativeText();
            box->accept();
        }
    });
    poller.start();
    // Blocks in the box until the poller answers it, so the poller must be running by now.
    QVERIFY(!fixture.TalkThrough(port));
    poller.stop();
    QCOMPARE(seen, "Could not open device " + port);
    QVERIFY2(seenReason.contains(reason), qPrintable(seenReason));
    QVERIFY(fixture.Find<QCheckBox>("CbxTalk")->isChecked());
    // Proves that the colours were cleared before the box came up, not after it was answered.
    QCOMPARE(underTheBox, allBlack);
    QCOMPARE(fills(), allBlack);
    // The reading from the first frame stays; only the colours are dropped.
    QCOMPARE(fixture.Text("TbxV50"), QStringLiteral("50.0"));
    QTest::qWait(300);
    QCOMPARE(fills(), allBlack);

    // Unticking after the failure changes nothing; a board that answers colours them again.
    QVERIFY(fixture.SetTalk(false));
    QCOMPARE(fills(), allBlack);
    holder.Close();
    QVERIFY(fixture.TalkThrough(QString::fromStdString(board.SlavePath())));
    board.Send(kzd::testing::StatusFrame());
    // Waits on the colours themselves, since TbxV50 still says 50.0 from before and would prove
    // nothing.
    QTRY_COMPARE_WITH_TIMEOUT(fills(), allLime, 2000);
    QVERIFY(fixture.reported.isEmpty());
}

void TestMainWindow::nameIsReadOnlyWhenTicked() {
    PtyPair board;
    WindowFixture fixture;
    fixture.window->FormCreate();
    auto* name = fixture.Find<QLineEdit>("TbxSerialPortName");
    auto* talk = fixture.Find<QCheckBox>("CbxTalk");
    bool talking = true;
    QCOMPARE(DismissDialogWhile(
                 [&] { talking = fixture.TalkThrough(QStringLiteral("/nonexistent/tty")); }),
             QStringLiteral("Could not open device /nonexistent/tty"));
    QVERIFY(!talking);

    // Correcting the name while ticked changes nothing...
    name->setText(QString::fromStdString(board.SlavePath()));
    // More than two polling periods, in which a retry with the new name would show.
    QTest::qWait(250);
    QVERIFY(!fixture.window->IsTalking());
    QCOMPARE(board.Drain(), std::string());

    // ...until "Talk" is unticked and ticked again.
    talk->setChecked(false);
    talk->setChecked(true);
    QVERIFY(fixture.window->IsTalking());
    QCOMPARE(fixture.window->State().PortName.str(), board.SlavePath());
    // Talking is proved by bytes: at least one whole frame has to arrive.
    QVERIFY(kzd::testing::ReceiveWhileRunning(board, 3).size() >= 3);
}

void TestMainWindow::talkChangedWhileOpening() {
    PtyPair board;
    WindowFixture fixture;
    fixture.window->FormCreate();
    auto* name = fixture.Find<QLineEdit>("TbxSerialPortName");
    auto* talk = fixture.Find<QCheckBox>("CbxTalk");
    name->setText(QStringLiteral("/nonexistent/tty"));

    // While the failure dialog of the first open is up, the operator unticks "Talk",
    // points the box at a working device and ticks it again: no second open starts on
    // top of the first, and nothing is left open once the dialog is gone.
    int dialogs = 0;
    QTimer poller;
    poller.setInterval(10);
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Counts boxes across both halves of the test; a second failed open on top of the
            // first would add one.
            ++dialogs;
            // Runs inside the event loop of the box, while the setChecked(true) below has not
            // returned yet.
            talk->setChecked(false);
            name->setText(QString::fromStdString(board.SlavePath()));
            talk->setChecked(true);
            QVERIFY(!fixture.window->IsTalking());
            box->accept();
        }
    });
    poller.start();
    talk->setChecked(true);
    poller.stop();
    QCOMPARE(dialogs, 1);
    // The tick shows the operator's last choice, though no link came of it: the open that failed
    // is not tried again with the corrected name.
    QVERIFY(talk->isChecked());
    QVERIFY(!fixture.window->IsTalking());

    // Unticked during the dialog and left so: the link ends up off, with no dialog.
    poller.disconnect();
    // The former handler was disconnected, or it would tick "Talk" again in the next box.
    QObject::connect(&poller, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++dialogs;
            talk->setChecked(false);
            box->accept();
        }
    });
    // Done with the poller stopped: "Talk" goes off first, so that the later tick is a change and
    // starts a new open.
    talk->setChecked(false);
    name->setText(QStringLiteral("/nonexistent/tty"));
    poller.start();
    talk->setChecked(true);
    poller.stop();
    QCOMPARE(dialogs, 2);
    QVERIFY(!talk->isChecked());
    QVERIFY(!fixture.window->IsTalking());
    QVERIFY(!fixture.window->Timer().isActive());
}

void TestMainWindow::handlerErrorsAreReported() {
    WindowFixture fixture;
    fixture.window->FormCreate();
    auto* button = fixture.Find<QPushButton>("ButtStore");
    int after = 0;
    // Guard wraps the handler and turns the exception into a report; Qt does not support
    // exceptions that leave a slot.
    QObject::connect(button, &QPushButton::clicked, fixture.window.get(),
                     fixture.report.Guard([] { throw std::runtime_error("Disk Full"); }));
    // Slots of one signal run in the order connected, so this one comes after the throwing one.
    QObject::connect(button, &QPushButton::clicked, [&] { ++after; });
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(fixture.reported, QStringList{QStringLiteral("Disk Full")});
    QCOMPARE(after, 1); // ignored: the program goes on with the next handler
    // endOnReport is false, so the prompt answered that the program goes on.
    QVERIFY(!fixture.report.EndRequested());
}

void TestMainWindow::reportInsideAReportIsNotStacked_data() {
    QTest::addColumn<bool>("running"); // the event loop runs, or the program starts
    QTest::newRow("starting") << false;
    QTest::newRow("running") << true;
}

// An error raised while the box of another is open (a timer tick, say) opens no second
// box on top of it: it goes to standard error. The next error once the box is answered
// gets a box of its own.
void TestMainWindow::reportInsideAReportIsNotStacked() {
    QFETCH(bool, running);
    // A report of its own, without a window, so that both phases can be tried.
    kzd::ErrorReport report;
    report.SetPhase(running ? kzd::ErrorReport::Phase::Running : kzd::ErrorReport::Phase::Starting);
    QStringList prompted;
    report.SetPrompt([&](const QString& message) {
        prompted << message;
        // Raises the second error from inside the first prompt, as a timer would under an open
        // box. The size check keeps the later report from doing the same.
        if (prompted.size() == 1) {
            report.Report(QStringLiteral("Disk Full"));
        }
        return false;
    });

    StandardErrorCapture capture;
    report.Report(QStringLiteral("Invalid input"));
    const QString noted = QString::fromStdString(capture.Take());
    QCOMPARE(prompted, QStringList{QStringLiteral("Invalid input")});
    QCOMPARE(noted, QStringLiteral("kzd-panel: Disk Full\n"));

    // The first prompt has returned, so this error must reach the prompt again and not standard
    // error.
    report.Report(QStringLiteral("Access denied"));
    QCOMPARE(prompted,
             (QStringList{QStringLiteral("Invalid input"), QStringLiteral("Access denied")}));
    QVERIFY(!report.EndRequested());
}

// The error report's box: the message as it stands (a path may look like markup), and
// the details under it before the question.
void TestMainWindow::reportShowsItsTextsExactly() {
    const QString message = QStringLiteral("<b>Invalid</b> a&lt;b");
    const QString details = QStringLiteral("In /tmp/<i>x</i>/Settings.txt, line 2.");
    // Starts as true, so the false below has to come from AskToEnd; accept() counts as an answer
    // to go on.
    bool end = true;
    const kzd::testing::SeenDialog seen = kzd::testing::ReadDialogWhile(
        [&] { end = kzd::ErrorReport::AskToEnd(nullptr, message, details); });
    QVERIFY(!end);
    QCOMPARE(seen.Text, message);
    QCOMPARE(seen.TextFormat, Qt::PlainText);
    // The details come first and the question after a line break, both in the one informative
    // text.
    QVERIFY2(seen.InformativeText.startsWith(details + "\n"), qPrintable(seen.InformativeText));
    QVERIFY(seen.InformativeText.endsWith(QStringLiteral("end the program?")));
    QCOMPARE(seen.InformativeFormat, Qt::PlainText);
}

// Supplies main() and the QApplication that widgets need before they are built; moc's output for
// the class above is included after it.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
