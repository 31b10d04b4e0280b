#include "spool.h"

#include "files/file_io.h"
#include "results/spool_line.h"
#include "results/text_escapes.h"
#include "store/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace kzd {

namespace {

// The bytes read or copied at a time.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
// The most of a reason a warning quotes: a parser's reason may quote the line.
constexpr std::size_t kReasonBytes = 200;

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
    throw RecordError("could not " + std::string(what) + " the spool " + path + ": " +
                      std::strerror(error));
}

std::string NamePart(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A folder or a file of the spool (`what`) that is not the user's own is refused, with
// what to do about it.
void RequireOwn(const std::string& path, const struct stat& info, const std::string& what) {
    if (info.st_uid != ::geteuid()) {
        throw RecordError("the spool's " + what + " " + path + " belongs to another user (uid " +
                          std::to_string(info.st_uid) +
                          "): the spool must be your own; move it away, or set XDG_STATE_HOME "
                          "to a folder of your own");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw RecordError("the spool's " + what + " " + path + " may be written by others (mode " +
                          Octal(info.st_mode) + "): make it yours alone with chmod go-w " + path);
    }
}

[[noreturn]] void RefuseLink(const std::string& path, const std::string& what) {
    throw RecordError("the spool's " + what + " " + path +
                      " is a symbolic link, which the spool never follows: put the " + what +
                      " itself there, or set XDG_STATE_HOME to where it is");
}

// The spool's folder, open and the user's own. Throws RecordError.
UniqueFd OpenFolder(const std::string& spool) {
    const std::string folder = DirectoryOf(spool);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen()) {
        const int error = errno;
        struct stat link {};
        if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            RefuseLink(folder, "folder");
        }
        Fail(spool, "open the folder of", error);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        Fail(spool, "open the folder of", errno);
    }
    RequireOwn(folder, info, "folder");
    return fd;
}

// A file of the spool (`what`: "file", "file of lines set aside") in its open folder,
// never through a link, checked on the descriptor: a regular file, the user's own. Not
// open when it does not exist and `flags` do not create it. Throws RecordError.
UniqueFd OpenOwnFile(int folder, const std::string& path, int flags, const std::string& what) {
    UniqueFd fd(::openat(folder, NamePart(path).c_str(),
                         flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.IsOpen()) {
        if (errno == ENOENT && (flags & O_CREAT) == 0) {
            return fd;
        }
        if (errno == ELOOP) {
            RefuseLink(path, what);
        }
        Fail(path, "open", errno);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        Fail(path, "open", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw RecordError("the spool's " + what + " " + path + " is no regular file");
    }
    RequireOwn(path, info, what);
    return fd;
}

// The spool open and locked; not open when it does not exist and `flags` do not create it.
// A spool replaced (SendSpool's rewrite) while this waited for the lock is opened again:
// the lock that counts is the one on the file at the path.
UniqueFd OpenLocked(int folder, const std::string& path, int flags) {
    for (;;) {
        UniqueFd fd = OpenOwnFile(folder, path, flags, "file");
        if (!fd.IsOpen()) {
            return fd;
        }
        LockForAppend(path, fd.Get());
        struct stat open {};
        struct stat named {};
        if (::fstat(fd.Get(), &open) != 0) {
            Fail(path, "open", errno);
        }
        if (::fstatat(folder, NamePart(path).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == open.st_ino && named.st_dev == open.st_dev) {
            return fd;
        }
    }
}

bool Blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Reads up to `size` bytes of fd at `offset` into `bytes`. Throws RecordError.
void ReadChunk(const std::string& path, int fd, off_t offset, std::size_t size,
               std::string& bytes) {
    if (const int error = ReadAt(fd, offset, size, bytes); error != 0) {
        Fail(path, "read", error);
    }
}

// A spool's whole lines, read a chunk at a time from an open descriptor up to `end`,
// holding at most kMaxLineBytes of a line: a longer one is passed over, its place given
// but not its bytes. A last line without its newline is one being written: not whole.
class SpoolReader {
public:
    struct Line {
        off_t Offset = 0;
        off_t Length = 0;      // with its newline
        bool TooLong = false;  // longer than kMaxLineBytes: Text is empty
        std::string_view Text; // with its newline; holds until the next call
        std::size_t Number = 0;
    };

    SpoolReader(const std::string& path, int fd, off_t end) : path_(path), fd_(fd), end_(end) {}

    bool Next(Line& line) {
        for (;;) {
            if (const std::size_t newline = buffer_.find('\n', scan_);
                newline != std::string::npos) {
                line = {start_ + static_cast<off_t>(begin_),
                        static_cast<off_t>(newline + 1 - begin_), false,
                        std::string_view(buffer_).substr(begin_, newline + 1 - begin_), ++number_};
                begin_ = scan_ = newline + 1;
                return true;
            }
            scan_ = buffer_.size();
            if (buffer_.size() - begin_ > kMaxLineBytes) {
                return PassOver(line);
            }
            if (!Fill()) {
                return false;
            }
        }
    }

    // Where the lines read so far end.
    off_t Position() const { return start_ + static_cast<off_t>(begin_); }

private:
    // Drops what is held of the line and reads more; false at the end.
    bool Fill() {
        buffer_.erase(0, begin_);
        start_ += static_cast<off_t>(begin_);
        scan_ -= begin_;
        begin_ = 0;
        const off_t at = start_ + static_cast<off_t>(buffer_.size());
        if (at >= end_) {
            return false;
        }
        ReadChunk(path_, fd_, at, std::min<std::size_t>(kChunkBytes, end_ - at), chunk_);
        buffer_ += chunk_;
        return !chunk_.empty();
    }

    // A line too long: read on to its end without keeping it.
    bool PassOver(Line& line) {
        const off_t offset = start_ + static_cast<off_t>(begin_);
        for (;;) {
            start_ += static_cast<off_t>(buffer_.size());
            buffer_.clear();
            begin_ = scan_ = 0;
            if (!Fill()) {
                start_ = offset; // not whole: it stays where it is
                return false;
            }
            if (const std::size_t newline = buffer_.find('\n'); newline != std::string::npos) {
                begin_ = scan_ = newline + 1;
                line = {offset, Position() - offset, true, {}, ++number_};
                return true;
            }
        }
    }

    const std::string& path_;
    int fd_;
    off_t end_;
    std::string buffer_;
    std::string chunk_;
    off_t start_ = 0;       // the file's offset of buffer_[0]
    std::size_t begin_ = 0; // the next line starts here in buffer_
    std::size_t scan_ = 0;  // no newline before this in buffer_ after begin_
    std::size_t number_ = 0;
};

// The file beside the spool that keeps its lines that are no attempt, open from the first
// one on and locked while this lives.
class AsideFile {
public:
    AsideFile(int folder, std::string path) : folder_(folder), path_(std::move(path)) {}

    // Copies the spool's bytes [offset, offset + length) to its end and flushes them: whole
    // or not at all. A run of zeros (a sparse line) stays a hole. Throws RecordError.
    void Keep(const std::string& spool, int spoolFd, off_t offset, off_t length) {
        if (!fd_.IsOpen()) {
            fd_ = OpenOwnFile(folder_, path_, O_WRONLY | O_CREAT, "file of lines set aside");
            LockForAppend(path_, fd_.Get());
        }
        struct stat info {};
        if (::fstat(fd_.Get(), &info) != 0) {
            Fail(path_, "open", errno);
        }
        const off_t before = info.st_size;
        std::string chunk;
        for (off_t done = 0; done < length;) {
            const std::size_t size = std::min<std::size_t>(kChunkBytes, length - done);
            ReadChunk(spool, spoolFd, offset + done, size, chunk);
            if (chunk.size() != size) {
                Fail(spool, "read", EIO);
            }
            const bool zeros =
                std::all_of(chunk.begin(), chunk.end(), [](char c) { return c == 0; });
            if (!zeros) {
                Write(chunk, before, before + done);
            }
            done += static_cast<off_t>(size);
        }
        if (::ftruncate(fd_.Get(), before + length) != 0 || ::fdatasync(fd_.Get()) != 0) {
            CutBack(before, "write");
        }
        if (before == 0) {
            SyncDirectory(DirectoryOf(path_));
        }
    }

private:
    void Write(std::string_view bytes, off_t before, off_t at) {
        while (!bytes.empty()) {
            const ssize_t count = ::pwrite(fd_.Get(), bytes.data(), bytes.size(), at);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                CutBack(before, "write");
            }
            bytes.remove_prefix(static_cast<std::size_t>(count));
            at += count;
        }
    }

    [[noreturn]] void CutBack(off_t before, const char* what) {
        const int error = errno != 0 ? errno : EIO;
        // The failure said is this one, whatever the cut back does.
        [[maybe_unused]] const int cut = ::ftruncate(fd_.Get(), before);
        Fail(path_, what, error);
    }

    int folder_;
    std::string path_;
    UniqueFd fd_;
};

// The lines set aside in one send, for the warnings: the first few with their reasons.
// Lines that are no attempt, or attempts the database refused.
struct SetAsideNotes {
    bool Refused = false;
    int Count = 0;
    std::vector<std::pair<std::size_t, std::string>> First; // line number, reason

    void Add(std::size_t line, std::string_view reason) {
        if (++Count <= kNamedSetAside) {
            std::string shown = ValidUtf8(OneLine(reason.substr(0, kReasonBytes)));
            First.emplace_back(line, reason.size() > kReasonBytes ? shown + "..." : shown);
        }
    }

    void Warn(const std::function<void(const std::string&)>& warn, const std::string& spool,
              const std::string& aside) const {
        if (!warn || Count == 0) {
            return;
        }
        const std::string moved = "moved to " + aside + ", for a person to look at";
        if (Count <= kNamedSetAside) {
            for (const auto& [line, reason] : First) {
                warn(Refused ? "the line's database refused an attempt of the spool " + spool +
                                   " (line " + std::to_string(line) + ": " + reason + "): it was " +
                                   moved
                             : "line " + std::to_string(line) + " of the spool " + spool +
                                   " is no attempt this kzd-check can read (" + reason +
                                   "): it was " + moved);
            }
            return;
        }
        const std::string first =
            "the first, line " + std::to_string(First.front().first) + ": " + First.front().second;
        warn(Refused
                 ? "the line's database refused " + std::to_string(Count) +
                       " attempts of the spool " + spool + " (" + first + "): they were " + moved
                 : std::to_string(Count) + " lines of the spool " + spool +
                       " are no attempt this kzd-check can read (" + first + "): they were " +
                       moved);
    }
};

// Copies fd's bytes from `offset` to `end` to `out`, counting the whole lines that are
// not blank. Throws RecordError.
int CopyCounting(const std::string& path, int fd, off_t offset, off_t end, int out,
                 const std::string& outPath) {
    int lines = 0;
    bool filled = false;
    std::string chunk;
    while (offset < end) {
        ReadChunk(path, fd, offset, std::min<std::size_t>(kChunkBytes, end - offset), chunk);
        if (chunk.empty()) {
            break;
        }
        for (const char c : chunk) {
            if (c == '\n') {
                lines += filled ? 1 : 0;
                filled = false;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                filled = true;
            }
        }
        if (out >= 0) {
            if (const int error = WriteAll(out, chunk); error != 0) {
                Fail(outPath, "write", error);
            }
        }
        offset += static_cast<off_t>(chunk.size());
    }
    return lines;
}

// What a rewrite keeps: `fill` writes it to the open file `out` (at outPath) and returns
// the attempts that wait in it, and whether it differs from the spool.
struct Kept {
    int Waiting = 0;
    bool Changed = true;
};
using KeepFill = std::function<Kept(int out, const std::string& outPath)>;

// Replaces the spool, under the lock held on it, by what `fill` keeps: written to a new
// file beside it, flushed, and renamed over the name itself, so that a link put there is
// replaced, never followed; left as it is when nothing changed. Returns the attempts that
// wait in it. Throws RecordError.
int Rewrite(int folder, const std::string& path, const KeepFill& fill) {
    const std::string stem = ".spool-" + std::to_string(::getpid()) + "-";
    std::string name;
    UniqueFd out;
    for (int attempt = 0; attempt < 100 && !out.IsOpen(); ++attempt) {
        name = stem + std::to_string(attempt);
        out = UniqueFd(::openat(folder, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.IsOpen() && errno != EEXIST) {
            break;
        }
    }
    if (!out.IsOpen()) {
        Fail(path, "rewrite", errno);
    }
    try {
        const Kept kept = fill(out.Get(), DirectoryOf(path) + "/" + name);
        if (!kept.Changed) {
            (void)::unlinkat(folder, name.c_str(), 0);
            return kept.Waiting;
        }
        if (::fsync(out.Get()) != 0) {
            Fail(path, "rewrite", errno);
        }
        if (const int error = out.Close(); error != 0) {
            Fail(path, "rewrite", error);
        }
        if (::renameat(folder, name.c_str(), folder, NamePart(path).c_str()) != 0) {
            Fail(path, "rewrite", errno);
        }
        (void)::fsync(folder);
        return kept.Waiting;
    } catch (...) {
        (void)::unlinkat(folder, name.c_str(), 0);
        throw;
    }
}

// What stays of the spool open at fd (`size` bytes) without the attempts of `sent`, by
// their ids, a line at a time, written to out.
Kept WithoutSent(const std::string& path, int fd, off_t size,
                 const std::unordered_set<std::string>& sent, int out, const std::string& outPath) {
    Kept kept{0, false};
    SpoolReader reader(path, fd, size);
    SpoolReader::Line line;
    while (reader.Next(line)) {
        if (!line.TooLong) {
            try {
                if (sent.contains(ParseSpoolLine(line.Text).Id)) {
                    kept.Changed = true;
                    continue;
                }
            } catch (const SpoolLineError&) {
                // not an attempt: it stays for the next send to set aside
            }
        }
        kept.Waiting +=
            CopyCounting(path, fd, line.Offset, line.Offset + line.Length, out, outPath);
    }
    CopyCounting(path, fd, reader.Position(), size, out, outPath);
    return kept;
}

// The spool as it was under its lock: its folder, the file (not open when there is
// none) and its status then. The lock is let go at once: the bytes up to that size stay
// as they are, since a check only appends and a rewrite makes a new file.
struct SpoolSnapshot {
    UniqueFd Folder;
    UniqueFd File;
    struct stat Status {};
};

SpoolSnapshot OpenSnapshot(const std::string& path) {
    SpoolSnapshot snapshot;
    struct stat folder {};
    if (::lstat(DirectoryOf(path).c_str(), &folder) != 0 && errno == ENOENT) {
        return snapshot;
    }
    snapshot.Folder = OpenFolder(path);
    snapshot.File = OpenLocked(snapshot.Folder.Get(), path, O_RDONLY);
    if (snapshot.File.IsOpen()) {
        if (::fstat(snapshot.File.Get(), &snapshot.Status) != 0) {
            Fail(path, "read", errno);
        }
        (void)::flock(snapshot.File.Get(), LOCK_UN);
    }
    return snapshot;
}

} // namespace

std::string UnreadableSpoolPath(const std::string& spool) {
    return spool + ".unreadable";
}

std::string RefusedSpoolPath(const std::string& spool) {
    return spool + ".refused";
}

std::string SpoolPathOfEnvironment() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state != nullptr && state[0] == '/') {
        folder = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return folder + "/kzd-panel/spool.jsonl";
}

void AppendToSpool(const std::string& path, const StoredAttempt& attempt) {
    if (const int error = MakeDirectories(DirectoryOf(path)); error != 0) {
        Fail(path, "make the folder of", error);
    }
    const UniqueFd folder = OpenFolder(path);
    const UniqueFd fd = OpenLocked(folder.Get(), path, O_RDWR | O_CREAT | O_APPEND);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        Fail(path, "open", errno);
    }
    std::string bytes = SpoolLine(attempt);
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd.Get(), &last, 1, info.st_size - 1) != 1) {
            Fail(path, "read", errno != 0 ? errno : EIO);
        }
        if (last != '\n') {
            bytes.insert(0, "\n"); // the end of a line cut off by a crash
        }
    }
    if (const AppendFailure failed = AppendWholeOrNothing(fd.Get(), info.st_size, bytes);
        failed.Error != 0) {
        Fail(path, failed.Step, failed.Error);
    }
    if (info.st_size == 0) {
        SyncDirectory(DirectoryOf(path));
    }
}

SpoolSent SendSpool(const std::string& path, const std::function<void(const StoredAttempt&)>& send,
                    const std::function<void(const std::string&)>& warn) {
    SpoolSent result;
    // Read up to where the spool ended under the lock, and sent without it: a check
    // appending meanwhile does not wait for the database.
    const SpoolSnapshot snapshot = OpenSnapshot(path);
    if (!snapshot.File.IsOpen()) {
        return result;
    }
    const UniqueFd& folder = snapshot.Folder;
    const UniqueFd& fd = snapshot.File;
    const struct stat& read = snapshot.Status;

    const std::string asidePath = UnreadableSpoolPath(path);
    AsideFile aside(folder.Get(), asidePath);
    SetAsideNotes notes;
    AsideFile refusedAside(folder.Get(), RefusedSpoolPath(path));
    SetAsideNotes refusals;
    refusals.Refused = true;
    SpoolReader reader(path, fd.Get(), read.st_size);
    SpoolReader::Line line;
    // A line that is no attempt, kept beside the spool before it leaves it: a crash in
    // between leaves it twice, never nowhere.
    const auto setAside = [&](const SpoolReader::Line& bad, std::string_view reason) {
        aside.Keep(path, fd.Get(), bad.Offset, bad.Length);
        notes.Add(bad.Number, reason);
        ++result.SetAside;
    };
    off_t stays = -1; // where the lines that stay in the spool start
    // The ids of the attempts sent (or refused), for a spool another send rewrote
    // meanwhile: a few dozen bytes an attempt, never a line.
    std::unordered_set<std::string> sentIds;
    while (stays < 0 && reader.Next(line)) {
        if (line.TooLong) {
            setAside(line, "a line longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB");
            continue;
        }
        if (Blank(line.Text)) {
            continue;
        }
        StoredAttempt attempt;
        try {
            attempt = ParseSpoolLine(line.Text);
        } catch (const SpoolLineError& error) {
            setAside(line, error.what());
            continue;
        }
        try {
            send(attempt);
        } catch (const StoreError& error) {
            // The server refused the values themselves: sending them again cannot help,
            // and they must not hold up the attempts after them.
            if (error.Refused()) {
                refusedAside.Keep(path, fd.Get(), line.Offset, line.Length);
                refusals.Add(line.Number, error.Reason());
                ++result.SetAside;
                sentIds.insert(attempt.Id); // it leaves the spool as a sent one does
                continue;
            }
            result.Failure = error.Reason();
            stays = line.Offset;
            break;
        }
        ++result.Sent;
        sentIds.insert(attempt.Id);
    }
    if (stays < 0) {
        stays = reader.Position();
    }

    const UniqueFd locked = OpenLocked(folder.Get(), path, O_RDONLY);
    if (!locked.IsOpen()) {
        notes.Warn(warn, path, asidePath);
        refusals.Warn(warn, path, RefusedSpoolPath(path));
        return result; // removed meanwhile: nothing waits
    }
    struct stat now {};
    if (::fstat(locked.Get(), &now) != 0) {
        Fail(path, "read", errno);
    }
    if (now.st_ino != read.st_ino || now.st_dev != read.st_dev) {
        // Another send rewrote it meanwhile, from a place this one does not know: what
        // this one sent leaves it by its id.
        result.Waiting = Rewrite(folder.Get(), path, [&](int out, const std::string& outPath) {
            return WithoutSent(path, locked.Get(), now.st_size, sentIds, out, outPath);
        });
    } else if (result.Sent > 0 || result.SetAside > 0) {
        result.Waiting = Rewrite(folder.Get(), path, [&](int out, const std::string& outPath) {
            return Kept{CopyCounting(path, locked.Get(), stays, now.st_size, out, outPath)};
        });
    } else {
        result.Waiting = CopyCounting(path, locked.Get(), stays, now.st_size, -1, {});
    }
    notes.Warn(warn, path, asidePath);
    refusals.Warn(warn, path, RefusedSpoolPath(path));
    return result;
}

SpoolWaiting ReadSpoolWaiting(const std::string& path) {
    SpoolWaiting waiting;
    const SpoolSnapshot snapshot = OpenSnapshot(path);
    if (!snapshot.File.IsOpen()) {
        return waiting;
    }
    SpoolReader reader(path, snapshot.File.Get(), snapshot.Status.st_size);
    SpoolReader::Line line;
    while (reader.Next(line)) {
        if (line.TooLong) {
            ++waiting.Unreadable;
            continue;
        }
        if (Blank(line.Text)) {
            continue;
        }
        try {
            const StoredAttempt attempt = ParseSpoolLine(line.Text);
            ++waiting.Attempts;
            waiting.Oldest = std::min(waiting.Oldest.value_or(attempt.Time), attempt.Time);
        } catch (const SpoolLineError&) {
            ++waiting.Unreadable;
        }
    }
    return waiting;
}

} // namespace kzd
