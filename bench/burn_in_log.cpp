// kzd-bench-burn-in-log: writes a long burn-in log as kzd-check --watch writes it (its own
// header and lines), without the hours it takes: a frame every 100 ms with the simulated
// board's noise, a few stretches out of window and with a fault set, silences, an unplug
// and short gaps, then the end line.
//
//   kzd-bench-burn-in-log FILE [HOURS] [--json]     (default 8 hours, CSV)

#include "check/check_judging.h"
#include "link/indicators.h"
#include "results/layouts.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;

std::size_t Indicator(std::string_view key) {
    for (std::size_t i = 0; i < kzd::kIndicatorCount; ++i) {
        if (kzd::kIndicators[i].Key == key) {
            return i;
        }
    }
    return kzd::kIndicatorCount;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: kzd-bench-burn-in-log FILE [HOURS] [--json]\n", stderr);
        return 2;
    }
    const double hours = argc > 2 && std::strcmp(argv[2], "--json") != 0 ? std::stod(argv[2]) : 8.0;
    const bool json = std::strcmp(argv[argc - 1], "--json") == 0;
    const kzd::OutputFormat format = json ? kzd::OutputFormat::Json : kzd::OutputFormat::Text;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    kzd::CheckContext who;
    who.Port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3Z9B-if00-port0";
    who.Serial = "SN1041";
    who.Station = "burn-in-2";
    who.Operator = "night shift";
    who.Version = "1.0.0";
    const auto start = std::chrono::system_clock::time_point(1714564800000ms);
    auto put = [&](std::chrono::milliseconds at, kzd::WatchEntry entry) {
        entry.Time = start + at;
        std::fputs(kzd::WatchLine(who, entry, format).c_str(), out);
    };
    if (!json) {
        std::fputs(kzd::WatchHeader().c_str(), out);
    }
    kzd::WatchEntry begin;
    begin.Event = "start";
    put(0ms, begin);

    const auto frames = static_cast<long long>(hours * 36000.0);
    const long long hour = 36000; // frames
    std::uint32_t noise = 1;
    const auto next = [&noise] {
        noise = noise * 1103515245U + 12345U;
        return static_cast<int>((noise >> 16) % 41) - 20; // -20 to 20 mV, as the simulator
    };
    const std::size_t v50 = Indicator("v50");
    const std::size_t faultB = Indicator("fault_b");
    kzd::WatchSummary summary;
    long long ms = 800;
    std::chrono::milliseconds unpluggedAt{};
    for (long long k = 0; k < frames; ++k) {
        // Now and then the board misses a few polls: a gap, no event.
        if (k % (hour / 2) == hour / 4) {
            ms += 500 + (k / hour) * 100;
        }
        // Silences of a few seconds, and one unplug of 10 s.
        if (k % (2 * hour) == hour + 100) {
            kzd::WatchEntry silent;
            silent.Event = "silent";
            silent.Reason = "nothing from the board for 1 s";
            put(std::chrono::milliseconds(ms + 1000), silent);
            ms += 3400;
            kzd::WatchEntry answering;
            answering.Event = "answering";
            put(std::chrono::milliseconds(ms), answering);
        }
        if (k == 5 * hour) {
            kzd::WatchEntry unplugged;
            unplugged.Event = "unplugged";
            unplugged.Reason = kzd::GoneReason(static_cast<int>(k));
            put(std::chrono::milliseconds(ms), unplugged);
            unpluggedAt = std::chrono::milliseconds(ms);
            ms += 10000;
            kzd::WatchEntry reconnected;
            reconnected.Event = "reconnected";
            put(std::chrono::milliseconds(ms), reconnected);
            ms += 800;
        }
        kzd::CheckResult frame;
        frame.Frames = 1;
        frame.RawRef = {512, 512, 512};
        const double nominal[] = {50.0, 12.0, 5.0, -5.0};
        for (std::size_t i = 0; i < 4; ++i) {
            const double volts = nominal[i] + next() / 1000.0;
            frame.Supplies[i] = {volts, volts, volts};
        }
        frame.Supplies[4] = {5.0, 5.0, 5.0};
        frame.Flags = 0x80;
        for (std::size_t i = 0; i < kzd::kCheckCount; ++i) {
            frame.Judged[i] = who.Judged.Judges(i);
        }
        // +50V sags out of its window for 30 s an hour in; Fault B is set for 5 s at 3 h.
        if (k >= hour && k < hour + 300) {
            const double volts = 41.2 + next() / 100.0;
            frame.Supplies[0] = {volts, volts, volts};
            frame.FailedFrames[v50] = 1;
        }
        if (k >= 3 * hour && k < 3 * hour + 50) {
            frame.Flags |= 0x04;
            frame.FailedFrames[faultB] = 1;
        }
        kzd::WatchEntry line;
        line.Event = "frame";
        line.Frame = &frame;
        line.Verdict = frame.Passed() ? kzd::CheckVerdict::Pass : kzd::CheckVerdict::Fail;
        line.Reason = kzd::FailureReason(frame, who);
        put(std::chrono::milliseconds(ms + static_cast<long long>(noise % 7)), line);
        ms += 100;
    }
    kzd::WatchEntry end;
    end.Event = "end";
    end.Verdict = kzd::CheckVerdict::Fail;
    end.Reason =
        "+50V 41.2 V outside 42.000..55.000 V; Fault B set; silent for 13.6 s; " +
        kzd::AwayReason(start + unpluggedAt, std::chrono::duration<double>(unpluggedAt).count(), 1);
    end.EndedBy = "duration";
    end.Summary = &summary;
    put(std::chrono::milliseconds(ms), end);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
