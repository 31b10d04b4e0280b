// kzd-bench-spool-lines: writes a station's spool of COUNT checks that wait for the line's
// database, each line as kzd-check's spool writer writes it (SpoolLine), for timing
// kzd-check --sync (bench/database_run). Every attempt has an id of its own (NewAttemptId)
// and every check the limits judge, with its reading and window; one in twenty fails.
//
//   kzd-bench-spool-lines FILE COUNT STATION

#include "limits/limits.h"
#include "link/indicators.h"
#include "results/attempt_id.h"
#include "results/spool_line.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;

// A judged check as kzd-check stores one that passed: supplies with their last reading and
// the limits file's window, the clip counts with their limit, flags with neither.
kzd::StoredCheck CheckOf(std::size_t check, int n) {
    kzd::StoredCheck stored;
    stored.Key = std::string(kzd::NameOfCheck(check).Key);
    const double wobble = (n % 17) * 0.01;
    if (check == kzd::kCheckV5D) {
        stored.Reading = 5.02 + wobble;
        stored.WindowMin = 4.75;
        stored.WindowMax = 5.25;
    } else if (check >= kzd::kCheckClipsB) {
        stored.Reading = 0;
        stored.WindowMax = 0;
    } else if (!kzd::kIndicators[check].IsFlag()) {
        constexpr std::array<double, kzd::kSupplyCount> kNominal{50.0, 12.0, 5.0, -5.0};
        const double volts = kNominal[kzd::kIndicators[check].Supply];
        stored.Reading = volts + wobble;
        stored.WindowMin = volts - 0.05 * std::abs(volts);
        stored.WindowMax = volts + 0.05 * std::abs(volts);
    }
    return stored;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: kzd-bench-spool-lines FILE COUNT STATION\n", stderr);
        return 2;
    }
    const int count = std::stoi(argv[2]);
    const std::string station = argv[3];
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const auto start = std::chrono::system_clock::time_point(1735689600000ms);
    for (int n = 0; n < count; ++n) {
        kzd::StoredAttempt attempt;
        attempt.Id = kzd::NewAttemptId();
        attempt.Time = start + n * 41s;
        attempt.Serial = "SN" + station + "-" + std::to_string(n);
        attempt.Station = station;
        attempt.Operator = "night shift";
        attempt.ProgramVersion = "1.4.0";
        attempt.Port = "/dev/ttyUSB0";
        attempt.PortById = "usb-FTDI_FT232R_USB_UART_A10K3Z9B-if00-port0";
        attempt.Variant = "amp-4";
        attempt.LimitsVersion = "3";
        attempt.LimitsSha256 = std::string(64, 'a');
        attempt.Frames = 10;
        for (std::size_t check = 0; check < kzd::kCheckCount; ++check) {
            attempt.Checks.push_back(CheckOf(check, n));
        }
        if (n % 20 == 19) {
            attempt.Verdict = kzd::CheckVerdict::Fail;
            attempt.Reason = "+50V out of its window: 52.600 V";
            attempt.Checks.front().Reading = 52.6;
            attempt.Checks.front().Passed = false;
        }
        std::fputs(kzd::SpoolLine(attempt).c_str(), out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
