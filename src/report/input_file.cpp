/*
 * Opens a path only if it is a regular file and hands out its bytes, turning a failed open, status
 * or read into an InputError that carries the path. The constructor takes the descriptor and the
 * size from a single OpenRegularFile result. ReadWholeFile repeats Read until it returns 0, the
 * sole sign of the end.
 */
#include "input_file.h"

#include "report_error.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kzd {

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device (a terminal?)";
    }
    return "a device";
}

} // namespace

InputFile::InputFile(std::string path) : path_(std::move(path)) {
    // Never waits for a FIFO's writer or a terminal's carrier.
    RegularFile file = OpenRegularFile(path_);
    switch (file.Found) {
    case RegularFile::Outcome::OpenFailed:
        throw InputError(path_, 0, std::string("cannot open: ") + std::strerror(file.Error));
    case RegularFile::Outcome::StatusFailed:
        throw InputError(path_, 0, std::string("cannot read: ") + std::strerror(file.Error));
    case RegularFile::Outcome::NotRegularFile:
        throw InputError(path_, 0, "is " + KindOf(file.Status.st_mode) + ", not a file");
    case RegularFile::Outcome::Opened:
        break;
    }
    fd_ = std::move(file.Fd);
    size_ = static_cast<std::uint64_t>(file.Status.st_size);
}

// May give fewer bytes than asked for before the end, so callers loop. A `size` of 0 would also
// return 0 and look like the end.
std::size_t InputFile::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(fd_.Get(), buffer, size);
        if (count >= 0) {
            return static_cast<std::size_t>(count);
        }
        if (errno != EINTR) {
            throw InputError(path_, 0, std::string("cannot read: ") + std::strerror(errno));
        }
    }
}

std::string ReadWholeFile(const std::string& path) {
    InputFile file(path);
    std::string bytes;
    // The size is a hint: a file that grows meanwhile is read to its end all the same.
    bytes.resize(static_cast<std::size_t>(file.Size()) + 1);
    std::size_t have = 0;
    for (;;) {
        // A read must find room left. The extra byte above keeps a 10-byte file to one allocation:
        // 10 bytes, then 0 into the spare one.
        if (have == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const std::size_t count = file.Read(bytes.data() + have, bytes.size() - have);
        if (count == 0) {
            break;
        }
        have += count;
    }
    bytes.resize(have);
    return bytes;
}

} // namespace kzd
