#pragma once

// What loading a file the user gives (a limits file, a station file) says about it.

#include "child_process.h"
#include "limits/limits.h"

#include <string>

namespace kzd::testing {

// The text of the LimitsError that `load(path)` throws, "loaded" when it throws none. With
// `asNobody` the load runs as the unprivileged user, for whom a file's mode counts (root
// reads a file whatever its mode).
template <typename Load>
std::string LoadError(const Load& load, const std::string& path, bool asNobody) {
    const auto attempt = [&load, &path]() -> std::string {
        try {
            load(path);
            return "loaded";
        } catch (const kzd::LimitsError& error) {
            return error.what();
        }
    };
    return asNobody ? SaidAsNobody(attempt) : attempt();
}

} // namespace kzd::testing
