/*
 * Applies limits to decoded frames, and holds the hashing and the text rules that go with them.
 * Checks share one numbering, the indicator rows first and then +5D and the two clip counts;
 * NameOfCheck, SubjectOfCheck, Limits::Judges and JudgeFrame all rely on it and must change
 * together. NameProblem and QuotedName both step through text with CharacterAt, the one to refuse
 * a name and the other to show it in a message.
 */
#include "limits.h"

#include "link/board_status.h"
#include "link/status_view.h"

#include <cstdio>
#include <openssl/evp.h>
#include <utility>

namespace kzd {

ReportName NameOfCheck(std::size_t check) {
    // The added names start at 0, so kCheckV5D, equal to kIndicatorCount, finds the first of them.
    // The number is not checked here: it must be below kCheckCount.
    if (check >= kIndicatorCount) {
        return kAddedChecks[check - kIndicatorCount];
    }
    const IndicatorRow& row = kIndicators[check];
    return {row.IsFlag() ? row.Caption : kSupplyNames[row.Supply].Label, row.Key};
}

CheckSubject SubjectOfCheck(std::size_t check) {
    // The added checks have no row in kIndicators, so they are answered before the table is read.
    switch (check) {
    case kCheckV5D:
        return {CheckReads::Supply, Supply::V5D};
    case kCheckClipsB:
        return {CheckReads::ClipCount, Supply::V50, true};
    case kCheckClipsMT:
        return {CheckReads::ClipCount, Supply::V50, false};
    default:
        break;
    }
    const IndicatorRow& row = kIndicators.at(check);
    if (row.IsFlag()) {
        // A default-made CheckSubject is a flag, with no reading.
        return {};
    }
    return {CheckReads::Supply, static_cast<Supply>(row.Supply)};
}

std::optional<ToleranceWindow> Limits::Window(Supply supply) const {
    // Windows holds only the four supplies the panel judges; +5D, number 4, would index past its
    // end.
    if (supply == Supply::V5D) {
        return V5DWindow;
    }
    return Windows[static_cast<std::size_t>(supply)];
}

bool Limits::Judges(std::size_t check) const {
    switch (check) {
    case kCheckV5D:
        return V5DWindow.has_value();
    case kCheckClipsB:
        return ClipsBMax.has_value();
    case kCheckClipsMT:
        return ClipsMTMax.has_value();
    default:
        break;
    }
    const IndicatorRow& row = kIndicators[check];
    // A supply row is always judged; a flag row only while its bit is in JudgedFlags.
    return !row.IsFlag() || (JudgedFlags & row.FlagMask) != 0;
}

FrameJudgements JudgeFrame(const Limits& limits, const BoardStatus& status, bool resetRequested) {
    const auto judgement = [](bool passes) { return passes ? Judgement::Pass : Judgement::Fail; };
    FrameJudgements judgements{};
    // The panel's rule gives a verdict for every row, also for flags the limits leave out; the
    // loop turns those into NotJudged, so they cannot fail a frame.
    const IndicatorVerdicts verdicts = JudgeIndicators(status, resetRequested, limits.Windows);
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        judgements[i] = limits.Judges(i) ? judgement(verdicts[i]) : Judgement::NotJudged;
    }
    // In volts, every reference reading gets the verdict its millivolts (volts times
    // 1000) got: checked for each of the 65536.
    judgements[kCheckV5D] = limits.V5DWindow
                                ? judgement(limits.V5DWindow->ContainsVolts(status.V5D))
                                : Judgement::NotJudged;
    // The limit itself passes: with a most of 3, a count of 3 passes and 4 fails. A limit of 0 is
    // still a limit and passes only a count of 0; an unset one gives NotJudged.
    const auto clips = [&](const std::optional<int>& most, std::uint8_t count) {
        return most ? judgement(count <= *most) : Judgement::NotJudged;
    };
    judgements[kCheckClipsB] = clips(limits.ClipsBMax, status.ClipsB);
    judgements[kCheckClipsMT] = clips(limits.ClipsMTMax, status.ClipsMT);
    return judgements;
}

namespace {
std::string Located(const std::string& file, int line, int column, const std::string& message) {
    if (line <= 0) {
        return file + ": " + message;
    }
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}
} // namespace

// The base class gets the text with its place, for what(); message_ keeps the bare message.
LimitsError::LimitsError(const std::string& file, int line, int column, const std::string& message)
    : std::runtime_error(Located(file, line, column, message)), file_(file), line_(line),
      column_(column), message_(message) {}

namespace {
[[noreturn]] void NoSha256() {
    throw std::runtime_error("SHA-256 is not available");
}
} // namespace

std::string Sha256Hex(std::string_view bytes) {
    Sha256Stream digest;
    digest.Add(bytes);
    return digest.Hex();
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr ||
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here; freeing
        // null does nothing.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        NoSha256();
    }
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256Stream::Add(std::string_view bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
        NoSha256();
    }
}

std::string Sha256Stream::Hex() const {
    // A copy is finished, so this one takes more.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The chain stops at the first step that fails. The copy is freed before the result is looked
    // at, so the throw below does not leak it.
    const bool done = copy != nullptr &&
                      EVP_MD_CTX_copy_ex(copy, static_cast<EVP_MD_CTX*>(context_)) == 1 &&
                      EVP_DigestFinal_ex(copy, digest, &size) == 1;
    EVP_MD_CTX_free(copy);
    if (!done) {
        NoSha256();
    }
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // Two digits and the terminating null; the zero padding makes byte 10 "0a", so the text
        // has a fixed length.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(digest[i]));
        hex += pair;
    }
    return hex;
}

bool FormulaLead(std::string_view text) {
    // The empty test comes first, as front() of an empty view is undefined.
    return !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos;
}

namespace {

// The characters of Unicode's general category Cf (format controls): the bidirectional
// overrides, embeddings and isolates, zero-width joiners and spaces, the byte order mark,
// tags. Unicode 15.
constexpr std::pair<char32_t, char32_t> kFormatControls[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool FormatControl(char32_t c) {
    for (const auto& [first, last] : kFormatControls) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

bool Control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The character that starts at text[i] and its length in bytes; a length of 0 where no
// whole, shortest-form UTF-8 sequence of a Unicode scalar value starts.
std::pair<char32_t, std::size_t> CharacterAt(std::string_view text, std::size_t i) {
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return {lead, 1};
    }
    // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could start only overlong forms,
    // and those above 0xF4 lead past 0x10FFFF: all of them get length 0.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > text.size()) {
        return {0, 0};
    }
    // The shifted mask leaves the lead byte's own bits, 0x0F for a length of 3. E2 82 AC gives
    // 0x2, then 0x82, then 0x20AC.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return {0, 0};
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // The least value that needs each length, indexed by length. E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong; surrogates are refused too.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return {0, 0};
    }
    return {c, length};
}

// The most of a name a message quotes.
constexpr std::size_t kQuotedBytes = 80;

} // namespace

std::string QuotedName(std::string_view text) {
    std::string quoted = "\"";
    std::size_t i = 0;
    // The bound is tested only where a character starts, so none is split: one of 4 bytes that
    // starts at byte 79 is taken whole, up to byte 83.
    while (i < text.size() && i < kQuotedBytes) {
        const auto [c, length] = CharacterAt(text, i);
        // All zero at first: an escape that is still empty after the branches means the character
        // is copied as it is.
        char escape[16] = {};
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
        } else if (Control(c) || FormatControl(c) || c == 0xFFFE || c == 0xFFFF) {
            std::snprintf(escape, sizeof escape, c > 0xFFFF ? "\\U%08X" : "\\u%04X",
                          static_cast<unsigned>(c));
        } else if (c == '"' || c == '\\') {
            escape[0] = '\\';
            escape[1] = static_cast<char>(c);
        }
        quoted += escape[0] != '\0' ? std::string_view(escape) : text.substr(i, length);
        // A bad byte is passed alone, so decoding picks up again at the very next byte.
        i += length == 0 ? 1 : length;
    }
    return quoted + (i < text.size() ? "\"..." : "\"");
}

std::string NameProblem(std::string_view text, std::size_t most) {
    // The characters are checked before the length, so a text that is both too long and malformed
    // is reported as malformed.
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = CharacterAt(text, i);
        if (length == 0) {
            return "is not UTF-8: " + QuotedName(text);
        }
        if (Control(c)) {
            return "must not hold control characters: " + QuotedName(text);
        }
        // A right-to-left override shows "SN-1042" for another board's serial on a page.
        if (FormatControl(c)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            return "must not hold bidirectional or other format controls (" + std::string(code) +
                   "): " + QuotedName(text);
        }
        // No XML 1.0 file can carry them: a JUnit file with one is no XML.
        if (c == 0xFFFE || c == 0xFFFF) {
            return "must not hold U+FFFE or U+FFFF (no XML file can carry them)";
        }
        i += length;
    }
    // Bytes, not characters: 40 letters of two bytes each make 80 and exceed the default of 64.
    if (text.size() > most) {
        return "takes at most " + std::to_string(most) + " bytes";
    }
    if (FormulaLead(text)) {
        return kFormulaProblem;
    }
    return {};
}

} // namespace kzd
