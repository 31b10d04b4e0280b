#pragma once

#include "framing_link.h"
#include "limits/limits.h"
#include "link/board_status.h"
#include "link/panel_state.h"
#include "link/protocol.h"
#include "link/status_view.h"
#include "results/attempt.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kzd {

class BoardLink;
class SerialPort;

// Judges decoded frames one by one by the limits (JudgeFrame: the panel's rule with the
// limits' windows, and what else they judge); a check fails when it fails in any frame.
class CheckCollector {
public:
    CheckCollector(const Limits& limits, bool resetRequested);

    void Add(const BoardStatus& decoded);
    const CheckResult& Result() const { return result_; }

private:
    Limits limits_;
    bool resetRequested_;
    CheckResult result_;
};

// The panel's poll over a line, with the check's control frames. Each Poll() is one
// poll cycle; the first after construction or Restart() only sends, since anything it
// reads was on its way before the board had a frame from us.
class BoardPoller {
public:
    BoardPoller(BoardLink& line, const ControlRequest& request);

    // One poll: the frame it decoded, when one came.
    std::optional<BoardStatus> Poll();
    // The line was reopened: drop any part frame and start again with an only-sending
    // poll. The one-shot commands are not sent again.
    void Restart();
    // Between polls: reads the line as bytes arrive until `until`, so that frames are cut
    // by the line's pauses (FramingLink).
    void Listen(std::chrono::steady_clock::time_point until) { link_.Listen(until); }

    bool HoldsReset() const { return request_.HoldReset; }
    const LineTraffic& Unframed() const { return link_.Unframed(); }

private:
    FramingLink link_;
    ControlRequest request_;
    PanelState state_;
    bool firstPoll_ = true;
};

// Waits from one poll to the next on the monotonic clock, without drift. A signal
// handler that sets `stop` (to the signal's number) cuts the wait short.
class Ticker {
public:
    explicit Ticker(std::chrono::milliseconds period);
    // Waits for the next tick, listening to the line meanwhile when a poller is given
    // (otherwise it sleeps). False when stop was set, before or during the wait.
    bool Wait(const volatile std::sig_atomic_t& stop, BoardPoller* listening = nullptr);

private:
    std::chrono::nanoseconds period_;
    std::chrono::nanoseconds next_;
};

enum class CheckEnd { Done, NoAnswer, Gone, Stopped };

struct CheckRun {
    CheckEnd End = CheckEnd::Done;
    CheckResult Result;
    LineTraffic Unframed; // since the latest frame
};

// Polls until `frames` status frames are decoded, judging each by the limits. Ends early with
// NoAnswer when no frame comes for `timeout` (from the start, or since the latest frame), or at
// once on a frame no board sends (FromNoBoard): then nothing is judged, and its bytes and
// those of the frames before it count as unframed. Ends with Gone as soon as `gone` says the
// line went away, and with Stopped when `stop` is set. `frame`, when given, is called
// after each frame is judged, with what the check has seen so far.
CheckRun RunCheck(BoardLink& line, const ControlRequest& request, const Limits& limits, int frames,
                  std::chrono::milliseconds timeout, const volatile std::sig_atomic_t& stop,
                  const std::function<bool()>& gone = {},
                  const std::function<void(const CheckResult&)>& frame = {});

// The line hung up, or its device node (resolved from the name given) is gone: an
// unplugged adapter.
bool LineGone(const SerialPort& port, const std::string& device);

} // namespace kzd
