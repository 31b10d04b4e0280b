#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

// What the operator reads when a port cannot be had: why its open failed, which program
// holds it (from /proc/locks), and whether it is this program's own terminal.

namespace kzd {

// Why opening path failed with the system error number error (0: it opened but is no
// character device; ENOTTY: a character device but no terminal), in plain words with what
// to do next.
std::string OpenFailureReason(int error, std::string_view path);

// The process that holds an flock() on the file known by `device` and `inode` (st_dev and
// st_ino), as `locks`, the text of /proc/locks, lists it: the process id of the first
// FLOCK line of that file, or 0 when there is none. A line reads
// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the device's major and minor numbers
// in hex and the inode in decimal; POSIX and OFD locks (which an flock() does not meet),
// waiters ("1: -> FLOCK ...") and lines without a process id are no holders.
long FlockHolderId(std::string_view locks, dev_t device, ino_t inode);

// The program that holds an flock() on the file of status `device` (a device node or a
// regular file, known by its st_dev and st_ino), as /proc/locks lists it: its name and
// process id, or an empty name and 0 when it cannot be found.
std::pair<std::string, long> FlockHolder(const struct stat& device);

// The holder of a lock as a person reads it: "kzd-check, process 4242", or "another
// program" when it is not known. Whoever started that program chose its name, so the name
// is shown escaped and cut to kShownNameBytes (EscapedName): it cannot move the operator's
// terminal or split a record's line.
inline constexpr std::size_t kShownNameBytes = 64;
std::string HolderText(std::string_view holderName, long holderId);

// Why a port that another open descriptor holds cannot be opened, naming the holder
// (HolderText).
std::string PortInUseReason(std::string_view path, std::string_view holderName, long holderId);

// Why the device open on fd (of status `device`, opened as `path`) is this program's own
// terminal: its controlling terminal, or the terminal on one of its standard streams.
// Nothing when it is not. Its frames would go to the screen and its reads take the
// keyboard, and the terminal would be left raw.
std::optional<std::string> OwnTerminal(int fd, const struct stat& device, std::string_view path);

} // namespace kzd
