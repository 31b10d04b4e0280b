/*
 * Checks the simulated board without a process or serial port: its replies to control frames, the
 * frame reader, the text that describes frames, and the parsing of supply settings and timelines.
 * Most tests are pairs, in which a slot ending in _data fills a table and Qt Test runs the slot of
 * the same name once per row. Control frames are written as hex, turned into three-byte frames and
 * passed to a model made afresh for each row. The model keeps state between frames (levels, clip
 * counts, store count, noise sequence), so the order and number of frames decide the expected
 * result. Status replies are mostly checked after decoding, elsewhere as raw bytes.
 */
#include "board_model.h"
#include "link/board_status.h"
#include "link/frames.h"
#include "link/protocol.h"
#include "timeline.h"

#include <QTest>
#include <cmath>
#include <set>
#include <string>

namespace {

// "80c0c0 04c8c0" -> two control frames.
QList<kzd::ControlFrame> Frames(const QByteArray& hex) {
    QList<kzd::ControlFrame> frames;
    const QByteArray bytes = QByteArray::fromHex(hex);
    const auto size = qsizetype(kzd::kControlFrameSize);
    // Steps one whole frame at a time. One or two bytes left at the end make no frame and are
    // dropped without an error, so a mistyped row would send fewer frames than it seems to.
    for (qsizetype at = 0; at + size <= bytes.size(); at += size) {
        kzd::ControlFrame frame{};
        for (qsizetype i = 0; i < size; ++i) {
            frame[std::size_t(i)] = static_cast<std::uint8_t>(bytes[at + i]);
        }
        frames.append(frame);
    }
    return frames;
}

// Builds a run of equal frames as hex text. Each copy ends in a space, so more frames can be added
// straight after it with +.
QByteArray Repeat(const QByteArray& frameHex, int times) {
    QByteArray hex;
    for (int i = 0; i < times; ++i) {
        hex += frameHex + ' ';
    }
    return hex;
}

// The panel's own decoder reads the frame, so the layout is checked against it.
kzd::BoardStatus Decode(const kzd::StatusFrame& frame) {
    // The view points into the caller's frame and is used just for this call; the result holds the
    // decoded values.
    return kzd::DecodeStatusFrame(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

} // namespace

class TestBoardModel : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the tests among the private slots. A _data slot must keep the exact name of
    // its test, or the test runs without its rows.
    void exchange_data();
    void exchange();
    void supplies_data();
    void supplies();
    void sameSeedSameReadings();
    void reader_data();
    void reader();
    void describe_data();
    void describe();
    void setSupply_data();
    void setSupply();
    void timeline_data();
    void timeline();
    void badTimeline_data();
    void badTimeline();
};

// Each frame is a command byte, then the bass level, then the mid/treble level. A level byte of
// 0xC0 (192) is 0 dB and each step is half a dB, so 0xC1 is +0.5 dB and 0xC8 is +4 dB. The columns
// after the frames are what the last reply must show, and the stores counted over the whole run.
void TestBoardModel::exchange_data() {
    QTest::addColumn<int>("extraFlags");
    QTest::addColumn<QByteArray>("frames");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("clipsB");
    QTest::addColumn<int>("clipsMT");
    QTest::addColumn<int>("stores");

    QTest::newRow("healthy at 0 dB") << 0 << QByteArray("00c0c0") << 0 << 0 << 0 << 0;
    QTest::newRow("reset requested") << 0 << QByteArray("80c0c0") << 0x80 << 0 << 0 << 0;
    QTest::newRow("reset released") << 0 << QByteArray("80c0c0 00c0c0") << 0 << 0 << 0 << 0;
    QTest::newRow("reset with store") << 0 << QByteArray("84c0c0") << 0x80 << 0 << 0 << 1;
    // Bit 0x04 is set in three of the four frames. Two store frames in a row count twice, so a
    // store needs no frame without the bit in between.
    QTest::newRow("one store per frame")
        << 0 << QByteArray("04c0c0 04c0c0 00c0c0 84c0c0") << 0x80 << 0 << 0 << 3;
    QTest::newRow("extra flags") << 0x3F << QByteArray("00c0c0") << 0x3F << 0 << 0 << 0;
    // The extra flags are combined with the reset flag: 0x45 | 0x80 = 0xC5.
    QTest::newRow("extra flags and reset") << 0x45 << QByteArray("80c0c0") << 0xC5 << 0 << 0 << 0;
    QTest::newRow("0 dB never clips") << 0 << Repeat("00c0c0", 10) << 0 << 0 << 0 << 0;
    QTest::newRow("below 0 dB never clips") << 0 << Repeat("0000bf", 10) << 0 << 0 << 0 << 0;
    // The first frame's period passed at the power-up level (-96 dB).
    QTest::newRow("bass half a dB up clips once per period")
        << 0 << Repeat("00c1c0", 4) << 0 << 3 << 0 << 0;
    // Three frames give two clips, because a reply counts the period before it at the level set by
    // the previous frame.
    QTest::newRow("mid/treble up") << 0 << Repeat("00c0ff", 3) << 0 << 0 << 2 << 0;
    // The fourth frame lowers the level, but the period it ends was still at +4 dB. The replies
    // count 0, 1, 2, 3, 3, 3.
    QTest::newRow("level lowered stops the count")
        << 0 << Repeat("00c8c0", 3) + Repeat("00c0c0", 3) << 0 << 3 << 0 << 0;
    // Four loud frames leave both counts at 3. The fifth adds one more period and then clears the
    // bass, so mid/treble shows 4 and bass 0: the clear comes after the count.
    QTest::newRow("clear bass") << 0 << Repeat("00c8c8", 4) + "20c8c8" << 0 << 0 << 4 << 0;
    QTest::newRow("clear mid/treble") << 0 << Repeat("00c8c8", 4) + "40c8c8" << 0 << 4 << 0 << 0;
    // 0x64 is 0x40 | 0x20 | 0x04, both clears and a store in one frame.
    QTest::newRow("clear both and store")
        << 0 << Repeat("00c8c8", 4) + "64c8c8" << 0 << 0 << 0 << 1;
    // The count reaches 3, the clear frame brings it to 0, and the two loud frames after it add
    // one each.
    QTest::newRow("count resumes after a clear")
        << 0 << Repeat("00c8c0", 4) + "20c8c0" + Repeat("00c8c0", 2) << 0 << 2 << 0 << 0;
    // 300 frames make 299 loud periods, more than the one-byte count can hold. It must stay at
    // 255; a wrapped count would read 299 - 256 = 43.
    QTest::newRow("counts stop at 255") << 0 << Repeat("00ffff", 300) << 0 << 255 << 255 << 0;
}

void TestBoardModel::exchange() {
    QFETCH(int, extraFlags);
    QFETCH(QByteArray, frames);
    QFETCH(int, flags);
    QFETCH(int, clipsB);
    QFETCH(int, clipsMT);
    QFETCH(int, stores);

    kzd::BoardModel model(
        kzd::BoardModelOptions{.ExtraFlags = static_cast<std::uint8_t>(extraFlags)});
    kzd::StatusFrame reply{};
    // Every frame changes the model, but just the last reply is kept and checked.
    for (const kzd::ControlFrame& frame : Frames(frames)) {
        reply = model.Answer(frame);
    }
    const kzd::BoardStatus status = Decode(reply);
    QCOMPARE(int(status.Flags), flags);
    QCOMPARE(int(status.ClipsB), clipsB);
    QCOMPARE(int(status.ClipsMT), clipsMT);
    QCOMPARE(model.StoreCount(), std::uint64_t(stores));
    // The expected reset state is read from the expected flags. This works while no row puts the
    // reset bit in extraFlags, since that would set the flag without a reset command.
    QCOMPARE(model.InReset(), (flags & kzd::kFlagTpaInReset) != 0);
    QCOMPARE(status.RawRef, int(kzd::kNominalRawRef));
    QCOMPARE(status.V5D, 5.0);
}

void TestBoardModel::supplies_data() {
    QTest::addColumn<bool>("suppliesOut");
    QTest::addColumn<quint64>("seed");
    QTest::newRow("healthy, seed 1") << false << quint64(1);
    QTest::newRow("healthy, seed 0") << false << quint64(0);
    // ~0 is the largest 64-bit seed; with seed 0 it covers both ends of the range.
    QTest::newRow("healthy, seed 2^64-1") << false << ~quint64(0);
    QTest::newRow("out of window, seed 1") << true << quint64(1);
    QTest::newRow("out of window, seed 12345") << true << quint64(12345);
}

void TestBoardModel::supplies() {
    QFETCH(bool, suppliesOut);
    QFETCH(quint64, seed);

    struct Supply {
        const char* name;
        // A pointer to member, so one loop can read a different field of the decoded status for
        // each supply.
        double kzd::BoardStatus::*field; // volts
        kzd::ToleranceWindow window;
        int nominal;
    };
    const Supply windows[] = {
        {"+50 V", &kzd::BoardStatus::V50, kzd::kToleranceWindows[kzd::kSupplyV50],
         kzd::kNominalV50Mv},
        {"+12 V", &kzd::BoardStatus::V12, kzd::kToleranceWindows[kzd::kSupplyV12],
         kzd::kNominalV12Mv},
        {"+5 V", &kzd::BoardStatus::V5A, kzd::kToleranceWindows[kzd::kSupplyV5A],
         kzd::kNominalV5AMv},
        {"-5 V", &kzd::BoardStatus::VMin5A, kzd::kToleranceWindows[kzd::kSupplyVMin5A],
         kzd::kNominalVMin5AMv},
    };
    kzd::BoardModel model(kzd::BoardModelOptions{.Seed = seed, .SuppliesOut = suppliesOut});
    // One set of distinct readings per entry of windows, matched by index. A supply added there
    // needs another set here.
    std::set<double> seen[4];
    for (int n = 0; n < 2000; ++n) {
        const kzd::BoardStatus status = Decode(model.Answer({0x00, 0xC0, 0xC0}));
        QCOMPARE(int(status.Flags), 0); // the fault changes readings only
        for (std::size_t i = 0; i < std::size(windows); ++i) {
            const Supply& w = windows[i];
            const double value = status.*w.field;
            seen[i].insert(value);
            const bool inside = w.window.ContainsVolts(value);
            // One test for both modes: it fails on a healthy reading outside its window and on a
            // faulty reading inside it.
            if (inside == suppliesOut) {
                QFAIL(qPrintable(QString("%1 reads %2 V").arg(w.name).arg(value)));
            }
            // Tighter than the panel's window: a healthy reading must also stay within the noise
            // around its nominal value. The bounds are in millivolts, the reading in volts.
            const kzd::ToleranceWindow noise{w.nominal - kzd::kSupplyNoiseMv,
                                             w.nominal + kzd::kSupplyNoiseMv};
            if (!suppliesOut && !noise.ContainsVolts(value)) {
                QFAIL(
                    qPrintable(QString("%1 reads %2 V, far from nominal").arg(w.name).arg(value)));
            }
        }
    }
    for (std::size_t i = 0; i < std::size(windows); ++i) {
        // Noise that never moves would hide a reading stuck in the panel.
        QVERIFY2(seen[i].size() > 10, windows[i].name);
    }
}

// Two models with one seed must agree byte for byte on every frame, while a third with another
// seed must differ at least once.
void TestBoardModel::sameSeedSameReadings() {
    kzd::BoardModel first(kzd::BoardModelOptions{.Seed = 7});
    kzd::BoardModel second(kzd::BoardModelOptions{.Seed = 7});
    kzd::BoardModel other(kzd::BoardModelOptions{.Seed = 8});
    bool otherDiffers = false;
    for (int n = 0; n < 100; ++n) {
        // The bass level runs from 180 to 209 and starts again, crossing 0 dB at 192, so clip
        // counts are compared as well as supply noise.
        const kzd::ControlFrame frame{0x00, static_cast<std::uint8_t>(180 + n % 30), 0xC0};
        const kzd::StatusFrame a = first.Answer(frame);
        QCOMPARE(second.Answer(frame), a);
        otherDiffers = otherDiffers || other.Answer(frame) != a;
    }
    QVERIFY(otherDiffers);
}

void TestBoardModel::reader_data() {
    QTest::addColumn<int>("chunk");
    // Sizes 1 and 2 spread a frame over several calls, 3 matches the frame, 4 and 7 cut across
    // frame ends, and 100 is longer than the whole stream.
    for (const int chunk : {1, 2, 3, 4, 7, 100}) {
        QTest::addRow("chunks of %d", chunk) << chunk;
    }
}

void TestBoardModel::reader() {
    QFETCH(int, chunk);
    // Ten bytes: three whole frames and one byte over, which the reader must hold back as pending.
    const QByteArray stream = QByteArray::fromHex("80c0c0 04c8c0 202000 ff");
    kzd::ControlFrameReader reader;
    QList<kzd::ControlFrame> frames;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        const QByteArray part = stream.mid(at, chunk);
        for (const kzd::ControlFrame& frame :
             reader.Feed({part.constData(), std::size_t(part.size())})) {
            frames.append(frame);
        }
    }
    QCOMPARE(frames, Frames("80c0c0 04c8c0 202000"));
    QCOMPARE(reader.PendingBytes(), std::size_t(1));
    reader.Clear();
    QCOMPARE(reader.Feed("\x01\x02\x03").size(), std::size_t(1));
}

void TestBoardModel::describe_data() {
    // Qt Test stores a plain string literal as a QString, so values for a QByteArray column have
    // to be wrapped explicitly.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << QByteArray("00c0c0")
                             << "0x00 (no commands) bass +0.0 dB, mid/treble +0.0 dB";
    QTest::newRow("store and reset") << QByteArray("84c8bf")
                                     << "0x84 (store EEPROM, hold in reset) bass +4.0 dB, "
                                        "mid/treble -0.5 dB";
    QTest::newRow("clears, extremes") << QByteArray("6000ff")
                                      << "0x60 (clear bass clips, clear mid/treble clips) "
                                         "bass -96.0 dB, mid/treble +31.5 dB";
    // 0x0F holds the store bit 0x04, which is named; the remaining 0x0F - 0x04 = 0x0B is reported
    // as other bits.
    QTest::newRow("unknown bits") << QByteArray("0fc0c0")
                                  << "0x0F (store EEPROM, other bits 0x0B) bass +0.0 dB, "
                                     "mid/treble +0.0 dB";
}

void TestBoardModel::describe() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(kzd::DescribeControlFrame(Frames(frame).at(0))), text);
}

// A supply given a value reads exactly it in every frame, the others keep their noise and
// their readings of the same seed.
void TestBoardModel::setSupply_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("suppliesOut");
    QTest::addColumn<double>("volts");
    QTest::addColumn<bool>("inside"); // the panel's window holds it
    // 0.1 V inside and outside each edge of the +50 V and -5 V windows.
    QTest::newRow("+50 V just out low") << "v50=41.9" << false << 41.9 << false;
    QTest::newRow("+50 V just in low") << "v50=42.1" << false << 42.1 << true;
    // A reading of exactly 55 V counts as inside, so the upper edge belongs to the window.
    QTest::newRow("+50 V on its edge") << "v50=55" << false << 55.0 << true;
    QTest::newRow("+50 V just out high") << "v50=55.1" << false << 55.1 << false;
    QTest::newRow("-5 V just out low") << "vmin5a=-5.501" << false << -5.501 << false;
    QTest::newRow("-5 V just in high") << "vmin5a=-4.5" << false << -4.5 << true;
    QTest::newRow("+12 V in, the rest out") << "v12=12" << true << 12.0 << true;
}

void TestBoardModel::setSupply() {
    QFETCH(QString, setting);
    QFETCH(bool, suppliesOut);
    QFETCH(double, volts);
    QFETCH(bool, inside);
    const kzd::SupplySetting parsed = kzd::ParseSupplySetting(setting.toStdString());
    kzd::BoardModelOptions options{.Seed = 3, .SuppliesOut = suppliesOut};
    // Built before the options change, so the two models differ in just the one supply that is
    // set.
    kzd::BoardModel plain(options);
    options.SupplyMv[parsed.Supply] = parsed.Millivolts;
    kzd::BoardModel set(options);
    const std::pair<kzd::SupplyIndex, double kzd::BoardStatus::*> fields[] = {
        {kzd::kSupplyV50, &kzd::BoardStatus::V50},
        {kzd::kSupplyV12, &kzd::BoardStatus::V12},
        {kzd::kSupplyV5A, &kzd::BoardStatus::V5A},
        {kzd::kSupplyVMin5A, &kzd::BoardStatus::VMin5A}};
    for (int n = 0; n < 50; ++n) {
        const kzd::BoardStatus a = Decode(plain.Answer({0x00, 0xC0, 0xC0}));
        const kzd::BoardStatus b = Decode(set.Answer({0x00, 0xC0, 0xC0}));
        for (const auto& [supply, field] : fields) {
            if (supply == parsed.Supply) {
                QCOMPARE(b.*field, volts);
                QCOMPARE(kzd::kToleranceWindows[supply].ContainsVolts(b.*field), inside);
            } else {
                // Equal readings here show that fixing one supply does not shift the random
                // sequence the others draw from.
                QCOMPARE(b.*field, a.*field);
            }
        }
    }
    // Back to nominal: the noisy reading again.
    set.SetSupply(parsed.Supply, std::nullopt);
    // Whole frames are compared after 50 exchanges each, so the supply set free must rejoin the
    // noise exactly where the plain model is.
    QCOMPARE(set.Answer({0x00, 0xC0, 0xC0}), plain.Answer({0x00, 0xC0, 0xC0}));
}

// Lets the event type be held in test data. The macro specialises a Qt template of the global
// namespace, so it has to stand outside the unnamed one.
Q_DECLARE_METATYPE(kzd::TimelineEvent)

namespace {
kzd::TimelineEvent Event(int ms, kzd::TimelineAction action, std::uint8_t flags = 0) {
    return {std::chrono::milliseconds(ms), action, {}, flags};
}
// An empty mv stands for the word "nominal": the supply goes back to its own noisy reading.
kzd::TimelineEvent SupplyEvent(int ms, kzd::SupplyIndex supply, std::optional<int> mv) {
    return {std::chrono::milliseconds(ms), kzd::TimelineAction::Supply, {supply, mv}, 0};
}
} // namespace

void TestBoardModel::timeline_data() {
    using A = kzd::TimelineAction;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<kzd::TimelineEvent>>("events");
    QTest::addColumn<QStringList>("described");
    QTest::newRow("empty, comments and blank lines")
        << QByteArray("# nothing happens\n\n   \n") << QList<kzd::TimelineEvent>{} << QStringList{};
    // Times are in seconds with fractions, so 45.5 becomes 45500 ms. Flags may be written in hex
    // or decimal: 0x04 and 4 give the same event.
    QTest::newRow("a fault in the middle of a burn-in")
        << QByteArray("30 set-flags 0x04\n45.5 clear-flags 4 # gone again\n")
        << QList<kzd::TimelineEvent>{Event(30000, A::SetFlags, 0x04),
                                     Event(45500, A::ClearFlags, 0x04)}
        << QStringList{"set-flags 0x04", "clear-flags 0x04"};
    // Events come out sorted by time, whatever the order of the lines, and volts become whole
    // millivolts: -5.6 gives -5600.
    QTest::newRow("supplies, out of order, tabs and CRLF")
        << QByteArray("2\tsupply v12 nominal\r\n0.25 supply vmin5a -5.6\r\n"
                      "1 supply v50 41.9\n")
        << QList<kzd::TimelineEvent>{SupplyEvent(250, kzd::kSupplyVMin5A, -5600),
                                     SupplyEvent(1000, kzd::kSupplyV50, 41900),
                                     SupplyEvent(2000, kzd::kSupplyV12, std::nullopt)}
        << QStringList{"supply vmin5a -5.600", "supply v50 41.900", "supply v12 nominal"};
    // Unplug and back share the time 3 s and must keep the order of their lines, so the sorting
    // has to be stable.
    QTest::newRow("line faults, the same second in the file's order")
        << QByteArray("1 silent\n2 garbage\n3 unplug\n3 back\n")
        << QList<kzd::TimelineEvent>{Event(1000, A::Silent), Event(2000, A::Garbage),
                                     Event(3000, A::Unplug), Event(3000, A::Back)}
        << QStringList{"silent", "garbage", "unplug", "back"};
}

void TestBoardModel::timeline() {
    QFETCH(QByteArray, text);
    QFETCH(QList<kzd::TimelineEvent>, events);
    QFETCH(QStringList, described);
    const std::vector<kzd::TimelineEvent> parsed = kzd::ParseTimeline(text.toStdString());
    QCOMPARE(QList<kzd::TimelineEvent>(parsed.begin(), parsed.end()), events);
    QStringList words;
    for (const kzd::TimelineEvent& event : parsed) {
        // The description leaves out the time, which the comparison of events above has checked
        // already.
        words << QString::fromStdString(kzd::DescribeEvent(event));
    }
    QCOMPARE(words, described);
}

void TestBoardModel::badTimeline_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("no time") << QByteArray("silent\n") << "line 1: a line starts with the seconds";
    QTest::newRow("negative time") << QByteArray("\n-1 silent\n") << "line 2: a line starts";
    QTest::newRow("time alone") << QByteArray("5\n") << "line 1: nothing to do at 5 s";
    QTest::newRow("unknown action") << QByteArray("1 explode\n") << "no action 'explode'";
    QTest::newRow("supply without volts")
        << QByteArray("1 supply v50\n") << "supply wants a supply and its volts";
    QTest::newRow("unknown supply") << QByteArray("1 supply v5d 5\n") << "no supply 'v5d'";
    QTest::newRow("volts not a number") << QByteArray("1 supply v12 high\n") << "v12 wants volts";
    // The limits are those of a 16-bit field in millivolts: 0 to 65535 here, and -32768 to 32767
    // for the signed -5 V field in the next row.
    QTest::newRow("volts the board cannot send")
        << QByteArray("1 supply v50 70\n") << "v50 wants volts the board can report (0 to 65.535)";
    QTest::newRow("-5 V beyond its field")
        << QByteArray("1 supply vmin5a -33\n") << "(-32.768 to 32.767)";
    QTest::newRow("flags of nothing") << QByteArray("1 set-flags 0\n") << "flags want a byte";
    QTest::newRow("flags too big") << QByteArray("1 clear-flags 0x100\n") << "flags want a byte";
    QTest::newRow("words after silent")
        << QByteArray("1 silent please\n") << "silent wants nothing after it";
}

void TestBoardModel::badTimeline() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        // The result is dropped because the exception is what counts. Reaching the next line means
        // that the bad text was accepted.
        kzd::ParseTimeline(text.toStdString());
        QFAIL("the timeline was taken");
    } catch (const kzd::TimelineError& error) {
        // The message need only contain the expected part, so the rows can leave out the line
        // number or the end of the text.
        QVERIFY2(QString(error.what()).contains(message), error.what());
    }
}

// Makes a main without a Qt application object, which is enough as no test here needs an event
// loop.
QTEST_APPLESS_MAIN(TestBoardModel)
#include "test_board_model.moc"
