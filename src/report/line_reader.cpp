/*
 * Cuts a file into records inside one growing buffer. The bytes from begin_ to end_ are not yet
 * handed out, and scan_ marks how far the search for the record's end has come. Next alternates
 * Scan and Fill until a record is complete or the file ends. A record is a view into the buffer,
 * which Fill moves and may reallocate, so it holds only until the next call.
 */
#include "line_reader.h"

#include "report_error.h"

#include <algorithm>
#include <cstring>

namespace kzd {

namespace {

// The room a reader starts with, doubled while a line needs more: a folder of many small
// record files takes no more than this per file.
constexpr std::size_t kFirstChunkBytes = std::size_t{64} << 10;

} // namespace

LineReader::LineReader(InputFile& file, std::string notWhat)
    : file_(file), notWhat_(std::move(notWhat)) {
    buffer_.resize(kFirstChunkBytes);
}

bool LineReader::Next(std::string_view& record, std::size_t& line) {
    for (;;) {
        if (Scan(record, line)) {
            return true;
        }
        if (!Fill()) {
            // Bytes left without a line break are not returned as a record; cutLine_ marks them
            // for CutText.
            if (begin_ < end_) {
                cutLine_ = line_;
            }
            return false;
        }
    }
}

std::string_view LineReader::CutText() const {
    return cutLine_ == 0 ? std::string_view()
                         : std::string_view(buffer_).substr(begin_, end_ - begin_);
}

char LineReader::SkipByteOrderMark() {
    // One read may bring less than the mark, so this repeats until the mark and a byte after it
    // are there or the file ends.
    while (end_ - begin_ < 4 && Fill()) {
    }
    if (end_ - begin_ >= 3 && std::memcmp(buffer_.data() + begin_, "\xEF\xBB\xBF", 3) == 0) {
        begin_ += 3;
        scan_ = begin_;
    }
    return begin_ < end_ ? buffer_[begin_] : '\0';
}

bool LineReader::Scan(std::string_view& record, std::size_t& line) {
    const char* data = buffer_.data();
    std::size_t pos = scan_;
    while (pos < end_) {
        if (!quoted_) {
            const void* found = std::memchr(data + pos, '\n', end_ - pos);
            const std::size_t stop =
                found != nullptr ? static_cast<const char*>(found) - data : end_;
            // Only a quote before the line break matters; it opens a quoted part in which breaks
            // do not end the record.
            const void* quote = csv_ ? std::memchr(data + pos, '"', stop - pos) : nullptr;
            if (quote != nullptr) {
                quoted_ = true;
                pos = static_cast<const char*>(quote) - data + 1;
                continue;
            }
            if (found == nullptr) {
                pos = end_;
                break;
            }
            std::size_t length = stop - begin_;
            if (length > 0 && data[begin_ + length - 1] == '\r') {
                --length;
            }
            record = std::string_view(data + begin_, length);
            line = line_;
            line_ += 1 + innerBreaks_;
            innerBreaks_ = 0;
            begin_ = scan_ = stop + 1;
            return true;
        }
        const void* quote = std::memchr(data + pos, '"', end_ - pos);
        const std::size_t stop = quote != nullptr ? static_cast<const char*>(quote) - data : end_;
        innerBreaks_ += static_cast<std::size_t>(std::count(data + pos, data + stop, '\n'));
        if (quote == nullptr) {
            pos = end_;
            break;
        }
        quoted_ = false; // a doubled quote leaves and enters again
        pos = stop + 1;
    }
    // The next Scan goes on from here with quoted_ and innerBreaks_ kept; starting over would
    // count breaks twice.
    scan_ = pos;
    return false;
}

// Moves what is left to the front and reads more; false at the end of the file.
bool LineReader::Fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scan_ -= begin_;
        begin_ = 0;
    }
    // After the move, end_ is the length of the unfinished record, so this bounds the buffer's
    // growth.
    if (end_ > kMaxLineBytes) {
        throw InputError(file_.Path(), line_, "a line longer than 1 MiB: " + notWhat_);
    }
    // Keeps at least half the buffer free, so Read is never asked for 0 bytes, which would look
    // like the end.
    if (buffer_.size() - end_ < buffer_.size() / 2) {
        buffer_.resize(buffer_.size() * 2);
    }
    const std::size_t count = file_.Read(buffer_.data() + end_, buffer_.size() - end_);
    end_ += count;
    return count > 0;
}

} // namespace kzd
