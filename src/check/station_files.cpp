#include "station_files.h"

#include "files/file_io.h"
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

} // namespace

void ReplaceFile(const std::string& path, std::string_view contents) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw OutputFileError(path + ": not a regular file");
    }
    const std::string folder = DirectoryOf(path);
    std::string temporary;
    UniqueFd file = CreateNewFile(folder, ".junit-", temporary);
    if (!file.IsOpen()) {
        Fail(path, errno);
    }
    int error = WriteAll(file.Get(), contents);
    if (error == 0 && ::fsync(file.Get()) != 0) {
        error = errno;
    }
    if (const int closed = file.Close(); error == 0) {
        error = closed;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        (void)::unlink(temporary.c_str());
        Fail(path, error);
    }
    // The rename itself reaches the disk with the folder.
    SyncDirectory(folder);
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
