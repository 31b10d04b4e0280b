#pragma once

#include <string>
#include <string_view>

namespace kzd {

// Text as valid UTF-8: every byte that does not begin a whole, shortest-form sequence
// becomes U+FFFD.
std::string ValidUtf8(std::string_view text);
// Text for XML and HTML, in elements and attribute values: the five special characters
// escaped; characters XML cannot carry and bytes that are not UTF-8 become U+FFFD.
std::string MarkupText(std::string_view text);

// A message as one line of standard error, for scripts that take one line per problem:
// its lines (ended by LF, CR or CRLF) trimmed of blanks, empty ones dropped, and joined
// by "; "; every other control character (C1 too, and DEL) becomes a space. Bytes that
// are not UTF-8 pass as they are.
std::string OneLine(std::string_view text);

// A text cell of the record as a spreadsheet must get it: text the program writes itself
// that would read as a formula (FormulaLead: a reason that starts with "+50V") goes
// after an apostrophe, the mark spreadsheets take for text ("'+50V ..."). Text given to
// the program is refused by the same rule where it comes in, so it never needs the mark.
std::string SpreadsheetText(std::string_view text);
// A text cell of a record as it was meant: the apostrophe before a formula's lead dropped.
std::string RecordText(std::string_view cell);

} // namespace kzd
