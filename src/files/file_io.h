#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace kzd {

// The longest line (or CSV record) a reader of the program's own files takes: far longer
// than any kzd-check writes, so a longer one is a file of something else (a file of zeros,
// a sparse file, a binary). The report's readers and the spool's hold no more of a line.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Owns one open file descriptor and closes it when it goes; a negative number is none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

    // Closes it now and returns 0, or the error number close gave: a file system may
    // report a failed write only there. Linux releases the descriptor even when close is
    // interrupted, so EINTR is no failure.
    int Close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of `bytes` to fd: a short write goes on with the rest, an interrupted one
// is repeated. Returns 0 when everything is written, or the error number of the write
// that failed (a write that takes nothing counts as EIO); what came before it may be
// written then.
int WriteAll(int fd, std::string_view bytes) noexcept;

// Why AppendWholeOrNothing failed: the error number, and the step that gave it.
struct AppendFailure {
    int Error = 0;              // 0: the bytes are in the file and on the disk
    const char* Step = "write"; // "write" or "flush"
};

// Writes `bytes` at the end of the file fd (open for appending, `before` bytes long) and
// flushes them to the disk. One that fails part way is cut back to `before` bytes, so that
// no part of them is left for the next writer's bytes to be glued onto.
AppendFailure AppendWholeOrNothing(int fd, off_t before, std::string_view bytes);

// Reads up to `size` bytes of fd from `offset` on into `bytes` (pread: the descriptor's
// own position stays), fewer only where the file ends; a short read goes on with the
// rest, an interrupted one is repeated. Returns 0, or the error number of the read that
// failed (`bytes` then holds what came before it).
int ReadAt(int fd, off_t offset, std::size_t size, std::string& bytes);

// Reads fd from `offset` to its end into `bytes`, as ReadAt does. Returns 0 or the error
// number of the read that failed.
int ReadToEnd(int fd, off_t offset, std::string& bytes);

// The folder part of path: "." for a bare name, "/" for a name in the root.
std::string DirectoryOf(const std::string& path);

// Makes `directory` and each folder above it that is missing (mode 0700), as mkdir -p
// does; one that is there already is left as it is, whoever owns it. Returns 0, or the
// errno of the step that failed (ENOTDIR where the name is taken by something else).
int MakeDirectories(const std::string& directory);

// Creates a new file for writing in `directory`, named `stem` and a number, never one
// that exists (O_EXCL), with mode 0666 so that the umask (and a default ACL) decide, as
// for any file a program makes. Sets `name` to its path. Not open on failure, with errno
// set.
UniqueFd CreateNewFile(const std::string& directory, const std::string& stem, std::string& name);

// Makes the names just made or renamed in `directory` ("" is the working directory)
// survive a crash. Best effort: the files are in place already, and some file systems
// cannot sync a folder.
void SyncDirectory(const std::string& directory) noexcept;

// The target of the symbolic link at path, as it is written. False with errno set when
// path is no symbolic link or cannot be read.
bool ReadLinkText(const std::string& path, std::string& text);

// The path of the file that path finally names: symbolic links in its last part are
// followed (one that is relative, from the link's folder), so that what replaces or
// makes a file does so where a link points and not over the link. A link that leads
// nowhere gives the path it leads to. Returns 0, ELOOP after 40 links (the kernel's
// limit), or the error number of the step that failed.
int FollowLinks(const std::string& path, std::string& final);

// What OpenRegularFile found at a path.
struct RegularFile {
    enum class Outcome {
        Opened,         // a regular file, open for reading
        OpenFailed,     // the open failed: Error says why
        StatusFailed,   // it opened, but its status could not be read: Error says why
        NotRegularFile, // a folder, a FIFO, a device or the like: Status says which
    };
    Outcome Found = Outcome::OpenFailed;
    UniqueFd Fd;           // open only when Found is Opened
    struct stat Status {}; // the status of what the open found (Opened, NotRegularFile)
    int Error = 0;         // the error number of the open or of fstat that failed
};

// Opens the file at path for reading without waiting: O_NONBLOCK, so that a FIFO does not
// wait for a writer nor a serial line for its carrier, and O_NOCTTY, so that a terminal
// does not become the program's own. What is open is then looked at (fstat), not the
// name, and anything but a regular file is closed again at once, before a byte is read.
RegularFile OpenRegularFile(const std::string& path);

// What ReplaceWholeFile returns for a path that names anything but a regular file.
inline constexpr int kNotRegularFile = -1;

// Replaces the file at path with contents as one step: written to a new file beside it
// (named `stem` and a number), flushed to the disk and renamed over it, so a reader sees
// the old file or the whole new one, never a part. A symbolic link is followed
// (FollowLinks): the file it points to is replaced, or made, and the link stays. A file
// replaced keeps its mode, and its owner and group where the process may give them; a
// new one gets what the umask gives. A file the process may not write is not replaced
// (EACCES), as an open for writing would not change it, although the folder would let a
// rename over it. Returns 0, the error number of the step that failed, or kNotRegularFile
// when path names a device, a folder or the like; nothing is left beside it on a failure.
int ReplaceWholeFile(const std::string& path, std::string_view contents, const std::string& stem);

} // namespace kzd
