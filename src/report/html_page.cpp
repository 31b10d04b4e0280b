#include "html_page.h"

#include "input_file.h"
#include "limits/limits.h"
#include "report_error.h"
#include "results/text_escapes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kzd {

namespace {

std::string ReadLibrary(const std::string& path) {
    std::string code;
    try {
        code = ReadWholeFile(path);
    } catch (const InputError& error) {
        throw InputError(path, 0,
                         std::string(error.what()) + " (a chart library the page embeds: is its "
                                                     "Debian package installed?)");
    }
    if (code.empty()) {
        throw InputError(path, 0, "is empty (a chart library the page embeds)");
    }
    return code;
}

// The library's own code as it is, but for what would end its element early, and the
// note that sends a browser's developer tools looking for a map file beside the page.
// `element` is "script" or "style".
std::string Embedded(const std::string& path, std::string code, std::string_view mapNote,
                     std::string_view element) {
    if (const std::size_t note = code.rfind(mapNote); note != std::string::npos) {
        code.erase(note, code.find('\n', note) - note);
    }
    if (code.find("<!--") != std::string::npos) {
        throw InputError(path, 0,
                         "holds \"<!--\", which a page cannot carry in a <" + std::string(element) +
                             "> element");
    }
    // The element's text ends only at "</" followed by its name, in any case; there "<\/"
    // means the same, in a string, a comment or a template (a regular expression would
    // have to escape the slash already).
    std::string out;
    out.reserve(code.size());
    for (std::size_t i = 0; i < code.size(); ++i) {
        out += code[i];
        if (code[i] == '<' && i + 1 + element.size() < code.size() && code[i + 1] == '/' &&
            std::equal(
                element.begin(), element.end(), code.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            out += '\\';
        }
    }
    return out;
}

// Errors of the page's own scripts, and anything the page was kept from loading, shown on
// the page itself (and read from there by a test).
constexpr const char* kErrorCatcher = R"js(
function kzdPageError(text) {
  const box = document.getElementById("page-errors");
  if (box) { box.hidden = false; box.textContent += text + "\n"; }
  else { (window.kzdEarlyErrors = window.kzdEarlyErrors || []).push(text); }
}
window.addEventListener("error", e => kzdPageError("error: " + e.message + " (line " + e.lineno + ")"));
window.addEventListener("unhandledrejection", e => kzdPageError("error: " + e.reason));
document.addEventListener("securitypolicyviolation",
  e => kzdPageError("blocked: " + e.violatedDirective + " " + e.blockedURI));
)js";

constexpr const char* kStyle = R"(
body { font: 14px/1.4 "Liberation Sans", Arial, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; margin: 0 0 0.5em; }
h2 { font-size: 1.2em; margin: 1.5em 0 0.5em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: left; vertical-align: top; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
.pass { color: #176b1e; font-weight: bold; }
.fail { color: #b00020; font-weight: bold; }
.muted { color: #666; }
.chart { width: 100%; height: 260px; margin: 0.5em 0 1.5em; }
#page-errors { color: #b00020; border: 2px solid #b00020; padding: 0.5em; white-space: pre-wrap; }
@media print { body { margin: 0; } .chart { page-break-inside: avoid; } }
)";

// The standard base64 of bytes.
std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t have = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < have ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= have ? kDigits[group >> (18 - 6 * k) & 0x3F] : '=';
        }
    }
    return out;
}

// The page's own scripts, each an element; the policy lets run these and no other (no
// script in an attribute, none put into the page later), by their SHA-256.
class Scripts {
public:
    std::string Element(const std::string& code) {
        const std::string hex = Sha256Hex(code);
        std::string digest;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        const std::string source = "'sha256-" + Base64(digest) + "'";
        if (sources_.find(source) == std::string::npos) {
            sources_ += " " + source;
        }
        return "<script>" + code + "</script>\n";
    }
    const std::string& Sources() const { return sources_; }

private:
    std::string sources_;
};

} // namespace

const LibraryFiles& SystemLibraryFiles() {
    static const LibraryFiles files{KZD_DYGRAPHS_JS, KZD_DYGRAPHS_CSS, KZD_CHARTJS_JS};
    return files;
}

std::string HtmlPage(std::string_view title, const std::vector<PageSection>& sections,
                     const std::vector<ChartLibrary>& libraries) {
    return HtmlPage(title, sections, libraries, SystemLibraryFiles());
}

std::string HtmlPage(std::string_view title, const std::vector<PageSection>& sections,
                     const std::vector<ChartLibrary>& libraries, const LibraryFiles& files) {
    Scripts own;
    std::string styles;
    std::string scripts;
    for (const ChartLibrary library : libraries) {
        switch (library) {
        case ChartLibrary::Dygraphs:
            styles += "<style>\n" +
                      Embedded(files.DygraphsCss, ReadLibrary(files.DygraphsCss),
                               "/*# sourceMappingURL=", "style") +
                      "\n</style>\n";
            scripts += own.Element("\n" +
                                   Embedded(files.DygraphsJs, ReadLibrary(files.DygraphsJs),
                                            "//# sourceMappingURL=", "script") +
                                   "\n");
            break;
        case ChartLibrary::ChartJs:
            scripts += own.Element("\n" +
                                   Embedded(files.ChartJs, ReadLibrary(files.ChartJs),
                                            "//# sourceMappingURL=", "script") +
                                   "\n");
            break;
        }
    }
    const std::string catcher = own.Element(kErrorCatcher);
    std::string body = "<pre id=\"page-errors\" hidden></pre>\n";
    body += own.Element("(window.kzdEarlyErrors || []).forEach(kzdPageError);");
    for (const PageSection& section : sections) {
        body += section.Html + "\n";
    }
    // One element per section's script: one that fails leaves the others drawing.
    for (const PageSection& section : sections) {
        if (!section.Script.empty()) {
            body += own.Element("\n" + section.Script + "\n");
        }
    }
    body += own.Element("document.body.dataset.drawn = \"yes\";");

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Everything the page needs is in it: a page opened from a mail or an archive fetches
    // nothing, and says so on the page if something tries. Only the page's own scripts
    // run: markup that got into the page by some fault could not run any.
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "script-src" +
            own.Sources() + "; style-src 'unsafe-inline'; img-src data:\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + HtmlText(title) + "</title>\n";
    page += catcher;
    page += styles + "<style>" + kStyle + "</style>\n" + scripts + "</head>\n<body>\n";
    page += body + "</body>\n</html>\n";
    return page;
}

std::string HtmlText(std::string_view text) {
    return MarkupText(text);
}

std::string ScriptJson(const nlohmann::json& data) {
    const std::string json = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    // '<', '>' and '&' occur only inside strings, where their \u forms mean the same.
    for (const char c : json) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace kzd
