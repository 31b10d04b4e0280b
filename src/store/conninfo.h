#pragma once

#include <string>

namespace kzd {

// The connection string as messages may show it: every secret libpq takes (password,
// sslpassword) in a key=value string (quoted or not, with its escapes) or in a URI
// (postgresql://user:pw@host, ?password=..., ?sslpassword=..., names %-encoded or not)
// becomes ***; the rest stays as given. A URI that libpq reads otherwise than its writer
// meant (a password holding a raw '@' or '/', whose rest libpq takes for the host, the
// port or the database) is shown only as libpq read it, key=value, the secrets and every
// value holding an '@' masked, never as written. A string libpq cannot read is not shown
// at all, since where its password ends cannot be told.
std::string MaskedConninfo(const std::string& conninfo);

// libpq's reason for a failed connection, with every value masked that MaskedConninfo
// masks as libpq read it: a URI that libpq reads otherwise puts a piece of the password
// into the host ("could not translate host name \"cr3t@db\""), and the reason quotes it.
std::string MaskedReason(const std::string& conninfo, std::string reason);

// Whether libpq can read the connection string at all. Its reason when it cannot quotes
// a piece of the string, which may be the password.
bool ConninfoReadable(const std::string& conninfo);

} // namespace kzd
