#pragma once

// What kzd-check judges a board by and what it sends while it does: the panel's windows
// and flags, or a limits file for a product variant merged over them.

#include "link/indicators.h"
#include "link/protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kzd {

struct BoardStatus;

// The five supplies the check reports, in its order: the four with a tolerance window,
// numbered as SupplyIndex numbers them, then the +5 V digital supply worked out from the
// reference reading.
enum class Supply : std::size_t { V50, V12, V5A, VMin5A, V5D };
inline constexpr std::size_t kSupplyReportCount = 5;

// How a supply or a check is named: the label an operator reads, and the key of a
// limits file, of the JSON field and of the CSV column.
struct ReportName {
    std::string_view Label;
    std::string_view Key;
};

// By Supply.
inline constexpr std::array<ReportName, kSupplyReportCount> kSupplyNames{{
    {"+50V", "v50"},
    {"+12V", "v12"},
    {"+5A", "v5a"},
    {"-5A", "vmin5a"},
    {"+5D", "v5d"},
}};

// What each supply can read at all, in millivolts: its field's range in the status frame
// (unsigned or signed 16 bits), and for +5D the volts the reference reading gives, 0 when
// it is no measurement. A window reaching past this could never be told from none.
inline constexpr std::array<ToleranceWindow, kSupplyReportCount> kReportableMv = [] {
    // 2560 V·counts over the smallest reading that still measures: the highest +5D.
    constexpr double kTopV5DMv = kV5DVoltsTimesCounts * 1000.0 / (kV5DMinRawRef + 1);
    constexpr int kTopV5DWholeMv = static_cast<int>(kTopV5DMv);
    return std::array<ToleranceWindow, kSupplyReportCount>{{
        {0, 65535},
        {0, 65535},
        {0, 65535},
        {-32768, 32767},
        {0, kTopV5DWholeMv + (kTopV5DMv > kTopV5DWholeMv ? 1 : 0)},
    }};
}();

// The checks a frame is judged by: one per indicator, numbered as kIndicators' rows,
// then those only limits add.
inline constexpr std::size_t kCheckV5D = kIndicatorCount;
inline constexpr std::size_t kCheckClipsB = kIndicatorCount + 1;
inline constexpr std::size_t kCheckClipsMT = kIndicatorCount + 2;
inline constexpr std::size_t kCheckCount = kIndicatorCount + 3;
// The names of the added checks, from kCheckV5D on.
inline constexpr std::array<ReportName, kCheckCount - kIndicatorCount> kAddedChecks{{
    {"+5D", "v5d"},
    {"Clips B", "clips_b"},
    {"Clips MT", "clips_mt"},
}};
// A check's name: a supply with its unit, a flag by the panel's caption.
ReportName NameOfCheck(std::size_t check);

// What a check reads: a supply, in volts, against its window; a clip count against the
// highest count that passes; or a flag, which has no reading. Every output that gives a
// check's reading or window asks this, so a check reads one thing everywhere.
enum class CheckReads { Supply, ClipCount, Flag };
struct CheckSubject {
    CheckReads Reads = CheckReads::Flag;
    Supply Of = Supply::V50; // a supply's
    bool Bass = false;       // a clip count's channel: bass, else mid/treble
};
CheckSubject SubjectOfCheck(std::size_t check);

// How many frames a check judges, unless told otherwise, and the most it may be told.
inline constexpr int kDefaultFrames = 10;
inline constexpr int kMaxFrames = 1'000'000;

// What every control frame of a check carries besides the one-shot commands: the two
// level codes and the reset request. By default both levels at 0 dB and the chips held
// in reset, so a board is checked without driving its amplifiers.
struct SentRequest {
    std::uint8_t BassLevel = kLevelZeroDb;
    std::uint8_t MidLevel = kLevelZeroDb;
    bool HoldReset = true;

    friend bool operator==(const SentRequest&, const SentRequest&) = default;
};

// The flags the panel judges: every bit an indicator shows.
inline constexpr std::uint8_t kShownFlags = static_cast<std::uint8_t>(~UnshownFlags());

// What a check judges by and sends. A default-made Limits is the panel's: its windows,
// every flag it shows, no clip limit, and the check's frame count and control frames.
struct Limits {
    // The four supplies the panel judges, millivolts, both bounds inside.
    SupplyWindows Windows = kToleranceWindows;
    // +5D is judged only when given a window.
    std::optional<ToleranceWindow> V5DWindow;
    // The flag bits that fail a frame (kIndicators' flag rows).
    std::uint8_t JudgedFlags = kShownFlags;
    // The highest clip count of a channel that passes; unset: not judged.
    std::optional<int> ClipsBMax;
    std::optional<int> ClipsMTMax;
    int Frames = kDefaultFrames;
    SentRequest Sent;
    // What a board's serial must be, as a whole (ECMAScript); empty: any serial.
    std::string SerialPattern;

    // A supply's window in the check's order; unset for +5D without one.
    std::optional<ToleranceWindow> Window(Supply supply) const;
    // Whether the check of this number (kIndicators' rows, then kCheckV5D...) is made.
    bool Judges(std::size_t check) const;

    friend bool operator==(const Limits&, const Limits&) = default;
};

// The longest serial pattern taken. A pattern is matched in polynomial time (back-
// references are refused), and a serial is at most kMaxNameBytes: no pattern can make a
// match hang.
inline constexpr std::size_t kMaxSerialPatternBytes = 200;
// Why `pattern` cannot be a serial pattern ("is no regular expression: ..."), or empty.
std::string SerialPatternProblem(std::string_view pattern);
// Whether the whole serial matches the limits' pattern; every serial does without one.
bool SerialMatches(const Limits& limits, std::string_view serial);

// One verdict of one check on one frame.
enum class Judgement { NotJudged, Pass, Fail };
using FrameJudgements = std::array<Judgement, kCheckCount>;

// Judges a decoded frame by the limits: the panel's rule (JudgeIndicators) with the
// limits' windows, the flags they leave out not judged, then +5D and the clip counts
// where the limits set them (a count above its limit fails).
FrameJudgements JudgeFrame(const Limits& limits, const BoardStatus& status, bool resetRequested);

// Which file the limits came from, for the record; all empty without one.
struct LimitsSource {
    std::string Path; // as given
    std::string Variant;
    std::string Version; // empty when the file gives none
    std::string Sha256;  // of the file's bytes, 64 lower-case hex digits

    friend bool operator==(const LimitsSource&, const LimitsSource&) = default;
};

struct LimitsFile {
    LimitsSource Source;
    Limits Values;
};

// A limits file that cannot be used: `what()` is "FILE:LINE:COLUMN: message" for a place
// in it, "FILE: message" for the whole file (Line 0).
class LimitsError : public std::runtime_error {
public:
    LimitsError(const std::string& file, int line, int column, const std::string& message);

    const std::string& File() const { return file_; }
    int Line() const { return line_; }
    int Column() const { return column_; }
    const std::string& Message() const { return message_; }

private:
    std::string file_;
    int line_;
    int column_;
    std::string message_;
};

// The longest limits file read: a page of limits with comments is a few KiB.
inline constexpr std::size_t kMaxLimitsFileBytes = 64 * 1024;

// A limits file's text, `path` naming it in errors; Sha256 is left empty. Every key is
// known and of its type, every value in its range, `variant` is given. Throws
// LimitsError at the first problem in the file.
LimitsFile ParseLimits(std::string_view text, const std::string& path);
// Reads a regular file of at most kMaxLimitsFileBytes without waiting on it, parses it
// and takes the SHA-256 of the bytes parsed. Throws LimitsError.
LimitsFile LoadLimitsFile(const std::string& path);

// The limits as a limits file an engineer reads: every key with its value, comments with
// units and meaning, what is not judged as a comment. With a source, its variant, version
// and origin; the text parses back to the same limits.
std::string FormatLimits(const Limits& limits, const LimitsSource* source);

// SHA-256 of the bytes, 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// SHA-256 of bytes that come piece by piece (a log as it is written), without keeping
// them.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Add(std::string_view bytes);
    // Of every byte added so far, 64 lower-case hex digits; more may be added after.
    std::string Hex() const;

private:
    void* context_; // OpenSSL's EVP_MD_CTX
};

// The one rule for text a spreadsheet opens: it takes a cell that starts with =, +, - or
// @ for a formula. Text given to the program (the names below, the port) is refused by
// it; text the program writes itself is quoted by it in the record.
bool FormulaLead(std::string_view text);
inline constexpr const char* kFormulaProblem =
    "must not start with =, +, - or @ (a spreadsheet would take it for a formula)";

// Text that lands in a record line, a log, a JUnit file, a database and a spreadsheet (a
// serial number, a station, an operator, a variant, a version): UTF-8, one line without
// control characters (C0 with NUL, DEL, C1) or format controls (Unicode's category Cf:
// bidirectional overrides and isolates, zero-width characters, which make a page show
// other text than is stored), none of the characters XML 1.0 forbids (U+FFFE, U+FFFF), a
// bounded length, and nothing a spreadsheet would run as a formula. What is wrong with it
// ("must not hold control characters: \"A\u0007\""), or empty.

inline constexpr std::size_t kMaxNameBytes = 64;
// `most`: the longest text taken, in bytes.
std::string NameProblem(std::string_view text, std::size_t most = kMaxNameBytes);
// A name as a message may show it, quoted: a byte that is no UTF-8 as \xFF, a control,
// a format control and U+FFFE/U+FFFF as \u202E (\U000E0041 above U+FFFF), a quote and a
// backslash escaped; past its first 80 bytes, "...".
std::string QuotedName(std::string_view text);

namespace limits_table_checks {
constexpr bool SupplyKeysAreTheIndicators() {
    for (std::size_t s = 0; s < kSupplyCount; ++s) {
        if (kSupplyNames[s].Key != kIndicators[SupplyIndicator(static_cast<SupplyIndex>(s))].Key) {
            return false;
        }
    }
    return kAddedChecks[0].Key == kSupplyNames[std::size_t(Supply::V5D)].Key;
}
static_assert(SupplyKeysAreTheIndicators(), "a supply has one key in every output");
} // namespace limits_table_checks

} // namespace kzd
