#include "board_watch.h"

#include "check_options.h"
#include "check_report.h"
#include "link/serial_port.h"

#include <sys/stat.h>

namespace kzd {

namespace {

bool DeviceExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

class LineWriter {
public:
    LineWriter(std::FILE* out, bool json) : out_(out), json_(json) {}

    void Event(std::string_view event) {
        Write(WatchEventLine(std::chrono::system_clock::now(), event, json_));
    }
    void Frame(const CheckResult& frame) {
        Write(WatchFrameLine(std::chrono::system_clock::now(), frame, json_));
    }
    void Write(const std::string& line) {
        std::fputs(line.c_str(), out_);
        std::fflush(out_);
    }

private:
    std::FILE* out_;
    bool json_;
};

} // namespace

int RunWatch(const WatchRequest& request, std::FILE* out, const volatile std::sig_atomic_t& stop) {
    using Clock = std::chrono::steady_clock;
    const std::string device = SerialPort::ResolveDevicePath(request.Port);
    SerialPort port;
    port.SetDevice(request.Port);
    port.Open();

    LineWriter writer(out, request.Json);
    if (!request.Json) {
        writer.Write(WatchHeader());
    }
    BoardPoller poller(port, request.Sent);
    Ticker ticker(kPollPeriod);
    const auto start = Clock::now();
    auto lastAnswer = start;
    bool silent = false;
    bool anyFrame = false;
    bool anyTrouble = false;
    (void)poller.Poll();
    while (ticker.Wait(stop)) {
        const auto now = Clock::now();
        if (request.Duration && now - start >= *request.Duration) {
            break;
        }
        if (!port.IsOpen()) {
            if (!DeviceExists(device)) {
                continue;
            }
            try {
                port.Open();
            } catch (const SerialPortError&) {
                continue; // not ready yet: the next poll tries again
            }
            writer.Event("reconnected");
            poller.Restart();
            (void)poller.Poll();
            lastAnswer = now;
            silent = false;
            continue;
        }
        if (port.HungUp() || !DeviceExists(device)) {
            writer.Event("unplugged");
            anyTrouble = true;
            port.Close();
            if (!request.Reconnect) {
                break;
            }
            continue;
        }
        if (const auto decoded = poller.Poll()) {
            if (silent) {
                writer.Event("answering");
                silent = false;
            }
            CheckCollector frame(poller.HoldsReset());
            frame.Add(decoded->State, decoded->RawRef);
            writer.Frame(frame.Result());
            anyFrame = true;
            anyTrouble = anyTrouble || !frame.Result().Passed();
            lastAnswer = now;
        } else if (!silent && now - lastAnswer >= kSilenceLimit) {
            writer.Event("silent");
            silent = true;
            anyTrouble = true;
        }
    }
    if (!anyFrame) {
        return kExitNoAnswer;
    }
    return anyTrouble ? kExitFailed : kExitPassed;
}

} // namespace kzd
