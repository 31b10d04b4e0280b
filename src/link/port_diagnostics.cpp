/*
 * Turns a failed or refused port open into a sentence for the operator. SerialPort::Open hands its
 * error number to OpenFailureReason, asks OwnTerminal before it takes the lock, and calls
 * FlockHolder once flock() is refused. That search reads /proc/locks, matches a line by device and
 * inode, and looks up the process id in /proc; PortInUseReason words the result. No state is kept
 * between calls, and an unidentified holder is an empty name with id 0 rather than an error.
 */
#include "port_diagnostics.h"

#include "serial_ports.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace kzd {

namespace {

// A file that cannot be opened gives an empty string, which ProcessName passes on as "no name".
std::string FirstLineOf(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The name of the program running as process `pid`: its executable's file name, or for
// another user's process (whose executable cannot be looked at) its short name, which is
// public. Empty when neither can be read.
std::string ProcessName(long pid) {
    const std::string process = "/proc/" + std::to_string(pid);
    std::string name;
    std::array<char, 4096> target{};
    // readlink() adds no terminating NUL and cuts long targets silently, so a result that fills
    // the buffer may be incomplete and is dropped in favour of the short name.
    if (const ssize_t length = ::readlink((process + "/exe").c_str(), target.data(), target.size());
        length > 0 && static_cast<std::size_t>(length) < target.size()) {
        name.assign(target.data(), static_cast<std::size_t>(length));
        // Linux adds this suffix to the link when the running executable has been unlinked, for
        // example by an upgrade.
        static constexpr std::string_view kDeleted = " (deleted)";
        if (name.ends_with(kDeleted)) {
            name.resize(name.size() - kDeleted.size());
        }
        // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so nothing is erased.
        name.erase(0, name.rfind('/') + 1);
    }
    if (name.empty()) {
        name = FirstLineOf(process + "/comm");
    }
    return name;
}

} // namespace

std::string OpenFailureReason(int error, std::string_view path) {
    switch (error) {
    // 0 is the caller's own code, not a system error; EISDIR comes from opening a directory for
    // writing.
    case 0:
    case EISDIR:
        return std::string(path) + " is not a serial device.";
    case ENOTTY:
        return std::string(path) + " is not a serial line.";
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return "There is no such device. Is the adapter plugged in? The serial devices "
               "present are listed by: ls /dev/serial/by-id /dev/ttyUSB* /dev/ttyACM*";
    case EACCES:
    case EPERM:
        return "Permission denied. Add your user to the dialout group: sudo adduser $USER "
               "dialout, then log out and in again.";
    case EBUSY:
        return "The device is busy: another program holds it. Close that program (fuser -v " +
               std::string(path) + " names it), then try again.";
    default:
        return "The system says: " + std::generic_category().message(error) + ".";
    }
}

long FlockHolderId(std::string_view locks, dev_t device, ino_t inode) {
    std::istringstream lines{std::string(locks)};
    for (std::string line; std::getline(lines, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:05:1234 0 EOF"; waiters are marked "->".
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        long pid = 0;
        std::string file;
        // In a waiter's line "->" lands in `kind`, so it fails this test like a POSIX lock does.
        if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK" ||
            pid <= 0) {
            continue;
        }
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long fileInode = 0;
        char colon1 = 0;
        char colon2 = 0;
        std::istringstream parts(file);
        // The base must change midway: "08:11:1234" is major 8, minor 17, but inode 1234 in
        // decimal.
        if (!(parts >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> fileInode) ||
            colon1 != ':' || colon2 != ':' || major != ::major(device) ||
            minor != ::minor(device) || fileInode != inode) {
            continue;
        }
        return pid;
    }
    return 0;
}

std::pair<std::string, long> FlockHolder(const struct stat& device) {
    std::ifstream file("/proc/locks");
    std::ostringstream locks;
    locks << file.rdbuf();
    const long pid = FlockHolderId(locks.str(), device.st_dev, device.st_ino);
    if (pid <= 0) {
        return {};
    }
    std::string name = ProcessName(pid);
    // The holder may exit before its name is read; the id is then dropped too, so callers get both
    // or neither.
    return {name, name.empty() ? 0 : pid};
}

std::string HolderText(std::string_view holderName, long holderId) {
    return holderName.empty()
               ? std::string("another program")
               : EscapedName(holderName, kShownNameBytes) + ", process " + std::to_string(holderId);
}

std::string PortInUseReason(std::string_view path, std::string_view holderName, long holderId) {
    return std::string(path) + " is in use by " + HolderText(holderName, holderId) +
           ". One program at a time can use a port: close that one, then try again.";
}

std::optional<std::string> OwnTerminal(int fd, const struct stat& device, std::string_view path) {
    pid_t session = 0;
    // TIOCGSID succeeds only for the caller's controlling terminal; on failure the standard
    // streams still decide.
    if (::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0)) {
        return std::string(path) +
               " is this program's controlling terminal, not a line to a board.";
    }
    static constexpr std::array<const char*, 3> kStreams{"input", "output", "error"};
    for (int stream = 0; stream < 3; ++stream) {
        struct stat status {};
        // st_rdev identifies the device itself, so a second node for the same terminal matches
        // too.
        if (::isatty(stream) == 1 && ::fstat(stream, &status) == 0 && S_ISCHR(status.st_mode) &&
            status.st_rdev == device.st_rdev) {
            return std::string(path) + " is the terminal on this program's standard " +
                   kStreams[static_cast<std::size_t>(stream)] + ", not a line to a board.";
        }
    }
    return std::nullopt;
}

} // namespace kzd
