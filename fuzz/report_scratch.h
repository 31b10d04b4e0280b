#pragma once

// The fuzz targets of kzd-report's readers: the properties every error must have.

#include "report/report_error.h"
#include "scratch_file.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace kzd::fuzzing {

// An InputError about `bytes` read from `path`: it names that file, a line inside it (or
// 0), and says what in one short line without a control character.
inline void CheckError(const char* target, const InputError& error, const std::string& path,
                       std::string_view bytes) {
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    if (error.File != path) {
        Fail(target, "an InputError names another file");
    }
    if (error.Line > lines) {
        Fail(target, "an InputError names a line past the end");
    }
    const std::string_view what = error.what();
    if (what.empty() || what.size() > 400) {
        Fail(target, "an InputError's text is empty or longer than a line a person reads");
    }
    if (std::any_of(what.begin(), what.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        Fail(target, "an InputError's text holds a control character");
    }
}

} // namespace kzd::fuzzing
