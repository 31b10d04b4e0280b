#pragma once

#include "burn_in_model.h"

#include <string>

namespace kzd {

// What a file holds, told by its first line.
enum class InputKind { BurnInLog, Other };
// Reads no more than the file's first line. Throws InputError when the file cannot be
// read or is empty.
InputKind DetectInputKind(const std::string& path);

// Reads a whole burn-in log. Throws InputError (the file and the line at fault) for a file
// that is not one; a last line cut off is left out with a warning.
BurnInLog ReadBurnInLog(const std::string& path);

} // namespace kzd
