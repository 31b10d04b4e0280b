#include "store/conninfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <libpq-fe.h>
#include <optional>
#include <string_view>
#include <vector>

namespace kzd {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kUnreadable = "(a connection string libpq cannot read)";

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// %XX decoded, as libpq decodes a URI's parameter names.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        const char* hex = text.data() + i + 1;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(hex, hex + 2, value, 16).ptr == hex + 2) {
            decoded += static_cast<char>(value);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Every secret libpq takes in a connection string.
bool IsSecret(std::string_view key) {
    return key == "password" || key == "sslpassword";
}

bool IsUri(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

// Where libpq's reading of a URI ends its user's part: after the first '@' unless a '/'
// comes first; else where the host starts.
std::size_t HostStart(std::string_view uri) {
    const std::size_t afterScheme = uri.find("://") + 3;
    const std::size_t at = uri.find_first_of("@/", afterScheme);
    return at != std::string_view::npos && uri[at] == '@' ? at + 1 : afterScheme;
}

// Whether libpq reads the URI otherwise than its writer surely meant: an '@' after the
// user's part and before the parameters (a password's raw '@' or '/' moves the rest of it
// into the host, the port or the database's name).
bool ReadOtherwise(std::string_view uri) {
    const std::size_t host = HostStart(uri);
    const std::size_t query = uri.find('?', host);
    return uri.substr(host, query == std::string_view::npos ? uri.npos : query - host).find('@') !=
           std::string_view::npos;
}

// A value as a key=value string writes it: quoted where it holds a blank, a quote, a
// backslash or nothing.
std::string PairValue(std::string_view value) {
    if (!value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
            return IsSpace(c) || c == '\'' || c == '\\';
        })) {
        return std::string(value);
    }
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

// What libpq read of the connection string, as key=value pairs in libpq's order: the
// secrets masked, and every value holding an '@' too (it holds a piece of a password).
std::string ParsedMasked(const PQconninfoOption* options) {
    std::string shown;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr) {
            continue;
        }
        const std::string_view value = option->val;
        shown += shown.empty() ? "" : " ";
        shown += option->keyword;
        shown += '=';
        shown += IsSecret(option->keyword) || value.find('@') != std::string_view::npos
                     ? std::string(kMask)
                     : PairValue(value);
    }
    return shown + " (as libpq reads the URI: a password's @ and / are written %40 and %2F)";
}

// postgresql://[user[:password]@]host.../db?key=value&...: the user's part ends at the
// first '@' unless a '/' comes first, as libpq reads it.
std::string MaskedUri(std::string_view uri) {
    const std::size_t afterScheme = uri.find("://") + 3;
    std::string masked(uri.substr(0, afterScheme));
    std::size_t at = afterScheme;
    while (at < uri.size() && uri[at] != '@' && uri[at] != '/') {
        ++at;
    }
    std::size_t rest = afterScheme;
    if (at < uri.size() && uri[at] == '@') {
        const std::string_view user = uri.substr(afterScheme, at - afterScheme);
        const std::size_t colon = user.find(':');
        masked += user.substr(0, colon);
        if (colon != std::string_view::npos) {
            masked += ':';
            masked += kMask;
        }
        rest = at;
    }
    const std::size_t query = uri.find('?', rest);
    masked += uri.substr(rest, query == std::string_view::npos ? uri.npos : query + 1 - rest);
    if (query == std::string_view::npos) {
        return masked;
    }
    std::string_view params = uri.substr(query + 1);
    while (true) {
        const std::size_t amp = params.find('&');
        const std::string_view param = params.substr(0, amp);
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos && IsSecret(PercentDecoded(param.substr(0, equals)))) {
            masked += param.substr(0, equals + 1);
            masked += kMask;
        } else {
            masked += param;
        }
        if (amp == std::string_view::npos) {
            return masked;
        }
        masked += '&';
        params.remove_prefix(amp + 1);
    }
}

// key = value pairs, a value quoted in '...' or not, a backslash taking the next
// character as it is in both, as libpq reads them. None when the text breaks that form.
std::optional<std::string> MaskedPairs(std::string_view text) {
    std::string masked;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i == text.size()) {
            masked += text.substr(start);
            break;
        }
        const std::size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) {
            ++i;
        }
        const std::string_view key = text.substr(keyStart, i - keyStart);
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        if (i == text.size() || text[i] != '=') {
            return std::nullopt;
        }
        ++i;
        while (i < text.size() && IsSpace(text[i])) {
            ++i;
        }
        const std::size_t valueStart = i;
        if (i < text.size() && text[i] == '\'') {
            ++i;
            while (i < text.size() && text[i] != '\'') {
                i += text[i] == '\\' ? 2 : 1;
            }
            if (i >= text.size()) {
                return std::nullopt; // no closing quote
            }
            ++i;
        } else {
            while (i < text.size() && !IsSpace(text[i])) {
                i += text[i] == '\\' ? 2 : 1;
            }
            i = std::min(i, text.size());
        }
        masked += text.substr(start, valueStart - start);
        masked += IsSecret(key) ? kMask : text.substr(valueStart, i - valueStart);
    }
    return masked;
}

// libpq's reading of a connection string, freed when it goes; none when it cannot read it.
class ParsedConninfo {
public:
    explicit ParsedConninfo(const std::string& conninfo) {
        char* error = nullptr;
        options_ = PQconninfoParse(conninfo.c_str(), &error);
        PQfreemem(error); // it may quote the password
    }
    ParsedConninfo(const ParsedConninfo&) = delete;
    ParsedConninfo& operator=(const ParsedConninfo&) = delete;
    ~ParsedConninfo() { PQconninfoFree(options_); }
    const PQconninfoOption* Options() const { return options_; }

private:
    PQconninfoOption* options_ = nullptr;
};

} // namespace

bool ConninfoReadable(const std::string& conninfo) {
    return ParsedConninfo(conninfo).Options() != nullptr;
}

std::string MaskedReason(const std::string& conninfo, std::string reason) {
    const ParsedConninfo parsed(conninfo);
    if (parsed.Options() == nullptr) {
        return reason;
    }
    std::vector<std::string> hidden;
    for (const PQconninfoOption* option = parsed.Options(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr || *option->val == '\0') {
            continue;
        }
        const std::string_view value = option->val;
        if (IsSecret(option->keyword) || value.find('@') != std::string_view::npos) {
            hidden.emplace_back(value);
        }
    }
    // The longest first: a secret that is part of another value goes with it.
    std::sort(hidden.begin(), hidden.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& value : hidden) {
        for (std::size_t at = reason.find(value); at != std::string::npos;
             at = reason.find(value, at + kMask.size())) {
            reason.replace(at, value.size(), kMask);
        }
    }
    return reason;
}

std::string MaskedConninfo(const std::string& conninfo) {
    // libpq's own reading decides whether the string can be read at all.
    const ParsedConninfo parsed(conninfo);
    if (parsed.Options() == nullptr) {
        return std::string(kUnreadable);
    }
    if (IsUri(conninfo)) {
        return ReadOtherwise(conninfo) ? ParsedMasked(parsed.Options()) : MaskedUri(conninfo);
    }
    return MaskedPairs(conninfo).value_or(std::string(kUnreadable));
}

} // namespace kzd
