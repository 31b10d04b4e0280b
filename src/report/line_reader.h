#pragma once

#include "files/file_io.h"
#include "input_file.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kzd {

// The longest record a reader takes is files/'s kMaxLineBytes, the spool's limit too.

// Splits a file into lines, read a chunk at a time, for the burn-in log's and the
// record's readers alike. In CSV a line break inside quotes belongs to the field, so one
// record may span lines; its first line is its number. A record longer than
// kMaxLineBytes throws InputError at its line, after reading no more than about that.
class LineReader {
public:
    // `notWhat` ends the error for a line too long: "not a burn-in log that kzd-check wrote".
    LineReader(InputFile& file, std::string notWhat);

    // Quotes hold line breaks (CSV) or not (JSON Lines); before the first record.
    void SetCsvQuotes(bool csv) { csv_ = csv; }

    // The next whole record, without its line break; false at the end of the file. The
    // view holds until the next call.
    bool Next(std::string_view& record, std::size_t& line);

    // The line where a record the file ends inside starts; 0 when none was cut.
    std::size_t CutLine() const { return cutLine_; }
    // After Next said false: the bytes of that cut record, and whether it ends inside a
    // quoted field (quotes opened and never closed).
    std::string_view CutText() const;
    bool CutInsideQuotes() const { return cutLine_ != 0 && quoted_; }

    // Strips a UTF-8 byte order mark from the file's start, and returns the first byte
    // after it (0 in an empty file).
    char SkipByteOrderMark();

private:
    bool Scan(std::string_view& record, std::size_t& line);
    bool Fill();

    InputFile& file_;
    std::string notWhat_;
    bool csv_ = true;
    std::string buffer_;
    std::size_t begin_ = 0; // the record being read starts here
    std::size_t scan_ = 0;  // looked at up to here
    std::size_t end_ = 0;   // bytes held
    bool quoted_ = false;
    std::size_t innerBreaks_ = 0; // line breaks inside quotes so far in this record
    std::size_t line_ = 1;
    std::size_t cutLine_ = 0;
};

} // namespace kzd
