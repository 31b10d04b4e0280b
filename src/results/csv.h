#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// RFC 4180: a field holding a comma, a quote or a line break goes in quotes, its quotes
// doubled, so text from the command line never shifts or splits the columns.
std::string CsvField(std::string_view text);
// Fields, each already written by CsvField, as one line with its newline.
std::string JoinCsv(const std::vector<std::string>& fields);

// What splitting one record found wrong with it.
struct CsvSplit {
    std::string Fault;       // what breaks the rules, or empty
    std::size_t FaultAt = 0; // where, in the record
    bool Closed = true;      // false: it ends inside a quoted field
};

// One record's RFC 4180 fields, as a line reader gives the record (without its line end):
// fields in quotes may hold commas, doubled quotes and line breaks. Only what CsvField
// writes is taken: text after a closing quote (`"abc"x`), a quote inside a field that does
// not start with one and a carriage return outside quotes are faults, the record damaged.
// `fields` is reused from record to record.
CsvSplit SplitCsvRecord(std::string_view record, std::vector<std::string>& fields);

} // namespace kzd
