#include "store/conninfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <libpq-fe.h>
#include <optional>
#include <string_view>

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

bool IsUri(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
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
        if (equals != std::string_view::npos &&
            PercentDecoded(param.substr(0, equals)) == "password") {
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
        masked += key == "password" ? kMask : text.substr(valueStart, i - valueStart);
    }
    return masked;
}

} // namespace

bool ConninfoReadable(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    const bool readable = options != nullptr;
    PQconninfoFree(options);
    return readable;
}

std::string MaskedConninfo(const std::string& conninfo) {
    // libpq's own reading decides whether the string can be read at all.
    if (!ConninfoReadable(conninfo)) {
        return std::string(kUnreadable);
    }
    if (IsUri(conninfo)) {
        return MaskedUri(conninfo);
    }
    return MaskedPairs(conninfo).value_or(std::string(kUnreadable));
}

} // namespace kzd
