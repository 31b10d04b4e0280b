/*
 * Builds message text from an input's raw bytes: a name is escaped whole, while other text is cut
 * first and escaped after, so the limit counts the input's bytes and not the longer escaped ones.
 */
#include "report_error.h"

#include "link/serial_ports.h"

namespace kzd {

std::string InputErrorText(const InputError& error) {
    return ShownName(error.File) +
           (error.Line != 0 ? ":" + std::to_string(error.Line) : std::string()) + ": " +
           error.what();
}

std::string ShownText(std::string_view text, std::size_t most) {
    std::string_view kept = text;
    if (kept.size() > most) {
        // Only text longer than `most` gets here, so text[kept.size()], the first byte dropped,
        // exists.
        kept = kept.substr(0, most);
        // Not in the middle of a UTF-8 sequence.
        while (!kept.empty() && (static_cast<unsigned char>(text[kept.size()]) & 0xC0) == 0x80) {
            kept.remove_suffix(1);
        }
    }
    std::string shown;
    for (std::size_t start = 0;;) {
        const std::size_t blank = kept.find(' ', start);
        // At the last piece `blank` is npos, and substr stops at the end of `kept`.
        shown += EscapedName(kept.substr(start, blank - start));
        if (blank == std::string_view::npos) {
            break;
        }
        shown += ' ';
        start = blank + 1;
    }
    return kept.size() < text.size() ? shown + "..." : shown;
}

std::string ShownQuoted(std::string_view text) {
    return "\"" + ShownText(text) + "\"";
}

std::string ShownName(std::string_view name) {
    return EscapedName(name);
}

} // namespace kzd
