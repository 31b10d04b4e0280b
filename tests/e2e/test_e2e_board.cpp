// The panel's window against the simulated board: the real kzd-board-sim on a real
// pseudo-terminal, the window driven as the operator drives it.

#include "board_session.h"
#include "expected_indicators.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

using kzd::testing::BoardSession;
using kzd::testing::ExpectedIndicator;
using kzd::testing::kExpectedIndicators;
using kzd::testing::kExpectedSupplies;
using kzd::testing::TickRecord;

namespace {

const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

const QString kDecoded = QStringLiteral(" 13");

int Number(const QString& text) {
    return text.trimmed().toInt();
}

// The bass or mid/treble clip count of every poll that decoded a status frame.
std::vector<int> DecodedCounts(const std::vector<TickRecord>& ticks, bool bass) {
    std::vector<int> counts;
    for (const TickRecord& tick : ticks) {
        if (tick.InLength == kDecoded) {
            counts.push_back(Number(bass ? tick.ClipsB : tick.ClipsMT));
        }
    }
    return counts;
}

QString Joined(const std::vector<int>& numbers) {
    QStringList texts;
    for (const int number : numbers) {
        texts << QString::number(number);
    }
    return texts.join(QLatin1Char(' '));
}

} // namespace

class TestE2eBoard : public QObject {
    Q_OBJECT

private slots:
    void statusFollowsTheBoard_data();
    void statusFollowsTheBoard();
    void clearClips_data();
    void clearClips();
    void resetBoxDrivesTheBoard();
    void storeReachesTheBoard_data();
    void storeReachesTheBoard();
    void brokenDeliveryIsCountedNotDecoded_data();
    void brokenDeliveryIsCountedNotDecoded();
};

void TestE2eBoard::statusFollowsTheBoard_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("red");      // the indicators that turn red; the others lime
    QTest::addColumn<QStringList>("supplies"); // +50, +12, +5A, -5A as shown
    const QStringList nominal{"50.0", "12.0", " 5.0", "-5.0"};
    const QStringList out{"39.0", "13.8", " 4.1", "-5.9"};
    QStringList outRed; // every supply
    for (const ExpectedIndicator& supply : kExpectedSupplies) {
        outRed << supply.Control;
    }
    QTest::newRow("healthy") << QStringList{} << QStringList{} << nominal;
    QTest::newRow("supplies out") << QStringList{"--supplies-out"} << outRed << out;
    QTest::newRow("both faults") << QStringList{"--flags", "0x0C"}
                                 << QStringList{"LblFault_B", "LblFault_MT"} << nominal;
    QTest::newRow("mains, supplies, both OTW")
        << QStringList{"--flags", "0x33"}
        << QStringList{"LblMainsOK", "LblSuppliesOK", "LblOtw_B", "LblOTW_MT"} << nominal;
    QTest::newRow("bit 6 shown nowhere")
        << QStringList{"--flags", "0x40"} << QStringList{} << nominal;
    QTest::newRow("in reset by the board's own word")
        << QStringList{"--flags", "0x80"} << QStringList{"LblTpaInReset"} << nominal;
    QTest::newRow("supplies out and bass fault") << QStringList{"--supplies-out", "--flags", "4"}
                                                 << (outRed + QStringList{"LblFault_B"}) << out;
}

void TestE2eBoard::statusFollowsTheBoard() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, red);
    QFETCH(QStringList, supplies);
    BoardSession session(options);
    QCOMPARE(session.Fill("LblFault_B"), kBlack);
    QVERIFY(session.Talk());
    QVERIFY(session.WaitForStatus());

    QCOMPARE(session.Text("TbxAdcRef"), QStringLiteral("512"));
    QCOMPARE(session.Text("TbxV5D"), QStringLiteral(" 5.0"));
    QCOMPARE(session.Text("TbxV50"), supplies[0]);
    QCOMPARE(session.Text("TbxV12"), supplies[1]);
    QCOMPARE(session.Text("TbxV5A"), supplies[2]);
    QCOMPARE(session.Text("TbxVMin5A"), supplies[3]);
    QCOMPARE(session.Text("TbxClipsB"), QStringLiteral("  0"));
    QCOMPARE(session.Text("TbxClipsMT"), QStringLiteral("  0"));
    for (const ExpectedIndicator& row : kExpectedIndicators) {
        const char* indicator = row.Control;
        QCOMPARE(session.Fill(indicator), red.contains(QLatin1String(indicator)) ? kRed : kLime);
    }
    QVERIFY(session.reported.isEmpty());
}

void TestE2eBoard::clearClips_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("bass"); // the channel whose count the button clears
    QTest::newRow("bass") << "ButtClrClipsB" << true;
    QTest::newRow("mid/treble") << "ButtClrClipsMT" << false;
}

void TestE2eBoard::clearClips() {
    QFETCH(QString, button);
    QFETCH(bool, bass);
    BoardSession session({});
    // Both channels above 0 dB: the board counts a clip on each per poll.
    session.SetLevel("UDbas", 200);
    session.SetLevel("UDmid", 200);
    QVERIFY(session.Talk());
    const char* cleared = bass ? "TbxClipsB" : "TbxClipsMT";
    const char* other = bass ? "TbxClipsMT" : "TbxClipsB";
    QVERIFY(session.WaitFor([&] { return session.Number(cleared) >= 5; }));
    const int before = session.Number(cleared);

    session.ticks.Clear();
    session.Click(button.toLatin1().constData());
    QVERIFY(
        session.WaitFor([&] { return DecodedCounts(session.ticks.Ticks(), bass).size() >= 6; }));

    // The first decoded frame may still be the answer to the frame sent before the
    // press; from the answer to the clear on, the count starts again from 0.
    const std::vector<int> counts = DecodedCounts(session.ticks.Ticks(), bass);
    const auto drop = std::adjacent_find(counts.begin(), counts.end(), std::greater<>());
    QVERIFY2(drop != counts.end(), qPrintable(Joined(counts)));
    QVERIFY2(drop - counts.begin() <= 1, qPrintable(Joined(counts)));
    QVERIFY2(*drop >= before, qPrintable(Joined(counts)));
    for (auto at = drop + 1; at != counts.end(); ++at) {
        QVERIFY2(*at == at - (drop + 1), qPrintable(Joined(counts)));
    }
    // The other channel's count is left alone and goes on growing.
    const std::vector<int> others = DecodedCounts(session.ticks.Ticks(), !bass);
    QVERIFY2(std::is_sorted(others.begin(), others.end()) && others.front() >= 5,
             qPrintable(Joined(others)));
    QCOMPARE(session.Number(other), others.back());
    QVERIFY(session.reported.isEmpty());
}

void TestE2eBoard::resetBoxDrivesTheBoard() {
    // Ticked, as the window opens.
    BoardSession session({}, true);
    QVERIFY(session.Talk());
    QVERIFY(session.WaitForStatus());
    QCOMPARE(session.Fill("LblTpaInReset"), kRed);
    QVERIFY(session.Text("TbxOutMessage").startsWith(QLatin1String("128:")));

    auto* reset = session.Find<QCheckBox>("CbxResetTPA");
    QTest::mouseClick(reset, Qt::LeftButton);
    QVERIFY(!reset->isChecked());
    session.ticks.Clear();
    QVERIFY(session.WaitFor([&] { return session.Fill("LblTpaInReset") == kLime; }));
    // The answer to the first frame without the request already says so.
    QVERIFY(session.ticks.Ticks().size() <= 3);
    QVERIFY(session.Text("TbxOutMessage").startsWith(QLatin1String("000:")));
    for (const ExpectedIndicator& row : kExpectedIndicators) {
        const char* indicator = row.Control;
        QCOMPARE(session.Fill(indicator), kLime);
    }

    QTest::mouseClick(reset, Qt::LeftButton);
    QVERIFY(reset->isChecked());
    QVERIFY(session.WaitFor([&] { return session.Fill("LblTpaInReset") == kRed; }));
    QVERIFY(session.Text("TbxOutMessage").startsWith(QLatin1String("128:")));
    QVERIFY(session.reported.isEmpty());
}

void TestE2eBoard::storeReachesTheBoard_data() {
    // Presses in groups: the presses of one group fall between two polls, and a few
    // polls pass between groups.
    QTest::addColumn<QList<int>>("groups");
    QTest::addColumn<int>("stores");
    QTest::newRow("one press") << QList<int>{1} << 1;
    QTest::newRow("two presses before one frame") << QList<int>{2} << 1;
    QTest::newRow("two presses polls apart") << QList<int>{1, 1} << 2;
}

void TestE2eBoard::storeReachesTheBoard() {
    QFETCH(QList<int>, groups);
    QFETCH(int, stores);
    BoardSession session({"--verbose"});
    QVERIFY(session.Talk());
    QVERIFY(session.WaitForStatus());
    session.ticks.Clear();
    for (const int presses : groups) {
        for (int n = 0; n < presses; ++n) {
            session.Click("ButtStore");
        }
        const std::size_t polls = session.ticks.Ticks().size() + 3;
        QVERIFY(session.WaitFor([&] { return session.ticks.Ticks().size() >= polls; }));
    }
    const auto sent = std::count_if(
        session.ticks.Ticks().begin(), session.ticks.Ticks().end(),
        [](const TickRecord& tick) { return tick.OutMessage == QLatin1String("004:192:192:"); });
    QCOMPARE(int(sent), stores);

    QVERIFY(session.SetTalk(false));
    QVERIFY(session.sim.Stop());
    const QString log = session.sim.ErrorOutput();
    QCOMPARE(int(log.count(QStringLiteral("(store EEPROM)"))), stores);
    // The board's own count, as of the last frame it read.
    const QRegularExpression storeCount(QStringLiteral("EEPROM stores: (\\d+)"));
    QString last;
    for (auto it = storeCount.globalMatch(log); it.hasNext();) {
        last = it.next().captured(1);
    }
    QCOMPARE(last, QString::number(stores));
    QVERIFY(session.reported.isEmpty());
}

void TestE2eBoard::brokenDeliveryIsCountedNotDecoded_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QList<int>>("lengths"); // what a poll reads
    QTest::addColumn<int>("kinds");          // how many of these lengths must come
    QTest::newRow("split") << "--split" << QList<int>{5, 8} << 2;
    QTest::newRow("run together") << "--run-together" << QList<int>{26} << 1;
    QTest::newRow("noise") << "--noise" << QList<int>{14, 15, 16, 17} << 2;
}

void TestE2eBoard::brokenDeliveryIsCountedNotDecoded() {
    QFETCH(QString, option);
    QFETCH(QList<int>, lengths);
    QFETCH(int, kinds);
    BoardSession session({option});
    QVERIFY(session.Talk());
    QVERIFY(session.WaitFor([&] { return session.ticks.Ticks().size() >= 15; }));
    QVERIFY(session.SetTalk(false));

    const std::vector<TickRecord>& ticks = session.ticks.Ticks();
    TickRecord previous = session.ticks.Before();
    int expectedShape = 0;
    std::set<int> seen;
    for (const TickRecord& tick : ticks) {
        const int length = Number(tick.InLength);
        QVERIFY2(length >= 0 && length <= 255, qPrintable(tick.InLength));
        QCOMPARE(tick.InMessage.size(), 4 * length);
        // Counted whenever anything came.
        const int inCount = previous.InCount.trimmed().toInt();
        QCOMPARE(Number(tick.InCount), length > 0 ? (inCount + 1) % 256 : inCount);
        // Only a read of exactly one frame's length is decoded; a slow poll can meet
        // both parts of a split frame. Nothing else touches the texts; a colour changes
        // only to black, when a second has passed without a frame.
        if (length != 13) {
            QVERIFY(tick.SameTexts(previous));
            QVERIFY(tick.TpaInReset == previous.TpaInReset || tick.TpaInReset == kBlack);
        }
        if (lengths.contains(length)) {
            ++expectedShape;
            seen.insert(length);
        }
        previous = tick;
    }
    QVERIFY2(expectedShape >= 10, qPrintable(QString::number(expectedShape)));
    QVERIFY(int(seen.size()) >= kinds);
    const bool decodedAny = std::any_of(ticks.begin(), ticks.end(), [](const TickRecord& tick) {
        return tick.InLength == kDecoded;
    });
    if (!decodedAny) {
        // The design texts are all still there; after 15 polls without a frame every
        // indicator is black, the lime ones of the window at start too.
        QCOMPARE(session.Text("TbxAdcRef"), QStringLiteral("RawRef"));
        QCOMPARE(session.Text("TbxV50"), QStringLiteral("50V"));
        QCOMPARE(session.Text("TbxClipsB"), QStringLiteral("ClipsB"));
        QCOMPARE(session.Fill("LblTpaInReset"), kBlack);
        QCOMPARE(session.Fill("Lbl50"), kBlack);
    }
    QVERIFY(option == QLatin1String("--split") || !decodedAny);
    QVERIFY(session.reported.isEmpty());
}

QTEST_MAIN(TestE2eBoard)
#include "test_e2e_board.moc"
