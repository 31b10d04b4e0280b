/*
 * Writes fields as CSV lines and splits records back into fields. CsvField quotes a single field
 * and JoinCsv adds only the commas and the newline, so quoting must come first. SplitCsvRecord
 * reads a record in one pass, its state telling what a quote or comma means at that place, and
 * stops at the first fault.
 */
#include "csv.h"

namespace kzd {

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::string JoinCsv(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // By place, not by what came before: an empty first field still has its comma.
        line += (i == 0 ? "" : ",") + fields[i];
    }
    return line + '\n';
}

CsvSplit SplitCsvRecord(std::string_view record, std::vector<std::string>& fields) {
    enum class State { FieldStart, Plain, Quoted, QuoteInQuotes } state = State::FieldStart;
    CsvSplit split;
    // The strings of the last record are kept for their room.
    std::size_t count = 1;
    // Opens the next field, reusing a string left from an earlier record if there is one. The
    // current field is at count - 1.
    const auto next = [&fields, &count] {
        if (count == fields.size()) {
            fields.emplace_back();
        }
        fields[count++].clear();
    };
    if (fields.empty()) {
        fields.emplace_back();
    }
    fields[0].clear();
    const auto fault = [&](std::size_t at, const char* what) {
        fields.resize(count);
        split.Fault = what;
        split.FaultAt = at;
        return split;
    };
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        // Looked up anew for each character, since next() may grow the vector and move its
        // strings.
        std::string& field = fields[count - 1];
        switch (state) {
        case State::FieldStart:
        case State::Plain:
            if (c == '"' && state == State::FieldStart) {
                state = State::Quoted;
            } else if (c == '"') {
                return fault(i, "a quote inside a field that does not start with one");
            } else if (c == ',') {
                next();
                state = State::FieldStart;
            } else if (c == '\r') {
                return fault(i, "a carriage return that does not end the line");
            } else {
                field += c;
                state = State::Plain;
            }
            break;
        case State::Quoted:
            if (c == '"') {
                state = State::QuoteInQuotes;
            } else {
                field += c;
            }
            break;
        // The quote before this character either closed the field or began a doubled pair, and
        // only this character tells: "a""b" gives a"b.
        case State::QuoteInQuotes:
            if (c == '"') {
                field += c;
                state = State::Quoted;
            } else if (c == ',') {
                next();
                state = State::FieldStart;
            } else {
                return fault(i, "text after the closing quote of a field");
            }
            break;
        }
    }
    // Drops fields left from a longer earlier record. An empty record still gives one empty field,
    // and "a," gives two.
    fields.resize(count);
    // Ending in QuoteInQuotes counts as closed: the last quote was the closing one. An unclosed
    // field sets no Fault.
    split.Closed = state != State::Quoted;
    return split;
}

} // namespace kzd
