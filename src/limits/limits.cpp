#include "limits.h"

#include "link/board_status.h"
#include "link/status_view.h"

#include <cstdio>
#include <openssl/evp.h>

namespace kzd {

ReportName NameOfCheck(std::size_t check) {
    if (check >= kIndicatorCount) {
        return kAddedChecks[check - kIndicatorCount];
    }
    const IndicatorRow& row = kIndicators[check];
    return {row.IsFlag() ? row.Caption : kSupplyNames[row.Supply].Label, row.Key};
}

std::optional<ToleranceWindow> Limits::Window(Supply supply) const {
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
    return !row.IsFlag() || (JudgedFlags & row.FlagMask) != 0;
}

FrameJudgements JudgeFrame(const Limits& limits, const BoardStatus& status, bool resetRequested) {
    const auto judgement = [](bool passes) { return passes ? Judgement::Pass : Judgement::Fail; };
    FrameJudgements judgements{};
    const IndicatorVerdicts verdicts = JudgeIndicators(status, resetRequested, limits.Windows);
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        judgements[i] = limits.Judges(i) ? judgement(verdicts[i]) : Judgement::NotJudged;
    }
    // In volts, every reference reading gets the verdict its millivolts (volts times
    // 1000) got: checked for each of the 65536.
    judgements[kCheckV5D] = limits.V5DWindow
                                ? judgement(limits.V5DWindow->ContainsVolts(status.V5D))
                                : Judgement::NotJudged;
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
    const bool done = copy != nullptr &&
                      EVP_MD_CTX_copy_ex(copy, static_cast<EVP_MD_CTX*>(context_)) == 1 &&
                      EVP_DigestFinal_ex(copy, digest, &size) == 1;
    EVP_MD_CTX_free(copy);
    if (!done) {
        NoSha256();
    }
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(digest[i]));
        hex += pair;
    }
    return hex;
}

bool FormulaLead(std::string_view text) {
    return !text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos;
}

std::string NameProblem(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C0, DEL, and C1 as UTF-8 writes it (U+0080..U+009F: C2 80..C2 9F).
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            return "must not hold control characters";
        }
    }
    // No XML 1.0 file can carry U+FFFE or U+FFFF (EF BF BE, EF BF BF): a JUnit file with
    // one is no XML.
    for (const std::string_view never : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
        if (text.find(never) != std::string_view::npos) {
            return "must not hold U+FFFE or U+FFFF (no XML file can carry them)";
        }
    }
    if (text.size() > kMaxNameBytes) {
        return "takes at most " + std::to_string(kMaxNameBytes) + " bytes";
    }
    if (FormulaLead(text)) {
        return kFormulaProblem;
    }
    return {};
}

} // namespace kzd
