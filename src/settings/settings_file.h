#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kzd {

// A failed load or save. Its message is the text the operator sees ("Access denied",
// "Invalid input", "Unknown Run-Time error : 020", ...).
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const std::string& message, int line = 0)
        : std::runtime_error(message), line_(line) {}

    // The line of the file's text where a load found the fault, counted from 1; 0 when
    // the fault is not in the text (the file could not be read, or a save failed).
    int Line() const { return line_; }

private:
    int line_ = 0;
};

// What survives from one run to the next.
struct Settings {
    std::string PortName; // at most kMaxSettingsText bytes
    std::uint8_t BassLevel = 0;
    std::uint8_t MidLevel = 0;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// The longest port text kept, and the longest settings path shown; longer ones are cut to
// this many bytes. A path that is opened is never cut.
inline constexpr std::size_t kMaxSettingsText = 255;

// Reads a settings file's bytes, all or nothing. Line 1 is the port text (at most 255
// bytes, the rest of the line skipped); then the bass and the mid level numbers, each
// the next blank-separated token, with the rest of the bass number's line skipped. LF,
// CR LF and CR alone each end a line. A missing line reads as empty text or level 0.
// A level token is an unsigned 32-bit number with an optional "+" and an optional base
// prefix ("$", "x", "X", "0x", "0X" hex, "%" binary, "&" octal); the level is its low
// 8 bits. Throws SettingsError("Invalid input") for any other token, including one
// longer than 255 bytes. Nothing past the byte that ends the mid level's token is looked
// at, and only the first MiB (1 << 20 bytes) at all: lines that need more are "Invalid
// input" too. The error names the line of the token, or where the reading stopped.
Settings ParseSettings(std::string_view fileBytes);

// The file's bytes: the port text up to its first line break and at most 255 bytes,
// then the two levels in decimal, each line ended by "\n". Cutting at a line break keeps
// a pasted multi-line text from shifting the levels onto the wrong lines.
std::string FormatSettings(std::string_view portText, std::uint8_t bass, std::uint8_t mid);

// Reads the file at `path` as ParseSettings reads bytes, a piece at a time and only as
// far as the mid level's token, so that memory stays small whatever the file is. Never
// waits: a device with no input at hand has ended there. std::nullopt when there is no
// file of that name: nothing at the path (a link to nothing included) or a path through a
// plain file. Any other failure to look the path up (a loop of links, a directory that
// may not be searched, ...) throws SettingsError, as does a failed read or parse. Only a
// regular file or a character device is read; a directory, pipe, socket or block device
// at the path (or behind links) is refused with "Access denied" without being opened.
std::optional<Settings> ReadSettingsFile(const std::string& path);

// Replaces the file atomically: the bytes go to a new file in the same directory, which
// is flushed to disk and renamed over the old one, so a failed save leaves the old file
// whole and no temporary file behind. A symbolic link is kept: the file it points to is
// replaced. A replaced file keeps its mode (and owner where the process may set it); a
// new file gets read and write for everyone, less the process's umask. An existing file
// the process may not write is not replaced.
// Where a rename cannot do what a plain open for writing would, the existing file is
// written in place and flushed instead: it has other hard links (all its names get the
// new text), the directory takes no new file from this process, or the name cannot be
// renamed over (a mount point, another user's file in a sticky directory). Room is
// claimed before the old text is overwritten, so a full disk still leaves it whole.
// A character device at the end of the path (/dev/null, say) is written in place,
// without waiting; a directory, pipe, socket or block device is refused with "Access
// denied" without being opened. Throws SettingsError. What each case protects:
// docs/design.md.
void WriteSettingsFile(const std::string& path, std::string_view portText, std::uint8_t bass,
                       std::uint8_t mid);

// Keeps a regular file that failed to load beside it, renamed to its name + ".bad"
// (replacing an older one), so that the save at the end does not overwrite it, and
// returns that new name. Through a symbolic link, the file it points to is renamed and
// the link stays. Anything else (a device, a pipe) holds nothing to keep and is left
// alone: std::nullopt. Throws SettingsError, "File not found" when there is nothing at
// the path and "Access denied" for a directory.
std::optional<std::string> KeepBadSettingsFile(const std::string& path);

// The name KeepBadSettingsFile would keep the file at `path` under, found without
// changing anything; std::nullopt when it would keep nothing (no file, a device, a pipe)
// or the path cannot be looked up.
std::optional<std::string> BadSettingsFileName(const std::string& path);

// Saves `settings` at `path`. When `keepFailedFile` is set, a regular file at the path
// (one that failed to load) is first kept aside as <file>.bad, as KeepBadSettingsFile
// does; returns the kept name then, and std::nullopt when nothing was kept (no file, or
// a device). Throws SettingsError, without saving when the file could not be kept.
std::optional<std::string> SaveSettingsFile(const std::string& path, const Settings& settings,
                                            bool keepFailedFile);

// The operator's text for a system error number.
std::string SettingsErrorText(int errorNumber);

} // namespace kzd
