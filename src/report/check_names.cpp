/*
 * Finds a check by its key with a linear search of the check table, and builds both the label and
 * the sort position on that one search.
 */
#include "check_names.h"

#include "limits/limits.h"
#include "results/text_escapes.h"

namespace kzd {

std::optional<std::size_t> CheckNumber(std::string_view key) {
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (NameOfCheck(i).Key == key) {
            return i;
        }
    }
    return std::nullopt;
}

std::string CheckLabel(std::string_view key) {
    const std::optional<std::size_t> number = CheckNumber(key);
    return number ? std::string(NameOfCheck(*number).Label) : ValidUtf8(key);
}

std::pair<std::size_t, std::string> CheckOrder(std::string_view key) {
    // An unknown key gets kCheckCount, one past the last number, and so sorts after the known
    // ones.
    return {CheckNumber(key).value_or(kCheckCount), std::string(key)};
}

} // namespace kzd
