#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kzd {

// A file of the check's own (the JUnit file) that could not be written; the message says
// why.
class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the file at path with contents as one step: written to a new file beside it,
// flushed to the disk and renamed over it, so a reader sees the old file or the whole new
// one, never a part. A symbolic link is followed: the file it points to is replaced,
// keeping its mode and owner. Refuses a path that names anything but a regular file (a
// device, a folder) and a link that leads in a circle. Throws OutputFileError.
void ReplaceFile(const std::string& path, std::string_view contents);

// The /dev/serial/by-id name that points to the same device as port (itself, when it is
// one), or empty text when there is none. root is prefixed to every path looked at ("" for
// the machine itself).
std::string StablePortName(std::string_view port, std::string_view root = {});

} // namespace kzd
