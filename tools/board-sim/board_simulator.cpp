/*
 * Puts a board model behind a terminal and makes it behave, or misbehave, as the options ask. Run
 * waits in one poll loop for signals, for bytes from the terminal and for the nearest deadline.
 * Incoming bytes become control frames that change the model, and statuses go through Queue into
 * outgoing_, which Flush empties as the terminal takes it. Deadlines drive split frames, periodic
 * statuses, the cable and the timeline. The loop does this in one thread, so handlers share the
 * state without locks but must not block.
 */
#include "board_simulator.h"

#include "link/protocol.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kzd {

namespace {

// Frames that the terminal cannot take are dropped beyond this, as a line drops bytes
// that no one listens to.
constexpr std::size_t kMaxOutgoingBytes = 64 * 1024;
// How much a flood keeps queued for the terminal.
constexpr std::size_t kFloodChunkBytes = 4096;
// A split status frame: this many bytes first, the rest second.
constexpr std::size_t kSplitHeadBytes = 5;
// Stray bytes on each side of a write with --noise (at least one in all).
constexpr int kMaxStrayBytesPerSide = 2;
// Keeps the stray bytes apart from the supply noise drawn with the same seed.
constexpr std::uint64_t kStraySeedOffset = 0x5DEECE66DULL;

// Built from the iterator range, so zero bytes in a frame do not end the string.
std::string ToBytes(const StatusFrame& frame) {
    return std::string(frame.begin(), frame.end());
}

// Flushed line by line, since a script reading stdout through a pipe would otherwise wait for the
// path until the buffer filled.
void PrintLine(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

// signalFd has to be a signalfd, as Run reads signalfd_siginfo records from it. Supply noise,
// stray bytes and garbage each have their own generator, so drawing from one does not shift the
// others. silent_ and garbage_ are copies because the timeline changes them later.
BoardSimulator::BoardSimulator(const SimOptions& options, int signalFd)
    : options_(options), signalFd_(signalFd),
      model_(BoardModelOptions{options.Seed, options.SuppliesOut, options.Flags}),
      strayBytes_(options.Seed + kStraySeedOffset), garbageBytes_(options.Seed),
      silent_(options.Silent), garbage_(options.Garbage) {
    for (const SupplySetting& supply : options_.Supplies) {
        model_.SetSupply(supply.Supply, supply.Millivolts);
    }
    if (!options_.LinkPath.empty()) {
        link_.emplace(options_.LinkPath);
    }
}

BoardSimulator::~BoardSimulator() {
    if (link_) {
        link_->RemoveIfPointsTo(terminalPath_);
    }
    terminal_.Close();
}

// Says whether a control frame triggers a reply. With a period the clock sends the statuses, and
// with a flood FillFlood does; in each case the frames still reach the model.
bool BoardSimulator::Answers() const {
    return !options_.Period && !silent_ && !options_.Flood;
}

bool BoardSimulator::Quiet() const {
    return quietUntil_ && Clock::now() < *quietUntil_;
}

// Returns on any watched signal other than SIGUSR1 and SIGUSR2, and throws if poll fails for a
// reason other than an interruption.
void BoardSimulator::Run() {
    OpenTerminal();
    // Taken once the terminal is open and before RunTimeline, which measures its events from this
    // moment.
    start_ = Clock::now();
    if (options_.UnplugAfter) {
        unplugDue_ = start_ + *options_.UnplugAfter;
    }
    if (options_.Period) {
        nextPeriod_ = start_ + *options_.Period;
    }
    RunTimeline(start_); // what happens at 0 s comes before the first answer
    for (;;) {
        // Rebuilt on each turn, because unplugging and replugging change the descriptor. While
        // unplugged, count stays 1 and the second entry is not looked at.
        std::array<pollfd, 2> watch{{{signalFd_, POLLIN, 0}, {-1, 0, 0}}};
        nfds_t count = 1;
        if (terminal_.IsOpen()) {
            // Room is asked for only when there is something to write. A terminal with space is
            // nearly always writable, so asking without need would keep the loop spinning.
            const bool wantsRoom = !outgoing_.empty() || (options_.Flood && !silent_);
            watch[1] = {terminal_.MasterFd(),
                        static_cast<short>(POLLIN | (wantsRoom ? POLLOUT : 0)), 0};
            count = 2;
        }
        const int ready = ::poll(watch.data(), count, MillisecondsToNextDeadline(Clock::now()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if ((watch[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t got = ::read(signalFd_, &info, sizeof info);
            const int signal = static_cast<int>(info.ssi_signo);
            if (signal == SIGUSR1 || signal == SIGUSR2) {
                // A script's hand on the cable, at the moment it chooses; from then on
                // the cable is the script's, not the clock's.
                unplugDue_.reset();
                replugDue_.reset();
                if (signal == SIGUSR1 && terminal_.IsOpen()) {
                    Unplug();
                } else if (signal == SIGUSR2 && !terminal_.IsOpen()) {
                    PlugBackIn();
                }
                // The terminal's entry in watch may now describe a closed descriptor, so its
                // events are skipped. A deadline already due is not lost: the next poll gets a
                // timeout of 0.
                continue;
            }
            if (options_.Verbose) {
                PrintLine(stderr, "signal " + std::to_string(signal) + ": ending");
            }
            return;
        }
        if (count == 2) {
            if ((watch[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ReadControlFrames();
            }
            if ((watch[1].revents & POLLOUT) != 0 && terminal_.IsOpen()) {
                if (options_.Flood && !silent_) {
                    FillFlood();
                }
                Flush();
            }
        }
        RunDueDeadlines(Clock::now());
    }
}

// Serves both the start and each replug, so the path is printed again and the quiet time begins
// anew every time.
void BoardSimulator::OpenTerminal() {
    terminal_.Open();
    terminalPath_ = terminal_.SlavePath();
    // The link is in place before the path is printed, so whoever reads the path can
    // use the link at once.
    if (link_) {
        link_->PointTo(terminalPath_);
    }
    PrintLine(stdout, terminalPath_);
    if (options_.QuietStart) {
        quietUntil_ = Clock::now() + *options_.QuietStart;
    }
    if (options_.Flood && !silent_) {
        FillFlood();
        Flush();
    }
}

void BoardSimulator::PlugBackIn() {
    OpenTerminal();
    if (options_.Verbose) {
        PrintLine(stderr, "replugged " + terminalPath_);
    }
}

// Clears what was in transit in both directions, so a replugged terminal starts on a frame
// boundary. The model is untouched: levels, clip counts and stores outlive the cable.
void BoardSimulator::Unplug() {
    // Like an adapter's device node, the link goes with the terminal; left behind, it
    // could come to name another program's terminal once the number is reused.
    if (link_) {
        link_->RemoveIfPointsTo(terminalPath_);
    }
    terminal_.Close();
    reader_.Clear();
    outgoing_.clear();
    splitTail_.clear();
    splitTailDue_.reset();
    heldFrame_.clear();
    // Goes together with the held text: RunDueDeadlines takes a substr at byte 5, which throws on
    // an empty string.
    heldHeadDue_.reset();
    if (options_.Verbose) {
        PrintLine(stderr, "unplugged " + terminalPath_);
    }
}

// Reads until nothing is left, which relies on the master side being non-blocking; a blocking read
// would stall the deadlines. A frame cut by the end of the buffer is completed by reader_ on the
// next read.
void BoardSimulator::ReadControlFrames() {
    std::array<char, 4096> buffer{};
    while (terminal_.IsOpen()) {
        const ssize_t count = ::read(terminal_.MasterFd(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return; // drained (EAGAIN)
        }
        for (const ControlFrame& frame :
             reader_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            HandleControlFrame(frame);
        }
    }
}

void BoardSimulator::HandleControlFrame(const ControlFrame& frame) {
    ++controlFrames_;
    if (options_.SplitAtPoll) {
        FinishHeldFrame(); // the poll has read by now
    }
    // On its own clock the board's time passes with the clock, not with the frames.
    if (!options_.Period) {
        // This and Apply are the first two steps of the model's Answer, taken apart so that the
        // status can be left out, delayed or sent on the clock.
        model_.ElapsePollPeriod();
    }
    model_.Apply(frame);
    if (options_.Verbose) {
        PrintLine(stderr, "control frame " + std::to_string(controlFrames_) + ": " +
                              DescribeControlFrame(frame) +
                              "; EEPROM stores: " + std::to_string(model_.StoreCount()));
    }
    // A silent or quiet board has still obeyed the frame by this point.
    if (Answers() && !Quiet()) {
        SendStatus();
    }
}

void BoardSimulator::FinishHeldFrame() {
    // A waiting tail belongs to an older frame than a held one, so it goes first.
    if (!splitTail_.empty()) {
        // exchange leaves the member truly empty, which a plain move does not promise, and empty()
        // is what tells whether a tail is waiting.
        Send(std::exchange(splitTail_, {}));
        splitTailDue_.reset();
    }
    if (heldHeadDue_) {
        heldHeadDue_.reset(); // the poll came early: the frame goes whole
        Send(std::exchange(heldFrame_, {}));
    }
}

// When several options are set, SplitAtPoll wins over Split, and Split over RunTogether.
void BoardSimulator::SendStatus() {
    if (options_.SplitAtPoll) {
        // The board's time is the poll's: the next control frame is due a period after this.
        heldFrame_ = StatusBytes();
        // The head is timed to arrive just before the next poll, which then finds an incomplete
        // frame; RunDueDeadlines sends the tail kSplitTailDelay after the head.
        heldHeadDue_ = Clock::now() + kPollPeriod - kSplitAtPollLead;
        return;
    }
    if (options_.Split) {
        // A tail still waiting is all this call sends. No new status is built, so two frames never
        // interleave.
        if (!splitTail_.empty()) {
            Send(std::exchange(splitTail_, {}));
            splitTailDue_.reset();
            return;
        }
        std::string frame = StatusBytes();
        // The tail is copied before resize cuts it off.
        splitTail_ = frame.substr(kSplitHeadBytes);
        frame.resize(kSplitHeadBytes);
        Send(std::move(frame));
        splitTailDue_ = Clock::now() + kSplitTailDelay;
        return;
    }
    std::string bytes = StatusBytes();
    // Two statuses with separate noise draws, joined before Send so that they are queued as one
    // write. With Noise on, stray bytes surround the pair and do not come between them.
    if (options_.RunTogether) {
        bytes += StatusBytes();
    }
    Send(std::move(bytes));
}

// Garbage has the length of a real status. The model is not asked for one meanwhile, so its supply
// noise resumes where it stopped.
std::string BoardSimulator::StatusBytes() {
    if (!garbage_) {
        return ToBytes(model_.Status());
    }
    std::string bytes(kStatusFrameSize, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(garbageBytes_.Between(0, 255));
    }
    return bytes;
}

void BoardSimulator::Send(std::string bytes) {
    Queue(std::move(bytes));
    Flush();
}

// Does nothing while unplugged, so periodic statuses may go on without a terminal and leave no
// backlog for the next one.
void BoardSimulator::Queue(std::string bytes) {
    if (!terminal_.IsOpen()) {
        return;
    }
    // Draws of 0 and 0 become 0 before and 1 after, giving 1 to 4 stray bytes per write. The
    // halves of a split frame are separate writes, so stray bytes can also land inside the frame.
    if (options_.Noise) {
        int before = strayBytes_.Between(0, kMaxStrayBytesPerSide);
        int after = strayBytes_.Between(0, kMaxStrayBytesPerSide);
        if (before + after == 0) {
            after = 1;
        }
        std::string wrapped;
        for (int i = 0; i < before; ++i) {
            wrapped += static_cast<char>(strayBytes_.Between(0, 255));
        }
        wrapped += bytes;
        for (int i = 0; i < after; ++i) {
            wrapped += static_cast<char>(strayBytes_.Between(0, 255));
        }
        bytes = std::move(wrapped);
    }
    // A write that does not fit is dropped whole, so the queue never holds a piece cut short by
    // the limit.
    if (outgoing_.size() + bytes.size() > kMaxOutgoingBytes) {
        return;
    }
    outgoing_ += bytes;
}

void BoardSimulator::Flush() {
    while (!outgoing_.empty() && terminal_.IsOpen()) {
        const ssize_t count = ::write(terminal_.MasterFd(), outgoing_.data(), outgoing_.size());
        if (count > 0) {
            // After a partial write the rest moves to the front and is tried again, keeping the
            // byte order.
            outgoing_.erase(0, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // poll() tells when there is room again
        } else {
            outgoing_.clear(); // the terminal takes nothing: the bytes are lost
            return;
        }
    }
}

void BoardSimulator::FillFlood() {
    // Ends because each turn adds at least one status. That needs kFloodChunkBytes to stay well
    // below kMaxOutgoingBytes; otherwise Queue could refuse and the size would stop growing.
    while (terminal_.IsOpen() && outgoing_.size() < kFloodChunkBytes) {
        Queue(StatusBytes());
    }
}

// Handles whatever is due at one shared moment. Unplugging comes before replugging, so a replug
// delay of 0 completes in the same pass, and the timeline runs last, having the final word over
// the other deadlines.
void BoardSimulator::RunDueDeadlines(Clock::time_point now) {
    if (heldHeadDue_ && *heldHeadDue_ <= now) {
        heldHeadDue_.reset();
        splitTail_ = heldFrame_.substr(kSplitHeadBytes);
        heldFrame_.resize(kSplitHeadBytes);
        Send(std::exchange(heldFrame_, {}));
        splitTailDue_ = now + kSplitTailDelay;
    }
    if (splitTailDue_ && *splitTailDue_ <= now) {
        splitTailDue_.reset();
        Send(std::exchange(splitTail_, {}));
    }
    if (nextPeriod_ && *nextPeriod_ <= now) {
        // The board's time passes even when nothing is sent, so clips keep counting through
        // silence and quiet time.
        model_.ElapsePollPeriod();
        if (!Quiet() && !silent_) {
            SendStatus();
        }
        // Ticks missed while busy are not made up.
        *nextPeriod_ += *options_.Period;
        // With a 100 ms period, a tick due at 100 and served at 130 leaves the next at 200, on the
        // grid. Served at 350, it would be 200 and already past, so the next is 450.
        if (*nextPeriod_ <= now) {
            *nextPeriod_ = now + *options_.Period;
        }
    }
    if (unplugDue_ && *unplugDue_ <= now) {
        unplugDue_.reset();
        Unplug();
        if (options_.ReplugAfter) {
            replugDue_ = now + *options_.ReplugAfter;
        }
    }
    if (replugDue_ && *replugDue_ <= now) {
        replugDue_.reset();
        PlugBackIn();
    }
    RunTimeline(now);
}

void BoardSimulator::RunTimeline(Clock::time_point now) {
    const std::vector<TimelineEvent>& events = options_.Timeline;
    // Relies on events sorted by time, as the first one not yet due stops the loop. nextEvent_
    // only moves forward, so an event runs once.
    for (; nextEvent_ < events.size() && start_ + events[nextEvent_].At <= now; ++nextEvent_) {
        const TimelineEvent& event = events[nextEvent_];
        if (options_.Verbose) {
            char at[32];
            std::snprintf(at, sizeof at,
                          "timeline %.1f s: ", static_cast<double>(event.At.count()) / 1000.0);
            // Printed before the event is applied, so lines such as "unplugged" follow their
            // cause.
            PrintLine(stderr, at + DescribeEvent(event));
        }
        Apply(event);
    }
}

void BoardSimulator::Apply(const TimelineEvent& event) {
    switch (event.Action) {
    case TimelineAction::Supply:
        model_.SetSupply(event.Setting.Supply, event.Setting.Millivolts);
        break;
    case TimelineAction::SetFlags:
        model_.SetExtraFlags(static_cast<std::uint8_t>(model_.ExtraFlags() | event.Flags));
        break;
    case TimelineAction::ClearFlags:
        // Clears only bits set as extra flags; the reset flag comes from the model's own state and
        // stays.
        model_.SetExtraFlags(static_cast<std::uint8_t>(model_.ExtraFlags() & ~event.Flags));
        break;
    case TimelineAction::Silent:
        silent_ = true;
        break;
    case TimelineAction::Garbage:
        // Garbage has to be sent to be seen, so it ends a silence.
        silent_ = false;
        garbage_ = true;
        break;
    case TimelineAction::Unplug:
        if (terminal_.IsOpen()) {
            Unplug();
        }
        // Cancels a timed replug even if the cable was already out: after this event the terminal
        // stays away until Back or SIGUSR2.
        replugDue_.reset();
        break;
    case TimelineAction::Back:
        // Brings back normal answers and the cable, but leaves supplies and extra flags as earlier
        // events set them.
        silent_ = false;
        garbage_ = false;
        if (!terminal_.IsOpen()) {
            replugDue_.reset();
            PlugBackIn();
        }
        break;
    }
}

int BoardSimulator::MillisecondsToNextDeadline(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    std::optional<Clock::time_point> event;
    if (nextEvent_ < options_.Timeline.size()) {
        event = start_ + options_.Timeline[nextEvent_].At;
    }
    // The end of the quiet time is not listed, since nothing has to happen at that moment; Quiet
    // is checked when a status is due.
    for (const auto& due :
         {heldHeadDue_, splitTailDue_, nextPeriod_, unplugDue_, replugDue_, event}) {
        if (due && (!next || *due < *next)) {
            next = due;
        }
    }
    if (!next) {
        // Tells poll to wait without a time limit.
        return -1;
    }
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // deadline. A deadline already past gives 0, and the one-day cap keeps the value within int;
    // after such a wait the loop simply works it out again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 24 * 60 * 60 * 1000));
}

} // namespace kzd
