#pragma once

// Record files for the tests, made by naming cells: the header is the one kzd-check
// writes, so the fixtures follow its columns wherever they move.

#include "results/layouts.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kzd::testing {

using Cells = std::map<std::string, std::string>;

// A board that passed at one station, and one that failed at another.
inline const Cells kPassCells{{"time", "2024-05-01T08:00:00.000Z"},
                              {"serial", "SN1"},
                              {"station", "st-a"},
                              {"verdict", "PASS"},
                              {"frames", "10"}};
inline const Cells kFailCells{{"time", "2024-05-01T09:00:00.000Z"},
                              {"serial", "SN2"},
                              {"station", "st-b"},
                              {"verdict", "FAIL"},
                              {"reason", "Fault B set"},
                              {"fault_b_verdict", "FAIL"},
                              {"v50_verdict", "PASS"}};

// The columns of RecordHeader(), in order.
inline std::vector<std::string> CurrentRecordColumns() {
    std::vector<std::string> names;
    std::string header = RecordHeader();
    header.pop_back(); // its newline
    std::size_t start = 0;
    for (std::size_t comma; (comma = header.find(',', start)) != std::string::npos;
         start = comma + 1) {
        names.push_back(header.substr(start, comma - start));
    }
    names.push_back(header.substr(start));
    return names;
}

// The current columns with the limits file's columns after port_by_id, where kzd-check
// writes them once it judges by a limits file.
inline std::vector<std::string> ColumnsWithLimits() {
    std::vector<std::string> names = CurrentRecordColumns();
    if (std::find(names.begin(), names.end(), "variant") == names.end()) {
        const auto at = std::find(names.begin(), names.end(), "port_by_id");
        names.insert(at + 1, {"variant", "limits_version", "limits_sha256"});
    }
    return names;
}

inline std::string JoinNames(const std::vector<std::string>& names) {
    std::string line;
    for (const std::string& name : names) {
        line += (line.empty() ? "" : ",") + name;
    }
    return line + "\n";
}

// One record line at the width of `columns`; every field in quotes (RFC 4180 allows
// quotes around any field), empty where no cell names it.
inline std::string RecordLineOf(const Cells& cells, const std::vector<std::string>& columns) {
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto cell = cells.find(columns[i]);
        std::string field = "\"";
        for (const char c : cell == cells.end() ? std::string() : cell->second) {
            field += c == '"' ? "\"\"" : std::string(1, c);
        }
        line += (i == 0 ? "" : ",") + field + "\"";
    }
    return line + "\n";
}

// The same line as kzd-check writes a line without commas, quotes or line breaks in its
// texts: no field in quotes.
inline std::string PlainRecordLineOf(const Cells& cells, const std::vector<std::string>& columns) {
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto cell = cells.find(columns[i]);
        line += (i == 0 ? "" : ",") + (cell == cells.end() ? std::string() : cell->second);
    }
    return line + "\n";
}

// A record file: the header and one line per entry of `lines`.
inline std::string RecordText(const std::vector<Cells>& lines,
                              const std::vector<std::string>& columns = ColumnsWithLimits()) {
    std::string text = JoinNames(columns);
    for (const Cells& cells : lines) {
        text += RecordLineOf(cells, columns);
    }
    return text;
}

} // namespace kzd::testing
