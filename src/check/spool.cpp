#include "spool.h"

#include "files/file_io.h"
#include "results/spool_line.h"
#include "results/text_escapes.h"
#include "store/connection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kzd {

namespace {

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
    throw RecordError("could not " + std::string(what) + " the spool " + path + ": " +
                      std::strerror(error));
}

// The spool open and locked. A spool replaced (SendSpool's rewrite) while this waited for
// the lock is opened again: the lock that counts is the one on the file at the path.
UniqueFd OpenLocked(const std::string& path, int flags) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0600));
        if (!fd.IsOpen()) {
            Fail(path, "open", errno);
        }
        LockForAppend(path, fd.Get());
        struct stat open {};
        struct stat named {};
        if (::fstat(fd.Get(), &open) != 0) {
            Fail(path, "open", errno);
        }
        if (!S_ISREG(open.st_mode)) {
            throw RecordError("the spool " + path + " is no regular file");
        }
        if (::stat(path.c_str(), &named) == 0 && named.st_ino == open.st_ino &&
            named.st_dev == open.st_dev) {
            return fd;
        }
    }
}

std::string ReadAll(const std::string& path, int fd) {
    std::string text;
    if (const int error = ReadToEnd(fd, 0, text); error != 0) {
        Fail(path, "read", error);
    }
    return text;
}

// The spool's whole lines; a last line without its newline is one being written.
std::vector<std::string> WholeLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end + 1 - start));
    }
    return lines;
}

bool Blank(const std::string& line) {
    return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Writes `bytes` at the end of the file fd (open for appending) that held `before` bytes,
// flushed, or nothing. Throws RecordError.
void AppendFlushed(const std::string& path, int fd, off_t before, const std::string& bytes) {
    if (const AppendFailure failed = AppendWholeOrNothing(fd, before, bytes); failed.Error != 0) {
        Fail(path, failed.Step, failed.Error);
    }
    if (before == 0) {
        SyncDirectory(DirectoryOf(path));
    }
}

// Appends `lines` to the file of the spool's lines set aside.
void KeepAside(const std::string& aside, const std::string& lines) {
    const UniqueFd fd(
        ::open(aside.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600));
    struct stat info {};
    if (!fd.IsOpen() || ::fstat(fd.Get(), &info) != 0) {
        Fail(aside, "open", errno);
    }
    AppendFlushed(aside, fd.Get(), info.st_size, lines);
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
    const UniqueFd fd = OpenLocked(path, O_RDWR | O_CREAT | O_APPEND);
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
    AppendFlushed(path, fd.Get(), info.st_size, bytes);
}

SpoolSent SendSpool(const std::string& path, const std::function<void(const StoredAttempt&)>& send,
                    const std::function<void(const std::string&)>& warn) {
    SpoolSent result;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return result;
        }
        Fail(path, "open", errno);
    }
    // Read under the lock, sent without it: a check appending meanwhile does not wait for
    // the database.
    std::vector<std::string> lines;
    {
        const UniqueFd fd = OpenLocked(path, O_RDONLY);
        lines = WholeLines(ReadAll(path, fd.Get()));
    }
    std::multiset<std::string> sent;
    std::map<std::string, std::string> unreadable; // a line, and why it is no attempt
    std::map<std::string, std::string> refused;    // a line, and the database's reason
    for (const std::string& line : lines) {
        if (Blank(line)) {
            continue;
        }
        StoredAttempt attempt;
        try {
            attempt = ParseSpoolLine(line);
        } catch (const SpoolLineError& error) {
            unreadable.emplace(line, error.what());
            continue;
        }
        try {
            send(attempt);
        } catch (const StoreError& error) {
            // The server refused the values themselves: sending them again cannot help,
            // and they must not hold up the attempts after them.
            if (error.Refused()) {
                refused.emplace(line, error.Reason());
                continue;
            }
            result.Failure = error.Reason();
            break;
        }
        sent.insert(line);
    }
    const UniqueFd fd = OpenLocked(path, O_RDONLY);
    const std::string text = ReadAll(path, fd.Get());
    std::string kept;
    std::string setAside;
    std::vector<std::string> reasons;
    std::string refusedLines;
    std::vector<std::string> refusals;
    for (const std::string& line : WholeLines(text)) {
        if (const auto found = sent.find(line); found != sent.end()) {
            sent.erase(found);
            ++result.Sent;
        } else if (const auto bad = unreadable.find(line); bad != unreadable.end()) {
            setAside += line;
            reasons.push_back(bad->second);
            ++result.SetAside;
        } else if (const auto no = refused.find(line); no != refused.end()) {
            refusedLines += line;
            refusals.push_back(no->second);
            ++result.SetAside;
        } else if (!Blank(line)) {
            kept += line;
            ++result.Waiting;
        }
    }
    // A line a crash cut off stays as it is; the next append starts on a line of its own.
    kept += text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // Kept beside the spool before they leave it: a crash in between leaves a line twice,
    // never nowhere.
    const std::string aside = UnreadableSpoolPath(path);
    if (!setAside.empty()) {
        KeepAside(aside, setAside);
    }
    const std::string refusedAside = RefusedSpoolPath(path);
    if (!refusedLines.empty()) {
        KeepAside(refusedAside, refusedLines);
    }
    if (result.Sent > 0 || result.SetAside > 0) {
        const int error = ReplaceWholeFile(path, kept, ".spool-");
        if (error != 0) {
            Fail(path, "rewrite", error == kNotRegularFile ? EINVAL : error);
        }
    }
    for (const std::string& reason : reasons) {
        if (warn) {
            warn("a line of the spool " + path + " is no attempt this kzd-check can read (" +
                 OneLine(reason) + "): it was moved to " + aside + ", for a person to look at");
        }
    }
    for (const std::string& reason : refusals) {
        if (warn) {
            warn("the line's database refused an attempt of the spool " + path + " (" +
                 OneLine(reason) + "): it was moved to " + refusedAside +
                 ", for a person to look at");
        }
    }
    return result;
}

} // namespace kzd
