/*
 * Makes a raw pseudo-terminal with a non-blocking master and keeps a symbolic link to its slave
 * path. The slave path is known only after Open(), so a link is pointed afterwards, and the same
 * path later tells RemoveIfPointsTo() whether the link is still ours. Failed system calls become
 * std::system_error through ThrowErrno(), which reads errno, so errno must still hold the failed
 * call's error at that point.
 */
#include "pseudo_terminal.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace kzd {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ThrowErrno("tcgetattr on the terminal");
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // With VMIN and VTIME both 0, a read on the slave returns at once with whatever has arrived,
    // even nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    (void)::cfsetispeed(&tio, B19200);
    (void)::cfsetospeed(&tio, B19200);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ThrowErrno("tcsetattr on the terminal");
    }
}

// The target of the link at `path`, or nothing when it is not a readable link.
std::string ReadLink(const std::string& path) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink() cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and counts as unreadable. The longest target returned is 4095 bytes.
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

} // namespace

void PseudoTerminal::Open() {
    Close();
    try {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0) {
            ThrowErrno("posix_openpt");
        }
        if (::grantpt(master_) != 0) {
            ThrowErrno("grantpt");
        }
        if (::unlockpt(master_) != 0) {
            ThrowErrno("unlockpt");
        }
        std::array<char, 256> name{};
        if (const int error = ::ptsname_r(master_, name.data(), name.size()); error != 0) {
            // ptsname_r() hands back its error number, while ThrowErrno() looks in errno.
            errno = error;
            ThrowErrno("ptsname_r");
        }
        slavePath_ = name.data();
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            ThrowErrno("opening " + slavePath_);
        }
        MakeRaw(slave_);
        const int flags = ::fcntl(master_, F_GETFL);
        if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
            ThrowErrno("making the terminal non-blocking");
        }
    } catch (...) {
        Close();
        throw;
    }
}

// May be called again at no cost, since each descriptor is set to -1 once closed. slavePath_ keeps
// its value, so the old path can still be compared with the link.
void PseudoTerminal::Close() noexcept {
    if (slave_ >= 0) {
        (void)::close(slave_);
        slave_ = -1;
    }
    if (master_ >= 0) {
        (void)::close(master_);
        master_ = -1;
    }
}

void DeviceLink::PointTo(const std::string& target) {
    struct stat info {};
    // lstat() looks at the link itself, so a link whose terminal has gone is still seen as a link
    // and replaced.
    if (::lstat(path_.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        throw std::runtime_error(path_ + " exists and is not a symbolic link; not replacing it");
    }
    const std::string temporary = path_ + ".kzd-board-sim." + std::to_string(::getpid());
    if (::lstat(temporary.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        (void)::unlink(temporary.c_str()); // left behind by an earlier run with our id
    }
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        ThrowErrno("creating the link " + temporary);
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        // unlink() may overwrite errno, so the error of rename() is kept across it.
        const int error = errno;
        (void)::unlink(temporary.c_str());
        errno = error;
        ThrowErrno("moving the link into place at " + path_);
    }
}

void DeviceLink::RemoveIfPointsTo(const std::string& target) noexcept {
    // ReadLink() gives an empty string for a missing link, which an empty target would match.
    if (!target.empty() && ReadLink(path_) == target) {
        (void)::unlink(path_.c_str());
    }
}

} // namespace kzd
