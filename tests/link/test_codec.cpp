// Byte codec, both link frames, the number formats, the level read-outs and the status
// display's texts and colours: everything of the link that needs no port.

#include "expected_indicators.h"
#include "link/board_status.h"
#include "link/codec.h"
#include "link/frames.h"
#include "link/levels.h"
#include "link/number_format.h"
#include "link/panel_state.h"
#include "link/protocol.h"
#include "link/status_view.h"
#include "nominal_board.h"

#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

using kzd::ColorValue;
using kzd::kColorLime;
using kzd::kColorRed;
using kzd::testing::kExpectedFlags;
using kzd::testing::kExpectedSupplies;

namespace {

// Copies by length, not up to the first zero, so frames that hold 00 bytes, as the sample frame
// does, reach the codec whole.
std::string Bytes(const QByteArray& bytes) {
    return bytes.toStdString();
}
// `fromHex` skips characters that are not hex digits, so the spaces in the tables only group the
// digits by field: "00 0002" gives the three bytes 00 00 02.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}
// Byte strings are compared as QByteArray, so a mismatch involving zero or non-text bytes still
// prints readably. The copy goes by length here as well.
QByteArray Raw(const std::string& bytes) {
    return QByteArray::fromStdString(bytes);
}
// Order and repeats are kept, because the control frame tests depend on both. A command of 0x80 or
// more may become a negative char; `buildControlFrame` casts it back to the same unsigned byte.
QByteArray Presses(std::initializer_list<std::uint8_t> commands) {
    QByteArray presses;
    for (const std::uint8_t command : commands) {
        presses += static_cast<char>(command);
    }
    return presses;
}

// Thirteen bytes, low byte first in each pair: flags 01, reference 00 02 = 512, then 50 C3 = 50000
// mV, E0 2E = 12000 mV, 88 13 = 5000 mV and 78 EC = -5000 mV, and last the two clip counts 3 and
// 0.
const char* const kSampleFrame = "01 00 02 50 C3 E0 2E 88 13 78 EC 03 00";

kzd::BoardStatus Decode(const std::string& frame) {
    return kzd::DecodeStatusFrame(frame);
}

using ViewText = std::string kzd::StatusView::*;
using StatusValue = double kzd::BoardStatus::*;

// The colour the view gives the indicator label of that name.
ColorValue Color(const kzd::StatusView& view, std::string_view control) {
    // The position found in `kIndicators` is used directly in `view.Indicators`, so both must keep
    // the same order. Looking up by name lets the tests state their expectations without knowing
    // that order.
    for (std::size_t i = 0; i < kzd::kIndicatorCount; ++i) {
        if (kzd::kIndicators[i].Control == control) {
            return view.Indicators[i];
        }
    }
    // `qFatal` ends the program, so no value is needed after it. A name missing from the table
    // stops the whole run instead of failing a single row.
    qFatal("no indicator %s", std::string(control).c_str());
}

// The four supplies with a tolerance window, in the order of the display.
struct Supply {
    // Member pointers let one test body set the input field and read the matching text for
    // whichever supply a data row names.
    StatusValue Volts;
    ViewText Text;
    const char* Indicator;
};
// The order is fixed from two sides: `SupplyIndex` indexes this array, and each row takes its
// label from the same position in `kExpectedSupplies`. Moving a row without the other two would
// check one supply against another's indicator.
const std::array<Supply, 4> kSupplies{{
    {&kzd::BoardStatus::V50, &kzd::StatusView::V50, kExpectedSupplies[0].Control},
    {&kzd::BoardStatus::V12, &kzd::StatusView::V12, kExpectedSupplies[1].Control},
    {&kzd::BoardStatus::V5A, &kzd::StatusView::V5A, kExpectedSupplies[2].Control},
    {&kzd::BoardStatus::VMin5A, &kzd::StatusView::VMin5A, kExpectedSupplies[3].Control},
}};
// Positions in `kSupplies`. Data rows cast them to int because the "supply" column is declared as
// int.
enum SupplyIndex { S50, S12, S5A, SMin5A };

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in `_data` is not a test
// itself: it fills the table, and the slot with the same name without the suffix then runs once
// per row. Renaming one of a pair cuts it off from its table.
class TestCodec : public QObject {
    Q_OBJECT

private slots:
    void decode16_data();
    void decode16();
    void byteDump_data();
    void byteDump();

    void decodeStatusFrame_data();
    void decodeStatusFrame();
    void buildControlFrame_data();
    void buildControlFrame();

    void formatFixed4_1_data();
    void formatFixed4_1();
    void formatInt3_data();
    void formatInt3();
    void levels_data();
    void levels();

    void statusViewOfSampleFrame();
    void toleranceWindows_data();
    void toleranceWindows();
    void windowsJudgeVoltsAsMillivolts();
    void statusFlags_data();
    void statusFlags();
    void referenceAndClipTexts_data();
    void referenceAndClipTexts();
    void silentBoardTurnsUnknown_data();
    void silentBoardTurnsUnknown();
};

// --- byte codec ----------------------------------------------------------------------

void TestCodec::decode16_data() {
    // The column names and types must agree with the `QFETCH` lines in the test slot. Qt Test
    // matches them at run time, so the compiler does not report a mismatch.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("unsignedValue");
    QTest::addColumn<int>("signedValue");

    QTest::newRow("00 00") << Hex("0000") << 0 << 0;
    // The low byte comes first: 00 + 02 * 256 = 512. Read the other way round it would be 2.
    QTest::newRow("00 02") << Hex("0002") << 512 << 512;
    QTest::newRow("FF 7F") << Hex("FF7F") << 32767 << 32767;
    // The smallest value on which the two readings part: 0x8000 is 32768 unsigned, and 32768 -
    // 65536 = -32768 signed.
    QTest::newRow("00 80") << Hex("0080") << 32768 << -32768;
    // 0xEC78 is 60536, and 60536 - 65536 = -5000: the -5 V supply in millivolts.
    QTest::newRow("78 EC") << Hex("78EC") << 60536 << -5000;
    QTest::newRow("FF FF") << Hex("FFFF") << 65535 << -1;
    // Only the first two bytes count.
    QTest::newRow("00 02 then FF FF") << Hex("0002FFFF") << 512 << 512;
    // The sign must come from the second byte and not from the last one. A trailing byte with a
    // clear top bit would turn the result positive if the whole string were taken as the number.
    QTest::newRow("78 EC then 01") << Hex("78EC01") << 60536 << -5000;
    QTest::newRow("FF FF then 00") << Hex("FFFF00") << 65535 << -1;
}

void TestCodec::decode16() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, unsignedValue);
    QFETCH(int, signedValue);
    // Both decoders get the same bytes, so each row also shows where the signed and unsigned
    // readings agree and where they differ by 65536.
    QCOMPARE(kzd::DecodeUInt16LE(Bytes(bytes)), unsignedValue);
    QCOMPARE(kzd::DecodeInt16LE(Bytes(bytes)), signedValue);
}

void TestCodec::byteDump_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("dump");

    // Each byte becomes three decimal digits and a colon, the last byte included, so there is a
    // trailing colon.
    QTest::newRow("three bytes") << Hex("80C0C0") << 3 << "128:192:192:";
    QTest::newRow("zero-filled") << Hex("00052AFF") << 4 << "000:005:042:255:";
    // The count limits the dump, not the length of the string: the third byte is left out.
    QTest::newRow("first two of three") << Hex("80C0C0") << 2 << "128:192:";
    QTest::newRow("count 0") << Hex("80C0C0") << 0 << "";
    // A negative count gives an empty dump, just as zero does, and must not wrap round to a huge
    // unsigned length.
    QTest::newRow("count negative") << Hex("80C0C0") << -1 << "";
    QTest::newRow("empty") << QByteArray() << 0 << "";
    QTest::newRow("one byte 9") << Hex("09") << 1 << "009:";
    QTest::newRow("one byte 10") << Hex("0A") << 1 << "010:";
    QTest::newRow("one byte 100") << Hex("64") << 1 << "100:";
    // Bytes of 0xFF must print as 255 even where char is signed and holds -1. The result is 255 *
    // 4 = 1020 characters.
    QTest::newRow("full short string")
        << QByteArray(255, '\xFF') << 255 << QString("255:").repeated(255);
    QTest::newRow("status frame") << Hex(kSampleFrame) << 13
                                  << "001:000:002:080:195:224:046:136:019:120:236:003:000:";
}

void TestCodec::byteDump() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QFETCH(QString, dump);
    const std::string text = kzd::ByteDump(Bytes(bytes), count);
    QCOMPARE(Text(text), dump);
    // Four characters per byte asked for, with a negative count taken as 0. This holds because no
    // row asks for more bytes than it supplies.
    QCOMPARE(text.size(), static_cast<std::size_t>(4 * std::max(count, 0)));
}

// --- frames --------------------------------------------------------------------------

void TestCodec::decodeStatusFrame_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("rawRef");
    QTest::addColumn<double>("v50"); // volts
    QTest::addColumn<double>("v12");
    QTest::addColumn<double>("v5a");
    QTest::addColumn<double>("vMin5a");
    QTest::addColumn<int>("clipsB");
    QTest::addColumn<int>("clipsMT");
    QTest::addColumn<double>("v5d");

    QTest::newRow("sample") << Hex(kSampleFrame) << 0x01 << 512 << 50.0 << 12.0 << 5.0 << -5.0 << 3
                            << 0 << 5.0;
    // This frame comes from the helper the other tests build on, so the row ties the helper's
    // layout to the same decoder as the handwritten frames.
    QTest::newRow("a healthy board") << Raw(kzd::testing::StatusFrame()) << 0 << 512 << 50.0 << 12.0
                                     << 5.0 << -5.0 << 0 << 0 << 5.0;
    // A reference of 0 must give +5D as 0.0 and not a division by zero.
    QTest::newRow("all zero") << Hex("00 0000 0000 0000 0000 0000 00 00") << 0 << 0 << 0.0 << 0.0
                              << 0.0 << 0.0 << 0 << 0 << 0.0;
    // The same two bytes FF FF read as 65535 mV in the three positive supplies but as -1 mV in
    // -5A, the one signed supply. The reference is unsigned too, so +5D is 2560 / 65535, about
    // 0.039 V.
    QTest::newRow("all FF") << Hex("FF FFFF FFFF FFFF FFFF FFFF FF FF") << 0xFF << 65535 << 65.535
                            << 65.535 << 65.535 << -0.001 << 255 << 255 << 2560.0 / 65535;
    // The two ends of the signed range: 00 80 is -32768 mV here, and FF 7F in the next row is
    // 32767 mV.
    QTest::newRow("-5A 00 80") << Hex("00 0002 0000 0000 0000 0080 00 00") << 0 << 512 << 0.0 << 0.0
                               << 0.0 << -32.768 << 0 << 0 << 5.0;
    QTest::newRow("-5A FF 7F") << Hex("00 0002 0000 0000 0000 FF7F 00 00") << 0 << 512 << 0.0 << 0.0
                               << 0.0 << 32.767 << 0 << 0 << 5.0;
    QTest::newRow("-5A -4999") << Raw(kzd::testing::StatusFrame({.VMin5A = -4999})) << 0 << 512
                               << 50.0 << 12.0 << 5.0 << -4.999 << 0 << 0 << 5.0;
    // One field at its maximum between zero neighbours: a decoder reading at a wrong offset would
    // leak FF into the reference or into +12.
    QTest::newRow("+50 FF FF only") << Hex("00 0002 FFFF 0000 0000 0000 00 00") << 0 << 512
                                    << 65.535 << 0.0 << 0.0 << 0.0 << 0 << 0 << 5.0;
    // 90 01 is 0x0190 = 400, the highest reference for which +5D is still reported as 0.0. One
    // count more, in the next row, and the quotient is used: 2560 / 401, about 6.38 V.
    QTest::newRow("ref 400") << Hex("00 9001 0000 0000 0000 0000 00 00") << 0 << 400 << 0.0 << 0.0
                             << 0.0 << 0.0 << 0 << 0 << 0.0;
    QTest::newRow("ref 401") << Hex("00 9101 0000 0000 0000 0000 00 00") << 0 << 401 << 0.0 << 0.0
                             << 0.0 << 0.0 << 0 << 0 << 2560.0 / 401;
    QTest::newRow("ref 0") << Hex("00 0000 0000 0000 0000 0000 00 00") << 0 << 0 << 0.0 << 0.0
                           << 0.0 << 0.0 << 0 << 0 << 0.0;
    // The highest reading a running board gives (+5D at 1 V), and the next one up.
    QTest::newRow("ref 2560") << Hex("00 000A 0000 0000 0000 0000 00 00") << 0 << 2560 << 0.0 << 0.0
                              << 0.0 << 0.0 << 0 << 0 << 1.0;
    // +5D goes on falling smoothly past 2560; there is no upper limit on the reference to match
    // the lower one at 400.
    QTest::newRow("ref 2561") << Hex("00 010A 0000 0000 0000 0000 00 00") << 0 << 2561 << 0.0 << 0.0
                              << 0.0 << 0.0 << 0 << 0 << 2560.0 / 2561;
    // Each field from its own offset: distinct bytes everywhere.
    QTest::newRow("distinct fields")
        << Hex("A5 0102 0304 0506 0708 090A 0B 0C") << 0xA5 << 0x0201 << 1.027 << 1.541 << 2.055
        << 2.569 << 11 << 12 << 2560.0 / 0x0201;
}

void TestCodec::decodeStatusFrame() {
    QFETCH(QByteArray, frame);
    QFETCH(int, flags);
    QFETCH(int, rawRef);
    QFETCH(double, v50);
    QFETCH(double, v12);
    QFETCH(double, v5a);
    QFETCH(double, vMin5a);
    QFETCH(int, clipsB);
    QFETCH(int, clipsMT);
    QFETCH(double, v5d);
    // Checks the table rather than the decoder: a row with a missing or extra hex digit pair stops
    // here, before its shifted fields could look like decoding errors.
    QCOMPARE(frame.size(), qsizetype(kzd::kStatusFrameSize));

    const kzd::BoardStatus status = Decode(Bytes(frame));
    // The byte-sized fields are widened to int to match their columns, and so that a failure
    // prints a number.
    QCOMPARE(int(status.Flags), flags);
    QCOMPARE(status.RawRef, rawRef);
    // Exactly: a supply is the double nearest its millivolts in volts, as the literal is;
    // +5D is the quotient 2560.0 / RawRef gives.
    QCOMPARE(status.V50, v50);
    QCOMPARE(status.V12, v12);
    QCOMPARE(status.V5A, v5a);
    QCOMPARE(status.VMin5A, vMin5a);
    QCOMPARE(int(status.ClipsB), clipsB);
    QCOMPARE(int(status.ClipsMT), clipsMT);
    QCOMPARE(status.V5D, v5d);
}

void TestCodec::buildControlFrame_data() {
    QTest::addColumn<QByteArray>("presses");
    QTest::addColumn<bool>("resetTicked");
    QTest::addColumn<int>("expectedCommand");

    // The presses use the protocol constants, while the expected bytes below are written out as
    // numbers. A changed constant therefore fails here instead of changing both sides at once.
    const std::uint8_t store = kzd::kCommandStoreEeprom;
    const std::uint8_t clearB = kzd::kCommandClearClipsB;
    const std::uint8_t clearMT = kzd::kCommandClearClipsMT;
    const std::uint8_t reset = kzd::kCommandResetTpa;

    QTest::newRow("nothing, unticked") << QByteArray() << false << 0x00;
    // The reset tick alone sets 0x80, with no press pending.
    QTest::newRow("nothing, ticked") << QByteArray() << true << 0x80;
    QTest::newRow("store") << Presses({store}) << false << 0x04;
    QTest::newRow("store, ticked") << Presses({store}) << true << 0x84;
    QTest::newRow("bass clear") << Presses({clearB}) << false << 0x20;
    QTest::newRow("mid clear") << Presses({clearMT}) << false << 0x40;
    // Repeated presses ask once and never reach a neighbouring command.
    QTest::newRow("store twice") << Presses({store, store}) << false << 0x04;
    // Adding instead of setting the bit would give 0x20 + 0x20 = 0x40, which is the mid clear
    // command.
    QTest::newRow("bass clear twice") << Presses({clearB, clearB}) << false << 0x20;
    // Likewise 0x40 + 0x40 would be 0x80, a reset nobody asked for.
    QTest::newRow("mid clear twice") << Presses({clearMT, clearMT}) << false << 0x40;
    QTest::newRow("mid clear twice, ticked") << Presses({clearMT, clearMT}) << true << 0xC0;
    QTest::newRow("bass clear five times")
        << Presses({clearB, clearB, clearB, clearB, clearB}) << false << 0x20;
    // The reset request never cancels what is pending.
    QTest::newRow("pending reset, ticked") << Presses({reset}) << true << 0x80;
    // Here 0x80 comes from the pending command alone. It goes out once, and the second frame in
    // the test must then carry 0.
    QTest::newRow("pending reset, unticked") << Presses({reset}) << false << 0x80;
    // Different commands give the sum of their bits.
    QTest::newRow("store and bass clear") << Presses({store, clearB}) << false << 0x24;
    // 0x04 + 0x20 + 0x40 = 0x64; the reset tick in the next row adds 0x80 and gives 0xE4.
    QTest::newRow("all three") << Presses({store, clearB, clearMT}) << false << 0x64;
    QTest::newRow("all three, ticked") << Presses({store, clearB, clearMT}) << true << 0xE4;
    // The second round comes in reverse order, so neither repeats nor order may change the byte.
    QTest::newRow("all three twice, ticked")
        << Presses({store, clearB, clearMT, clearMT, clearB, store}) << true << 0xE4;
}

void TestCodec::buildControlFrame() {
    QFETCH(QByteArray, presses);
    QFETCH(bool, resetTicked);
    QFETCH(int, expectedCommand);

    kzd::PanelState state;
    // The two levels differ, 192 = 0xC0 and 200 = 0xC8, so swapped level bytes would be noticed.
    state.BassLevel = 192;
    state.MidLevel = 200;
    for (const char press : presses) {
        kzd::AddCommand(state, static_cast<std::uint8_t>(press));
    }
    // Leaves the three-byte frame in `state.OutMessage` and clears the pending commands, so the
    // presses have to be added before this call.
    kzd::BuildOutMessage(state, resetTicked);
    // Braces build the string from three separate chars, so a command byte of 0 stays in it as the
    // first byte: command, bass level, mid level.
    const std::string expected{static_cast<char>(expectedCommand), '\xC0', '\xC8'};
    QCOMPARE(Raw(state.OutMessage.str()), Raw(expected));
    QCOMPARE(int(state.CommandByte), 0);

    // The commands went out once: the next frame carries only the reset request.
    kzd::BuildOutMessage(state, resetTicked);
    // The levels are sent again in each frame, unlike the commands. The reset bit returns only
    // because the tick is passed in again; it is not remembered in the state.
    const std::string next{static_cast<char>(resetTicked ? kzd::kCommandResetTpa : 0), '\xC0',
                           '\xC8'};
    QCOMPARE(Raw(state.OutMessage.str()), Raw(next));
    QCOMPARE(int(state.CommandByte), 0);
}

// --- number formats and levels -------------------------------------------------------

void TestCodec::formatFixed4_1_data() {
    // The text has one decimal and is padded with spaces on the left to at least four characters.
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    // Exact halves round away from zero (printf would round 12.25 to even, 12.2).
    QTest::newRow("12.25") << 12.25 << "12.3";
    QTest::newRow("4.75") << 4.75 << " 4.8";
    QTest::newRow("-4.75") << -4.75 << "-4.8";
    QTest::newRow("0.25") << 0.25 << " 0.3";
    QTest::newRow("-0.25") << -0.25 << "-0.3";
    // Not every value ending in 5 is a half at the first decimal: 65.535 lies below 65.55 and so
    // rounds down.
    QTest::newRow("65.535") << 65.535 << "65.5";
    QTest::newRow("0") << 0.0 << " 0.0";
    QTest::newRow("-96.0") << -96.0 << "-96.0";
    QTest::newRow("31.5") << 31.5 << "31.5";
    QTest::newRow("-0.5") << -0.5 << "-0.5";
    QTest::newRow("0.5") << 0.5 << " 0.5";
    QTest::newRow("5.0") << 5.0 << " 5.0";
    QTest::newRow("2560/401") << 2560.0 / 401 << " 6.4";
    QTest::newRow("41.999") << 41.999 << "42.0";
    // Rounding can add a digit before the point: 9.96 becomes 10.0, which takes the place of the
    // padding space.
    QTest::newRow("9.96") << 9.96 << "10.0";
    QTest::newRow("-32.768") << -32.768 << "-32.8";
    // Four is a minimum width. Wider numbers, and negative ones from -10 down, push the text out
    // and lose no digits.
    QTest::newRow("wide, not cut") << 12345.67 << "12345.7";
}

void TestCodec::formatFixed4_1() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(Text(kzd::FormatFixed4_1(value)), text);
}

void TestCodec::formatInt3_data() {
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<QString>("text");

    // The LL suffixes matter: Qt Test checks each value's type against the column at run time, and
    // a plain int does not match qlonglong.
    QTest::newRow("0") << 0LL << "  0";
    QTest::newRow("7") << 7LL << "  7";
    QTest::newRow("13") << 13LL << " 13";
    QTest::newRow("255") << 255LL << "255";
    QTest::newRow("512") << 512LL << "512";
    QTest::newRow("65535") << 65535LL << "65535";
    // The minus sign counts towards the width of three, so only one space is left in front.
    QTest::newRow("-1") << -1LL << " -1";
}

void TestCodec::formatInt3() {
    QFETCH(qlonglong, value);
    QFETCH(QString, text);
    QCOMPARE(Text(kzd::FormatInt3(value)), text);
}

void TestCodec::levels_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("db");
    QTest::addColumn<QString>("readout");

    // Half a decibel per step with 0 dB at code 192, so dB = (code - 192) / 2. Code 172 gives -20
    // / 2 = -10.0, and the full byte range runs from -96.0 to 31.5.
    QTest::newRow("0") << 0 << -96.0 << "-96.0";
    QTest::newRow("1") << 1 << -95.5 << "-95.5";
    QTest::newRow("172") << 172 << -10.0 << "-10.0";
    QTest::newRow("191") << 191 << -0.5 << "-0.5";
    QTest::newRow("192") << 192 << 0.0 << " 0.0";
    QTest::newRow("193") << 193 << 0.5 << " 0.5";
    QTest::newRow("200") << 200 << 4.0 << " 4.0";
    QTest::newRow("212") << 212 << 10.0 << "10.0";
    QTest::newRow("255") << 255 << 31.5 << "31.5";
}

void TestCodec::levels() {
    QFETCH(int, code);
    QFETCH(double, db);
    QFETCH(QString, readout);
    QCOMPARE(kzd::LevelToDb(static_cast<std::uint8_t>(code)), db);
    // The read-out has the same look as `FormatFixed4_1`: one decimal, padded to four characters,
    // as in " 0.5" for code 193.
    QCOMPARE(Text(kzd::LevelReadout(static_cast<std::uint8_t>(code))), readout);
}

// --- status display ------------------------------------------------------------------

void TestCodec::statusViewOfSampleFrame() {
    // Runs the whole way from raw bytes through the decoder to the display, where the other view
    // tests mostly start from a status already filled in.
    const kzd::StatusView view = kzd::MakeStatusView(Decode(Bytes(Hex(kSampleFrame))));

    QCOMPARE(Text(view.AdcRef), "512");
    QCOMPARE(Text(view.V50), "50.0");
    QCOMPARE(Text(view.V12), "12.0");
    QCOMPARE(Text(view.V5A), " 5.0");
    QCOMPARE(Text(view.VMin5A), "-5.0");
    QCOMPARE(Text(view.V5D), " 5.0");
    QCOMPARE(Text(view.ClipsB), "  3");
    QCOMPARE(Text(view.ClipsMT), "  0");
    for (const Supply& supply : kSupplies) {
        QCOMPARE(Color(view, supply.Indicator), kColorLime);
    }
    // The flags byte is 0x01, so only bit 0 is set. Red belongs to the first expected flag, and
    // the loop starts at 1 to require lime for the others.
    QCOMPARE(Color(view, kExpectedFlags[0].Control), kColorRed);
    for (std::size_t i = 1; i < kExpectedFlags.size(); ++i) {
        QCOMPARE(Color(view, kExpectedFlags[i].Control), kColorLime);
    }
}

void TestCodec::toleranceWindows_data() {
    QTest::addColumn<int>("supply");
    QTest::addColumn<double>("millivolts");
    QTest::addColumn<QString>("text");
    QTest::addColumn<ColorValue>("color");

    // Both ends of a window belong to it: +50 is lime from 42000 to 55000 mV.
    QTest::newRow("+50 42000") << int(S50) << 42000.0 << "42.0" << kColorLime;
    // The colour follows the measured value and not the rounded text: 41.999 V shows as "42.0",
    // the same text as the lime row above, and is still red.
    QTest::newRow("+50 41999") << int(S50) << 41999.0 << "42.0" << kColorRed;
    QTest::newRow("+50 55000") << int(S50) << 55000.0 << "55.0" << kColorLime;
    QTest::newRow("+50 55001") << int(S50) << 55001.0 << "55.0" << kColorRed;
    QTest::newRow("+50 65535") << int(S50) << 65535.0 << "65.5" << kColorRed;
    QTest::newRow("+50 0") << int(S50) << 0.0 << " 0.0" << kColorRed;

    QTest::newRow("+12 10000") << int(S12) << 10000.0 << "10.0" << kColorLime;
    QTest::newRow("+12 9999") << int(S12) << 9999.0 << "10.0" << kColorRed;
    QTest::newRow("+12 13000") << int(S12) << 13000.0 << "13.0" << kColorLime;
    QTest::newRow("+12 13001") << int(S12) << 13001.0 << "13.0" << kColorRed;
    // Well inside the window, this row is about the text: 12.25 V is an exact half and must show
    // as 12.3.
    QTest::newRow("+12 12250") << int(S12) << 12250.0 << "12.3" << kColorLime;
    QTest::newRow("+12 0") << int(S12) << 0.0 << " 0.0" << kColorRed;

    QTest::newRow("+5A 4500") << int(S5A) << 4500.0 << " 4.5" << kColorLime;
    QTest::newRow("+5A 4499") << int(S5A) << 4499.0 << " 4.5" << kColorRed;
    QTest::newRow("+5A 5500") << int(S5A) << 5500.0 << " 5.5" << kColorLime;
    QTest::newRow("+5A 5501") << int(S5A) << 5501.0 << " 5.5" << kColorRed;
    QTest::newRow("+5A 4750") << int(S5A) << 4750.0 << " 4.8" << kColorLime;
    QTest::newRow("+5A 0") << int(S5A) << 0.0 << " 0.0" << kColorRed;

    // For the negative supply the lower limit is the one further from zero: the window is -5500 to
    // -4500 mV, so -4499 in the next row is too high.
    QTest::newRow("-5A -4500") << int(SMin5A) << -4500.0 << "-4.5" << kColorLime;
    QTest::newRow("-5A -4499") << int(SMin5A) << -4499.0 << "-4.5" << kColorRed;
    QTest::newRow("-5A -5500") << int(SMin5A) << -5500.0 << "-5.5" << kColorLime;
    QTest::newRow("-5A -5501") << int(SMin5A) << -5501.0 << "-5.5" << kColorRed;
    QTest::newRow("-5A -4750") << int(SMin5A) << -4750.0 << "-4.8" << kColorLime;
    QTest::newRow("-5A 0") << int(SMin5A) << 0.0 << " 0.0" << kColorRed;
    // The sign counts: +5000 mV has the right size but lies outside the negative window.
    QTest::newRow("-5A +5000") << int(SMin5A) << 5000.0 << " 5.0" << kColorRed;
    QTest::newRow("-5A -32768") << int(SMin5A) << -32768.0 << "-32.8" << kColorRed;
}

void TestCodec::toleranceWindows() {
    QFETCH(int, supply);
    QFETCH(double, millivolts);
    QFETCH(QString, text);
    QFETCH(ColorValue, color);

    // Only the supply under test leaves its nominal value; the others must stay lime.
    kzd::BoardStatus status = kzd::testing::NominalStatus();
    // This must stay a reference into `kSupplies`. The loop below tells the tested supply from the
    // others by address, and a copy would equal none of them.
    const Supply& tested = kSupplies.at(static_cast<std::size_t>(supply));
    // Writes through the member pointer to the one field the row names, in volts as the decoder
    // delivers it: 41999 becomes 41.999.
    status.*tested.Volts = millivolts / kzd::kMillivoltsPerVolt;
    const kzd::StatusView view = kzd::MakeStatusView(status);

    QCOMPARE(Text(view.*tested.Text), text);
    QCOMPARE(Color(view, tested.Indicator), color);
    for (const Supply& other : kSupplies) {
        if (&other != &tested) {
            QCOMPARE(Color(view, other.Indicator), kColorLime);
        }
    }
}

// Judged in volts, every reading gets the verdict it got in millivolts: each reading a
// supply field carries, and each +5D a reference reading gives (once judged as its volts
// times 1000), against windows that begin or end on it and beside it.
void TestCodec::windowsJudgeVoltsAsMillivolts() {
    // Returns an empty text when both judgements agree for all windows tried, otherwise a
    // description of the first window where they differ.
    const auto firstDifference = [](double volts, double millivolts) -> QString {
        const int near = static_cast<int>(std::floor(millivolts));
        // Four bounds surround the reading. For 5000 mV they are 4999 to 5002; for a fractional
        // value such as 6384.04 the floor 6384 and the 6385 above it are both included.
        for (int bound = near - 1; bound <= near + 2; ++bound) {
            // Each window has one end at the bound and the other beyond the readings tried, which
            // lie between -32768 and 65535. So only the end under test can decide the verdict.
            for (const kzd::ToleranceWindow window :
                 {kzd::ToleranceWindow{bound, 70000}, kzd::ToleranceWindow{-40000, bound}}) {
                if (window.ContainsVolts(volts) != window.Contains(millivolts)) {
                    // Seventeen significant digits identify a double exactly, so the reading can
                    // be reproduced from the message even when it misses a bound by a rounding
                    // error.
                    return QString("%1 V against %2 to %3 mV")
                        .arg(volts, 0, 'g', 17)
                        .arg(window.LowMv)
                        .arg(window.HighMv);
                }
            }
        }
        return {};
    };
    // One range covers both kinds of supply field: the signed one starts at -32768 and the
    // unsigned ones end at 65535.
    for (int millivolts = -32768; millivolts <= 65535; ++millivolts) {
        const QString difference = firstDifference(kzd::ToVolts(millivolts), millivolts);
        // `QVERIFY2` leaves the enclosing function with a plain return, which a lambda returning
        // QString could not do. That is why the lambda hands back text and the check is made here.
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
    for (int rawRef = 0; rawRef <= 65535; ++rawRef) {
        // The voltage is taken from a decoded frame, so the value judged is the double the decoder
        // produces, including the 0.0 it gives for low references.
        const double v5d = Decode(kzd::testing::StatusFrame({.RawRef = rawRef})).V5D;
        const QString difference = firstDifference(v5d, v5d * 1000.0);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

void TestCodec::statusFlags_data() {
    QTest::addColumn<int>("statusByte");
    QTest::addColumn<int>("redIndicators"); // bit i set: the i-th expected flag red

    QTest::newRow("0x00") << 0x00 << 0x00;
    // Bit 0x40 has no indicator, so the bits above and below it do not map to indicators by one
    // common shift.
    QTest::newRow("0x40 is shown nowhere") << 0x40 << 0x00;
    // All bits except 0x40 turn all seven flags red: 0x7F has bits 0 to 6 set.
    QTest::newRow("0xBF") << 0xBF << 0x7F;
    QTest::newRow("0xFF") << 0xFF << 0x7F;
    QTest::newRow("0x01 mains") << 0x01 << 0x01;
    QTest::newRow("0x02 supplies") << 0x02 << 0x02;
    QTest::newRow("0x04 fault B") << 0x04 << 0x04;
    QTest::newRow("0x08 fault MT") << 0x08 << 0x08;
    QTest::newRow("0x10 OTW B") << 0x10 << 0x10;
    QTest::newRow("0x20 OTW MT") << 0x20 << 0x20;
    // The gap at 0x40 closes up here: status bit 7 belongs to expected flag 6, hence 0x40 in the
    // second column.
    QTest::newRow("0x80 TPA in reset") << 0x80 << 0x40;
    QTest::newRow("0xC0") << 0xC0 << 0x40;
}

void TestCodec::statusFlags() {
    QFETCH(int, statusByte);
    QFETCH(int, redIndicators);

    kzd::BoardStatus status = kzd::testing::NominalStatus();
    status.Flags = static_cast<std::uint8_t>(statusByte);
    const kzd::StatusView view = kzd::MakeStatusView(status);
    for (std::size_t i = 0; i < kExpectedFlags.size(); ++i) {
        // The shift binds tighter than `&`, so this tests bit i. For 0x40 only i = 6 gives 1 and
        // expects red.
        const ColorValue expected = (redIndicators >> i & 1) != 0 ? kColorRed : kColorLime;
        QCOMPARE(Color(view, kExpectedFlags[i].Control), expected);
    }
    // The supplies keep their nominal values, so no flag, including the one for supplies, may
    // colour a supply indicator.
    for (const Supply& supply : kSupplies) {
        QCOMPARE(Color(view, supply.Indicator), kColorLime);
    }
}

void TestCodec::referenceAndClipTexts_data() {
    QTest::addColumn<int>("rawRef");
    QTest::addColumn<int>("clipsB");
    QTest::addColumn<int>("clipsMT");
    QTest::addColumn<QString>("refText");
    QTest::addColumn<QString>("v5dText");
    QTest::addColumn<QString>("clipsBText");
    QTest::addColumn<QString>("clipsMTText");

    // A reference below 401 shows its raw reading but 0.0 for +5D. Short numbers are padded to
    // three characters.
    QTest::newRow("ref 7") << 7 << 0 << 0 << "  7"
                           << " 0.0"
                           << "  0"
                           << "  0";
    QTest::newRow("ref 400") << 400 << 1 << 2 << "400"
                             << " 0.0"
                             << "  1"
                             << "  2";
    // The first reference with a real +5D: 2560 / 401 = 6.38, shown as 6.4. The clip counts 9 and
    // 10 differ in padding, so swapped fields would show.
    QTest::newRow("ref 401") << 401 << 9 << 10 << "401"
                             << " 6.4"
                             << "  9"
                             << " 10";
    QTest::newRow("ref 512") << 512 << 99 << 100 << "512"
                             << " 5.0"
                             << " 99"
                             << "100";
    // +5D is computed here, not suppressed: 2560 / 65535 is about 0.04 V and rounds to 0.0. The
    // five-digit reference is shown uncut.
    QTest::newRow("ref 65535") << 65535 << 255 << 255 << "65535"
                               << " 0.0"
                               << "255"
                               << "255";
    QTest::newRow("ref 1000") << 1000 << 255 << 0 << "1000"
                              << " 2.6"
                              << "255"
                              << "  0";
}

void TestCodec::referenceAndClipTexts() {
    QFETCH(int, rawRef);
    QFETCH(int, clipsB);
    QFETCH(int, clipsMT);
    QFETCH(QString, refText);
    QFETCH(QString, v5dText);
    QFETCH(QString, clipsBText);
    QFETCH(QString, clipsMTText);

    // Designated initialisers have to follow the order in which the fields are declared, so the
    // reference comes before the two clip counts.
    const kzd::BoardStatus status =
        Decode(kzd::testing::StatusFrame({.RawRef = rawRef,
                                          .ClipsB = static_cast<std::uint8_t>(clipsB),
                                          .ClipsMT = static_cast<std::uint8_t>(clipsMT)}));
    // Confirms that the reference survived building and decoding, so a wrong text further down
    // points at the view.
    QCOMPARE(status.RawRef, rawRef);
    const kzd::StatusView view = kzd::MakeStatusView(status);
    QCOMPARE(Text(view.AdcRef), refText);
    QCOMPARE(Text(view.V5D), v5dText);
    QCOMPARE(Text(view.ClipsB), clipsBText);
    QCOMPARE(Text(view.ClipsMT), clipsMTText);
}

void TestCodec::silentBoardTurnsUnknown_data() {
    // One character per event: 'S' polling starts, 'f' a poll that decoded a status
    // frame, '.' one that did not, 'X' an open that failed. What follows, one character
    // per poll or failed open: 'B' where the indicators turn black, '-' any other.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("turns");
    // Builds runs for both columns: the default '.' for silent polls, and '-' for the places where
    // nothing turns.
    const auto polls = [](int count, char each = '.') { return QString(count, QChar(each)); };
    // The tenth silent poll in a row turns the indicators black. The turn is reported once, and
    // the two polls after it give '-'.
    QTest::newRow("never answers") << "S" + polls(12) << polls(9, '-') + "B--";
    // The count starts after the last frame: three answers and ten silent polls put the turn at
    // poll 13.
    QTest::newRow("answers, then stops") << "Sfff" + polls(11) << polls(12, '-') + "B-";
    // Nine silent polls are one short of the limit, and each frame sets the count back to zero, so
    // nothing turns.
    QTest::newRow("a frame within each second")
        << "Sf" + polls(9) + "f" + polls(9) + "f" << polls(21, '-');
    QTest::newRow("black, a frame, silent again")
        << "S" + polls(10) + "f" + polls(10) << polls(9, '-') + "B-" + polls(9, '-') + "B";
    // Starting again discards the five silent polls already counted; otherwise the turn would come
    // at poll 10 and not at poll 15. The 'S' itself adds no character to the result.
    QTest::newRow("polling starts again")
        << "S" + polls(5) + "S" + polls(10) << polls(14, '-') + "B";
    QTest::newRow("stays black until a frame")
        << "S" + polls(30) << polls(9, '-') + "B" + polls(20, '-');
    // A port that does not open is no board: black at once, not a second later.
    QTest::newRow("open fails") << "X"
                                << "B";
    QTest::newRow("open fails after a board answered")
        << "Sff" + polls(3) + "X" << polls(5, '-') + "B";
    // The second failure finds the indicators black already, so it is no turn.
    QTest::newRow("open fails again") << "XX"
                                      << "B-";
    QTest::newRow("open fails after the silence turned black")
        << "S" + polls(10) + "X" << polls(9, '-') + "B-";
    // `Start` also ends the black state left by the failed open. The next ten silent polls
    // therefore report a turn of their own.
    QTest::newRow("a later open that answers nothing")
        << "XS" + polls(10) << "B" + polls(9, '-') + "B";
}

void TestCodec::silentBoardTurnsUnknown() {
    QFETCH(QString, events);
    QFETCH(QString, turns);
    // One watch lives through all the events of a row, since its count and its black state carry
    // over from one event to the next.
    kzd::SilentBoardWatch watch;
    QString got;
    for (const QChar event : events) {
        if (event == 'S') {
            watch.Start();
        } else if (event == 'X') {
            got += watch.TurnsUnknownOnFailedOpen() ? 'B' : '-';
        } else {
            // Only 'f' counts as an answer. The result says whether this very poll turns the
            // indicators black, not whether they are black.
            got += watch.TurnsUnknown(event == 'f') ? 'B' : '-';
        }
    }
    QCOMPARE(got, turns);
    // Black is every indicator's colour before the first frame.
    for (const ColorValue color : kzd::kUnknownIndicators) {
        QCOMPARE(color, kzd::kColorBlack);
    }
}

// The tests need no event loop, so this main creates no application object. The include after it
// brings in the meta-object code that `Q_OBJECT` requires for a class defined in a .cpp file.
QTEST_APPLESS_MAIN(TestCodec)
#include "test_codec.moc"
