#include "board_model.h"
#include "link/board_status.h"
#include "link/frames.h"
#include "link/protocol.h"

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
    for (qsizetype at = 0; at + size <= bytes.size(); at += size) {
        kzd::ControlFrame frame{};
        for (qsizetype i = 0; i < size; ++i) {
            frame[std::size_t(i)] = static_cast<std::uint8_t>(bytes[at + i]);
        }
        frames.append(frame);
    }
    return frames;
}

QByteArray Repeat(const QByteArray& frameHex, int times) {
    QByteArray hex;
    for (int i = 0; i < times; ++i) {
        hex += frameHex + ' ';
    }
    return hex;
}

// The panel's own decoder reads the frame, so the layout is checked against it.
kzd::BoardStatus Decode(const kzd::StatusFrame& frame) {
    return kzd::DecodeStatusFrame(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

} // namespace

class TestBoardModel : public QObject {
    Q_OBJECT
private slots:
    void exchange_data();
    void exchange();
    void supplies_data();
    void supplies();
    void sameSeedSameReadings();
    void reader_data();
    void reader();
    void describe_data();
    void describe();
};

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
    QTest::newRow("one store per frame")
        << 0 << QByteArray("04c0c0 04c0c0 00c0c0 84c0c0") << 0x80 << 0 << 0 << 3;
    QTest::newRow("extra flags") << 0x3F << QByteArray("00c0c0") << 0x3F << 0 << 0 << 0;
    QTest::newRow("extra flags and reset") << 0x45 << QByteArray("80c0c0") << 0xC5 << 0 << 0 << 0;
    QTest::newRow("0 dB never clips") << 0 << Repeat("00c0c0", 10) << 0 << 0 << 0 << 0;
    QTest::newRow("below 0 dB never clips") << 0 << Repeat("0000bf", 10) << 0 << 0 << 0 << 0;
    // The first frame's period passed at the power-up level (-96 dB).
    QTest::newRow("bass half a dB up clips once per period")
        << 0 << Repeat("00c1c0", 4) << 0 << 3 << 0 << 0;
    QTest::newRow("mid/treble up") << 0 << Repeat("00c0ff", 3) << 0 << 0 << 2 << 0;
    QTest::newRow("level lowered stops the count")
        << 0 << Repeat("00c8c0", 3) + Repeat("00c0c0", 3) << 0 << 3 << 0 << 0;
    QTest::newRow("clear bass") << 0 << Repeat("00c8c8", 4) + "20c8c8" << 0 << 0 << 4 << 0;
    QTest::newRow("clear mid/treble") << 0 << Repeat("00c8c8", 4) + "40c8c8" << 0 << 4 << 0 << 0;
    QTest::newRow("clear both and store")
        << 0 << Repeat("00c8c8", 4) + "64c8c8" << 0 << 0 << 0 << 1;
    QTest::newRow("count resumes after a clear")
        << 0 << Repeat("00c8c0", 4) + "20c8c0" + Repeat("00c8c0", 2) << 0 << 2 << 0 << 0;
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
    for (const kzd::ControlFrame& frame : Frames(frames)) {
        reply = model.Answer(frame);
    }
    const kzd::BoardStatus status = Decode(reply);
    QCOMPARE(int(status.Flags), flags);
    QCOMPARE(int(status.ClipsB), clipsB);
    QCOMPARE(int(status.ClipsMT), clipsMT);
    QCOMPARE(model.StoreCount(), std::uint64_t(stores));
    QCOMPARE(model.InReset(), (flags & kzd::kFlagTpaInReset) != 0);
    QCOMPARE(status.RawRef, int(kzd::kNominalRawRef));
    QCOMPARE(status.V5D, 5.0);
}

void TestBoardModel::supplies_data() {
    QTest::addColumn<bool>("suppliesOut");
    QTest::addColumn<quint64>("seed");
    QTest::newRow("healthy, seed 1") << false << quint64(1);
    QTest::newRow("healthy, seed 0") << false << quint64(0);
    QTest::newRow("healthy, seed 2^64-1") << false << ~quint64(0);
    QTest::newRow("out of window, seed 1") << true << quint64(1);
    QTest::newRow("out of window, seed 12345") << true << quint64(12345);
}

void TestBoardModel::supplies() {
    QFETCH(bool, suppliesOut);
    QFETCH(quint64, seed);

    struct Supply {
        const char* name;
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
    std::set<double> seen[4];
    for (int n = 0; n < 2000; ++n) {
        const kzd::BoardStatus status = Decode(model.Answer({0x00, 0xC0, 0xC0}));
        QCOMPARE(int(status.Flags), 0); // the fault changes readings only
        for (std::size_t i = 0; i < std::size(windows); ++i) {
            const Supply& w = windows[i];
            const double value = status.*w.field;
            seen[i].insert(value);
            const bool inside = w.window.ContainsVolts(value);
            if (inside == suppliesOut) {
                QFAIL(qPrintable(QString("%1 reads %2 V").arg(w.name).arg(value)));
            }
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

void TestBoardModel::sameSeedSameReadings() {
    kzd::BoardModel first(kzd::BoardModelOptions{.Seed = 7});
    kzd::BoardModel second(kzd::BoardModelOptions{.Seed = 7});
    kzd::BoardModel other(kzd::BoardModelOptions{.Seed = 8});
    bool otherDiffers = false;
    for (int n = 0; n < 100; ++n) {
        const kzd::ControlFrame frame{0x00, static_cast<std::uint8_t>(180 + n % 30), 0xC0};
        const kzd::StatusFrame a = first.Answer(frame);
        QCOMPARE(second.Answer(frame), a);
        otherDiffers = otherDiffers || other.Answer(frame) != a;
    }
    QVERIFY(otherDiffers);
}

void TestBoardModel::reader_data() {
    QTest::addColumn<int>("chunk");
    for (const int chunk : {1, 2, 3, 4, 7, 100}) {
        QTest::addRow("chunks of %d", chunk) << chunk;
    }
}

void TestBoardModel::reader() {
    QFETCH(int, chunk);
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
    QTest::newRow("unknown bits") << QByteArray("0fc0c0")
                                  << "0x0F (store EEPROM, other bits 0x0B) bass +0.0 dB, "
                                     "mid/treble +0.0 dB";
}

void TestBoardModel::describe() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(kzd::DescribeControlFrame(Frames(frame).at(0))), text);
}

QTEST_APPLESS_MAIN(TestBoardModel)
#include "test_board_model.moc"
