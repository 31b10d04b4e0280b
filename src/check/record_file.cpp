#include "record_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kzd {

namespace {

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
    throw RecordError("could not " + std::string(what) + " the record " + path + ": " +
                      std::strerror(error));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            (void)::close(fd_);
        }
    }
    int Get() const { return fd_; }
    // Closes and reports the error a network file system may keep for the close.
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

void WriteAll(const std::string& path, int fd, const std::string& bytes) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
        Fail(path, "write", errno);
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        Fail(path, "write all of", ENOSPC);
    }
}

// The process's file mode mask, read without changing it (umask() can only set it).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 022;
}

// Puts a new file holding the header at path unless one is there by then.
void StartFile(const std::string& path, const std::string& header) {
    std::vector<char> name(path.begin(), path.end());
    const std::string suffix = ".new-XXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    Descriptor aside(::mkostemp(name.data(), O_CLOEXEC));
    if (aside.Get() < 0) {
        Fail(path, "create", errno);
    }
    const std::string asidePath(name.data());
    try {
        // As a plain open would make it (the temporary file starts private).
        (void)::fchmod(aside.Get(), 0666 & ~CurrentUmask());
        WriteAll(path, aside.Get(), header);
        if (::fsync(aside.Get()) != 0) {
            Fail(path, "flush", errno);
        }
        if (::link(asidePath.c_str(), path.c_str()) != 0 && errno != EEXIST) {
            Fail(path, "create", errno);
        }
    } catch (...) {
        (void)::unlink(asidePath.c_str());
        throw;
    }
    (void)::unlink(asidePath.c_str());
}

} // namespace

void AppendRecord(const std::string& path, const std::string& header, const std::string& line) {
    // Not blocking: a pipe nobody reads fails at once instead of holding the check up.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        StartFile(path, header);
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        Fail(path, "open", errno);
    }
    Descriptor file(fd);
    struct stat info {};
    // An empty file someone made for the record still gets its header.
    const bool empty = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
    WriteAll(path, fd, empty ? header + line : line);
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        Fail(path, "flush", errno);
    }
    if (file.Close() != 0) {
        Fail(path, "close", errno);
    }
}

} // namespace kzd
