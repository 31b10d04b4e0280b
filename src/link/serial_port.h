#pragma once

#include "board_link.h"
#include "protocol.h"

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kzd {

// The error raised by a failed open and by a read on a closed port. Its message is the
// text the operator sees.
class SerialPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    SerialPortError(const std::string& message, std::string reason)
        : std::runtime_error(message), reason_(std::move(reason)) {}

    // For a failed open: why, in plain words, and what to do about it. Empty otherwise.
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// The bytes `fd` holds now, up to `limit`, in reads of at most 1 KiB that never ask for
// more than is left of the limit; stops at the first read that gives nothing (no bytes,
// EAGAIN, or a failing device). Never waits on a non-blocking descriptor.
std::string ReadQueuedBytes(int fd, std::size_t limit);

// A serial line over POSIX termios: 8 data bits, no parity, one stop bit, no flow
// control, fully raw. One program at a time: the open descriptor holds an exclusive
// flock(), which goes with the descriptor, so a program that dies leaves no stale lock.
// No lock file and no TIOCEXCL are taken, and there is no thread: reads are polled by
// the caller. Why not QSerialPort: docs/design.md.
class SerialPort final : public BoardLink {
public:
    static constexpr int kDefaultBaudRate = kLineBaudRate;
    // A write the driver cannot take is given up after this long (one poll period).
    static constexpr std::chrono::milliseconds kWriteTimeout = kPollPeriod;
    // More than a line at 19200 baud brings in two seconds. A flood beyond that (a runaway
    // far end) is read no further and discarded, so one call costs a few microseconds
    // whatever the far end does.
    static constexpr std::size_t kMaxReadPerCall = 4096;

    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() override;

    // "COM<n>" in any letter case, n a positive integer, names /dev/ttyS<n-1>; every
    // other name is the path as it stands.
    static std::string ResolveDevicePath(std::string_view name);

    // Stored only; the next Open applies them.
    void SetDevice(std::string_view name) { device_ = std::string(name); }
    void SetBaudRate(int baudRate) { baudRate_ = baudRate; }
    int BaudRate() const { return baudRate_; }

    // Opens the resolved device for reading and writing and sets the line. Does nothing
    // when already open. Throws SerialPortError("Could not open device <path>") when the
    // device cannot be opened, is no terminal device, is this program's own terminal
    // (its controlling terminal or the one on a standard stream), or is held by another
    // open of it; settings the device refuses are not reported.
    void Open();
    // Waits for queued output, discards both queues, lowers RTS and DTR and releases
    // the device. Does nothing when closed; reports no failure.
    void Close() noexcept;
    bool IsOpen() const { return fd_ >= 0; }
    // True when the far end has hung up: an unplugged adapter, a closed pseudo-terminal.
    // Reads on such a line give nothing, as on a quiet one; this tells them apart.
    bool HungUp() const;

    // Every byte the driver holds now, up to a few KiB; past that the rest of the queue is
    // discarded. Throws SerialPortError on a closed port; a failing device gives nothing.
    std::string ReadAvailable() override;
    // All bytes in one write, waiting at most kWriteTimeout for the driver to take them;
    // what it does not take by then is dropped. Reports nothing.
    void WriteBytes(std::string_view bytes) override;
    // Waits at most `timeout` for the driver to hold bytes. A closed port, or a line that
    // hung up (it would count as readable for good), sleeps the time out instead.
    bool WaitForBytes(std::chrono::nanoseconds timeout) override;

private:
    void ConfigureLine() const;

    std::string device_;
    int baudRate_ = kDefaultBaudRate;
    int fd_ = -1;
};

} // namespace kzd
