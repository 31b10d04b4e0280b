#include "station_files.h"

#include "link/serial_port.h"
#include "link/serial_ports.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kzd {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& path, int error) {
    throw OutputFileError(path + ": " + std::strerror(error));
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

} // namespace

void ReplaceFile(const std::string& path, std::string_view contents) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw OutputFileError(path + ": not a regular file");
    }
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail(path, errno);
    }
    // As an open would make it, not mkstemp's owner-only mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool written =
        ::fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, contents) && ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int reported = written ? errno : error;
        (void)::unlink(temporary.c_str());
        Fail(path, reported);
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        (void)::fsync(folderFd);
        (void)::close(folderFd);
    }
}

std::string StablePortName(std::string_view port, std::string_view root) {
    const fs::path device(SerialPort::ResolveDevicePath(port));
    const fs::path looked = root.empty() ? device : fs::path(root) / device.relative_path();
    std::error_code error;
    fs::path target = fs::canonical(looked, error);
    if (error) {
        return {};
    }
    if (!root.empty()) {
        target = fs::path("/") / target.lexically_relative(fs::canonical(fs::path(root), error));
    }
    for (const SerialPortEntry& entry : ListSerialPorts(root)) {
        if (!entry.Target.empty() && fs::path(entry.Target) == target.lexically_normal()) {
            return entry.Path;
        }
    }
    return {};
}

} // namespace kzd
