#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>

namespace kzd {

// A record that could not be written; the message says why.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The wait for another writer's lock on the record was given up: nothing was written.
class RecordWaitStopped : public RecordError {
public:
    RecordWaitStopped(const std::string& path, std::string holder);
    // The record waited for, and who held its lock: "name, process N", or "another
    // program".
    const std::string& Path() const { return path_; }
    const std::string& Holder() const { return holder_; }

private:
    std::string path_;
    std::string holder_;
};

// The record was written by an older kzd-check, in the layout of that number: nothing
// was written to it.
class RecordOfOlderLayout : public RecordError {
public:
    RecordOfOlderLayout(const std::string& message, int layout)
        : RecordError(message), layout_(layout) {}
    int Layout() const { return layout_; }

private:
    int layout_;
};

// How an append waits while another process holds the record's lock.
struct LockWait {
    // Once set (by a signal handler, to the signal's number), the wait is given up with
    // RecordWaitStopped; a record that is free is still written.
    const volatile std::sig_atomic_t* Stop = nullptr;
    // Called once when the wait has lasted `Patience`, with the record's path and who
    // holds the lock.
    std::chrono::milliseconds Patience{2000};
    std::function<void(const std::string& path, const std::string& holder)> Waiting;
    // Called once the record's lock is held (at once for a new file, a pipe or a device),
    // just before the line is written; may be called again when the line then goes to
    // another file (AppendToRecordFolder).
    std::function<void()> Locked;
};

// Takes the exclusive flock of the open file fd (at path) as an append to a record does:
// a lock another process holds is waited for as `wait` says. Throws RecordError, or
// RecordWaitStopped when the wait is given up.
void LockForAppend(const std::string& path, int fd, const LockWait& wait = {});

// Appends one line to the record file at path, and flushes it to the disk before
// returning. Each append is one whole line or nothing: a write that fails part way (a
// full disk, the file size limit) is cut back to the size before it, and a file whose
// last line lacks its newline (saved by an editor) gets one first.
// A file that does not exist yet appears with `header` and the line already in it (made
// unnamed where the file system allows, and linked into place), so a reader never sees
// it without its header and nothing stray stays behind. An existing regular file is
// appended to under an exclusive flock, so that two writers finding it empty give one
// header; a lock another process holds is waited for as `wait` says (without a stop,
// until it goes). One whose first line is not `header` is left as it is (another layout or
// another file; RecordOfOlderLayout for a layout an older kzd-check wrote), and so is one that ends
// inside a quoted field (its last line cut off: every line appended would be read as part of that
// field). A pipe or /dev/null takes the line alone; a terminal or any other device is refused.
// Throws RecordError.
void AppendRecord(const std::string& path, const std::string& header, const std::string& line,
                  const LockWait& wait = {});

// What AppendToRecordFolder did.
struct FolderRecord {
    std::string Path;     // the file the line went to
    std::string Replaced; // the station's file of an older layout, when Path was started
                          // beside it by this append; empty otherwise
};

// Appends one line as AppendRecord does to the station's own record in `folder`:
// FOLDER/NAME.csv, NAME the station made safe for a file name (StationFileName). When
// that file is of a layout an older kzd-check wrote, the line goes to
// FOLDER/NAME-layoutN.csv instead (N the layout of `header`), started with its header
// when there is none, and the older file is left as it is. A folder that does not exist,
// is no folder or cannot be written, and a file that cannot take the line, throw
// RecordError.
FolderRecord AppendToRecordFolder(const std::string& folder, const std::string& station,
                                  const std::string& header, const std::string& line,
                                  const LockWait& wait = {});

} // namespace kzd
