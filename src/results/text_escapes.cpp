/*
 * Makes text fit for where it goes: UTF-8, one line of messages, markup, or a spreadsheet cell and
 * back. ValidUtf8 and MarkupText step through the text by Utf8Length, while OneLine works on bytes
 * and SpreadsheetText and RecordText share the FormulaLead rule.
 */
#include "text_escapes.h"

#include "limits/limits.h"

#include <algorithm>

namespace kzd {

namespace {

// How long the UTF-8 sequence at text[i] is: 1 to 4, or 0 when no whole, shortest-form
// sequence (and no surrogate) begins there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end
    // of the text fails without a bounds check of its own.
    const auto byte = [&text](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const auto continues = [&byte](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
        return byte(k) >= low && byte(k) <= high;
    };
    const unsigned lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to 0, as a
    // stray continuation byte does.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continues(i + 1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // be a surrogate.
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(i + 1, low, high) && continues(i + 2) && continues(i + 3) ? 4 : 0;
    }
    return 0;
}

} // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // One byte only, so that good text right after a broken sequence is kept: E2 82 41
            // gives two U+FFFD and "A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string OneLine(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    std::string out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end);
        // CRLF goes as one line end; at the end of the text nothing is left to remove.
        text.remove_prefix(text.starts_with("\r\n") ? 2 : std::min<std::size_t>(text.size(), 1));
        line.remove_prefix(std::min(line.find_first_not_of(kBlanks), line.size()));
        // For a blank line, emptied just above, npos + 1 wraps to 0 and nothing is removed. "  a
        // \r\n\r\nb" comes out as "a; b".
        line.remove_suffix(line.size() - (line.find_last_not_of(kBlanks) + 1));
        if (line.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += "; ";
        }
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Unsigned, because as a negative char a byte from 0x80 up would compare below 0x20
            // and be blanked.
            const auto byte = static_cast<unsigned char>(line[i]);
            // U+0080..U+009F, the C1 controls, are 0xC2 and a byte of 0x80..0x9F.
            if (byte == 0xC2 && i + 1 < line.size() &&
                static_cast<unsigned char>(line[i + 1]) <= 0x9F &&
                static_cast<unsigned char>(line[i + 1]) >= 0x80) {
                out += ' ';
                ++i;
            } else {
                out += byte < 0x20 || byte == 0x7F ? ' ' : line[i];
            }
        }
    }
    return out;
}

std::string MarkupText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        // U+FFFE and U+FFFF are whole UTF-8, and no XML 1.0 file can carry them.
        const bool nonCharacter = length == 3 && text.compare(i, 2, "\xEF\xBF") == 0 &&
                                  static_cast<unsigned char>(text[i + 2]) >= 0xBE;
        if (length == 0 || nonCharacter ||
            (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')) {
            out += "\xEF\xBF\xBD";
            // A noncharacter is skipped whole; a step of one byte would leave its other two to
            // become U+FFFD as well.
            i += nonCharacter ? length : 1;
            continue;
        }
        switch (byte) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string SpreadsheetText(std::string_view text) {
    return FormulaLead(text) ? "'" + std::string(text) : std::string(text);
}

std::string RecordText(std::string_view cell) {
    // The apostrophe goes only where FormulaLead holds for the rest, the case in which
    // SpreadsheetText adds one: "'+50V" becomes "+50V".
    if (cell.starts_with('\'') && FormulaLead(cell.substr(1))) {
        cell.remove_prefix(1);
    }
    return std::string(cell);
}

} // namespace kzd
