#pragma once

#include "record_file.h"
#include "results/stored_attempt.h"

#include <functional>
#include <string>

namespace kzd {

// The spool: attempts that wait for the line's database, one spool line each
// (results/spool_line.h), in the order they were made. An attempt goes in before it is
// sent and comes out once the database has it, so none is lost while the server is away.

// $XDG_STATE_HOME/kzd-panel/spool.jsonl, or ~/.local/state/kzd-panel/spool.jsonl when
// XDG_STATE_HOME is unset or not an absolute path. Empty when neither gives a folder.
std::string SpoolPathOfEnvironment();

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
// server refused the attempt's values, StoreError::Refused: that one is appended,
// flushed, to RefusedSpoolPath, leaves the spool, `warn` names it with the server's
// reason once, and the attempts after it are sent). Then removes
// the sent ones under the spool's lock, by a whole-file replace: an attempt appended
// meanwhile stays, and one sent twice (a kill between the send and the removal) is the
// database's no-op. A whole line that is no attempt this program can read (a hand edit, a
// newer program's line) is never sent and does not hold up the attempts after it: it is
// appended, flushed, to UnreadableSpoolPath, then leaves the spool, and `warn` names it
// with the reason, once. A spool that does not exist has nothing to send. Throws
// RecordError when the spool cannot be read or rewritten, or the lines set aside cannot
// be kept (they then stay in the spool).
SpoolSent SendSpool(const std::string& path, const std::function<void(const StoredAttempt&)>& send,
                    const std::function<void(const std::string&)>& warn = {});

} // namespace kzd
