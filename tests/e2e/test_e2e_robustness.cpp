// The panel's window against boards that misbehave: an adapter pulled and put back, a
// flood far above line rate, a board that never answers, and one that stops reading.

#include "board_session.h"
#include "pty_pair.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using kzd::testing::BoardSession;
using kzd::testing::PtyPair;
using kzd::testing::TickRecord;
using kzd::testing::TickRecorder;
using kzd::testing::WindowFixture;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// Freed memory waits in the address sanitizer's quarantine (256 MB by default) before it
// is reused, which would read as growth in the memory test below. A small quarantine
// keeps what is resident a measure of what the program holds.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

int Number(const QString& text) {
    return text.trimmed().toInt();
}

std::chrono::microseconds CpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto total = [](const timeval& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
    };
    return total(usage.ru_utime) + total(usage.ru_stime);
}

// Resident memory of this process in bytes.
long long ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() < 2 ? -1 : fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE);
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

Clock::duration LongestTick(const std::vector<TickRecord>& ticks) {
    Clock::duration longest{};
    for (const TickRecord& tick : ticks) {
        longest = std::max(longest, tick.Duration);
    }
    return longest;
}

// Every poll built and counted a control frame: the out-counter advances by one each.
bool OutCountAdvancesEachTick(const TickRecord& before, const std::vector<TickRecord>& ticks) {
    int previous = Number(before.OutCount);
    for (const TickRecord& tick : ticks) {
        if (Number(tick.OutCount) != (previous + 1) % 256) {
            return false;
        }
        previous = Number(tick.OutCount);
    }
    return true;
}

// Writes until the terminal takes no more, in big pieces and then byte by byte (a
// terminal that refuses a big piece may still have room for a control frame), and again
// after the kernel has moved what it holds on to the far side's queue. True when it
// ended full.
bool FillUntilFull(int fd) {
    const std::string chunk(4096, 'x');
    for (int round = 0; round < 100; ++round) {
        long long taken = 0;
        for (const std::size_t piece : {chunk.size(), std::size_t(1)}) {
            for (;;) {
                const ssize_t count = ::write(fd, chunk.data(), piece);
                if (count > 0) {
                    taken += count;
                } else if (count < 0 && errno == EINTR) {
                    continue;
                } else if (count < 0 && errno == EAGAIN) {
                    break;
                } else {
                    return false;
                }
            }
        }
        if (taken == 0) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The longest time the event loop went without running a 10 ms probe timer.
class StallProbe {
public:
    StallProbe() {
        probe_.setInterval(10);
        QObject::connect(&probe_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, Clock::now() - last_);
            last_ = Clock::now();
        });
        probe_.start();
    }
    Clock::duration Longest() const { return longest_; }

private:
    QTimer probe_;
    Clock::time_point last_ = Clock::now();
    Clock::duration longest_{};
};

// A write that waits for room blocks the event loop, so no timer can end the case.
// Past its deadline this notes that it expired and keeps draining the board's side from
// a thread of its own: the stuck write gets its room and the case goes on to fail.
// Should the loop still be held up after as long again, it ends the process.
class BoardSideWatchdog {
public:
    BoardSideWatchdog(const PtyPair& board, std::chrono::milliseconds limit)
        : thread_([this, fd = board.Master(), limit] { Watch(fd, limit); }) {}
    BoardSideWatchdog(const BoardSideWatchdog&) = delete;
    BoardSideWatchdog& operator=(const BoardSideWatchdog&) = delete;
    ~BoardSideWatchdog() {
        {
            const std::scoped_lock lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    bool Expired() const { return expired_; }

private:
    void Watch(int fd, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return stop_; })) {
            return;
        }
        expired_ = true;
        const auto giveUp = Clock::now() + limit;
        while (!wake_.wait_for(lock, 10ms, [this] { return stop_; })) {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            if (Clock::now() > giveUp) {
                std::fputs("the event loop is still held up after the board's side was "
                           "drained\n",
                           stderr);
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> expired_ = false;
    std::thread thread_; // last: it starts once the members above exist
};

constexpr const char* kHeldUp =
    "a write held the event loop up until the watchdog drained the line";

// Generous bounds: sanitizer builds run several times slower, and the machine is shared.
constexpr auto kTickBound = 500ms;

} // namespace

class TestE2eRobustness : public QObject {
    Q_OBJECT

private slots:
    void unplugAndReplug();
    void floodAboveLineRate();
    void silentBoard();
    void boardThatStopsReading();
};

void TestE2eRobustness::unplugAndReplug() {
    BoardSession session({"--unplug-after", "1.5", "--replug-after", "2.5"});
    const QString first = session.DevicePath();
    QVERIFY(!first.isEmpty());
    QVERIFY(session.TalkThrough(session.link));
    QVERIFY(session.WaitForStatus());

    // The adapter goes, and its device node (the link) with it.
    QVERIFY(session.WaitFor([&] { return !QFileInfo(session.link).isSymLink(); }));
    const std::size_t settled = session.ticks.Ticks().size() + 2;
    QVERIFY(session.WaitFor([&] { return session.ticks.Ticks().size() >= settled; }));
    session.ticks.Clear();
    const auto cpuBefore = Clock::now();
    const auto cpuStart = CpuTime();
    QTest::qWait(1000);
    const auto cpuUsed = CpuTime() - cpuStart;
    const auto wall = Clock::now() - cpuBefore;

    // The panel goes on polling as before: frames out, nothing in, nothing reported.
    const std::vector<TickRecord> ticks = session.ticks.Ticks();
    const TickRecord& before = session.ticks.Before();
    QVERIFY2(ticks.size() >= 5, qPrintable(QString::number(ticks.size())));
    QVERIFY(OutCountAdvancesEachTick(before, ticks));
    for (const TickRecord& tick : ticks) {
        QCOMPARE(tick.InLength, QStringLiteral("  0"));
        QCOMPARE(tick.InMessage, QString());
        QCOMPARE(tick.InCount, before.InCount);
        QVERIFY(tick.SameTexts(before));
    }
    QVERIFY(session.window->IsTalking());
    // A second without a frame: the texts keep the last one, the indicators show nothing
    // is known.
    QVERIFY(session.WaitFor([&] { return session.Fill("LblTpaInReset") == QColor(Qt::black); }));
    QCOMPARE(session.Fill("Lbl50"), QColor(Qt::black));
    QCOMPARE(session.Text("TbxAdcRef"), QStringLiteral("512"));
    // Without spinning: ten polls a second cost next to nothing (spinning costs a whole
    // second of one core).
    QVERIFY2(cpuUsed < wall / 3, qPrintable(QStringLiteral("%1 ms of CPU in %2 ms")
                                                .arg(Milliseconds(cpuUsed))
                                                .arg(Milliseconds(wall))));

    // Put back: a new terminal behind the same link. Unticking and ticking "Talk" opens
    // it afresh and the board talks again.
    const QString second = session.sim.ReadLine();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(QFileInfo(session.link).symLinkTarget(), second);
    QVERIFY(session.SetTalk(false));
    const int inCount = session.Number("TbxInCount");
    QVERIFY(session.TalkThrough(session.link));
    QVERIFY(session.WaitFor([&] {
        return session.Text("TbxInMessageLength") == QLatin1String(" 13") &&
               session.Number("TbxInCount") > inCount;
    }));
    QCOMPARE(session.Text("TbxAdcRef"), QStringLiteral("512"));
    QCOMPARE(session.Fill("Lbl50"), QColor(Qt::green)); // coloured again
    QVERIFY(session.reported.isEmpty());
    QVERIFY(session.SetTalk(false));
    QVERIFY(session.sim.Stop());
}

void TestE2eRobustness::floodAboveLineRate() {
    BoardSession session({"--flood"});
    QVERIFY(session.Talk());
    QTest::qWait(1000);
    session.ticks.Clear();
    const long long residentBefore = ResidentBytes();
    const auto start = Clock::now();
    QTest::qWait(3000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long long residentAfter = ResidentBytes();
    QVERIFY(session.SetTalk(false));

    const std::vector<TickRecord> ticks = session.ticks.Ticks();
    // About ten polls a second, none of them skipped or held up by the flood.
    QVERIFY2(ticks.size() >= 4 * seconds && ticks.size() <= 15 * seconds,
             qPrintable(QString::number(ticks.size())));
    QVERIFY(OutCountAdvancesEachTick(session.ticks.Before(), ticks));
    int full = 0;
    for (const TickRecord& tick : ticks) {
        const int length = Number(tick.InLength);
        QVERIFY2(length <= 255, qPrintable(tick.InLength));
        QCOMPARE(tick.InMessage.size(), 4 * length);
        full += length == 255 ? 1 : 0;
    }
    // The board sends far more than a poll keeps.
    QVERIFY2(full >= int(ticks.size()) / 2, qPrintable(QString::number(full)));
    QVERIFY2(LongestTick(ticks) < kTickBound,
             qPrintable(QString::number(Milliseconds(LongestTick(ticks)))));
    // Nothing piles up: the bytes a poll does not keep are dropped.
    QVERIFY(residentBefore > 0 && residentAfter > 0);
    QVERIFY2(residentAfter - residentBefore < 32LL * 1024 * 1024,
             qPrintable(QStringLiteral("%1 -> %2").arg(residentBefore).arg(residentAfter)));
    QVERIFY(session.reported.isEmpty());
}

void TestE2eRobustness::silentBoard() {
    BoardSession session({"--silent", "--verbose"});
    QVERIFY(session.Talk());
    QTest::qWait(1500);
    QVERIFY(session.SetTalk(false));

    const std::vector<TickRecord> ticks = session.ticks.Ticks();
    QVERIFY2(ticks.size() >= 6, qPrintable(QString::number(ticks.size())));
    QVERIFY(OutCountAdvancesEachTick(session.ticks.Before(), ticks));
    for (const TickRecord& tick : ticks) {
        QCOMPARE(tick.InLength, QStringLiteral("  0"));
        QCOMPARE(tick.OutMessage, QStringLiteral("000:192:192:"));
        QVERIFY(tick.SameDisplay(session.ticks.Before()));
    }
    // Every frame reached the board.
    const auto framesRead = [&] {
        return int(session.sim.ErrorOutput().count(QStringLiteral("control frame ")));
    };
    QVERIFY(session.WaitFor([&] { return framesRead() >= int(ticks.size()); }, 3000));
    QVERIFY(session.sim.Stop());
    QCOMPARE(framesRead(), int(ticks.size()));
    QVERIFY(session.reported.isEmpty());
}

void TestE2eRobustness::boardThatStopsReading() {
    PtyPair board;
    const BoardSideWatchdog watchdog(board, 15s);
    WindowFixture fixture;
    fixture.window->FormCreate();
    TickRecorder recorder(fixture);
    QVERIFY(fixture.TalkThrough(QString::fromStdString(board.SlavePath())));
    QVERIFY(QTest::qWaitFor([&] { return recorder.Ticks().size() >= 2; }, 5000));

    // The board stops reading: fill the line towards it until it takes no more.
    const int filler =
        ::open(board.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(filler >= 0);
    const auto closeFiller = qScopeGuard([filler] { ::close(filler); });
    QVERIFY(FillUntilFull(filler));

    recorder.Clear();
    const StallProbe probe;
    QTest::qWait(2000);
    QVERIFY2(!watchdog.Expired(), kHeldUp);
    const std::vector<TickRecord> ticks = recorder.Ticks();

    // Each poll gives its frame up after about one period and the next poll still comes.
    QVERIFY2(ticks.size() >= 5, qPrintable(QString::number(ticks.size())));
    QVERIFY(OutCountAdvancesEachTick(recorder.Before(), ticks));
    const auto longest = LongestTick(ticks);
    QVERIFY2(longest < kTickBound, qPrintable(QString::number(Milliseconds(longest))));
    // The writes did wait: the line really was full.
    QVERIFY2(longest >= 50ms, qPrintable(QString::number(Milliseconds(longest))));
    QVERIFY2(probe.Longest() < kTickBound,
             qPrintable(QString::number(Milliseconds(probe.Longest()))));

    // Unticking "Talk" while the line is still full returns too.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(fixture.Find<QCheckBox>("CbxTalk"), Qt::LeftButton);
    QVERIFY2(!watchdog.Expired(), kHeldUp);
    QVERIFY(!fixture.window->IsTalking());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(fixture.reported.isEmpty());
}

QTEST_MAIN(TestE2eRobustness)
#include "test_e2e_robustness.moc"
