/*
 * Runs one watch of a board from start line to end line. Each tick checks, in this order, for lost
 * output, a stop, the duration, a closed port and a vanished line before it polls, and a decoded
 * frame has to pass the gate before it counts. One collector and one set of stretches feed both
 * the summary and the final judgement. A port that does not open at the start skips the loop but
 * still gets its end line, summary and outcome.
 */
#include "board_watch.h"

#include "board_frames.h"
#include "check_judging.h"
#include "check_options.h"
#include "check_text.h"
#include "limits/limits.h"
#include "link/serial_port.h"
#include "results/layouts.h"
#include "results/verdict.h"
#include "watch_stretches.h"

#include <cerrno>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kzd {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Writes and flushes each line; after the first that fails, writes nothing more.
class LineWriter {
public:
    // Keeps a reference to the request, which must outlive the writer.
    LineWriter(const WatchRequest& request, std::FILE* out) : request_(request), out_(out) {}

    // An entry without a time gets the time of writing.
    void Write(WatchEntry entry) {
        // The clock's epoch, which a default time_point holds, stands for no time set.
        if (entry.Time == std::chrono::system_clock::time_point{}) {
            entry.Time = std::chrono::system_clock::now();
        }
        Put(WatchLine(request_.Who, entry, request_.Format));
    }
    void Put(const std::string& text) {
        if (error_ != 0) {
            return;
        }
        // Cleared first so that a failure that leaves errno alone is stored as EIO: error_ must
        // not stay 0 after a failed line, since 0 means go on writing.
        errno = 0;
        if (std::fputs(text.c_str(), out_) == EOF || std::fflush(out_) != 0) {
            error_ = errno != 0 ? errno : EIO;
            return;
        }
        // Added only once the line is flushed, so a line that failed never enters the digest.
        written_.Add(text);
    }
    int Error() const { return error_; }
    // Of every byte written, while none failed.
    std::string Sha256() const { return error_ != 0 ? std::string() : written_.Hex(); }

private:
    const WatchRequest& request_;
    std::FILE* out_;
    int error_ = 0;
    Sha256Stream written_;
};

// The name of the regular file `out` writes to, or empty: a pipe, a terminal, a file
// that has no name (any more).
std::string RegularFileName(std::FILE* out) {
    const int fd = ::fileno(out);
    struct stat info {};
    // A deleted file can still be open with no link left, and its /proc link would then read as
    // the old path with a suffix.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink == 0) {
        return {};
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string name(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), name.data(), name.size());
    // readlink cuts a long path without saying so, so a result that fills the buffer may be
    // incomplete and is given up.
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) {
        return {};
    }
    name.resize(static_cast<std::size_t>(length));
    return name;
}

// Leaves Time unset, so Write stamps the entry unless the caller sets a time first.
WatchEntry Event(std::string_view name, std::string reason = {}) {
    WatchEntry entry;
    entry.Event = name;
    entry.Reason = std::move(reason);
    return entry;
}

} // namespace

WatchOutcome RunWatch(const WatchRequest& request, std::FILE* out, std::FILE* err,
                      const volatile std::sig_atomic_t& stop) {
    const std::string device = SerialPort::ResolveDevicePath(request.Who.Port);
    LineWriter writer(request, out);
    if (request.Format == OutputFormat::Text) {
        writer.Put(WatchHeader());
    }
    WatchEntry startLine = Event("start");
    // Set here because Write stamps only its own copy, and the outcome's Started needs the same
    // time as the line.
    startLine.Time = std::chrono::system_clock::now();
    writer.Write(startLine);

    WatchSummary summary;
    WatchEntry end = Event("end");
    SerialPort port;
    port.SetDevice(request.Who.Port);
    try {
        port.Open();
    } catch (const SerialPortError& error) {
        std::fprintf(err, "kzd-check: %s\n%s\n", error.what(), error.Reason().c_str());
        end.Verdict = CheckVerdict::PortError;
        end.Reason = std::string(error.what()) + ": " + error.Reason();
        end.EndedBy = "port error";
    }

    CheckCollector all(request.Who.Judged, request.Who.Sent.HoldReset);
    BoardPoller poller(port, request.Who.Sent);
    // Frames no board sends are unreadable bytes, not failing frames.
    BoardFrameGate boardFrames(kSilenceLimit);
    Ticker ticker(kPollPeriod);
    // The steady clock measures the run, so a change of the system time neither shortens nor
    // stretches it.
    const auto start = Clock::now();
    WatchStretches stretches(start, kSilenceLimit);
    WatchEnd ending;
    if (port.IsOpen()) {
        (void)poller.Poll();
        for (;;) {
            // Looks back at the writes of the pass before, so a lost line ends the watch before
            // another wait.
            if (writer.Error() != 0) {
                end.EndedBy = "output error";
                break;
            }
            if (!ticker.Wait(stop, port.IsOpen() ? &poller : nullptr)) {
                ending.StoppedBy = stop;
                end.EndedBy = SignalName(ending.StoppedBy);
                break;
            }
            const auto now = Clock::now();
            // Tested ahead of the closed port, so that a watch whose board is away still ends when
            // its time is over.
            if (request.Duration && now - start >= *request.Duration) {
                end.EndedBy = "duration";
                break;
            }
            if (!port.IsOpen()) {
                try {
                    port.Open();
                } catch (const SerialPortError&) {
                    continue; // not back yet: the next poll tries again
                }
                writer.Write(Event("reconnected"));
                stretches.Reconnected(now); // a replugged board gets its full time to answer
                poller.Restart();
                boardFrames.Restart();
                (void)poller.Poll();
                continue;
            }
            if (LineGone(port, device)) {
                WatchEntry unplugged = Event("unplugged", GoneReason(all.Result().Frames));
                // Set by hand so that the stretches and the written line hold the same moment.
                unplugged.Time = std::chrono::system_clock::now();
                stretches.Unplugged(now, unplugged.Time);
                writer.Write(unplugged);
                port.Close();
                if (!request.Reconnect) {
                    end.EndedBy = "unplug";
                    break;
                }
                continue;
            }
            const auto decoded = poller.Poll();
            // A refused frame fails this condition and falls to the silence test below, so a line
            // giving only such frames can still be reported as unreadable.
            if (decoded &&
                boardFrames.Take(FromNoBoard(request.Who.Judged, poller.HoldsReset(), *decoded),
                                 now)) {
                if (stretches.Answered(now)) {
                    writer.Write(Event("answering"));
                }
                // A collector for this frame alone gives the line its own verdict and reason,
                // while `all` gathers the whole watch. The line points at its result, so it has to
                // be written before `frame` goes out of scope.
                CheckCollector frame(request.Who.Judged, poller.HoldsReset());
                frame.Add(*decoded);
                all.Add(*decoded);
                const bool passed = frame.Result().Passed();
                WatchEntry line = Event("frame", FailureReason(frame.Result(), request.Who));
                line.Frame = &frame.Result();
                line.Verdict = passed ? CheckVerdict::Pass : CheckVerdict::Fail;
                writer.Write(line);
            } else if (stretches.SilenceDue(now)) {
                // Refused frames count in: 5 unframed bytes and two refused 13-byte frames make
                // 31.
                const LineTraffic traffic = boardFrames.Unread(poller.Unframed());
                const bool unreadable = Unreadable(traffic);
                ending.LastTrouble = unreadable ? UnreadableReason(traffic)
                                                : "nothing from the board for " +
                                                      std::to_string(kSilenceLimit.count()) + " s";
                writer.Write(Event(unreadable ? "unreadable" : "silent", ending.LastTrouble));
                stretches.BeginSilence(unreadable);
            }
        }
        const auto now = Clock::now();
        stretches.End(now);
        summary.Frames = all.Result();
        summary.SecondsSilent = stretches.SecondsSilent();
        summary.SecondsUnreadable = stretches.SecondsUnreadable();
        summary.SecondsAway = stretches.SecondsAway();
        ending.SecondsRun = Seconds(now - start);
        if (request.Duration) {
            ending.SecondsAsked = std::chrono::duration<double>(*request.Duration).count();
        }
        const CheckOutcome judged = JudgeWatch(summary.Frames, stretches, ending, request.Who);
        end.Verdict = judged.Verdict;
        end.Reason = judged.Reason;
    }
    end.Summary = &summary;
    end.Time = std::chrono::system_clock::now();
    // Writes nothing if an earlier line failed; the summary on err comes out either way.
    writer.Write(end);
    std::fputs(WatchSummaryText(request.Who, summary, end).c_str(), err);
    WatchOutcome outcome;
    outcome.Verdict = end.Verdict.value_or(CheckVerdict::PortError);
    outcome.Status = StatusOf(outcome.Verdict);
    outcome.Reason = end.Reason;
    outcome.EndedBy = end.EndedBy;
    outcome.Frames = summary.Frames;
    outcome.Started = startLine.Time;
    outcome.Ended = end.Time;
    outcome.Log = RegularFileName(out);
    outcome.LogSha256 = writer.Sha256();
    // Lost output changes the exit status alone: the verdict stays as judged.
    if (writer.Error() != 0) {
        std::fputs(LostOutputText(writer.Error()).c_str(), err);
        outcome.Status = kExitWriteFailed;
    }
    return outcome;
}

} // namespace kzd
