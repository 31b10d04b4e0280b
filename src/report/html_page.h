#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kzd {

// One part of a page: its body, and the script that draws it (run once the page and the
// libraries are loaded; may be empty).
struct PageSection {
    std::string Html;
    std::string Script;
};

enum class ChartLibrary { Dygraphs, ChartJs };

// Where the chart libraries are read from when a page is written.
struct LibraryFiles {
    std::string DygraphsJs;
    std::string DygraphsCss;
    std::string ChartJs;
};
// The system's copies (Debian's libjs-dygraphs and libjs-chart.js), as configured.
const LibraryFiles& SystemLibraryFiles();

// One self-contained page: the libraries' code read from the system's copies and
// embedded, the sections in order. Throws InputError (file = the library) when a
// library cannot be read.
std::string HtmlPage(std::string_view title, const std::vector<PageSection>& sections,
                     const std::vector<ChartLibrary>& libraries);
// The same with the libraries read from `files`.
std::string HtmlPage(std::string_view title, const std::vector<PageSection>& sections,
                     const std::vector<ChartLibrary>& libraries, const LibraryFiles& files);

// Text escaped for element text and attribute values; bytes that are not UTF-8 and
// control characters other than tab and line breaks become U+FFFD.
std::string HtmlText(std::string_view text);

// JSON safe inside a <script> element (no "</", no "<!--"); text that is not UTF-8 is
// replaced.
std::string ScriptJson(const nlohmann::json& data);

} // namespace kzd
