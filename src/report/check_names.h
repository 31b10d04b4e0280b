#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kzd {

// The checks as the pages name and order them, by the key a record, a log or the database
// gives ("v50", "fault_b"): the one lookup of a key in the check table (NameOfCheck).

// The check's number in the panel's order; none for a key no check of this program has
// (a newer kzd-check's, a limits file's own).
std::optional<std::size_t> CheckNumber(std::string_view key);

// A check as the panel names it ("+50V" of "v50"); an unknown key as it is, made valid
// UTF-8.
std::string CheckLabel(std::string_view key);

// What checks sort by on a page: the panel's order, the unknown keys after it by key.
std::pair<std::size_t, std::string> CheckOrder(std::string_view key);

} // namespace kzd
