// Any bytes as a settings file. ParseSettings either returns or throws "Invalid input";
// what it returns is saved and loaded again unchanged, the same bytes handed over in small
// pieces read alike, and reading the bytes from a file gives what parsing them gives.

#include "scratch_file.h"
#include "settings/settings_file.h"
#include "settings/settings_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Only the parser depends on the bytes; the file layer reads them and hands them to the
// same parser. A write and a read per input would cost far more than the parse itself, so
// the file path is taken for one input length in 32 (including the empty input): enough
// to show that a file reads as its bytes parse, at little cost to the parser's share.
constexpr std::size_t kFileEveryNthLength = 32;

[[noreturn]] void Fail(const char* what) {
    kzd::fuzzing::Fail("fuzz_settings", what);
}

void Check(bool holds, const char* what) {
    if (!holds) {
        Fail(what);
    }
}

// std::nullopt for "Invalid input". Any other exception leaves the target and ends the
// run through std::terminate, which names it, and libFuzzer keeps the input.
std::optional<kzd::Settings> Parse(std::string_view bytes) {
    try {
        return kzd::ParseSettings(bytes);
    } catch (const kzd::SettingsError& error) {
        Check(std::string_view(error.what()) == "Invalid input",
              "ParseSettings threw a SettingsError other than \"Invalid input\"");
        return std::nullopt;
    }
}

// The bytes in pieces of 1 to 7 bytes, the sizes following the bytes themselves, so that
// every place a file's read could end falls between two pieces somewhere.
class PieceSource : public kzd::detail::SettingsSource {
public:
    explicit PieceSource(std::string_view bytes) : bytes_(bytes) {}

    std::string_view Next() override {
        const std::size_t size =
            bytes_.empty() ? 0 : 1 + static_cast<unsigned char>(bytes_.front()) % 7;
        const std::string_view piece = bytes_.substr(0, size);
        bytes_.remove_prefix(piece.size());
        return piece;
    }

private:
    std::string_view bytes_;
};

void CheckPiecesReadAsParsed(std::string_view bytes, const std::optional<kzd::Settings>& parsed) {
    PieceSource source(bytes);
    std::optional<kzd::Settings> read;
    try {
        read = kzd::detail::ReadSettings(source);
    } catch (const kzd::SettingsError& error) {
        Check(std::string_view(error.what()) == "Invalid input",
              "reading pieces threw a SettingsError other than \"Invalid input\"");
    }
    Check(read == parsed, "the bytes in pieces read differently from the bytes whole");
}

void CheckFileReadsAsParsed(std::string_view bytes, const std::optional<kzd::Settings>& parsed) {
    static const kzd::fuzzing::ScratchFile file("fuzz_settings", "Settings.txt");
    file.Write(bytes);
    std::optional<kzd::Settings> read;
    try {
        read = kzd::ReadSettingsFile(file.Path());
        Check(read.has_value(), "ReadSettingsFile found no file");
    } catch (const kzd::SettingsError& error) {
        Check(std::string_view(error.what()) == "Invalid input",
              "ReadSettingsFile threw a SettingsError other than \"Invalid input\"");
    }
    Check(read == parsed, "ReadSettingsFile differs from ParseSettings of the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<kzd::Settings> parsed = Parse(bytes);

    CheckPiecesReadAsParsed(bytes, parsed);
    if (size % kFileEveryNthLength == 0) {
        CheckFileReadsAsParsed(bytes, parsed);
    }
    if (!parsed) {
        return 0;
    }

    // Line 1 as it stands in the file: up to the first line break, at most 255 bytes.
    const std::size_t lineEnd = std::min(bytes.find_first_of("\r\n"), bytes.size());
    Check(parsed->PortName == bytes.substr(0, std::min(lineEnd, kzd::kMaxSettingsText)),
          "the port text is not the first line's first 255 bytes");

    const std::string saved =
        kzd::FormatSettings(parsed->PortName, parsed->BassLevel, parsed->MidLevel);
    const std::optional<kzd::Settings> loaded = Parse(saved);
    Check(loaded.has_value(), "a formatted settings file does not parse");
    Check(*loaded == *parsed, "a save and a load changed the settings");
    Check(kzd::FormatSettings(loaded->PortName, loaded->BassLevel, loaded->MidLevel) == saved,
          "a second save wrote different bytes");
    return 0;
}
