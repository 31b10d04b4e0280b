#pragma once

namespace kzd {

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed, so that the
// next file, port or pipe the program opens cannot land on one of them and be read or
// written as standard input, output or error. Call it first in main(), before anything
// is opened. A closed stream stays unusable as it was: /dev/null is opened for writing
// only onto standard input and for reading only onto the other two, so a write to a
// closed output still fails (EBADF) and a program that checks its output can say so. When /dev/null
// cannot be opened the program cannot run safely: it ends at once with status 127, saying so on
// standard error when that is open.
void OpenClosedStandardStreams() noexcept;

} // namespace kzd
