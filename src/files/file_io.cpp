/*
 * Wraps the POSIX file calls so that short and interrupted transfers are carried on, and hands
 * failures back as error numbers or in errno. ReplaceWholeFile joins most of the parts:
 * FollowLinks finds the real target, CreateNewFile opens a temporary beside it, WriteAll fills it,
 * and after the flush and the close a rename puts it in place. Open descriptors are held in
 * UniqueFd, so an early return closes them.
 */
#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kzd {

// The source is left at -1, so its destructor closes nothing and the descriptor keeps one owner.
UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test, moving an object to itself would close the descriptor it should keep.
    if (this != &other) {
        (void)Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    (void)Close();
}

int UniqueFd::Close() noexcept {
    // Cleared before the close, so that a later Close or the destructor cannot close the same
    // number again, which the system may have given to another file by then.
    const int fd = std::exchange(fd_, -1);
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) {
        return 0;
    }
    return errno;
}

int WriteAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Going on after a write that takes nothing could loop for ever.
        if (count == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return 0;
}

AppendFailure AppendWholeOrNothing(int fd, off_t before, std::string_view bytes) {
    AppendFailure failure;
    failure.Error = WriteAll(fd, bytes);
    if (failure.Error == 0 && ::fsync(fd) != 0) {
        failure = {errno, "flush"};
    }
    // The first error is already stored, so whatever the cut and its flush do to errno does not
    // replace it. The second fsync puts the shortened length on the disk.
    if (failure.Error != 0 && ::ftruncate(fd, before) == 0) {
        (void)::fsync(fd);
    }
    return failure;
}

int ReadAt(int fd, off_t offset, std::size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count =
            ::pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 is the end of the file: a success with fewer bytes than asked, which the
        // caller sees from the size of bytes.
        if (count <= 0) {
            const int error = count < 0 ? errno : 0;
            bytes.resize(got);
            return error;
        }
        got += static_cast<std::size_t>(count);
    }
    return 0;
}

int ReadToEnd(int fd, off_t offset, std::string& bytes) {
    constexpr std::size_t kChunk = 64 * 1024;
    bytes.clear();
    std::string chunk;
    for (;;) {
        const int error = ReadAt(fd, offset + static_cast<off_t>(bytes.size()), kChunk, chunk);
        bytes += chunk;
        // A chunk that is not full means the end. A file of 150000 bytes comes as 65536, 65536 and
        // 18928; one of exactly 65536 takes a second, empty read to find its end.
        if (error != 0 || chunk.size() < kChunk) {
            return error;
        }
    }
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/a.txt" the slash is at 0 and substr would give an empty string; "logs/a.txt" gives
    // "logs".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

int MakeDirectories(const std::string& directory) {
    // Each parent first; one that is there already gives EEXIST, whoever owns it.
    for (std::size_t slash = 0; slash != std::string::npos;) {
        // For "/var/lib" the search starts past the leading slash and finds the one at 4, which
        // makes "/var"; the next search finds none, so the whole path is made and the loop ends.
        slash = directory.find('/', slash + 1);
        const std::size_t end = slash == std::string::npos ? directory.size() : slash;
        // Skips the empty parts that a double or trailing slash gives. An empty directory makes
        // nothing here and fails in the stat below.
        if (end > 0 && directory[end - 1] != '/' &&
            ::mkdir(directory.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
    }
    // What gave EEXIST may be no directory.
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

UniqueFd CreateNewFile(const std::string& directory, const std::string& stem, std::string& name) {
    // The process number keeps writers apart; the counter steps over what an earlier
    // process of the same number left.
    constexpr int kAttempts = 100;
    const std::string prefix = directory + "/" + stem + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        name = prefix + std::to_string(attempt);
        UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // Only a taken name is worth another number; any other failure would meet the next name
        // too, so it goes back at once with open's errno.
        if (file.IsOpen() || errno != EEXIST) {
            return file;
        }
    }
    // Each name was taken, so errno is still EEXIST from the last open.
    return UniqueFd();
}

void SyncDirectory(const std::string& directory) noexcept {
    const UniqueFd folder(
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsOpen()) {
        (void)::fsync(folder.Get());
    }
}

bool ReadLinkText(const std::string& path, std::string& text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        // readlink cuts a long target without saying so, so a full buffer may hold only a part: a
        // target of 256 bytes is read again with 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int FollowLinks(const std::string& path, std::string& final) {
    constexpr int kMaxSymbolicLinks = 40;
    final = path;
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(final.c_str(), &info) != 0) {
            return errno == ENOENT ? 0 : errno; // nothing there yet, or a missing folder
        }
        if (!S_ISLNK(info.st_mode)) {
            return 0;
        }
        // Tested only once another link is found: 40 links are followed and the 41st gives ELOOP.
        if (links == kMaxSymbolicLinks) {
            return ELOOP;
        }
        std::string target;
        if (!ReadLinkText(final, target)) {
            return errno;
        }
        // A link "/etc/app/conf" to "../real" becomes "/etc/app/../real". An absolute target, or
        // the target of a link given by bare name, is taken as it stands.
        const std::size_t slash = final.rfind('/');
        final = target.starts_with('/') || slash == std::string::npos
                    ? target
                    : final.substr(0, slash + 1) + target;
    }
}

RegularFile OpenRegularFile(const std::string& path) {
    RegularFile file;
    file.Fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Fd.IsOpen()) {
        // Found keeps its default, OpenFailed.
        file.Error = errno;
        return file;
    }
    if (::fstat(file.Fd.Get(), &file.Status) != 0) {
        file.Error = errno;
        file.Found = RegularFile::Outcome::StatusFailed;
        (void)file.Fd.Close();
        return file;
    }
    if (!S_ISREG(file.Status.st_mode)) {
        file.Found = RegularFile::Outcome::NotRegularFile;
        (void)file.Fd.Close();
        return file;
    }
    file.Found = RegularFile::Outcome::Opened;
    return file;
}

int ReplaceWholeFile(const std::string& path, std::string_view contents, const std::string& stem) {
    std::string target;
    if (const int error = FollowLinks(path, target); error != 0) {
        return error;
    }
    struct stat info {};
    // The links are resolved by now. A failed lstat counts as no file there, and the rename then
    // makes one.
    const bool exists = ::lstat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        return kNotRegularFile;
    }
    // A rename needs only the folder's permission; the file's own is kept all the same.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno;
    }
    // The temporary goes into the target's own folder, because a rename cannot cross file systems.
    const std::string folder = DirectoryOf(target);
    std::string temporary;
    UniqueFd file = CreateNewFile(folder, stem, temporary);
    if (!file.IsOpen()) {
        return errno;
    }
    int error = 0;
    if (exists) {
        // The owner only where the process may give it; chown can clear the set-id bits,
        // so the mode follows.
        [[maybe_unused]] const int owned = ::fchown(file.Get(), info.st_uid, info.st_gid);
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
        // gives 0644.
        if (::fchmod(file.Get(), info.st_mode & 07777) != 0) {
            error = errno;
        }
    }
    if (error == 0) {
        error = WriteAll(file.Get(), contents);
    }
    if (error == 0 && ::fsync(file.Get()) != 0) {
        error = errno;
    }
    // The close is made whatever happened before, but its error counts only when no earlier step
    // failed.
    if (const int closed = file.Close(); error == 0) {
        error = closed;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    // The target is untouched up to a successful rename, so only the temporary has to go.
    if (error != 0) {
        (void)::unlink(temporary.c_str());
        return error;
    }
    // The rename itself reaches the disk with the folder.
    SyncDirectory(folder);
    return 0;
}

} // namespace kzd
