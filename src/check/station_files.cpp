/*
 * Turns low-level results into what the check needs: a code from the whole-file replacement
 * becomes an OutputFileError that starts with the path, and a port name becomes the path of the
 * listed serial port that resolves to the same device.
 */
#include "station_files.h"

#include "files/file_io.h"
#include "link/serial_port.h"
#include "link/serial_ports.h"

#include <cstring>
#include <filesystem>

namespace kzd {

namespace {
namespace fs = std::filesystem;
} // namespace

void ReplaceFile(const std::string& path, std::string_view contents) {
    const int error = ReplaceWholeFile(path, contents, ".junit-");
    if (error == kNotRegularFile) {
        throw OutputFileError(path + ": not a regular file");
    }
    if (error != 0) {
        throw OutputFileError(path + ": " + std::strerror(error));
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
        // Takes the root off again, because the listed targets are compared without it: under root
        // /tmp/r, /tmp/r/dev/ttyUSB0 becomes /dev/ttyUSB0.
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
