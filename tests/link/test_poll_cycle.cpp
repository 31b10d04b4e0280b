// One poll: read, cut, dump, count, decode, build, write. Against a scripted link where
// the exact read matters, and against a real pseudo-terminal for what the driver does.

#include "link/codec.h"
#include "link/number_format.h"
#include "link/panel_state.h"
#include "link/poll_cycle.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "link/status_view.h"
#include "pty_pair.h"
#include "scripted_link.h"

#include <QTest>
#include <cstdint>
#include <string>
#include <vector>

using kzd::PanelState;
using kzd::RunPollCycle;
using kzd::testing::PtyPair;
using kzd::testing::ScriptedLink;

namespace {

QByteArray Raw(const std::string& bytes) {
    return QByteArray::fromStdString(bytes);
}
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The two-byte values stand low byte first: 00 02 is 512, 50 C3 is 0xC350 = 50000 for 50.0, and 78
// EC is 0xEC78, which as a signed 16-bit number is -5000, for -5.0. fromHex skips the spaces, so
// 13 bytes remain.
const QByteArray kSampleFrame = QByteArray::fromHex("01 0002 50C3 E02E 8813 78EC 03 00");

// A decoded frame that no test frame carries, so a decode that should not happen shows.
const kzd::BoardStatus kOldFrame{.Flags = 0x5A,
                                 .RawRef = 602,
                                 .V50 = 41.0,
                                 .V12 = 9.0,
                                 .V5A = 4.0,
                                 .VMin5A = -4.0,
                                 .V5D = 4.25,
                                 .ClipsB = 17,
                                 .ClipsMT = 18};
// What kSampleFrame decodes to.
const kzd::BoardStatus kSampleStatus{.Flags = 0x01,
                                     .RawRef = 512,
                                     .V50 = 50.0,
                                     .V12 = 12.0,
                                     .V5A = 5.0,
                                     .VMin5A = -5.0,
                                     .V5D = 5.0,
                                     .ClipsB = 3,
                                     .ClipsMT = 0};

// The two levels differ (192 is 0xC0, 200 is 0xC8), so a frame built with them swapped fails the
// comparisons. No command is pending in this state.
PanelState StateWithOldFrame() {
    PanelState state;
    state.Status = kOldFrame;
    state.BassLevel = 192;
    state.MidLevel = 200;
    return state;
}

// Compares the whole struct, so a decode that changed even one field is noticed.
bool HoldsOldFrame(const PanelState& state) {
    return state.Status == kOldFrame;
}

// The voltages are compared as part of the struct, so the decoded values must equal the constants
// exactly, with no tolerance.
bool HoldsSampleFrame(const PanelState& state) {
    return state.Status == kSampleStatus;
}

// Byte i holds i % 256, so the content shows which stretch was kept. The first 255 of 300 bytes
// run from 0 to 254, while the last 255 would start at 45.
QByteArray Counting(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>(i % 256);
    }
    return bytes;
}

} // namespace

// Qt Test runs the private slots as test functions and takes the rows for a function from the slot
// of the same name ending in _data. Each test builds its own state and link, so none depends on
// what another left behind.
class TestPollCycle : public QObject {
    Q_OBJECT

private slots:
    void oneRead_data();
    void oneRead();
    void countersWrap_data();
    void countersWrap();
    void pressesGoOutInTheNextFrameOnly();
    void readOnClosedPortStopsThePoll();

    void pollsOverTheLine_data();
    void pollsOverTheLine();
    void pollsAfterTheFarEndIsGone();
};

// The rows show that the length of the read alone decides about decoding: exactly 13 bytes decode
// whatever they contain, and any other length does not, even with a full frame inside.
void TestPollCycle::oneRead_data() {
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QString>("lengthText");
    QTest::addColumn<bool>("decoded");

    QTest::newRow("nothing") << QByteArray() << "  0" << false;
    QTest::newRow("one byte") << QByteArray(1, '\x01') << "  1" << false;
    QTest::newRow("12 bytes") << kSampleFrame.left(12) << " 12" << false;
    QTest::newRow("13 bytes") << kSampleFrame << " 13" << true;
    // All zeros give a raw reference of 0, which differs from the 602 of the old frame, so this
    // decode is visible in the state too.
    QTest::newRow("13 bytes of nonsense") << QByteArray(13, '\0') << " 13" << true;
    // The zero is added as a char. As a string literal it would count as empty, and the row would
    // stay at 13 bytes.
    QTest::newRow("frame and a stray byte") << kSampleFrame + '\x00' << " 14" << false;
    QTest::newRow("a stray byte and frame") << '\x00' + kSampleFrame << " 14" << false;
    QTest::newRow("two frames") << kSampleFrame + kSampleFrame << " 26" << false;
    QTest::newRow("255 bytes") << Counting(255) << "255" << false;
    // The length stops at 255. A count cut to 8 bits would show 300 - 256 = 44 instead.
    QTest::newRow("300 bytes") << Counting(300) << "255" << false;
    // 268 - 255 leaves 13 bytes, just the length of a frame, so a poll that treated the rest as a
    // message of its own would decode here and fail the row.
    QTest::newRow("268 bytes") << Counting(268) << "255" << false;
}

void TestPollCycle::oneRead() {
    QFETCH(QByteArray, read);
    QFETCH(QString, lengthText);
    QFETCH(bool, decoded);

    PanelState state = StateWithOldFrame();
    // The counters start at different values, so mixing them up shows: after one poll they must
    // read 42 (or still 41 after an empty read) and 100.
    state.InCount = 41;
    state.OutCount = 99;
    ScriptedLink link;
    link.Reads.push_back(read.toStdString());

    // Passing true sets the top bit of the first byte sent, hence the 128 expected below; with
    // false and no command that byte is 0.
    const kzd::PollOutcome outcome = RunPollCycle(state, link, true);
    const kzd::TrafficTexts& texts = outcome.Traffic;

    const QByteArray kept = read.left(255);
    QCOMPARE(Raw(state.InMessage.str()), kept);
    QCOMPARE(Text(texts.InMessageLength), lengthText);
    // Each byte is shown as three digits and a colon, so 13 bytes make 52 characters.
    QCOMPARE(texts.InMessage.size(), std::size_t(4 * kept.size()));
    if (!kept.isEmpty()) {
        // The cast matters where char is signed: the last byte kept from the long rows is 254 and
        // would otherwise print as -2.
        QCOMPARE(Text(texts.InMessage.substr(0, 4)),
                 QString::asprintf("%03d:", static_cast<unsigned char>(kept[0])));
        QCOMPARE(Text(texts.InMessage.substr(texts.InMessage.size() - 4)),
                 QString::asprintf("%03d:", static_cast<unsigned char>(kept.back())));
    }
    QCOMPARE(Text(texts.InCount), read.isEmpty() ? " 41" : " 42");

    if (decoded) {
        QVERIFY(outcome.Status.has_value());
        // The expected value is taken from the bytes of the row, so the same check serves both
        // decoding rows: 512 for the sample frame and 0 for the zeros.
        const int rawRef =
            kzd::DecodeUInt16LE(kept.mid(kzd::StatusOffset::RawRef, 2).toStdString());
        QCOMPARE(Text(outcome.Status->AdcRef), Text(kzd::FormatInt3(rawRef)));
        QCOMPARE(state.Status.RawRef, rawRef);
        QVERIFY(!HoldsOldFrame(state));
        // The view shows the frame just decoded, not the state from before it.
        QVERIFY(*outcome.Status == kzd::MakeStatusView(state.Status));
    } else {
        QVERIFY(!outcome.Status.has_value());
        QVERIFY(HoldsOldFrame(state));
    }

    // A frame goes out on every poll, the one shown and kept.
    QCOMPARE(link.Writes.size(), std::size_t(1));
    QCOMPARE(Raw(link.Writes[0]), QByteArray("\x80\xC0\xC8"));
    QCOMPARE(Raw(state.OutMessage.str()), QByteArray("\x80\xC0\xC8"));
    QCOMPARE(Text(texts.OutMessage), "128:192:200:");
    QCOMPARE(Text(texts.OutCount), "100");
}

// The counters are 8 bits wide, so 255 + 1 gives 0. The out-count advances on every poll, the
// in-count only when the read brought bytes, which is why the rows with an empty read expect
// different results for the two.
void TestPollCycle::countersWrap_data() {
    QTest::addColumn<int>("inCount");
    QTest::addColumn<int>("outCount");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QString>("inCountText");
    QTest::addColumn<QString>("outCountText");

    QTest::newRow("both wrap") << 255 << 255 << QByteArray("x") << "  0"
                               << "  0";
    QTest::newRow("empty read: in stays") << 255 << 255 << QByteArray() << "255"
                                          << "  0";
    QTest::newRow("to 255") << 254 << 254 << QByteArray("x") << "255"
                            << "255";
    QTest::newRow("from 0") << 0 << 0 << QByteArray() << "  0"
                            << "  1";
}

void TestPollCycle::countersWrap() {
    QFETCH(int, inCount);
    QFETCH(int, outCount);
    QFETCH(QByteArray, read);
    QFETCH(QString, inCountText);
    QFETCH(QString, outCountText);

    PanelState state;
    state.InCount = static_cast<std::uint8_t>(inCount);
    state.OutCount = static_cast<std::uint8_t>(outCount);
    ScriptedLink link;
    link.Reads.push_back(read.toStdString());
    const kzd::TrafficTexts texts = RunPollCycle(state, link, false).Traffic;
    QCOMPARE(Text(texts.InCount), inCountText);
    QCOMPARE(Text(texts.OutCount), outCountText);
    // The text returned by the poll and the counter left in the state must agree, so the text has
    // to be made after the counting.
    QCOMPARE(Text(kzd::FormatInt3(state.InCount)), inCountText);
    QCOMPARE(Text(kzd::FormatInt3(state.OutCount)), outCountText);
}

// Presses made before polling starts all go out in the first frame; a press between two
// polls goes out in the next frame; none goes out twice.
void TestPollCycle::pressesGoOutInTheNextFrameOnly() {
    PanelState state;
    state.BassLevel = 192;
    state.MidLevel = 192;
    kzd::AddCommand(state, kzd::kCommandStoreEeprom);
    kzd::AddCommand(state, kzd::kCommandClearClipsB);
    kzd::AddCommand(state, kzd::kCommandClearClipsB);

    ScriptedLink link;
    // The pending commands share one byte, 36 or 0x24. Building the frame takes them out of the
    // state, so the next poll sends 0 in their place.
    QCOMPARE(Text(RunPollCycle(state, link, false).Traffic.OutMessage), "036:192:192:");
    QCOMPARE(Text(RunPollCycle(state, link, false).Traffic.OutMessage), "000:192:192:");
    kzd::AddCommand(state, kzd::kCommandClearClipsMT);
    // 192 is the 128 that comes from passing true plus 64 for the command just added. One poll
    // later only the 128 is left.
    QCOMPARE(Text(RunPollCycle(state, link, true).Traffic.OutMessage), "192:192:192:");
    QCOMPARE(Text(RunPollCycle(state, link, true).Traffic.OutMessage), "128:192:192:");

    // The second string needs its explicit length, because its first byte is zero and a plain
    // literal would end there, giving an empty string.
    const std::vector<std::string> expected{"\x24\xC0\xC0", std::string("\x00\xC0\xC0", 3),
                                            "\xC0\xC0\xC0", "\x80\xC0\xC0"};
    QCOMPARE(link.Writes, expected);
}

// The read is the poll's first step: when it fails nothing is shown, built, counted or
// sent, and the pending commands wait for the next frame.
void TestPollCycle::readOnClosedPortStopsThePoll() {
    PanelState state;
    state.InCount = 5;
    state.OutCount = 7;
    // Recognisable old contents let the checks below tell an untouched message from one that was
    // cleared or rebuilt.
    state.InMessage = std::string("old");
    state.OutMessage = std::string("\x00\xC0\xC0", 3);
    kzd::AddCommand(state, kzd::kCommandStoreEeprom);
    // This port is never opened, and reading from a closed port throws SerialPortError.
    kzd::SerialPort closed;

    QVERIFY_THROWS_EXCEPTION(kzd::SerialPortError, RunPollCycle(state, closed, true));
    // If the command byte were cleared before the read had succeeded, the operator's press would
    // be lost here.
    QCOMPARE(int(state.CommandByte), int(kzd::kCommandStoreEeprom));
    QCOMPARE(int(state.InCount), 5);
    QCOMPARE(int(state.OutCount), 7);
    QCOMPARE(Raw(state.InMessage.str()), QByteArray("old"));
    QCOMPARE(Raw(state.OutMessage.str()), QByteArray("\x00\xC0\xC0", 3));
}

// Several polls over a real line: what the board sends before each poll, and what each
// poll shows. Every poll's frame must reach the board as built.
void TestPollCycle::pollsOverTheLine_data() {
    // The four lists run in parallel with one entry per poll, and the test indexes them all by
    // poll number. A new row must keep them equally long.
    QTest::addColumn<QList<QByteArray>>("sends"); // before each poll
    QTest::addColumn<QStringList>("lengthTexts");
    QTest::addColumn<QStringList>("inCountTexts");
    QTest::addColumn<QList<bool>>("decodes");

    const QByteArray f = kSampleFrame;
    QTest::newRow("nothing") << QList<QByteArray>{{}, {}} << QStringList{"  0", "  0"}
                             << QStringList{"  0", "  0"} << QList<bool>{false, false};
    QTest::newRow("one frame") << QList<QByteArray>{f} << QStringList{" 13"} << QStringList{"  1"}
                               << QList<bool>{true};
    // The parts add up to 13 bytes but arrive in separate polls. Nothing is carried over from one
    // poll to the next, so neither decodes, yet both count as reads.
    QTest::newRow("split 5 then 8")
        << QList<QByteArray>{f.left(5), f.mid(5)} << QStringList{"  5", "  8"}
        << QStringList{"  1", "  2"} << QList<bool>{false, false};
    QTest::newRow("two frames at once") << QList<QByteArray>{f + f} << QStringList{" 26"}
                                        << QStringList{"  1"} << QList<bool>{false};
    QTest::newRow("12, then 14") << QList<QByteArray>{f.left(12), f + 'x'}
                                 << QStringList{" 12", " 14"} << QStringList{"  1", "  2"}
                                 << QList<bool>{false, false};
    // The 45 bytes beyond the 255 kept are dropped, not saved: the second poll reads nothing and
    // the in-count stays at 1.
    QTest::newRow("300, then nothing")
        << QList<QByteArray>{Counting(300), {}} << QStringList{"255", "  0"}
        << QStringList{"  1", "  1"} << QList<bool>{false, false};
    QTest::newRow("frame, nothing, frame")
        << QList<QByteArray>{f, {}, f} << QStringList{" 13", "  0", " 13"}
        << QStringList{"  1", "  1", "  2"} << QList<bool>{true, false, true};
}

void TestPollCycle::pollsOverTheLine() {
    QFETCH(QList<QByteArray>, sends);
    QFETCH(QStringList, lengthTexts);
    QFETCH(QStringList, inCountTexts);
    QFETCH(QList<bool>, decodes);

    // Declared before the port, so that on leaving the test, also after a failed check, the port
    // closes before its terminal goes away.
    PtyPair pty;
    kzd::SerialPort port;
    port.SetDevice(pty.SlavePath());
    // The open has to come before the first send, because opening discards whatever is already
    // queued on the line.
    port.Open();
    PanelState state = StateWithOldFrame();
    bool anyDecoded = false;

    for (qsizetype poll = 0; poll < sends.size(); ++poll) {
        const QByteArray& sent = sends[poll];
        pty.Send(sent.toStdString());
        const kzd::PollOutcome outcome = RunPollCycle(state, port, false);
        const kzd::TrafficTexts& texts = outcome.Traffic;

        QCOMPARE(Raw(state.InMessage.str()), sent.left(255));
        QCOMPARE(texts.InMessage.size(), std::size_t(4 * state.InMessage.size()));
        QCOMPARE(Text(texts.InMessageLength), lengthTexts[poll]);
        QCOMPARE(Text(texts.InCount), inCountTexts[poll]);
        QCOMPARE(outcome.Status.has_value(), decodes[poll]);
        // Once a poll has decoded, later polls without a frame must leave the sample values in
        // place. In the row with frame, nothing, frame, the second poll checks this.
        anyDecoded = anyDecoded || decodes[poll];
        // Not decoded: the state keeps the latest decoded frame (or the one from before).
        QVERIFY(anyDecoded ? HoldsSampleFrame(state) : HoldsOldFrame(state));

        QCOMPARE(Text(texts.OutMessage), "000:192:200:");
        QCOMPARE(Text(texts.OutCount), QString::asprintf("%3d", int(poll + 1)));
        // Takes each frame off the line in the poll that wrote it, so a surplus or missing byte
        // would upset this comparison or that of the next poll.
        QCOMPARE(Raw(pty.Receive(kzd::kControlFrameSize)), Raw(state.OutMessage.str()));
        QCOMPARE(Raw(state.OutMessage.str()), QByteArray("\x00\xC0\xC8", 3));
    }
}

// An unplugged adapter goes unreported: every poll shows an empty read, the in-count
// stands, frames go on being built and counted, and the last decoded values stay.
void TestPollCycle::pollsAfterTheFarEndIsGone() {
    PtyPair pty;
    kzd::SerialPort port;
    port.SetDevice(pty.SlavePath());
    port.Open();
    PanelState state = StateWithOldFrame();
    pty.Send(kSampleFrame.toStdString());
    // This first poll sets the in-count and the out-count to 1 and stores the sample frame, which
    // the polls after the hang-up must then still show.
    QVERIFY(RunPollCycle(state, port, false).Status.has_value());
    pty.CloseMaster();

    // Starts at 2 because one frame was already counted, so the loop number is also the expected
    // out-count.
    for (int poll = 2; poll <= 4; ++poll) {
        const kzd::PollOutcome outcome = RunPollCycle(state, port, false);
        QCOMPARE(Text(outcome.Traffic.InMessage), "");
        QCOMPARE(Text(outcome.Traffic.InMessageLength), "  0");
        QCOMPARE(Text(outcome.Traffic.InCount), "  1");
        QCOMPARE(Text(outcome.Traffic.OutCount), QString::asprintf("%3d", poll));
        QVERIFY(!outcome.Status.has_value());
        QVERIFY(HoldsSampleFrame(state));
    }
}

// Runs the tests without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestPollCycle)
#include "test_poll_cycle.moc"
