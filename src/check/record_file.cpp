#include "record_file.h"

#include "files/file_io.h"
#include "limits/station_file.h"
#include "link/port_diagnostics.h"
#include "results/layouts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kzd {

namespace {

std::string Reason(int error) {
    if (error == EFBIG) {
        return std::string(std::strerror(error)) + " (the file size limit)";
    }
    return std::strerror(error);
}

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
    throw RecordError("could not " + std::string(what) + " the record " + path + ": " +
                      Reason(error));
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw RecordError("the record " + path + " " + why);
}

bool IsNullDevice(const struct stat& info) {
    struct stat null {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           info.st_rdev == null.st_rdev;
}

// A terminal takes the line as input (a serial line sends it to the board), another
// device as data: neither is ever written, and neither is opened.
void RefuseDevice(const std::string& path, const struct stat& info) {
    if (S_ISCHR(info.st_mode) && !IsNullDevice(info)) {
        Refuse(path, "is a terminal or another device, not a file: nothing was written to it");
    }
    if (S_ISBLK(info.st_mode)) {
        Refuse(path, "is a disk device, not a file: nothing was written to it");
    }
}

void WriteAndSync(const std::string& path, int fd, const std::string& bytes) {
    if (const int error = WriteAll(fd, bytes); error != 0) {
        Fail(path, "write", error);
    }
    if (::fsync(fd) != 0) {
        Fail(path, "flush", errno);
    }
}

// Gives the unnamed file `fd` the name path; false when a file has that name by then.
bool LinkUnnamed(const std::string& path, int fd) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
    // Linking a descriptor itself takes a privilege; its name under /proc does not.
    if (errno == ENOENT || errno == EPERM) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
    }
    if (errno == EEXIST) {
        return false;
    }
    Fail(path, "create", errno);
}

// Where the file system makes no unnamed files: a named one, short whatever the record's
// name is, removed again whatever happens.
bool StartNamed(const std::string& path, const std::string& bytes) {
    std::string temp;
    const UniqueFd file = CreateNewFile(DirectoryOf(path), ".record-", temp);
    if (!file.IsOpen()) {
        Fail(path, "create", errno);
    }
    bool linked = false;
    try {
        WriteAndSync(path, file.Get(), bytes);
        linked = ::link(temp.c_str(), path.c_str()) == 0;
        if (!linked && errno != EEXIST) {
            Fail(path, "create", errno);
        }
    } catch (...) {
        (void)::unlink(temp.c_str());
        throw;
    }
    (void)::unlink(temp.c_str());
    return linked;
}

// Puts a new file holding `bytes` at path, whole and on the disk before it has its
// name. False, with nothing changed, when a file has that name by then.
bool StartFile(const std::string& path, const std::string& bytes) {
    const std::string directory = DirectoryOf(path);
    UniqueFd file(::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file.IsOpen()) {
        // The file system (or the kernel) makes no unnamed files.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            const bool made = StartNamed(path, bytes);
            if (made) {
                SyncDirectory(directory);
            }
            return made;
        }
        Fail(path, "create", errno);
    }
    WriteAndSync(path, file.Get(), bytes);
    if (!LinkUnnamed(path, file.Get())) {
        return false;
    }
    SyncDirectory(directory);
    if (const int error = file.Close(); error != 0) {
        Fail(path, "close", error);
    }
    return true;
}

std::string ReadOrFail(const std::string& path, int fd, off_t offset, std::size_t size) {
    std::string bytes;
    if (const int error = ReadAt(fd, offset, size, bytes); error != 0) {
        Fail(path, "read", error);
    }
    return bytes;
}

// How many double quotes the bytes of fd hold from `from` to `to`.
std::size_t QuotesIn(const std::string& path, int fd, off_t from, off_t to) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t quotes = 0;
    for (off_t at = from; at < to;) {
        const std::string bytes =
            ReadOrFail(path, fd, at, static_cast<std::size_t>(std::min<off_t>(to - at, kChunk)));
        if (bytes.empty()) {
            break;
        }
        quotes += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '"'));
        at += static_cast<off_t>(bytes.size());
    }
    return quotes;
}

// Whether the file of `size` bytes ends inside a quoted field: its last line was cut off
// in the middle of a quoted reason (a crash, a copy cut short). A line appended then would
// land inside the open quote, and a CSV reader would see none of it. Every quote opens,
// closes or doubles within a field, so the file ends inside one when it holds an odd
// number. The last line alone decides while its own quotes pair up; only a last line that
// continues a quoted line break (or is cut) costs a reading of the whole file.
bool EndsInsideQuotes(const std::string& path, int fd, off_t size) {
    constexpr std::size_t kChunk = 64 * 1024;
    // The last line: after the last newline but the file's final byte.
    off_t lineStart = 0;
    for (off_t end = size - 1; end > 0;) {
        const off_t from = std::max<off_t>(0, end - static_cast<off_t>(kChunk));
        const std::string bytes = ReadOrFail(path, fd, from, static_cast<std::size_t>(end - from));
        if (const std::size_t newline = bytes.rfind('\n'); newline != std::string::npos) {
            lineStart = from + static_cast<off_t>(newline) + 1;
            break;
        }
        end = from;
    }
    if (QuotesIn(path, fd, lineStart, size) % 2 == 0) {
        return false;
    }
    return QuotesIn(path, fd, 0, size) % 2 != 0;
}

// Refuses a record file that does not start with `header`, saying what it holds as far
// as its first line tells: a layout an older kzd-check wrote, or something else.
[[noreturn]] void RefuseOtherLayout(const std::string& path, int fd, const std::string& header) {
    std::string first = ReadOrFail(path, fd, 0, 4 * header.size());
    first.resize(std::min(first.find('\n'), first.size()));
    if (first.ends_with('\r')) {
        first.pop_back();
    }
    const auto why = [&path](const std::string& holds) {
        return "the record " + path + " does not start with this program's header line (" + holds +
               "): nothing was written to it; start a new record file";
    };
    const FileLayout* layout = FindLayout(RecordLayouts(), first);
    if (layout != nullptr && first + "\n" != header) {
        throw RecordOfOlderLayout(
            why("written by an older kzd-check, layout " + std::to_string(layout->Number)),
            layout->Number);
    }
    throw RecordError(why("another layout, or another file"));
}

// The append to a regular file, under the caller's lock: a line another writer could
// not see half of, or nothing.
void AppendWhole(const std::string& path, int fd, const std::string& header,
                 const std::string& line) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail(path, "open", errno);
    }
    const off_t before = info.st_size;
    std::string bytes;
    if (before == 0) {
        // A file made empty for the record still gets its header.
        bytes = header + line;
    } else {
        if (ReadOrFail(path, fd, 0, header.size()) != header) {
            RefuseOtherLayout(path, fd, header);
        }
        if (EndsInsideQuotes(path, fd, before)) {
            Refuse(path, "ends inside a quoted field (its last line was cut off): a line "
                         "appended would be lost inside it, so nothing was written to it; "
                         "start a new record file");
        }
        if (ReadOrFail(path, fd, before - 1, 1) != "\n") {
            bytes = "\n"; // an editor saved it without its last newline
        }
        bytes += line;
    }
    if (const AppendFailure failed = AppendWholeOrNothing(fd, before, bytes); failed.Error != 0) {
        Fail(path, failed.Step, failed.Error);
    }
}

std::string LockHolder(const struct stat& file) {
    const auto [name, id] = FlockHolder(file);
    return HolderText(name, id);
}

// Takes the exclusive lock of an open record. Another writer holds it for a moment; a
// program that holds it for long (an editor, a script) is named once the wait lasts, and
// a stop gives the wait up, so a check never hangs on someone else's lock.
void LockRecord(const std::string& path, int fd, const struct stat& info, const LockWait& wait) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool told = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Fail(path, "lock", errno);
        }
        if (wait.Stop != nullptr && *wait.Stop != 0) {
            throw RecordWaitStopped(path, LockHolder(info));
        }
        if (!told && Clock::now() - start >= wait.Patience) {
            told = true;
            if (wait.Waiting) {
                wait.Waiting(path, LockHolder(info));
            }
        }
        // A signal cuts the pause short.
        const timespec pause{0, 10'000'000};
        (void)::nanosleep(&pause, nullptr);
    }
}

} // namespace

void LockForAppend(const std::string& path, int fd, const LockWait& wait) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Fail(path, "open", errno);
    }
    LockRecord(path, fd, info, wait);
}

RecordWaitStopped::RecordWaitStopped(const std::string& path, std::string holder)
    : RecordError("the wait for the record " + path + ", locked by " + holder +
                  ", was stopped: nothing was written to it"),
      path_(path), holder_(std::move(holder)) {}

void AppendRecord(const std::string& path, const std::string& header, const std::string& line,
                  const LockWait& wait) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            Fail(path, "open", errno);
        }
        if (wait.Locked) {
            wait.Locked();
        }
        if (StartFile(path, header + line)) {
            return;
        }
        if (::stat(path.c_str(), &info) != 0) {
            Fail(path, "open", errno);
        }
    }
    RefuseDevice(path, info);
    const bool regular = S_ISREG(info.st_mode);
    // Read too, for the header and the last newline. Not blocking: a pipe nobody reads
    // fails at once instead of holding the check up.
    const int flags = (regular ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    UniqueFd file(::open(path.c_str(), flags));
    if (!file.IsOpen()) {
        Fail(path, "open", errno);
    }
    // Something else may have taken the name since.
    if (::fstat(file.Get(), &info) != 0) {
        Fail(path, "open", errno);
    }
    RefuseDevice(path, info);
    if (S_ISREG(info.st_mode) != regular) {
        Refuse(path, "was replaced while it was opened: nothing was written to it");
    }
    if (regular) {
        LockRecord(path, file.Get(), info, wait);
        if (wait.Locked) {
            wait.Locked();
        }
        AppendWhole(path, file.Get(), header, line);
    } else {
        if (wait.Locked) {
            wait.Locked();
        }
        if (const int error = WriteAll(file.Get(), line); error != 0) {
            Fail(path, "write", error);
        }
        // A pipe or /dev/null has nothing to flush.
        if (::fsync(file.Get()) != 0 && errno != EINVAL && errno != EROFS) {
            Fail(path, "flush", errno);
        }
    }
    if (const int error = file.Close(); error != 0) {
        Fail(path, "close", error);
    }
}

FolderRecord AppendToRecordFolder(const std::string& folder, const std::string& station,
                                  const std::string& header, const std::string& line,
                                  const LockWait& wait) {
    const auto refuse = [&folder](const std::string& why) {
        throw RecordError("the record folder " + folder + " " + why +
                          ": the record line was not written");
    };
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        refuse(errno == ENOENT ? "does not exist" : "cannot be used: " + Reason(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse("is not a folder");
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        refuse("cannot be written: " + Reason(errno));
    }
    const std::string stem = folder + (folder.ends_with('/') ? "" : "/") + StationFileName(station);
    FolderRecord record{stem + ".csv", {}};
    try {
        AppendRecord(record.Path, header, line, wait);
        return record;
    } catch (const RecordOfOlderLayout&) {
        // The current layout's own file, beside it; kept from the next check on.
    }
    std::string first = header.substr(0, header.find('\n'));
    const FileLayout* current = FindLayout(RecordLayouts(), first);
    const int number = current != nullptr ? current->Number : RecordLayouts().back().Number;
    const std::string older = record.Path;
    record.Path = stem + "-layout" + std::to_string(number) + ".csv";
    const bool started = ::lstat(record.Path.c_str(), &info) != 0 && errno == ENOENT;
    AppendRecord(record.Path, header, line, wait);
    if (started) {
        record.Replaced = older;
    }
    return record;
}

} // namespace kzd
