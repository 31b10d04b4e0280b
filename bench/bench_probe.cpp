// kzd-bench-probe: measures a running panel from the outside. It plays the board on a
// pseudo-terminal (time-stamping each control frame as it becomes readable), starts
// the program under test, finds its window, clicks in it through XTEST and watches it
// being drawn through DAMAGE. Every time comes from one clock, CLOCK_MONOTONIC.
//
//   kzd-bench-probe startup EXE LOG [--runs N]
//   kzd-bench-probe session EXE LOG [--ticks N] [--presses N] [--changes N] [--xserver PID]
//   kzd-bench-probe cpu     EXE LOG [--ticks N] [--talk 0|1] [--xserver PID]
//   kzd-bench-probe callgrind EXE LOG [--ticks N] [--talk 0|1]
//   kzd-bench-probe callgrind-startup EXE LOG
//   kzd-bench-probe hold    EXE LOG [--seconds N]
//   kzd-bench-probe reference - LOG [--ticks N]
//
// Results go to standard output as "key value" lines (times in ms); progress and
// problems to standard error. The session, cpu and callgrind modes write Settings.txt
// beside EXE, naming the board's terminal; "--talk 0" is for a program that opens it
// by itself, without a "Talk" box to tick.

#include "bench_board.h"
#include "child_process.h"
#include "stats.h"
#include "x_session.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kzd::bench {

namespace {

using namespace std::chrono_literals;

// Where the panel's controls are, in its window's own coordinates (from its form).
constexpr Point kTalkBox{299 + 8, 208 + 9};
constexpr Point kStoreButton{6 + 168 / 2, 88 + 22 / 2};
constexpr Rect kV50Box{269, 50, 45, 21};
constexpr std::uint8_t kStoreCommand = 0x04;
constexpr int kBassMidLevel = 192; // 0 dB: the board model counts no clipping
constexpr int kSettledV50Mv = 50000;
constexpr int kChangedV50Mv = 48000;

double Ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

void Put(const std::string& key, double value) {
    std::printf("%s %.3f\n", key.c_str(), value);
    std::fflush(stdout);
}

void Note(const std::string& text) {
    std::fprintf(stderr, "kzd-bench-probe: %s\n", text.c_str());
}

// The machine's own floor for a 100 ms wake-up: a plain loop on an absolute
// CLOCK_MONOTONIC schedule that, like a poll, reads what waits and writes a control
// frame, on a pseudo-terminal as the panel does. Runs in a child until killed.
[[noreturn]] void RunReferenceLoop(const std::string& slavePath) {
    const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ::_exit(1);
    }
    constexpr long kNanosecondsPerSecond = 1'000'000'000;
    const std::array<char, kControlFrameSize> frame{0, static_cast<char>(kBassMidLevel),
                                                    static_cast<char>(kBassMidLevel)};
    std::array<char, 256> buffer{};
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += std::chrono::nanoseconds(kPollPeriod).count();
        if (next.tv_nsec >= kNanosecondsPerSecond) {
            next.tv_nsec -= kNanosecondsPerSecond;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        [[maybe_unused]] const ssize_t written = ::write(fd, frame.data(), frame.size());
    }
}

class Probe {
public:
    explicit Probe(std::string executable, std::string logPath, pid_t xServer)
        : executable_(std::move(executable)), logPath_(std::move(logPath)), xServer_(xServer) {}

    void Startup(int runs);
    void Session(int ticks, int presses, int changes);
    void Cpu(int ticks, bool talk);
    void Callgrind(int ticks, bool talk);
    void CallgrindStartup();
    void Hold(std::chrono::seconds span);
    void Reference(int ticks);

private:
    void Pump(Clock::time_point until);
    void PumpFor(Clock::duration span) { PumpUntil(Clock::now() + span); }
    void PumpUntil(Clock::time_point until);
    Arrival NextArrival(Clock::duration timeout);
    void Launch();
    // Plays the board, starts the program with Settings.txt naming the board's terminal,
    // ticks "Talk" when asked, and lets ten ticks pass.
    void StartTalking(bool talk);
    void End();
    // Runs one monitor command of valgrind's gdb server in the program ("zero", "dump").
    void Monitor(const std::string& command);
    // Starts the program under callgrind from now on, its counts in `counts` (and
    // `counts`.N for each dump), with `options` besides.
    void UnderCallgrind(const std::string& counts, const std::vector<std::string>& options = {});
    Point OnScreen(Point inWindow) {
        const Point origin = x_.Origin(window_);
        return {origin.X + inWindow.X, origin.Y + inWindow.Y};
    }

    void MeasurePeriod(int ticks);
    void MeasurePresses(int presses);
    void MeasureScreen(int changes);

    std::string executable_;
    std::string logPath_;
    pid_t xServer_ = 0; // the X server, whose CPU time is measured beside the program's
    // What the program is started under (valgrind), and how long it may take to show its
    // window and to tick.
    std::vector<std::string> launcher_;
    Clock::duration launchLimit_ = 30s;
    Clock::duration tickLimit_ = 1s;
    XSession x_;
    std::optional<BenchBoard> board_;
    BoardModel model_;
    bool answer_ = false; // reply to each control frame with a status frame
    std::unique_ptr<ChildProcess> child_;
    std::uint32_t window_ = 0;
    Clock::time_point mappedAt_;
    std::optional<Clock::time_point> firstDrawnAt_;
    std::deque<Arrival> arrivals_;
    std::deque<XNotice> notices_;
};

// One wait for whatever comes first: a control frame, an X event or the time limit.
void Probe::Pump(Clock::time_point until) {
    auto take = [&](Clock::time_point at) {
        for (const XNotice& notice : x_.TakeNotices(at)) {
            notices_.push_back(notice);
        }
    };
    // Events may already wait in the connection's queue, read along with a reply.
    const std::size_t before = notices_.size();
    take(Clock::now());
    if (notices_.size() != before) {
        return;
    }
    std::vector<pollfd> watch{{x_.Fd(), POLLIN, 0}};
    if (board_) {
        watch.push_back({board_->MasterFd(), POLLIN, 0});
    }
    const auto left = std::max(Clock::duration::zero(), until - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
    const int ready = ::ppoll(watch.data(), watch.size(), &timeout, nullptr);
    const Clock::time_point now = Clock::now();
    if (ready < 0 && errno != EINTR) {
        throw std::runtime_error("ppoll failed");
    }
    if (board_ && (watch[1].revents & POLLIN) != 0) {
        for (const Arrival& arrival : board_->ReadFrames(now)) {
            if (answer_) {
                const StatusFrame status = model_.Answer(arrival.Frame);
                board_->Write(
                    std::string_view(reinterpret_cast<const char*>(status.data()), status.size()));
            }
            arrivals_.push_back(arrival);
        }
    }
    take(now);
}

void Probe::PumpUntil(Clock::time_point until) {
    while (Clock::now() < until) {
        Pump(until);
    }
}

Arrival Probe::NextArrival(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (arrivals_.empty()) {
        if (Clock::now() >= deadline) {
            throw std::runtime_error("no control frame came within " + std::to_string(Ms(timeout)) +
                                     " ms");
        }
        Pump(deadline);
    }
    const Arrival arrival = arrivals_.front();
    arrivals_.pop_front();
    return arrival;
}

// Starts the program and waits for its top-level window to be mapped (and drawn).
void Probe::Launch() {
    notices_.clear();
    firstDrawnAt_.reset();
    std::vector<std::string> command = launcher_;
    command.push_back(executable_);
    child_ = std::make_unique<ChildProcess>(command, logPath_);
    const auto deadline = child_->StartedAt() + launchLimit_;
    std::optional<Clock::time_point> mapped;
    while (!mapped || !firstDrawnAt_) {
        if (Clock::now() >= deadline || !child_->Running()) {
            throw std::runtime_error(executable_ + " showed no window");
        }
        Pump(std::min(deadline, Clock::now() + 50ms));
        while (!notices_.empty()) {
            const XNotice notice = notices_.front();
            notices_.pop_front();
            if (notice.What == XNotice::Kind::Created) {
                // Watched from its creation, so that its very first drawing is seen.
                x_.WatchDamage(notice.Window);
            } else if (notice.What == XNotice::Kind::Mapped && !mapped &&
                       x_.WindowPid(notice.Window) == child_->Pid()) {
                window_ = notice.Window;
                mapped = notice.At;
            } else if (notice.What == XNotice::Kind::Damaged && mapped &&
                       notice.Window == window_ && !firstDrawnAt_) {
                firstDrawnAt_ = notice.At;
            }
        }
    }
    mappedAt_ = *mapped;
}

// Closes the window as a window manager would; a program that does not end on that is
// sent SIGTERM, then SIGKILL.
void Probe::End() {
    x_.RequestClose(window_);
    if (!child_->WaitExit(10s)) {
        Note("the window's close request did not end the program; sending SIGTERM");
        child_->Signal(SIGTERM);
        if (!child_->WaitExit(5s)) {
            Note("SIGTERM did not end the program either; killing it");
            child_->Signal(SIGKILL);
            (void)child_->WaitExit(5s);
        }
    }
    child_.reset();
    window_ = 0;
    arrivals_.clear();
    notices_.clear();
}

void Probe::Startup(int runs) {
    std::vector<double> mapped;
    std::vector<double> drawn;
    // The first run fills the file system's and the X server's caches; not counted.
    for (int run = 0; run <= runs; ++run) {
        Launch();
        if (run > 0) {
            mapped.push_back(Ms(mappedAt_ - child_->StartedAt()));
            drawn.push_back(Ms(*firstDrawnAt_ - child_->StartedAt()));
        }
        End();
        PumpFor(200ms);
    }
    Put("startup_mapped_median", Median(mapped));
    Put("startup_mapped_min", Minimum(mapped));
    Put("startup_mapped_max", Maximum(mapped));
    Put("startup_drawn_median", Median(drawn));
    Put("startup_runs", runs);
}

void Probe::Hold(std::chrono::seconds span) {
    Launch();
    PumpFor(2s); // start-up work done
    const auto cpuBefore = child_->CpuTime();
    const auto start = Clock::now();
    PumpFor(span);
    const auto wall = Clock::now() - start;
    const auto cpu = child_->CpuTime() - cpuBefore;
    Put("cpu_ms_per_min", Ms(cpu) * 60'000.0 / Ms(wall));
    Put("peak_kib", static_cast<double>(child_->PeakResidentKiB()));
    End();
}

void Probe::StartTalking(bool talk) {
    board_.emplace();
    const auto settings = std::filesystem::path(executable_).parent_path() / "Settings.txt";
    {
        std::ofstream out(settings, std::ios::trunc);
        out << board_->SlavePath() << '\n' << kBassMidLevel << '\n' << kBassMidLevel << '\n';
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + settings.string());
        }
    }
    Launch();
    answer_ = true;
    if (talk) {
        PumpFor(300ms);
        x_.MovePointer(OnScreen(kTalkBox));
        PumpFor(50ms);
        x_.Click();
    }
    (void)NextArrival(std::max<Clock::duration>(3s, tickLimit_)); // the poll runs
    for (int i = 0; i < 10; ++i) {
        (void)NextArrival(tickLimit_); // settle
    }
}

void Probe::Session(int ticks, int presses, int changes) {
    StartTalking(true);
    MeasurePeriod(ticks);
    if (presses > 0) {
        MeasurePresses(presses);
    }
    if (changes > 0) {
        MeasureScreen(changes);
    }
    Put("peak_kib", static_cast<double>(child_->PeakResidentKiB()));
    End();
}

// CPU time per minute over `ticks` ticks of a program talking to the board (and of the
// X server meanwhile).
void Probe::Cpu(int ticks, bool talk) {
    StartTalking(talk);
    MeasurePeriod(ticks);
    Put("peak_kib", static_cast<double>(child_->PeakResidentKiB()));
    End();
}

void Probe::Monitor(const std::string& command) {
    ChildProcess vgdb({"vgdb", "--pid=" + std::to_string(child_->Pid()), command}, logPath_);
    if (!vgdb.WaitExit(60s)) {
        throw std::runtime_error("vgdb " + command + " did not return");
    }
}

void Probe::UnderCallgrind(const std::string& counts, const std::vector<std::string>& options) {
    launcher_ = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + counts};
    launcher_.insert(launcher_.end(), options.begin(), options.end());
    launchLimit_ = 600s;
    tickLimit_ = 30s;
}

// The instructions a callgrind dump counted (its "totals:" line), once it is written
// whole: that line comes last.
double DumpTotals(const std::string& path, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::ifstream dump(path);
        std::string line;
        while (std::getline(dump, line)) {
            if (line.starts_with("totals:")) {
                return std::stod(line.substr(7));
            }
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("no totals in " + path);
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Instructions per tick, counted by callgrind over `ticks` ticks of talking: everything
// the program does between two counts (the poll, the window's updates, its painting and
// its talk with the X server), over the number of control frames the board received.
void Probe::Callgrind(int ticks, bool talk) {
    const std::string counts = logPath_ + ".callgrind";
    UnderCallgrind(counts);
    StartTalking(talk);
    Monitor("zero");
    arrivals_.clear();
    const Clock::time_point start = Clock::now();
    int counted = 0;
    while (counted < ticks) {
        (void)NextArrival(tickLimit_);
        ++counted;
    }
    Monitor("dump");
    counted += static_cast<int>(arrivals_.size()); // frames that came during the dump request
    const double wallMs = Ms(Clock::now() - start);
    const double instructions = DumpTotals(counts + ".1", 60s);
    Put("callgrind_ticks", counted);
    Put("callgrind_period_mean", wallMs / counted);
    Put("instructions_per_tick", instructions / counted);
    End();
}

// Instructions from the start of the program to the end of its first drawing: callgrind
// dumps its counts as the first flush of the window's backing store to the display
// returns.
void Probe::CallgrindStartup() {
    const std::string counts = logPath_ + ".callgrind";
    UnderCallgrind(counts, {"--dump-after=QBackingStore::flush*"});
    Launch();
    Put("startup_instructions", DumpTotals(counts + ".1", 60s));
    End();
}

// The period between control frames as the board sees them, and the CPU time the
// panel spends meanwhile (a status frame answers every control frame).
void Probe::MeasurePeriod(int ticks) {
    arrivals_.clear();
    const Arrival first = NextArrival(1s);
    const auto cpuBefore = child_ ? child_->CpuTime() : std::chrono::nanoseconds::zero();
    const auto serverBefore =
        xServer_ != 0 ? CpuTimeOf(xServer_) : std::chrono::nanoseconds::zero();
    std::vector<double> periods;
    Clock::time_point last = first.At;
    while (static_cast<int>(periods.size()) < ticks) {
        const Arrival arrival = NextArrival(5s);
        periods.push_back(Ms(arrival.At - last));
        last = arrival.At;
    }
    const auto cpu = child_ ? child_->CpuTime() - cpuBefore : std::chrono::nanoseconds::zero();
    const auto server =
        xServer_ != 0 ? CpuTimeOf(xServer_) - serverBefore : std::chrono::nanoseconds::zero();
    const double wallMs = Ms(last - first.At);
    std::vector<double> deviations;
    int late = 0;
    for (const double period : periods) {
        deviations.push_back(std::abs(period - Ms(kPollPeriod)));
        late += period > Ms(kPollPeriod) + 2.0 ? 1 : 0;
    }
    Put("period_ticks", static_cast<double>(periods.size()));
    Put("period_median", Median(periods));
    Put("period_mean", Mean(periods));
    Put("period_min", Minimum(periods));
    Put("period_max", Maximum(periods));
    Put("period_dev_p99", Percentile(deviations, 0.99));
    Put("period_dev_max", Maximum(deviations));
    Put("period_over_2ms", late);
    if (child_) {
        Put("cpu_ms_per_min", Ms(cpu) * 60'000.0 / wallMs);
    }
    if (xServer_ != 0) {
        Put("xserver_cpu_ms_per_min", Ms(server) * 60'000.0 / wallMs);
    }
}

void Probe::Reference(int ticks) {
    board_.emplace();
    answer_ = true;
    const pid_t loop = ::fork();
    if (loop < 0) {
        throw std::runtime_error("fork failed");
    }
    if (loop == 0) {
        RunReferenceLoop(board_->SlavePath());
    }
    try {
        for (int i = 0; i < 10; ++i) {
            (void)NextArrival(1s); // settle
        }
        MeasurePeriod(ticks);
    } catch (...) {
        (void)::kill(loop, SIGKILL);
        (void)::waitpid(loop, nullptr, 0);
        throw;
    }
    (void)::kill(loop, SIGKILL);
    (void)::waitpid(loop, nullptr, 0);
}

// A click on "Store EEPROM" at a chosen moment after a tick, to the control frame that
// carries its command. The moments are spread evenly over the period, in a shuffled
// order, so that the press meets every phase of the poll.
void Probe::MeasurePresses(int presses) {
    x_.MovePointer(OnScreen(kStoreButton));
    PumpFor(300ms);
    arrivals_.clear();
    std::vector<double> latencies;
    int extra = 0;
    Arrival tick = NextArrival(1s);
    for (int i = 0; i < presses; ++i) {
        const int slot = (i * 7) % presses;
        const auto phase =
            std::chrono::duration_cast<Clock::duration>(kPollPeriod * slot) / presses;
        PumpUntil(tick.At + phase);
        for (const Arrival& early : arrivals_) {
            extra += (early.Frame[0] & kStoreCommand) != 0 ? 1 : 0;
        }
        arrivals_.clear();
        const Clock::time_point pressedAt = Clock::now();
        x_.Click();
        do {
            tick = NextArrival(2s);
        } while ((tick.Frame[0] & kStoreCommand) == 0);
        latencies.push_back(Ms(tick.At - pressedAt));
        // The next press is timed from the next plain tick, so no command is pending.
        tick = NextArrival(1s);
        extra += (tick.Frame[0] & kStoreCommand) != 0 ? 1 : 0;
    }
    Put("press_count", static_cast<double>(latencies.size()));
    Put("press_median", Median(latencies));
    Put("press_min", Minimum(latencies));
    Put("press_max", Maximum(latencies));
    Put("press_extra_frames", extra);
}

// A status frame with a new +50 V reading, written at a chosen moment after a tick, to
// the change of the pixels of the +50 V box. The board sends nothing else meanwhile,
// so that box changes only when we change it. Each change is taken at the first DAMAGE
// notice over the box whose pixels differ from the previous reading.
void Probe::MeasureScreen(int changes) {
    answer_ = false;
    x_.WatchDamage(window_);
    auto send = [&](int v50Mv) { board_->Write(StatusFrameBytes(v50Mv)); };
    (void)NextArrival(1s);
    send(kSettledV50Mv);
    for (int i = 0; i < 3; ++i) {
        (void)NextArrival(1s);
    }
    PumpFor(30ms);
    std::vector<std::uint8_t> shown = x_.Image(window_, kV50Box);

    std::vector<double> frameToScreen;
    std::vector<double> tickToScreen;
    std::vector<double> readTimes; // one look at the pixels: the resolution of the check
    int missed = 0;
    for (int i = 0; i < changes; ++i) {
        arrivals_.clear();
        const Arrival tick = NextArrival(1s);
        const int slot = (i * 7) % changes;
        // 5 to 90 ms after the tick: well inside the period, so the next tick reads it whole.
        const auto phase = 5ms + std::chrono::duration_cast<Clock::duration>(85ms * slot) / changes;
        PumpUntil(tick.At + phase);
        arrivals_.clear();
        notices_.clear();
        const Clock::time_point writtenAt = Clock::now();
        send(i % 2 == 0 ? kChangedV50Mv : kSettledV50Mv);
        std::optional<Clock::time_point> readTick;
        std::optional<Clock::time_point> changedAt;
        const auto deadline = writtenAt + 1s;
        while (!changedAt && Clock::now() < deadline) {
            Pump(deadline);
            if (!readTick && !arrivals_.empty()) {
                readTick = arrivals_.front().At;
            }
            while (!notices_.empty() && !changedAt) {
                const XNotice notice = notices_.front();
                notices_.pop_front();
                if (notice.What != XNotice::Kind::Damaged || notice.Window != window_ ||
                    !notice.Area.Intersects(kV50Box)) {
                    continue;
                }
                const Clock::time_point readFrom = Clock::now();
                std::vector<std::uint8_t> now = x_.Image(window_, kV50Box);
                readTimes.push_back(Ms(Clock::now() - readFrom));
                if (now != shown) {
                    changedAt = notice.At;
                    shown = std::move(now);
                }
            }
        }
        if (!changedAt || !readTick) {
            ++missed;
            PumpFor(300ms);
            shown = x_.Image(window_, kV50Box);
            continue;
        }
        frameToScreen.push_back(Ms(*changedAt - writtenAt));
        tickToScreen.push_back(Ms(*changedAt - *readTick));
    }
    Put("screen_count", static_cast<double>(frameToScreen.size()));
    Put("screen_missed", missed);
    Put("screen_frame_median", Median(frameToScreen));
    Put("screen_frame_max", Maximum(frameToScreen));
    Put("screen_tick_median", Median(tickToScreen));
    Put("screen_tick_max", Maximum(tickToScreen));
    Put("screen_read_median", Median(readTimes));
    answer_ = true;
}

int Run(int argc, char** argv) {
    if (argc < 4) {
        std::fputs(
            "usage: kzd-bench-probe startup|session|cpu|callgrind|callgrind-startup|hold|reference "
            "EXE LOG "
            "[--runs N] [--ticks N] [--presses N] [--changes N] [--seconds N] [--talk 0|1] "
            "[--xserver PID]\n",
            stderr);
        return 2;
    }
    const std::string mode = argv[1];
    std::map<std::string, int> options{{"--runs", 9},     {"--ticks", 600},  {"--presses", 30},
                                       {"--changes", 30}, {"--seconds", 60}, {"--talk", 1},
                                       {"--xserver", 0}};
    for (int i = 4; i + 1 < argc; i += 2) {
        const auto option = options.find(argv[i]);
        if (option == options.end()) {
            std::fprintf(stderr, "kzd-bench-probe: unknown option %s\n", argv[i]);
            return 2;
        }
        option->second = std::stoi(argv[i + 1]);
    }
    Probe probe(std::filesystem::absolute(argv[2]).string(), argv[3], options["--xserver"]);
    if (mode == "startup") {
        probe.Startup(options["--runs"]);
    } else if (mode == "session") {
        probe.Session(options["--ticks"], options["--presses"], options["--changes"]);
    } else if (mode == "cpu") {
        probe.Cpu(options["--ticks"], options["--talk"] != 0);
    } else if (mode == "callgrind") {
        probe.Callgrind(options["--ticks"], options["--talk"] != 0);
    } else if (mode == "callgrind-startup") {
        probe.CallgrindStartup();
    } else if (mode == "reference") {
        probe.Reference(options["--ticks"]);
    } else if (mode == "hold") {
        probe.Hold(std::chrono::seconds(options["--seconds"]));
    } else {
        std::fprintf(stderr, "kzd-bench-probe: unknown mode %s\n", mode.c_str());
        return 2;
    }
    return 0;
}

} // namespace

} // namespace kzd::bench

int main(int argc, char** argv) {
    try {
        return kzd::bench::Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kzd-bench-probe: %s\n", error.what());
        return 1;
    }
}
