#pragma once

#include <string>

namespace kzd {

// The connection string as messages may show it: a password in a key=value string
// (password=..., quoted or not, with its escapes) or in a URI (postgresql://user:pw@host,
// ?password=...) becomes ***; the rest stays as given. A string libpq cannot read is
// not shown at all, since where its password ends cannot be told.
std::string MaskedConninfo(const std::string& conninfo);

// Whether libpq can read the connection string at all. Its reason when it cannot quotes
// a piece of the string, which may be the password.
bool ConninfoReadable(const std::string& conninfo);

} // namespace kzd
