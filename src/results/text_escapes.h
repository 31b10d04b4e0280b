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

// A text cell of the record as a spreadsheet must get it: text the program writes itself
// that would read as a formula (FormulaLead: a reason that starts with "+50V") goes
// after an apostrophe, the mark spreadsheets take for text ("'+50V ..."). Text given to
// the program is refused by the same rule where it comes in, so it never needs the mark.
std::string SpreadsheetText(std::string_view text);
// A text cell of a record as it was meant: the apostrophe before a formula's lead dropped.
std::string RecordText(std::string_view cell);

} // namespace kzd
