#pragma once

#include <stdexcept>
#include <string>

namespace kzd {

// A record that could not be written; the message says why.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends one line to the record file at path, and flushes it to the disk before
// returning. A file that does not exist yet appears with `header` already in it (made
// aside and linked into place), so a reader never sees it without one and two writers
// starting a file at once give one header. The line goes in one write on a descriptor
// opened with O_APPEND: lines from several writers never tear or interleave. Throws
// RecordError.
void AppendRecord(const std::string& path, const std::string& header, const std::string& line);

} // namespace kzd
