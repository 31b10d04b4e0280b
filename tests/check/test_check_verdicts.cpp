// kzd-check as a process against kzd-board-sim on real pseudo-terminals: the verdict
// and status a board gets, frames read whole however they come, a board that says
// nothing or sends random bytes, a store that reaches the board once.

#include "check_process.h"
#include "expected_indicators.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kzd::testing::Board;
using kzd::testing::ExpectedIndicator;
using kzd::testing::Failed;
using kzd::testing::kExpectedFlags;
using kzd::testing::kExpectedInReset;
using kzd::testing::kExpectedSupplies;
using kzd::testing::kIndicators;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;
using namespace std::chrono_literals;

class TestCheckVerdicts : public QObject {
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void randomBytesAreNoAnswer_data();
    void randomBytesAreNoAnswer();
    void splitFramesOnABusyMachine_data();
    void splitFramesOnABusyMachine();
    void textReportNamesTheFailure();
    void silentBoard();
    void storeReachesTheBoardOnce();
};

void TestCheckVerdicts::verdicts_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("check");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("good board") << QStringList{} << QStringList{} << 0 << QStringList{};
    QTest::newRow("good board, reset released")
        << QStringList{} << QStringList{"--release-reset"} << 0 << QStringList{};
    QStringList supplies;
    for (const ExpectedIndicator& supply : kExpectedSupplies) {
        supplies << supply.Key;
    }
    QTest::newRow("supplies out") << QStringList{"--supplies-out"} << QStringList{} << 1
                                  << supplies;
    // Every flag but the one that answers the reset request is a fault while set.
    QStringList faults;
    for (const ExpectedIndicator& flag : kExpectedFlags) {
        if (&flag == &kExpectedInReset) {
            continue;
        }
        const QString mask = QString::asprintf("0x%02X", flag.Flag);
        QTest::addRow("flag %s", qPrintable(mask))
            << QStringList{"--flags", mask} << QStringList{} << 1 << QStringList{flag.Key};
        faults << flag.Key;
    }
    QTest::newRow("bit 6 is shown nowhere")
        << QStringList{"--flags", "0x40"} << QStringList{} << 0 << QStringList{};
    QTest::newRow("in reset though released")
        << QStringList{"--flags", "0x80"} << QStringList{"--release-reset"} << 1
        << QStringList{kExpectedInReset.Key};
    QTest::newRow("split frames") << QStringList{"--split-at-poll"} << QStringList{} << 0
                                  << QStringList{};
    QTest::newRow("run-together frames")
        << QStringList{"--run-together"} << QStringList{} << 0 << QStringList{};
    QTest::newRow("supplies out, split frames")
        << QStringList{"--supplies-out", "--split-at-poll"} << QStringList{} << 1 << supplies;
    QTest::newRow("every fault flag, run-together frames")
        << QStringList{"--flags", "0x3F", "--run-together"} << QStringList{} << 1 << faults;
    QTest::newRow("levels and clears sent")
        << QStringList{} << QStringList{"--bass", "-10.5", "--mid", "6", "--clear-clips"} << 0
        << QStringList{};
}

void TestCheckVerdicts::verdicts() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, check);
    QFETCH(int, status);
    QFETCH(QStringList, failed);
    Board sim(board);
    QVERIFY(sim.Ready);
    const Outcome outcome =
        RunCheck(QStringList{"--port", sim.Link, "--json", "--frames", "3"} + check);
    QCOMPARE(outcome.ExitCode, status);
    QJsonParseError error{};
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(report["frames"].toInt(), 3);
    QCOMPARE(Failed(report), failed);
    QCOMPARE(report["verdict"].toString(), QString(status == 0 ? "pass" : "fail"));
    QCOMPARE(report["reference"].toObject()["last"].toInt(), 512);
    // A fault in every frame fails in every frame; the others in none.
    const QJsonObject indicators = report["indicators"].toObject();
    for (const QString& key : kIndicators) {
        QCOMPARE(indicators[key].toObject()["failed_frames"].toInt(-1),
                 failed.contains(key) ? 3 : 0);
    }
}

void TestCheckVerdicts::randomBytesAreNoAnswer_data() {
    QTest::addColumn<QStringList>("board");
    for (int seed = 1; seed <= 16; ++seed) {
        QTest::addRow("seed %d", seed) << QStringList{"--garbage", "--seed", QString::number(seed)};
    }
    QTest::newRow("split") << QStringList{"--garbage", "--seed", "17", "--split-at-poll"};
    QTest::newRow("run together") << QStringList{"--garbage", "--seed", "18", "--run-together"};
    QTest::newRow("stray bytes around") << QStringList{"--garbage", "--seed", "19", "--noise"};
    QTest::newRow("on its own clock") << QStringList{"--garbage", "--seed", "20", "--period", "70"};
}

// A line that carries random bytes (the wrong wiring, a device that is not the board)
// decodes them as readings; they are no board's, so no attempt is judged from them.
void TestCheckVerdicts::randomBytesAreNoAnswer() {
    QFETCH(QStringList, board);
    Board sim(board);
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--json", "--timeout", "1"});
    QCOMPARE(outcome.ExitCode, 4);
    const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
    QCOMPARE(report["verdict"].toString(), QString("no-answer"));
    const QString reason = report["reason"].toString();
    QVERIFY2(QRegularExpression("^\\d+ bytes in \\d+ reads?, none of them a status frame: ")
                 .match(reason)
                 .hasMatch(),
             qPrintable(reason));
    QVERIFY(report["frames"].toInt(-1) < 10);
}

void TestCheckVerdicts::splitFramesOnABusyMachine_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("good board") << QStringList{} << 0 << QStringList{};
    QTest::newRow("bass fault") << QStringList{"--flags", "0x04"} << 1 << QStringList{"fault_b"};
}

// Each frame comes in two parts around the poll after it, so every poll reads one frame's
// tail with the next one's head, and both cores are busy with other work, as on a station
// PC running a browser or an update: check after check, a good board passes and a bad one
// fails by its fault alone, with every frame read whole.
void TestCheckVerdicts::splitFramesOnABusyMachine() {
    QFETCH(QStringList, board);
    QFETCH(int, status);
    QFETCH(QStringList, failed);
    Board sim(QStringList{"--split-at-poll"} + board);
    QVERIFY(sim.Ready);
    std::atomic<bool> busy{true};
    std::vector<std::jthread> loops;
    for (int core = 0; core < 2; ++core) {
        loops.emplace_back([&busy] {
            // As nice as work can be: the cores are busy, yet the tests run beside this one
            // are not starved.
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            while (busy.load(std::memory_order_relaxed)) {
            }
        });
    }
    const auto idle = qScopeGuard([&] { busy = false; });
    constexpr int kChecks = 6;
    constexpr int kFrames = 5;
    for (int check = 0; check < kChecks; ++check) {
        const Outcome outcome =
            RunCheck({"--port", sim.Link, "--json", "--frames", QString::number(kFrames)});
        const QString which =
            QString("check %1: %2").arg(check).arg(QString::fromUtf8(outcome.Out));
        QVERIFY2(outcome.ExitCode == status, qPrintable(which + outcome.Err));
        const QJsonObject report = QJsonDocument::fromJson(outcome.Out).object();
        QCOMPARE(report["frames"].toInt(), kFrames);
        QVERIFY2(Failed(report) == failed, qPrintable(which));
        const QJsonObject reference = report["reference"].toObject();
        QVERIFY2(reference["min"].toInt() == 512 && reference["max"].toInt() == 512,
                 qPrintable(which));
    }
}

void TestCheckVerdicts::textReportNamesTheFailure() {
    Board sim({"--flags", "0x08"});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--frames", "3"});
    QCOMPARE(outcome.ExitCode, 1);
    const QString text = QString::fromUtf8(outcome.Out);
    QVERIFY2(text.contains(QRegularExpression("\nFault MT +bit set +FAIL \\(3 of 3 frames\\)\n")),
             qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("\nFault B +bit clear +PASS\n")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("\n\\+50V +5\\d\\.\\d{3} V .* PASS\n")),
             qPrintable(text));
    QVERIFY2(text.endsWith("Result: FAIL\n"), qPrintable(text));
}

void TestCheckVerdicts::silentBoard() {
    Board sim({"--silent"});
    QVERIFY(sim.Ready);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunCheck({"--port", sim.Link, "--timeout", "0.5"});
    QCOMPARE(outcome.ExitCode, 4);
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY2(outcome.Err.contains("no status frame from " + sim.Link), qPrintable(outcome.Err));
    // It gave up after its time-out, not at once.
    QVERIFY(std::chrono::steady_clock::now() - start >= 500ms);
}

void TestCheckVerdicts::storeReachesTheBoardOnce() {
    Board sim({"--verbose"});
    QVERIFY(sim.Ready);
    const Outcome outcome = RunCheck({"--port", sim.Link, "--store", "--bass", "3"});
    QCOMPARE(outcome.ExitCode, 0);
    QVERIFY(sim.Sim.Stop());
    const QStringList log =
        sim.Sim.ErrorOutput().split('\n', Qt::SkipEmptyParts).filter("control frame ");
    QVERIFY(log.size() >= 10);
    // The first frame carries the store with the reset request; no other frame does.
    QVERIFY2(log.first().contains("0x84 (store EEPROM, hold in reset) bass +3.0 dB"),
             qPrintable(log.first()));
    QCOMPARE(log.filter("store EEPROM").size(), 1);
    QVERIFY2(log.last().endsWith("EEPROM stores: 1"), qPrintable(log.last()));
}

QTEST_GUILESS_MAIN(TestCheckVerdicts)
#include "test_check_verdicts.moc"
