// The simulated board end to end: the executable on a real pseudo-terminal, talked to
// through the panel's own serial port.

#include "board_model.h"
#include "link/board_status.h"
#include "link/frames.h"
#include "link/protocol.h"
#include "link/serial_port.h"
#include "sim_process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using kzd::testing::SimProcess;
using namespace std::chrono_literals;

namespace {

// Generous: a loaded machine or a sanitizer build must not fail these tests.
constexpr auto kPatience = 10s;

constexpr std::size_t kFrame = kzd::kStatusFrameSize;

using Clock = std::chrono::steady_clock;

std::unique_ptr<kzd::SerialPort> OpenPort(const QString& path) {
    auto port = std::make_unique<kzd::SerialPort>();
    port->SetDevice(path.toStdString());
    port->Open();
    return port;
}

std::string Bytes(const char* hex) {
    return QByteArray::fromHex(hex).toStdString();
}

// Reads until at least `count` bytes have come (or patience runs out), then waits a
// little longer to catch anything that should not be there.
std::string ReadAtLeast(kzd::SerialPort& port, std::size_t count,
                        std::chrono::milliseconds settle = 100ms) {
    std::string bytes;
    const auto deadline = Clock::now() + kPatience;
    while (bytes.size() < count && Clock::now() < deadline) {
        bytes += port.ReadAvailable();
        std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(settle);
    return bytes + port.ReadAvailable();
}

// Reads the first bytes that come, without waiting for more.
std::string ReadFirstArrival(kzd::SerialPort& port) {
    const auto deadline = Clock::now() + kPatience;
    std::string bytes;
    while (bytes.empty() && Clock::now() < deadline) {
        bytes = port.ReadAvailable();
        std::this_thread::sleep_for(1ms);
    }
    return bytes;
}

std::string ReadFor(kzd::SerialPort& port, std::chrono::milliseconds duration) {
    std::string bytes;
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        bytes += port.ReadAvailable();
        std::this_thread::sleep_for(5ms);
    }
    return bytes + port.ReadAvailable();
}

// Decoded by the panel's own decoder. The frame must be kFrame bytes.
kzd::BoardStatus Decode(std::string_view frame) {
    return kzd::DecodeStatusFrame(frame);
}

bool LooksHealthy(std::string_view frame) {
    const kzd::BoardStatus s = Decode(frame);
    const auto& windows = kzd::kToleranceWindows;
    return s.RawRef == kzd::kNominalRawRef && windows[kzd::kSupplyV50].ContainsVolts(s.V50) &&
           windows[kzd::kSupplyV12].ContainsVolts(s.V12) &&
           windows[kzd::kSupplyV5A].ContainsVolts(s.V5A) &&
           windows[kzd::kSupplyVMin5A].ContainsVolts(s.VMin5A);
}

QString LinkTarget(const QString& path) {
    return QFileInfo(path).symLinkTarget();
}

bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

class TestBoardSim : public QObject {
    Q_OBJECT
private slots:
    void answersEveryControlFrame();
    void flagsAndSuppliesOut();
    void split();
    void splitAtPoll();
    void runTogether();
    void noise();
    void garbage();
    void silentReadsButNeverAnswers();
    void flood();
    void quietStart();
    void ownClock();
    void linkRemovedOnSignal_data();
    void linkRemovedOnSignal();
    void linkMovedElsewhereIsLeftAlone();
    void linkNeverReplacesAFile();
    void unplugAndReplug_data();
    void unplugAndReplug();
    void supplyValues();
    void timeline_data();
    void timeline();
    void timelineUnplugsAndComesBack();
    void help();
    void badOptions_data();
    void badOptions();
};

void TestBoardSim::answersEveryControlFrame() {
    SimProcess sim({"--verbose"});
    const QString path = sim.ReadLine();
    QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path));
    auto port = OpenPort(path);

    port->WriteBytes(Bytes("80c0c0"));
    std::string reply = ReadAtLeast(*port, kFrame);
    QCOMPARE(reply.size(), kFrame);
    QVERIFY(LooksHealthy(reply));
    QCOMPARE(int(Decode(reply).Flags), 0x80);

    port->WriteBytes(Bytes("04c8c0"));
    reply = ReadAtLeast(*port, kFrame);
    QCOMPARE(reply.size(), kFrame);
    QCOMPARE(int(Decode(reply).Flags), 0);
    QCOMPARE(Decode(reply).V5D, 5.0);

    // A frame in two writes is still one frame; the bass level above 0 dB clips.
    port->WriteBytes(Bytes("00"));
    std::this_thread::sleep_for(50ms);
    QCOMPARE(port->ReadAvailable(), std::string());
    port->WriteBytes(Bytes("c8c0"));
    reply = ReadAtLeast(*port, kFrame);
    QCOMPARE(reply.size(), kFrame);
    QCOMPARE(int(Decode(reply).ClipsB), 1);

    // Two frames in one write get two answers.
    port->WriteBytes(Bytes("20c0c0 00c0c0"));
    reply = ReadAtLeast(*port, 2 * kFrame);
    QCOMPARE(reply.size(), 2 * kFrame);
    QCOMPARE(int(Decode(reply.substr(0, kFrame)).ClipsB), 0);

    sim.Signal(SIGTERM);
    QVERIFY(sim.Finished());
    const QString log = sim.ErrorOutput();
    QVERIFY2(log.contains("control frame 1: 0x80 (hold in reset) bass +0.0 dB, mid/treble +0.0 dB"),
             qPrintable(log));
    QVERIFY2(log.contains("control frame 2: 0x04 (store EEPROM) bass +4.0 dB, mid/treble +0.0 dB; "
                          "EEPROM stores: 1"),
             qPrintable(log));
    QVERIFY2(log.contains("control frame 4: 0x20 (clear bass clips)"), qPrintable(log));
    QCOMPARE(log.count("control frame "), 5);
}

void TestBoardSim::flagsAndSuppliesOut() {
    SimProcess sim({"--flags", "0x14", "--supplies-out"});
    auto port = OpenPort(sim.ReadLine());
    port->WriteBytes(Bytes("80c0c0"));
    const std::string reply = ReadAtLeast(*port, kFrame);
    QCOMPARE(reply.size(), kFrame);
    const kzd::BoardStatus status = Decode(reply);
    QCOMPARE(int(status.Flags), 0x94);
    const auto& windows = kzd::kToleranceWindows;
    QVERIFY(!windows[kzd::kSupplyV50].ContainsVolts(status.V50));
    QVERIFY(!windows[kzd::kSupplyV12].ContainsVolts(status.V12));
    QVERIFY(!windows[kzd::kSupplyV5A].ContainsVolts(status.V5A));
    QVERIFY(!windows[kzd::kSupplyVMin5A].ContainsVolts(status.VMin5A));
}

void TestBoardSim::split() {
    SimProcess sim({"--split"});
    auto port = OpenPort(sim.ReadLine());

    // The first part comes alone; the rest comes with the next control frame.
    port->WriteBytes(Bytes("80c0c0"));
    const std::string head = ReadFirstArrival(*port);
    QCOMPARE(head.size(), std::size_t(5));
    port->WriteBytes(Bytes("00c0c0"));
    const std::string tail = ReadFirstArrival(*port);
    QCOMPARE(tail.size(), std::size_t(8));
    QVERIFY(LooksHealthy(head + tail));
    QCOMPARE(int(Decode(head + tail).Flags), 0x80);

    // The next frame starts again with 5 bytes; with no control frame after it, the
    // rest still comes on its own a little later.
    port->WriteBytes(Bytes("00c0c0"));
    const std::string nextHead = ReadFirstArrival(*port);
    QCOMPARE(nextHead.size(), std::size_t(5));
    const std::string nextTail = ReadAtLeast(*port, 8);
    QCOMPARE(nextTail.size(), std::size_t(8));
    QVERIFY(LooksHealthy(nextHead + nextTail));
    QCOMPARE(int(Decode(nextHead + nextTail).Flags), 0);
}

void TestBoardSim::splitAtPoll() {
    SimProcess sim({"--split-at-poll"});
    auto port = OpenPort(sim.ReadLine());

    // The answer is held until just before the next poll is due: its first part comes then,
    // not at once; the rest comes as soon as the next control frame does.
    port->WriteBytes(Bytes("80c0c0"));
    const auto sent = Clock::now();
    const std::string head = ReadFirstArrival(*port);
    QVERIFY(Clock::now() - sent >= kzd::kPollPeriod / 2);
    QCOMPARE(head.size(), std::size_t(5));
    QCOMPARE(ReadFor(*port, 100ms), std::string()); // nothing more until the poll
    port->WriteBytes(Bytes("00c0c0"));
    const std::string tail = ReadFirstArrival(*port);
    QCOMPARE(tail.size(), std::size_t(8));
    QVERIFY(LooksHealthy(head + tail));
    QCOMPARE(int(Decode(head + tail).Flags), 0x80);

    // With no control frame after it, the next answer's rest still comes on its own.
    const std::string next = ReadAtLeast(*port, kFrame);
    QCOMPARE(next.size(), kFrame);
    QVERIFY(LooksHealthy(next));
    QCOMPARE(int(Decode(next).Flags), 0);
}

void TestBoardSim::runTogether() {
    SimProcess sim({"--run-together"});
    auto port = OpenPort(sim.ReadLine());
    port->WriteBytes(Bytes("80c0c0"));
    const std::string both = ReadAtLeast(*port, 2 * kFrame);
    QCOMPARE(both.size(), 2 * kFrame);
    QVERIFY(LooksHealthy(both.substr(0, kFrame)));
    QVERIFY(LooksHealthy(both.substr(kFrame)));
    QCOMPARE(int(Decode(both.substr(kFrame)).Flags), 0x80);
}

void TestBoardSim::noise() {
    SimProcess sim({"--noise"});
    auto port = OpenPort(sim.ReadLine());
    for (int n = 0; n < 5; ++n) {
        port->WriteBytes(Bytes("00c0c0"));
        const std::string reply = ReadAtLeast(*port, kFrame + 1);
        QVERIFY2(reply.size() >= kFrame + 1 && reply.size() <= kFrame + 4,
                 qPrintable(QString::number(reply.size())));
        bool found = false;
        for (std::size_t at = 0; at + kFrame <= reply.size() && at <= 2; ++at) {
            found = found || LooksHealthy(reply.substr(at, kFrame));
        }
        QVERIFY2(found, "no status frame among the stray bytes");
    }
}

// Random bytes where the frames would go, one frame's worth per answer, the same for the
// same seed.
void TestBoardSim::garbage() {
    const auto replies = [](const QString& seed) {
        SimProcess sim({"--garbage", "--seed", seed});
        auto port = OpenPort(sim.ReadLine());
        std::string bytes;
        for (int n = 0; n < 4; ++n) {
            port->WriteBytes(Bytes("80c0c0"));
            const std::string reply = ReadAtLeast(*port, kFrame);
            if (reply.size() != kFrame) {
                return std::string("a reply of ") + std::to_string(reply.size()) + " bytes";
            }
            bytes += reply;
        }
        return bytes;
    };
    const std::string first = replies("7");
    QCOMPARE(first.size(), 4 * kFrame);
    QCOMPARE(replies("7"), first);
    QVERIFY(replies("8") != first);
    // Not the board's frames: each differs from the one before, and none looks healthy.
    for (std::size_t at = 0; at < first.size(); at += kFrame) {
        QVERIFY(!LooksHealthy(first.substr(at, kFrame)));
        QVERIFY(at == 0 || first.substr(at, kFrame) != first.substr(at - kFrame, kFrame));
    }
}

void TestBoardSim::silentReadsButNeverAnswers() {
    SimProcess sim({"--silent", "--verbose"});
    auto port = OpenPort(sim.ReadLine());
    for (int n = 0; n < 3; ++n) {
        port->WriteBytes(Bytes("04c0c0"));
        std::this_thread::sleep_for(50ms);
    }
    QCOMPARE(ReadFor(*port, 300ms), std::string());
    sim.Signal(SIGINT);
    QVERIFY(sim.Finished());
    const QString log = sim.ErrorOutput();
    QVERIFY2(log.contains("control frame 3: 0x04 (store EEPROM)") &&
                 log.contains("EEPROM stores: 3"),
             qPrintable(log));
}

void TestBoardSim::flood() {
    SimProcess sim({"--flood"});
    auto port = OpenPort(sim.ReadLine());
    const auto start = Clock::now();
    const std::string bytes = ReadFor(*port, 1s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The line carries ten bits a byte (start, 8 data, stop).
    QVERIFY2(bytes.size() > 3 * (kzd::kLineBaudRate / 10) * seconds,
             qPrintable(QString::number(bytes.size())));
    // Whole frames back to back (the open discarded what came before it, so find the
    // first whole frame by its reference reading).
    const std::size_t first = bytes.find(std::string("\x00\x02", 2));
    QVERIFY(first != std::string::npos && first >= 1);
    QVERIFY(LooksHealthy(std::string_view(bytes).substr(first - 1, kFrame)));
    QVERIFY(LooksHealthy(std::string_view(bytes).substr(first - 1 + kFrame * 100, kFrame)));
}

void TestBoardSim::ownClock() {
    SimProcess sim({"--period", "50"});
    auto port = OpenPort(sim.ReadLine());
    // From a frame boundary on: the open may have cut a frame that was on its way.
    (void)ReadAtLeast(*port, kFrame);
    const std::string bytes = ReadFor(*port, 1s);
    // About 20 frames; the bounds leave room for a slow machine.
    QVERIFY2(bytes.size() % kFrame == 0 && bytes.size() >= 5 * kFrame &&
                 bytes.size() <= 30 * kFrame,
             qPrintable(QString::number(bytes.size())));
    QVERIFY(LooksHealthy(bytes.substr(0, kFrame)));
}

void TestBoardSim::linkRemovedOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestBoardSim::linkRemovedOnSignal() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("board");
    SimProcess sim({"--link", link});
    const QString path = sim.ReadLine();
    QVERIFY(!path.isEmpty());
    QCOMPARE(LinkTarget(link), path);

    auto port = OpenPort(link);
    port->WriteBytes(Bytes("00c0c0"));
    QCOMPARE(ReadAtLeast(*port, kFrame).size(), kFrame);

    sim.Signal(signal);
    QVERIFY(sim.Finished());
    QCOMPARE(sim.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.Process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
}

void TestBoardSim::linkMovedElsewhereIsLeftAlone() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("board");
    SimProcess sim({"--link", link});
    QVERIFY(!sim.ReadLine().isEmpty());
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link("/dev/null", link));
    sim.Signal(SIGTERM);
    QVERIFY(sim.Finished());
    QCOMPARE(sim.Process().exitCode(), 0);
    QCOMPARE(LinkTarget(link), QString("/dev/null"));
}

void TestBoardSim::linkNeverReplacesAFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("notes.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me\n");
    file.close();

    SimProcess sim({"--link", path});
    QVERIFY(sim.Finished());
    QCOMPARE(sim.Process().exitCode(), 1);
    QVERIFY(sim.Process().readAllStandardOutput().isEmpty());
    QVERIFY(sim.ErrorOutput().contains("not a symbolic link"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
}

// Pulled and plugged back in by the clock (--unplug-after, --replug-after) or by a
// script's signals (SIGUSR1, SIGUSR2) at the moments it chooses.
void TestBoardSim::unplugAndReplug_data() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("timed") << false;
    QTest::newRow("SIGUSR1, SIGUSR2") << true;
}

void TestBoardSim::unplugAndReplug() {
    QFETCH(bool, bySignal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("board");
    SimProcess sim(
        bySignal ? QStringList{"--link", link, "--verbose"}
                 : QStringList{"--link", link, "--unplug-after", "0.5", "--replug-after", "1.5"});
    const QString first = sim.ReadLine();
    QVERIFY(!first.isEmpty());
    QCOMPARE(LinkTarget(link), first);
    // Held open across the unplug, as the panel does, so the new terminal cannot get
    // the old one's number.
    auto oldPort = OpenPort(link);
    oldPort->WriteBytes(Bytes("00c0c0"));
    QCOMPARE(ReadAtLeast(*oldPort, kFrame).size(), kFrame);

    // The link goes with the terminal, and comes back with the new one.
    if (bySignal) {
        sim.Signal(SIGUSR1);
    }
    QVERIFY(WaitFor([&] { return !QFileInfo(link).isSymLink(); }));
    if (bySignal) {
        // Pulled, it stays pulled until it is plugged back in.
        QCOMPARE(ReadFor(*oldPort, 200ms), std::string());
        QVERIFY(!QFileInfo(link).isSymLink());
        sim.Signal(SIGUSR1); // already out: nothing more happens
        sim.Signal(SIGUSR2);
    }
    const QString second = sim.ReadLine();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(LinkTarget(link), second);

    // The old terminal is dead; the new one answers.
    oldPort->WriteBytes(Bytes("00c0c0"));
    QCOMPARE(ReadFor(*oldPort, 200ms), std::string());
    auto newPort = OpenPort(link);
    newPort->WriteBytes(Bytes("80c0c0"));
    const std::string reply = ReadAtLeast(*newPort, kFrame);
    QCOMPARE(reply.size(), kFrame);
    QVERIFY(LooksHealthy(reply));

    if (bySignal) {
        sim.Signal(SIGUSR2); // already in: the same terminal stays
    }
    sim.Signal(SIGTERM); // taken after any SIGUSR2 still pending
    QVERIFY(sim.Finished());
    QCOMPARE(sim.Process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    if (bySignal) {
        QCOMPARE(sim.ErrorOutput().count("unplugged"), 1);
        QCOMPARE(sim.ErrorOutput().count("replugged"), 1);
        QVERIFY(sim.Process().readAllStandardOutput().isEmpty()); // no third terminal
    }
}

// Quiet after opening, then a board like any other.
void TestBoardSim::quietStart() {
    SimProcess sim({"--quiet-start", "0.8"});
    const QString path = sim.ReadLine();
    QVERIFY(!path.isEmpty());
    auto port = OpenPort(path);
    port->WriteBytes(Bytes("80c0c0"));
    QCOMPARE(ReadFor(*port, 300ms), std::string());
    std::this_thread::sleep_for(700ms);
    port->WriteBytes(Bytes("80c0c0"));
    const std::string reply = ReadAtLeast(*port, kFrame);
    QCOMPARE(reply.size(), kFrame);
    QVERIFY(LooksHealthy(reply));
}

// Supplies given a value read exactly that, frame after frame: 0.1 V outside a window and
// exactly on its edge.
void TestBoardSim::supplyValues() {
    SimProcess sim({"--supply", "v50=41.9", "--supply", "vmin5a=-4.5", "--supplies-out"});
    auto port = OpenPort(sim.ReadLine());
    for (int n = 0; n < 3; ++n) {
        port->WriteBytes(Bytes("00c0c0"));
        const std::string reply = ReadAtLeast(*port, kFrame);
        QCOMPARE(reply.size(), kFrame);
        const kzd::BoardStatus status = Decode(reply);
        QCOMPARE(status.V50, 41.9);
        QCOMPARE(status.VMin5A, -4.5);
        QVERIFY(kzd::kToleranceWindows[kzd::kSupplyVMin5A].ContainsVolts(status.VMin5A));
        QVERIFY(!kzd::kToleranceWindows[kzd::kSupplyV12].ContainsVolts(status.V12)); // still out
    }
}

namespace {

// What one reply shows of a board that the timeline changes: the flag byte and the +12 V
// reading of a frame, "garbage" for bytes that are no frame of the board, "silent" when no
// reply comes.
QString Shown(const std::string& reply) {
    if (reply.empty()) {
        return "silent";
    }
    if (reply.size() != kFrame || Decode(reply).RawRef != kzd::kNominalRawRef) {
        return "garbage";
    }
    const kzd::BoardStatus status = Decode(reply);
    return QString("flags %1 v12 %2").arg(int(status.Flags)).arg(status.V12);
}

} // namespace

// The board changes as its timeline says, once, at the time given. The test exchanges
// frames until the last state has shown a few times: what it checks is the order of the
// states and that no change came before its time, never how soon it came after.
void TestBoardSim::timeline_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("timeline");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("notBeforeMs"); // the second state not before this
    QTest::newRow("a fault flag appears, then goes")
        << QStringList{"--supply", "v12=12.5"}
        << QByteArray("0 set-flags 0x04\n0.6 clear-flags 0x04\n")
        << QStringList{"flags 4 v12 12.5", "flags 0 v12 12.5"} << 600;
    QTest::newRow("a supply leaves its window")
        << QStringList{"--supply", "v12=12.9"} << QByteArray("0.8 supply v12 13.1\n")
        << QStringList{"flags 0 v12 12.9", "flags 0 v12 13.1"} << 800;
    QTest::newRow("silent, then back")
        << QStringList{"--supply", "v12=12"} << QByteArray("0.5 silent\n1.5 back\n")
        << QStringList{"flags 0 v12 12", "silent", "flags 0 v12 12"} << 500;
    QTest::newRow("garbage, then back")
        << QStringList{"--supply", "v12=12"} << QByteArray("0.5 garbage\n1.0 back\n")
        << QStringList{"flags 0 v12 12", "garbage", "flags 0 v12 12"} << 500;
}

void TestBoardSim::timeline() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, timeline);
    QFETCH(QStringList, states);
    QFETCH(int, notBeforeMs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("timeline"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(timeline) == timeline.size());
    file.close();
    const auto before = Clock::now(); // the simulator's clock starts after this
    SimProcess sim(options + QStringList{"--timeline", file.fileName()});
    auto port = OpenPort(sim.ReadLine());
    QStringList seen;
    std::optional<Clock::time_point> secondAt;
    int lastShown = 0;
    const auto deadline = Clock::now() + 4 * kPatience;
    // A board that may fall silent gets a second to answer; any other the full patience,
    // so that a late reply on a loaded machine is never taken for silence.
    const std::chrono::milliseconds wait = states.contains("silent")
                                               ? std::chrono::milliseconds(1s)
                                               : std::chrono::milliseconds(kPatience);
    while (lastShown < 3 && Clock::now() < deadline) {
        port->WriteBytes(Bytes("00c0c0"));
        std::string reply;
        for (const auto until = Clock::now() + wait; reply.size() < kFrame && Clock::now() < until;
             std::this_thread::sleep_for(2ms)) {
            reply += port->ReadAvailable();
        }
        // A reply that came after its second belongs to the poll before: the latest frame.
        reply += port->ReadAvailable();
        const QString shown =
            Shown(reply.size() > kFrame ? reply.substr(reply.size() - kFrame) : reply);
        if (seen.isEmpty() || seen.last() != shown) {
            seen << shown;
            if (seen.size() == 2) {
                secondAt = Clock::now();
            }
        }
        const bool last = seen.size() == states.size() && seen.last() == states.last();
        lastShown = last ? lastShown + 1 : 0;
        if (seen.size() > states.size()) {
            break;
        }
    }
    QCOMPARE(seen, states);
    QVERIFY(secondAt && *secondAt - before >= std::chrono::milliseconds(notBeforeMs));
    QVERIFY(sim.Stop());
}

// "unplug" closes the terminal and takes the link away; "back" opens a new one behind the
// same link, which answers.
void TestBoardSim::timelineUnplugsAndComesBack() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("board");
    QFile file(dir.filePath("timeline"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0.5 unplug\n1.0 back\n");
    file.close();
    SimProcess sim({"--link", link, "--verbose", "--timeline", file.fileName()});
    const QString first = sim.ReadLine();
    QVERIFY(!first.isEmpty());
    const QString second = sim.ReadLine(); // printed when it comes back
    QVERIFY2(second.startsWith("/dev/pts/"), qPrintable(sim.ErrorOutput()));
    QCOMPARE(LinkTarget(link), second);
    auto port = OpenPort(link);
    port->WriteBytes(Bytes("80c0c0"));
    const std::string reply = ReadAtLeast(*port, kFrame);
    QCOMPARE(reply.size(), kFrame);
    QVERIFY(LooksHealthy(reply));
    // Its log line follows the printed path, and may come a moment later.
    const QString said = "timeline 1.0 s: back\nreplugged " + second + "\n";
    [[maybe_unused]] const bool came =
        QTest::qWaitFor([&] { return sim.ErrorOutput().contains(said); });
    const QString log = sim.ErrorOutput();
    QVERIFY2(log.contains("timeline 0.5 s: unplug\nunplugged " + first + "\n") &&
                 log.contains(said),
             qPrintable(log));
}

void TestBoardSim::help() {
    SimProcess sim({"--help"});
    QVERIFY(sim.Finished());
    QCOMPARE(sim.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.Process().exitCode(), 0);
    const QString text = QString::fromUtf8(sim.Process().readAllStandardOutput());
    QVERIFY(text.startsWith("Usage: kzd-board-sim"));
    for (const char* option : {"--link PATH",
                               "--period MS",
                               "--verbose",
                               "--seed N",
                               "--supplies-out",
                               "--flags BYTE",
                               "--split",
                               "--split-at-poll",
                               "--run-together",
                               "--noise",
                               "--garbage",
                               "--silent",
                               "--flood",
                               "--unplug-after SECONDS",
                               "--replug-after SECONDS",
                               "--quiet-start SECONDS",
                               "--supply KEY=VOLTS",
                               "--timeline FILE",
                               "SECONDS set-flags BYTE",
                               "SECONDS back",
                               "--help"}) {
        QVERIFY2(text.contains(option), option);
    }
    // Every bit of --flags is named with what it means, from the protocol's own masks.
    const std::pair<int, const char*> bits[] = {
        {kzd::kFlagMains, "Mains OK"},
        {kzd::kFlagSupplies, "Supplies OK"},
        {kzd::kFlagFaultB, "Fault\", bass"},
        {kzd::kFlagFaultMT, "Fault\", mid/treble"},
        {kzd::kFlagOtwB, "OTW\", bass"},
        {kzd::kFlagOtwMT, "OTW\", mid/treble"},
        {0x40, "shown nowhere"},
        {kzd::kFlagTpaInReset, "TPAisRST"},
    };
    for (const auto& [mask, meaning] : bits) {
        const QString bit =
            QString("0x%1").arg(mask, 2, 16, QChar('0')).toUpper().replace("0X", "0x");
        const QRegularExpression line("\n +" + bit + " +[^\n]*" +
                                      QRegularExpression::escape(meaning));
        QVERIFY2(text.contains(line), qPrintable(bit));
    }
}

void TestBoardSim::badOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << QStringList{"--bogus"} << "unknown option '--bogus'";
    QTest::newRow("stray argument") << QStringList{"/dev/ttyS0"} << "unexpected argument";
    QTest::newRow("missing value") << QStringList{"--period"} << "--period needs a value";
    QTest::newRow("period 0") << QStringList{"--period", "0"} << "--period wants";
    QTest::newRow("period text") << QStringList{"--period=fast"} << "--period wants";
    QTest::newRow("flags too big") << QStringList{"--flags", "256"} << "--flags wants a byte";
    QTest::newRow("flags bad hex") << QStringList{"--flags", "0xG1"} << "--flags wants a byte";
    QTest::newRow("negative seconds")
        << QStringList{"--unplug-after", "-1"} << "--unplug-after wants seconds";
    QTest::newRow("seconds not a number")
        << QStringList{"--unplug-after", "nan"} << "--unplug-after wants seconds";
    QTest::newRow("replug alone") << QStringList{"--replug-after", "1"}
                                  << "--replug-after needs --unplug-after";
    QTest::newRow("silent and flood")
        << QStringList{"--silent", "--flood"} << "--silent cannot be combined with --flood";
    QTest::newRow("split and run-together")
        << QStringList{"--split", "--run-together"} << "--split cannot be combined";
    QTest::newRow("silent and garbage")
        << QStringList{"--silent", "--garbage"} << "--silent cannot be combined with --garbage";
    QTest::newRow("flag with a value") << QStringList{"--split=yes"} << "--split takes no value";
    QTest::newRow("split at the poll on its own clock")
        << QStringList{"--split-at-poll", "--period", "100"}
        << "--period cannot be combined with --split-at-poll";
    QTest::newRow("quiet start of a silent board")
        << QStringList{"--silent", "--quiet-start", "1"}
        << "--silent cannot be combined with --quiet-start";
    QTest::newRow("quiet start not a number")
        << QStringList{"--quiet-start", "soon"} << "--quiet-start wants seconds";
    QTest::newRow("empty link") << QStringList{"--link", ""} << "--link needs a path";
    QTest::newRow("supply without its value")
        << QStringList{"--supply", "v50"} << "--supply: a supply is set as KEY=VOLTS";
    QTest::newRow("supply of another name")
        << QStringList{"--supply", "+50V=41.9"} << "--supply: no supply '+50V'";
    QTest::newRow("supply out of the frame's range")
        << QStringList{"--supply", "v12=-1"} << "v12 wants volts the board can report";
    QTest::newRow("timeline that is not there")
        << QStringList{"--timeline", "/nonexistent/timeline"}
        << "--timeline: cannot read '/nonexistent/timeline'";
    QTest::newRow("timeline that is a folder")
        << QStringList{"--timeline", "/"} << "--timeline: cannot read '/'";
}

void TestBoardSim::badOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    SimProcess sim(arguments);
    QVERIFY(sim.Finished());
    QCOMPARE(sim.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.Process().exitCode(), 2);
    QVERIFY(sim.Process().readAllStandardOutput().isEmpty());
    const QString error = sim.ErrorOutput();
    QVERIFY2(error.contains(message), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestBoardSim)
#include "test_board_sim.moc"
