#include "serial_port.h"

#include "port_diagnostics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace kzd {

namespace {

speed_t SpeedFor(int baudRate) {
    static constexpr std::array<std::pair<int, speed_t>, 14> kSpeeds{{
        {300, B300},
        {600, B600},
        {1200, B1200},
        {2400, B2400},
        {4800, B4800},
        {9600, B9600},
        {19200, B19200},
        {38400, B38400},
        {57600, B57600},
        {115200, B115200},
        {230400, B230400},
        {460800, B460800},
        {500000, B500000},
        {921600, B921600},
    }};
    const auto* found = std::find_if(kSpeeds.begin(), kSpeeds.end(),
                                     [&](const auto& entry) { return entry.first == baudRate; });
    return found == kSpeeds.end() ? B0 : found->second;
}

void SetModemLines(int fd, unsigned long request) {
    int lines = TIOCM_RTS | TIOCM_DTR;
    // Pseudo-terminals and some adapters have no modem lines; that is not an error here.
    (void)::ioctl(fd, request, &lines);
}

} // namespace

std::string ReadQueuedBytes(int fd, std::size_t limit) {
    std::string bytes;
    std::array<char, 1024> buffer{};
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(buffer.size(), limit - bytes.size());
        const ssize_t count = ::read(fd, buffer.data(), wanted);
        if (count > 0) {
            bytes.append(buffer.data(), static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            break; // drained (0 or EAGAIN), or the device is gone (EIO): nothing more
        }
    }
    return bytes;
}

SerialPort::~SerialPort() {
    Close();
}

std::string SerialPort::ResolveDevicePath(std::string_view name) {
    if (name.size() > 3) {
        const bool isCom = std::equal(name.begin(), name.begin() + 3, "COM", [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == b;
        });
        const std::string_view digits = name.substr(3);
        const bool allDigits = std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        std::uint64_t number = 0;
        if (isCom && allDigits) {
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (error == std::errc() && end == digits.data() + digits.size() && number >= 1) {
                return "/dev/ttyS" + std::to_string(number - 1);
            }
        }
    }
    return std::string(name);
}

void SerialPort::Open() {
    if (IsOpen()) {
        return;
    }
    const std::string path = ResolveDevicePath(device_);
    // A NUL byte would silently shorten the path the system sees.
    const int fd = path.find('\0') == std::string::npos
                       ? ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    if (fd < 0) {
        int error = path.find('\0') == std::string::npos ? errno : ENOENT;
        // A socket gives "no such device"; say what it is instead.
        struct stat status {};
        if (error != ENOENT && ::stat(path.c_str(), &status) == 0 && !S_ISCHR(status.st_mode)) {
            error = 0;
        }
        throw SerialPortError("Could not open device " + path, OpenFailureReason(error, path));
    }
    // Only a character device is a line. A mistyped name that opens a regular file (the
    // settings file, say) would otherwise get a control frame appended every poll; a FIFO
    // or socket is no line either.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        (void)::close(fd);
        throw SerialPortError("Could not open device " + path, OpenFailureReason(0, path));
    }
    // A line to a board is a terminal device (a pseudo-terminal counts). Any other
    // character device (/dev/null, /dev/zero, a sound card) would take the control frames
    // and give back nothing or noise.
    if (::isatty(fd) != 1) {
        (void)::close(fd);
        throw SerialPortError("Could not open device " + path, OpenFailureReason(ENOTTY, path));
    }
    if (const std::optional<std::string> reason = OwnTerminal(fd, status, path)) {
        (void)::close(fd);
        throw SerialPortError("Could not open device " + path, *reason);
    }
    // Two programs on one line would each read part of the other's answers. A device
    // that takes no locks (EINVAL, ENOLCK) is opened all the same.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        (void)::close(fd);
        const auto [holderName, holderId] = FlockHolder(status);
        throw SerialPortError("Could not open device " + path,
                              PortInUseReason(path, holderName, holderId));
    }
    // The descriptor stays non-blocking: reads must never wait, and writes wait through
    // poll() so that a line that stops taking bytes cannot hold the program up.
    fd_ = fd;
    SetModemLines(fd_, TIOCMBIS);
    // The line is set before the queues are discarded: bytes taken in under the old
    // (often cooked) settings may have been translated, erased or echoed, and go with the
    // discard, so everything read after the open was received raw.
    ConfigureLine();
    (void)::tcflush(fd_, TCIOFLUSH);
}

void SerialPort::ConfigureLine() const {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        return; // not a terminal: nothing to set
    }
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (const speed_t speed = SpeedFor(baudRate_); speed != B0) {
        (void)::cfsetispeed(&tio, speed);
        (void)::cfsetospeed(&tio, speed);
    }
    (void)::tcsetattr(fd_, TCSANOW, &tio);
}

void SerialPort::Close() noexcept {
    if (!IsOpen()) {
        return;
    }
    while (::tcdrain(fd_) != 0 && errno == EINTR) {
    }
    (void)::tcflush(fd_, TCIOFLUSH);
    SetModemLines(fd_, TIOCMBIC);
    (void)::close(fd_);
    fd_ = -1;
}

std::string SerialPort::ReadAvailable() {
    if (!IsOpen()) {
        throw SerialPortError("ComPort error: can not read from a closed port.");
    }
    std::string bytes = ReadQueuedBytes(fd_, kMaxReadPerCall);
    if (bytes.size() >= kMaxReadPerCall) {
        // The bound was reached: what is still queued is dropped like everything past what
        // one poll keeps, so the next read starts with what arrives after this one.
        (void)::tcflush(fd_, TCIFLUSH);
    }
    return bytes;
}

bool SerialPort::WaitForBytes(std::chrono::nanoseconds timeout) {
    if (!IsOpen() || timeout <= std::chrono::nanoseconds::zero()) {
        return BoardLink::WaitForBytes(timeout);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<std::time_t>(seconds.count()),
                        static_cast<long>((timeout - seconds).count())};
    pollfd entry{fd_, POLLIN, 0};
    if (::ppoll(&entry, 1, &wait, nullptr) <= 0) {
        return false; // the time is up, or a signal came
    }
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return BoardLink::WaitForBytes(timeout);
    }
    return (entry.revents & POLLIN) != 0;
}

bool SerialPort::HungUp() const {
    if (!IsOpen()) {
        return false;
    }
    pollfd entry{fd_, 0, 0};
    while (::poll(&entry, 1, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialPort::WriteBytes(std::string_view bytes) {
    if (!IsOpen()) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kWriteTimeout;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return; // the driver did not take the rest in time: drop it
            }
            pollfd watch{fd_, POLLOUT, 0};
            const int ready = ::poll(&watch, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0 || (watch.revents & POLLOUT) == 0) {
                return;
            }
            continue;
        }
        return; // a failing device takes nothing
    }
}

} // namespace kzd
