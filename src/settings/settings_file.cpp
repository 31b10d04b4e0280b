#include "files/file_io.h"
#include "settings_reader.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kzd {

namespace {

// Leaves room for the temporary file's number within the file system's name limit.
constexpr std::size_t kMaxTempStem = 200;

[[noreturn]] void ThrowSystemError(int errorNumber) {
    throw SettingsError(SettingsErrorText(errorNumber));
}

// Closing can be where a file system reports a failed write.
void Close(UniqueFd& fd) {
    if (const int error = fd.Close(); error != 0) {
        ThrowSystemError(error);
    }
}

// A file read a piece at a time. A device with nothing to give at once (a terminal no
// one types into) has ended: a load never waits.
class FileSource : public detail::SettingsSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}

    std::string_view Next() override {
        for (;;) {
            const ssize_t count = ::read(fd_, buffer_.data(), buffer_.size());
            if (count >= 0) {
                return {buffer_.data(), static_cast<std::size_t>(count)};
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return {};
            }
            if (errno != EINTR) {
                ThrowSystemError(errno);
            }
        }
    }

private:
    int fd_;
    std::array<char, 4096> buffer_{};
};

std::string NamePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names: symbolic links in its last part are followed, so
// that a save replaces the file a link points to and not the link.
struct ResolvedFile {
    std::string Path;
    bool Exists = false;
    struct stat Status {};
};

ResolvedFile ResolveFile(const std::string& path) {
    ResolvedFile file;
    if (const int error = FollowLinks(path, file.Path); error != 0) {
        ThrowSystemError(error);
    }
    if (::lstat(file.Path.c_str(), &file.Status) != 0) {
        if (errno == ENOENT) {
            return file; // created by the save, or its directory is missing
        }
        ThrowSystemError(errno);
    }
    file.Exists = true;
    return file;
}

void Write(int fd, std::string_view bytes) {
    if (const int error = WriteAll(fd, bytes); error != 0) {
        ThrowSystemError(error);
    }
}

// Only a regular file or a character device (/dev/null, say) holds settings. Opening a
// pipe waits for its other end, a socket cannot be opened, and a disk is no place for
// them; none of these is opened at all.
void RefuseNonFile(mode_t mode) {
    if (S_ISDIR(mode)) {
        ThrowSystemError(EISDIR);
    }
    if (!S_ISREG(mode) && !S_ISCHR(mode)) {
        ThrowSystemError(EACCES);
    }
}

struct OpenedFile {
    UniqueFd Fd;
    struct stat Status {};
};

// An existing file at the end of the path, open for writing and not yet changed. Its
// status is taken again from the open file, in case something else took the name since.
// O_NONBLOCK: a write to a device must not wait either.
OpenedFile OpenForWriting(const ResolvedFile& file) {
    RefuseNonFile(file.Status.st_mode);
    OpenedFile opened{
        UniqueFd(::open(file.Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))};
    if (!opened.Fd.IsOpen()) {
        ThrowSystemError(errno);
    }
    if (::fstat(opened.Fd.Get(), &opened.Status) != 0) {
        ThrowSystemError(errno);
    }
    RefuseNonFile(opened.Status.st_mode);
    return opened;
}

// Writes into the open regular file itself. Room for the bytes is claimed first, so that
// a full disk or the file size limit leaves the old text whole; only then is the text
// overwritten and the old rest cut off.
void WriteInPlace(OpenedFile& opened, std::string_view bytes) {
    const int fd = opened.Fd.Get();
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    if (error == ENOSPC || error == EFBIG || error == EDQUOT) {
        // Where the file system cannot allocate, the C library writes zeros instead and
        // may have grown the file before failing.
        [[maybe_unused]] const int restored = ::ftruncate(fd, opened.Status.st_size);
        ThrowSystemError(error);
    }
    // Any other failure to claim room (a file system that cannot) is left to the write.
    Write(fd, bytes);
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0) {
        ThrowSystemError(errno);
    }
    Close(opened.Fd);
}

// Replaces the file at `path` (its links followed) by a new one renamed over it, which
// keeps the old file's mode and owner (ReplaceWholeFile). Returns 0 when done, or the
// error number where a rename cannot do what a write into the file can: the directory
// takes no new file from this process (EACCES, EPERM), or the name cannot be renamed over
// (EBUSY for a mount point, EXDEV, EPERM for another user's file in a sticky directory).
// Nothing is changed and no temporary file is left then. Throws SettingsError for other
// failures.
int ReplaceAtomically(const std::string& path, std::string_view bytes) {
    const int error = ReplaceWholeFile(path, bytes, NamePart(path).substr(0, kMaxTempStem) + ".");
    if (error == 0 || error == EACCES || error == EPERM || error == EBUSY || error == EXDEV) {
        return error;
    }
    // Something that is no file took the name since it was looked at.
    ThrowSystemError(error == kNotRegularFile ? EACCES : error);
}

std::string BadNameOf(const ResolvedFile& file) {
    return file.Path + ".bad";
}

// KeepBadSettingsFile for a file known to exist.
std::optional<std::string> KeepAside(const ResolvedFile& file) {
    if (S_ISDIR(file.Status.st_mode)) {
        ThrowSystemError(EISDIR);
    }
    if (!S_ISREG(file.Status.st_mode)) {
        return std::nullopt;
    }
    std::string badPath = BadNameOf(file);
    if (::rename(file.Path.c_str(), badPath.c_str()) != 0) {
        ThrowSystemError(errno);
    }
    SyncDirectory(DirectoryOf(file.Path));
    return badPath;
}

} // namespace

std::string SettingsErrorText(int errorNumber) {
    switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return "Access denied";
    case ENOENT:
        return "File not found";
    case ENAMETOOLONG:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    // A file grown past the process's size limit is as full as it may get.
    case ENOSPC:
    case EIO:
    case EFBIG:
        return "Disk Full";
    default: {
        std::array<char, 64> text{};
        (void)std::snprintf(text.data(), text.size(), "Unknown Run-Time error : %3.3d",
                            errorNumber);
        return text.data();
    }
    }
}

std::optional<Settings> ReadSettingsFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Nothing there (a link to nothing included), or a path through a plain file.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        ThrowSystemError(errno);
    }
    RefuseNonFile(status.st_mode);
    // Without O_NONBLOCK, opening a serial line can wait for its carrier.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) {
        ThrowSystemError(errno);
    }
    // Something else may have taken the name since.
    if (::fstat(fd.Get(), &status) != 0) {
        ThrowSystemError(errno);
    }
    RefuseNonFile(status.st_mode);
    FileSource source(fd.Get());
    return detail::ReadSettings(source);
}

void WriteSettingsFile(const std::string& path, std::string_view portText, std::uint8_t bass,
                       std::uint8_t mid) {
    const std::string bytes = FormatSettings(portText, bass, mid);
    const ResolvedFile file = ResolveFile(path);
    if (!file.Exists) {
        if (const int error = ReplaceAtomically(file.Path, bytes); error != 0) {
            ThrowSystemError(error);
        }
        return;
    }
    // Opened first even when it is to be replaced: a file the process may not write
    // stays as it is, as it would for a plain open for writing.
    OpenedFile opened = OpenForWriting(file);
    if (!S_ISREG(opened.Status.st_mode)) {
        // A device cannot be renamed over; it takes the bytes as they come.
        Write(opened.Fd.Get(), bytes);
        Close(opened.Fd);
        return;
    }
    // A new file would take only this one of the file's names; the others would keep
    // the old text.
    if (opened.Status.st_nlink > 1 || ReplaceAtomically(file.Path, bytes) != 0) {
        WriteInPlace(opened, bytes);
    }
}

std::optional<std::string> KeepBadSettingsFile(const std::string& path) {
    const ResolvedFile file = ResolveFile(path);
    if (!file.Exists) {
        ThrowSystemError(ENOENT);
    }
    return KeepAside(file);
}

std::optional<std::string> BadSettingsFileName(const std::string& path) {
    try {
        if (const ResolvedFile file = ResolveFile(path);
            file.Exists && S_ISREG(file.Status.st_mode)) {
            return BadNameOf(file);
        }
    } catch (const SettingsError&) { // a link loop, say: nothing would be kept either
    }
    return std::nullopt;
}

std::optional<std::string> SaveSettingsFile(const std::string& path, const Settings& settings,
                                            bool keepFailedFile) {
    std::optional<std::string> kept;
    if (keepFailedFile) {
        if (const ResolvedFile file = ResolveFile(path); file.Exists) {
            kept = KeepAside(file);
        }
    }
    WriteSettingsFile(path, settings.PortName, settings.BassLevel, settings.MidLevel);
    return kept;
}

} // namespace kzd
