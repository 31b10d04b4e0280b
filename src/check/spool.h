#pragma once

#include "record_file.h"
#include "results/stored_attempt.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kzd {

// The spool: attempts that wait for the line's database, one spool line each
// (results/spool_line.h), in the order they were made. An attempt goes in before it is
// sent and comes out once the database has it, so none is lost while the server is away.

// $XDG_STATE_HOME/kzd-panel/spool.jsonl, or ~/.local/state/kzd-panel/spool.jsonl when
// XDG_STATE_HOME is unset or not an absolute path. Empty when neither gives a folder.
std::string SpoolPathOfEnvironment();

// The spool is the user's own, as ssh wants its files: its folder and its files must
// belong to the user and be writable by nobody else, and neither may be a symbolic link.
// They are opened without following a link (O_NOFOLLOW) and checked on the open descriptor
// (fstat); a spool or a folder that is not the user's own is refused with a RecordError
// saying what to do. Folders it makes get mode 0700, files 0600.

// Appends the attempt to the spool at path, making its folders as needed, under the
// spool's exclusive flock, and flushes it to the disk before returning. A line is whole or
// not there: a write that fails part way is cut back. Throws RecordError.
void AppendToSpool(const std::string& path, const StoredAttempt& attempt);

// Where SendSpool keeps the spool's lines that are no attempt: beside the spool, its name
// and ".unreadable".
std::string UnreadableSpoolPath(const std::string& spool);

// Where SendSpool keeps the attempts the database refused for what they hold (a value
// it cannot store, a constraint they break): beside the spool, its name and ".refused".
std::string RefusedSpoolPath(const std::string& spool);

// What SendSpool did.
struct SpoolSent {
    int Sent = 0;        // attempts the database took (or had already) and that left the spool
    int Waiting = 0;     // lines left in the spool
    int SetAside = 0;    // lines that are no attempt, moved to UnreadableSpoolPath, and
                         // attempts the database refused, moved to RefusedSpoolPath
    std::string Failure; // why the database did not take the rest (StoreError's Reason:
                         // without the database's name); empty when it did
};

// Sends every attempt in the spool at path, in order, each by `send` (which throws
// StoreError when the database does not take it: the sending stops there, unless the
// server refused the attempt's values, StoreError::Refused: that one is appended, whole
// and flushed, to RefusedSpoolPath, leaves the spool, `warn` names it with the server's
// reason once, and the attempts after it are sent). The spool is read a line at a time,
// holding no more than kMaxLineBytes of it whatever its size. Then removes the sent ones
// under the spool's lock, by writing what stays to a new file beside it and renaming that
// over it (never through a link): an attempt appended meanwhile stays, and one sent twice
// (a kill between the send and the removal, or another send that rewrote the spool
// meanwhile, which leaves it as that one wrote it) is the
// database's no-op. A whole line that is no attempt this program can read (a hand edit, a
// newer program's line, text holding NUL, a line longer than kMaxLineBytes) is never sent
// and does not hold up the attempts after it: it is appended, whole and flushed, to
// UnreadableSpoolPath, then leaves the spool, and `warn` names it with the reason, once;
// more than kNamedSetAside such lines in one send are one summary warning. A spool that
// does not exist has nothing to send. Throws RecordError when the spool is not the user's
// own, cannot be read or rewritten, or the lines set aside cannot be kept (they then stay
// in the spool).
inline constexpr int kNamedSetAside = 3;
SpoolSent SendSpool(const std::string& path, const std::function<void(const StoredAttempt&)>& send,
                    const std::function<void(const std::string&)>& warn = {});

// What waits in the spool, for --print-station.
struct SpoolWaiting {
    int Attempts = 0;   // lines that are an attempt
    int Unreadable = 0; // whole lines that are none: the next send sets them aside
    std::optional<std::chrono::system_clock::time_point> Oldest; // the earliest attempt's time
};

// Reads the spool at path as SendSpool does, and changes nothing. A spool that does not
// exist holds nothing. Throws RecordError as SendSpool does.
SpoolWaiting ReadSpoolWaiting(const std::string& path);

} // namespace kzd
