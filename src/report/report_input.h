#pragma once

#include <string>
#include <vector>

namespace kzd {

// The files named on the command line, in their order, each folder standing for the
// `*.csv` files in it, sorted by name. Throws InputError for a folder that cannot be read
// or holds no such file.
std::vector<std::string> InputFiles(const std::vector<std::string>& inputs);

} // namespace kzd
