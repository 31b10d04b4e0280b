// The limits file: every key merged over the defaults, every kind of mistake with its
// line and column, files that are no limits file, the example the package installs, and
// what the limits judge in a frame.

#include "expected_indicators.h"
#include "file_bytes.h"
#include "limits/limits.h"
#include "link/board_status.h"
#include "link/frames.h"
#include "link/status_view.h"
#include "load_error.h"
#include "nominal_board.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Change = std::function<void(kzd::Limits&)>;

// A limits file's text: its variant line, then `body`.
std::string FileText(const QByteArray& body) {
    return "variant = \"KZD-A2\"\n" + body.toStdString();
}

// The name is only a label here, no file is opened. It comes back as LimitsError::File() and as
// Source.Path, and errors() and identity() compare it literally, so a change here has to be made
// there too.
kzd::LimitsFile Parse(const std::string& text) {
    return kzd::ParseLimits(text, "kzd-a2.toml");
}

// The limits as text, so that a failing comparison shows where they differ.
QString Shown(const kzd::Limits& limits) {
    // Passing no source leaves out the variant line, so the text shows the values alone and two
    // Limits can be compared whatever files they came from. The same text does not load by itself,
    // as printedLimitsLoadBack() shows.
    return QString::fromStdString(kzd::FormatLimits(limits, nullptr));
}

} // namespace

// A QTest data column keeps its values by meta type, which std::function does not have of its own.
// The macro has to stand at global scope, hence its place after the anonymous namespace.
Q_DECLARE_METATYPE(Change)

class TestLimits : public QObject {
    Q_OBJECT
private slots:
    // QTest calls each private slot as a test, and takes one ending in _data as the table for the
    // slot of the same name without that ending. The two are paired by name only, so rename both
    // together.
    void keys_data();
    void keys();
    void errors_data();
    void errors();
    void nameProblems_data();
    void nameProblems();
    void strayCharacters_data();
    void strayCharacters();
    void identity_data();
    void identity();
    void printedLimitsLoadBack();
    void fileThatIsNoLimitsFile_data();
    void fileThatIsNoLimitsFile();
    void loadedFileAndItsHash();
    void sha256OfPieces_data();
    void sha256OfPieces();
    void exampleIsTheDefaults();
    void serialMatches_data();
    void serialMatches();
    void defaultsJudgeAsThePanel_data();
    void defaultsJudgeAsThePanel();
    void judgedByTheLimits_data();
    void judgedByTheLimits();
};

// Each key, as a file gives it, changes that value and no other.
void TestLimits::keys_data() {
    // The body comes without a variant line, which keys() adds through FileText. The change is
    // applied to default limits, so a row states just what differs and the comparison of the whole
    // struct covers everything it should have left alone.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Change>("change"); // from the defaults
    QTest::newRow("nothing but the variant") << QByteArray() << Change([](kzd::Limits&) {});
    QTest::newRow("frames.count") << QByteArray("[frames]\ncount = 20\n")
                                  << Change([](kzd::Limits& l) { l.Frames = 20; });
    // This row and the next take the two ends of 1..1000000. errors_data() refuses 0 and 1000001,
    // one step past each, so together they pin the range from both sides.
    QTest::newRow("frames.count, least and most")
        << QByteArray("[frames]\ncount = 1\n") << Change([](kzd::Limits& l) { l.Frames = 1; });
    QTest::newRow("frames.count, most") << QByteArray("frames.count = 1000000\n")
                                        << Change([](kzd::Limits& l) { l.Frames = 1'000'000; });
    QTest::newRow("sent.reset_held") << QByteArray("[sent]\nreset_held = false\n")
                                     << Change([](kzd::Limits& l) { l.Sent.HoldReset = false; });
    QTest::newRow("sent levels, decimal and whole")
        << QByteArray("[sent]\nbass_db = -10.5\nmid_db = 6\n") << Change([](kzd::Limits& l) {
               // A level is kept as the number of half-dB steps above -96 dB: (-10.5 + 96) * 2 =
               // 171 and (6 + 96) * 2 = 204. The 6 is a TOML integer, so a level has to be read
               // from integers as well as from floating-point numbers.
               l.Sent.BassLevel = 171;
               l.Sent.MidLevel = 204;
           });
    // The two ends fill the byte exactly: (-96 + 96) * 2 = 0 and (31.5 + 96) * 2 = 255. One more
    // step either way would not fit.
    QTest::newRow("sent levels, the ends")
        << QByteArray("[sent]\nbass_db = -96\nmid_db = 31.5\n") << Change([](kzd::Limits& l) {
               l.Sent.BassLevel = 0;
               l.Sent.MidLevel = 255;
           });
    QTest::newRow("supplies.v50, both bounds")
        << QByteArray("[supplies.v50]\nmin = 48000\nmax = 52000\n") << Change([](kzd::Limits& l) {
               l.Windows[kzd::kSupplyV50] = {48000, 52000};
           });
    // Merging works bound by bound, not window by window. A loader that replaced the whole window
    // would lose the default max here and the default min in the next row.
    QTest::newRow("supplies.v12.min alone keeps the default max")
        << QByteArray("[supplies.v12]\nmin = 11500\n")
        << Change([](kzd::Limits& l) { l.Windows[kzd::kSupplyV12].LowMv = 11500; });
    QTest::newRow("supplies.v5a.max alone keeps the default min")
        << QByteArray("[supplies.v5a]\nmax = 5250\n")
        << Change([](kzd::Limits& l) { l.Windows[kzd::kSupplyV5A].HighMv = 5250; });
    QTest::newRow("supplies.vmin5a, negative")
        << QByteArray("[supplies.vmin5a]\nmin = -5250\nmax = -4750\n")
        << Change([](kzd::Limits& l) {
               l.Windows[kzd::kSupplyVMin5A] = {-5250, -4750};
           });
    // +5D is the supply without a default window, so its limit is a member of its own and is
    // assigned whole. With no default bound to merge into, a file gives both or neither.
    QTest::newRow("supplies.v5d, judged once given")
        << QByteArray("[supplies.v5d]\nmin = 4750\nmax = 5250\n") << Change([](kzd::Limits& l) {
               l.V5DWindow = kzd::ToleranceWindow{4750, 5250};
           });
    // Equal bounds are a valid window that one value satisfies; only a min strictly above the max
    // is refused.
    QTest::newRow("a window of one value")
        << QByteArray("[supplies.v50]\nmin = 50000\nmax = 50000\n") << Change([](kzd::Limits& l) {
               l.Windows[kzd::kSupplyV50] = {50000, 50000};
           });
    // These are the widest windows the loader takes: unsigned 16 bits for +50V, signed 16 bits for
    // the negative supply, and 6385 mV for +5D. The body also gives them as inline tables, which
    // must read like [supplies.x] sections.
    QTest::newRow("windows as wide as the board reports")
        << QByteArray("[supplies]\nv50 = { min = 0, max = 65535 }\n"
                      "vmin5a = { min = -32768, max = 32767 }\n"
                      "v5d = { min = 0, max = 6385 }\n")
        << Change([](kzd::Limits& l) {
               l.Windows[kzd::kSupplyV50] = {0, 65535};
               l.Windows[kzd::kSupplyVMin5A] = {-32768, 32767};
               l.V5DWindow = kzd::ToleranceWindow{0, 6385};
           });
    // A dotted key reaches the same value as its section form. Two different tables are touched
    // from the top level, without a header between them.
    QTest::newRow("dotted keys") << QByteArray("supplies.v12.max = 12500\nclips.bass_max = 3\n")
                                 << Change([](kzd::Limits& l) {
                                        l.Windows[kzd::kSupplyV12].HighMv = 12500;
                                        l.ClipsBMax = 3;
                                    });
    // One row for each expected flag, so a flag added to that table is tested here without further
    // work. Each row clears its own bit and leaves the other bits judged.
    for (const kzd::testing::ExpectedIndicator& flag : kzd::testing::kExpectedFlags) {
        const std::string key(flag.Key);
        QTest::addRow("flags.%s = false", key.c_str())
            << QByteArray::fromStdString("[flags]\n" + key + " = false\n")
            << Change([mask = flag.Flag](kzd::Limits& l) {
                   // `mask` is a copy made while the table is built, because the change runs
                   // later, in keys(). The cast is needed since ~ and & work on int, not on the
                   // 8-bit type.
                   l.JudgedFlags = static_cast<std::uint8_t>(l.JudgedFlags & ~mask);
               });
    }
    // A key given its default value must leave the result equal to the defaults: true sets the
    // flag's bit and does not toggle it.
    QTest::newRow("flags, every one true as by default")
        << QByteArray("[flags]\nmains_ok = true\nsupplies_ok = true\nfault_b = true\n"
                      "fault_mt = true\notw_b = true\notw_mt = true\ntpa_in_reset = true\n")
        << Change([](kzd::Limits&) {});
    QTest::newRow("clips.bass_max")
        << QByteArray("[clips]\nbass_max = 0\n") << Change([](kzd::Limits& l) { l.ClipsBMax = 0; });
    QTest::newRow("clips.mid_treble_max") << QByteArray("[clips]\nmid_treble_max = 255\n")
                                          << Change([](kzd::Limits& l) { l.ClipsMTMax = 255; });
    // Single quotes make a TOML literal string, in which a backslash stands for itself, so the
    // pattern arrives with its \d intact. The doubled backslash is C++ escaping only.
    QTest::newRow("serial_pattern")
        << QByteArray("serial_pattern = 'A2-\\d{6}(-R[0-9])?'\n")
        << Change([](kzd::Limits& l) { l.SerialPattern = "A2-\\d{6}(-R[0-9])?"; });
    // Here two layers of escaping add up. The file holds "\"[^\\\\]+\"", which TOML reads as a
    // quote, [^\\]+ with two backslashes, and a quote. The printed form has to escape all of it
    // again, or the second Parse in keys() gets another pattern.
    QTest::newRow("serial_pattern with quotes and a backslash")
        << QByteArray("serial_pattern = \"\\\"[^\\\\\\\\]+\\\"\"\n")
        << Change([](kzd::Limits& l) { l.SerialPattern = "\"[^\\\\]+\""; });
}

void TestLimits::keys() {
    QFETCH(QByteArray, body);
    QFETCH(Change, change);
    kzd::Limits expected;
    change(expected);
    const kzd::LimitsFile file = Parse(FileText(body));
    // The text is compared first because its failure shows the differing lines. The == after it
    // covers the struct itself, in case a value differs that the text does not show.
    QCOMPARE(Shown(file.Values), Shown(expected));
    QVERIFY(file.Values == expected);
    QCOMPARE(file.Source.Variant, std::string("KZD-A2"));
    // Printed, the limits load back as they are.
    const std::string printed = kzd::FormatLimits(file.Values, &file.Source);
    // The printed text goes to Parse directly, not through FileText: FormatLimits was given the
    // source and has written the variant line, and a second one would be a duplicate key.
    const kzd::LimitsFile again = Parse(printed);
    QCOMPARE(Shown(again.Values), Shown(expected));
    QVERIFY(again.Values == expected);
    QVERIFY(again.Source.Variant == file.Source.Variant);
}

// Every kind of mistake stops the load at its place, naming the key.
void TestLimits::errors_data() {
    QTest::addColumn<QByteArray>("text"); // the whole file
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message"); // a part of it

    const QByteArray v = "variant = \"KZD-A2\"\n"; // line 1
    // TOML itself
    QTest::newRow("unterminated string")
        << QByteArray("variant = \"KZD\n") << 1 << 15 << "Error while parsing string";
    QTest::newRow("a key twice") << v + "[frames]\ncount = 5\ncount = 6\n"
                                 << 4 << 9 << "cannot redefine existing integer 'count'";
    // toml++ places a byte that is not UTF-8 at the character before it.
    QTest::newRow("not UTF-8") << QByteArray("variant = \"KZD\xff\"\n") << 1 << 14
                               << "Encountered invalid utf-8 sequence";
    // The length is given because a QByteArray made from a plain literal ends at its first NUL.
    // Without the 5 the text would be just "# x", a valid comment, and would load.
    QTest::newRow("a NUL byte") << v + QByteArray("# x\0\n", 5) << 2 << 4
                                << "control characters other than TAB (U+0009) are explicitly "
                                   "prohibited in comments";
    // unknown keys, at every level
    QTest::newRow("unknown key at the top")
        << v + "varient = \"B\"\n"
        << 2 << 1 << "unknown key varient; the top level takes variant,";
    QTest::newRow("unknown section") << v + "\n[frame]\ncount = 3\n"
                                     << 3 << 2 << "unknown key frame;";
    QTest::newRow("unknown key in [frames]")
        << v + "[frames]\ncont = 3\n"
        << 3 << 1 << "unknown key frames.cont; [frames] takes count";
    // In a dotted header the place is the part that is unknown: the bracket, "supplies" and the
    // dot take columns 1 to 10, so v51 starts at 11. The message lists what the parent table
    // takes.
    QTest::newRow("unknown supply") << v + "[supplies.v51]\nmin = 1\n"
                                    << 2 << 11
                                    << "unknown key supplies.v51; [supplies] takes v50, v12, v5a, "
                                       "vmin5a, v5d";
    QTest::newRow("unknown key in a supply")
        << v + "[supplies.v50]\nmin = 48000\nmx = 52000\n"
        << 4 << 1 << "unknown key supplies.v50.mx; [supplies.v50] takes min, max";
    // A supply's key is known to the program as a check, but [flags] takes flag keys only, so each
    // section has to look names up in its own list.
    QTest::newRow("a supply is no flag")
        << v + "[flags]\nv50 = false\n"
        << 3 << 1
        << "unknown key flags.v50; [flags] takes mains_ok, supplies_ok, fault_b, fault_mt, "
           "otw_b, otw_mt, tpa_in_reset";
    // The text is matched as a part of the message, so this list may go on after reset_held;
    // keys_data() gives bass_db and mid_db in the same section.
    QTest::newRow("unknown key in [sent]")
        << v + "[sent]\nbass = 3\n"
        << 3 << 1 << "unknown key sent.bass; [sent] takes reset_held";
    QTest::newRow("unknown key in [clips]")
        << v + "[clips]\nbass = 0\n"
        << 3 << 1 << "unknown key clips.bass; [clips] takes bass_max, mid_treble_max";
    // wrong types
    QTest::newRow("variant, a number")
        << QByteArray("variant = 2\n") << 1 << 11 << "variant must be a string, not an integer";
    // An unquoted date is a TOML type of its own, so a version that looks like a date must stand
    // in quotes. It is refused, not turned into text.
    QTest::newRow("version, a date") << v + "version = 2026-12-01\n"
                                     << 2 << 11 << "version must be a string, not a date";
    QTest::newRow("a section as a value")
        << v + "frames = 20\n"
        << 2 << 10 << "frames must be a table ([frames]), not an integer";
    // A double-bracket header makes an array holding a table, so looking for a table under the
    // right name is not enough: the type has to be checked as well.
    QTest::newRow("a section as an array of tables")
        << v + "[[clips]]\nbass_max = 0\n"
        << 2 << 1 << "clips must be a table ([clips]), not an array";
    QTest::newRow("a supply as a value") << v + "[supplies]\nv50 = 48000\n"
                                         << 3 << 7 << "supplies.v50 must be a table";
    QTest::newRow("frames.count, text")
        << v + "[frames]\ncount = \"20\"\n"
        << 3 << 9 << "frames.count must be an integer, not a string";
    // A fraction is refused, not rounded, since a rounded bound would judge frames by a limit the
    // file does not state.
    QTest::newRow("millivolts with a fraction")
        << v + "[supplies.v50]\nmin = 48000.5\n"
        << 3 << 7 << "supplies.v50.min must be an integer, not a floating-point number";
    // No conversion between types: 0 is not read as false, nor does the text "yes" in the next row
    // count as true.
    QTest::newRow("a flag as a number")
        << v + "[flags]\nfault_b = 0\n"
        << 3 << 11 << "flags.fault_b must be true or false, not an integer";
    QTest::newRow("reset_held as text")
        << v + "[sent]\nreset_held = \"yes\"\n"
        << 3 << 14 << "sent.reset_held must be true or false, not a string";
    QTest::newRow("a level as text")
        << v + "[sent]\nmid_db = \"0\"\n"
        << 3 << 10 << "sent.mid_db must be a number of dB, not a string";
    QTest::newRow("a clip limit as a boolean")
        << v + "[clips]\nmid_treble_max = true\n"
        << 3 << 18 << "clips.mid_treble_max must be an integer, not a boolean";
    // min above max
    QTest::newRow("min above max")
        << v + "[supplies.v12]\nmin = 12500\nmax = 11500\n"
        << 3 << 7 << "supplies.v12.min = 12500 is above supplies.v12.max = 11500";
    // The order of the bounds is checked after merging, so a min given alone is held against the
    // default max. The place is the value that stands in the file, as the default has none.
    QTest::newRow("min above the default max")
        << v + "[supplies.v50]\nmin = 56000\n"
        << 3 << 7 << "supplies.v50.min = 56000 is above supplies.v50.max = 55000 (the default)";
    QTest::newRow("max below the default min")
        << v + "[supplies.vmin5a]\nmax = -6000\n"
        << 3 << 7
        << "supplies.vmin5a.min = -5500 is above supplies.vmin5a.max = -6000 (the default)";
    // windows past what the board reports
    QTest::newRow("below 0 V on an unsigned supply")
        << v + "[supplies.v50]\nmin = -1\n"
        << 3 << 7
        << "supplies.v50.min = -1 is outside 0..65535 mV, what the board can report for +50V";
    // 65536 is one past the unsigned 16-bit range, and the next row's -32769 one below the signed
    // one. The check has to come before the value is narrowed, or 65536 would wrap to 0 and pass.
    QTest::newRow("above 16 bits") << v + "[supplies.v12]\nmax = 65536\n"
                                   << 3 << 7 << "supplies.v12.max = 65536 is outside 0..65535 mV";
    QTest::newRow("below a signed 16-bit field")
        << v + "[supplies.vmin5a]\nmin = -32769\n"
        << 3 << 7 << "supplies.vmin5a.min = -32769 is outside -32768..32767 mV";
    // One past the 6385 that keys_data() accepts. The upper bound for this supply is not the 65535
    // of the others, so a shared range check would let this through.
    QTest::newRow("+5D above what the reference gives")
        << v + "[supplies.v5d]\nmin = 4750\nmax = 6386\n"
        << 4 << 7
        << "supplies.v5d.max = 6386 is outside 0..6385 mV, what the board can report for +5D";
    // No single value is at fault when a bound is absent, so the place is the section's opening
    // bracket. The next row has the same message with neither bound given, where an empty section
    // must not count as no section.
    QTest::newRow("+5D with one bound") << v + "[supplies.v5d]\nmin = 4750\n"
                                        << 2 << 1
                                        << "[supplies.v5d] needs both min and max: +5D has no "
                                           "default window";
    QTest::newRow("+5D with none") << v + "\n[supplies.v5d]\n"
                                   << 3 << 1 << "[supplies.v5d] needs both min and max";
    // values out of range
    QTest::newRow("no frames") << v + "[frames]\ncount = 0\n"
                               << 3 << 9 << "frames.count = 0 is outside 1..1000000";
    // With a dotted key the column still is that of the value: "frames.count = " takes 15 columns,
    // so the number starts at 16.
    QTest::newRow("too many frames") << v + "frames.count = 1000001\n"
                                     << 2 << 16 << "frames.count = 1000001 is outside 1..1000000";
    QTest::newRow("a clip limit past a byte")
        << v + "[clips]\nbass_max = 256\n"
        << 3 << 12 << "clips.bass_max = 256 is outside 0..255";
    QTest::newRow("a negative clip limit") << v + "[clips]\nbass_max = -1\n"
                                           << 3 << 12 << "clips.bass_max = -1 is outside 0..255";
    // (0.25 + 96) * 2 = 192.5 is no whole step, and the nearest one is not taken in its place.
    QTest::newRow("a level off the half-dB grid")
        << v + "[sent]\nbass_db = 0.25\n"
        << 3 << 11 << "sent.bass_db = 0.25 is no level: 0.5 dB steps from -96 to 31.5";
    // (32 + 96) * 2 = 256, the first step that no longer fits in a byte.
    QTest::newRow("a level above the top") << v + "[sent]\nmid_db = 32\n"
                                           << 3 << 10 << "sent.mid_db = 32 is no level";
    // TOML has nan as a number, so the type check lets it by, and every ordered comparison with it
    // is false. A range check that only asks whether a value is too low or too high would accept
    // it.
    QTest::newRow("a level that is no number") << v + "[sent]\nbass_db = nan\n"
                                               << 3 << 11 << "sent.bass_db = nan is no level";
    // the variant and version land in the record
    QTest::newRow("no variant") << QByteArray("version = \"3\"\n[frames]\ncount = 5\n") << 1 << 1
                                << "variant is missing";
    // A key that is not there has no place of its own, so the start of the file, 1:1, stands for
    // it, even when the file has no first line.
    QTest::newRow("an empty file") << QByteArray() << 1 << 1 << "variant is missing";
    QTest::newRow("an empty variant")
        << QByteArray("variant = \"\"\n") << 1 << 11 << "variant must not be empty";
    QTest::newRow("a control character in the variant")
        << QByteArray("variant = \"A\\u0007\"\n") << 1 << 11
        << "variant must not hold control characters";
    // U+009B is the one-character form of ESC [, so a terminal that honours C1 controls could take
    // this name for the command that clears its screen. Testing for characters below 0x20 would
    // miss it.
    QTest::newRow("a C1 control in the variant")
        << QByteArray("variant = \"A\\u009B2J\"\n") << 1 << 11
        << "variant must not hold control characters";
    // a right-to-left override makes a page show another variant than the one stored
    QTest::newRow("a right-to-left override in the variant")
        << QByteArray("variant = \"KZD-\u202EA2\"\n") << 1 << 11
        << "variant must not hold bidirectional or other format controls (U+202E): "
           "\"KZD-\\u202EA2\"";
    QTest::newRow("a NUL in the version") << v + "version = \"3\\u00001\"\n"
                                          << 2 << 11
                                          << "version must not hold control characters: "
                                             "\"3\\u00001\"";
    // no XML file can carry them, and the JUnit file carries the variant and version
    QTest::newRow("U+FFFE in the variant") << QByteArray("variant = \"A\\uFFFE\"\n") << 1 << 11
                                           << "variant must not hold U+FFFE or U+FFFF";
    // The same kind of character as in the row before, but as raw UTF-8 bytes instead of an
    // escape: both ways in have to end at the same check.
    QTest::newRow("U+FFFF in the version") << v + "version = \"\xEF\xBF\xBF\"\n"
                                           << 2 << 11 << "version must not hold U+FFFE or U+FFFF";
    // One byte past the limit of 64. The count is of bytes, so a name with letters beyond ASCII
    // reaches it with fewer characters.
    QTest::newRow("a variant too long") << QByteArray("variant = \"" + QByteArray(65, 'A') + "\"\n")
                                        << 1 << 11 << "variant takes at most 64 bytes";
    QTest::newRow("a version a spreadsheet would run")
        << v + "version = \"=1+2\"\n"
        << 2 << 11 << "version must not start with =, +, - or @";
    // the first problem in the file is the one reported, whatever the order of the keys
    QTest::newRow("the first of two problems") << v + "\n[frames]\ncount = 0\naaa = 1\n"
                                               << 4 << 9 << "frames.count = 0";
    // serial_pattern: a regular expression kzd-check can match in bounded time
    QTest::newRow("serial_pattern that does not compile")
        << v + "serial_pattern = \"SN(12\"\n"
        << 2 << 18 << "serial_pattern is no regular expression kzd-check takes";
    // Back-references need a matcher that backtracks, which is what cannot be bounded in time, so
    // the pattern is refused on load and not when the first serial is compared.
    QTest::newRow("serial_pattern with a back-reference")
        << v + "serial_pattern = '(A)\\1'\n"
        << 2 << 18 << "serial_pattern is no regular expression kzd-check takes";
    QTest::newRow("serial_pattern too long")
        << v + "serial_pattern = \"" + QByteArray(201, 'A') + "\"\n"
        << 2 << 18 << "serial_pattern takes at most 200 bytes";
    QTest::newRow("serial_pattern empty") << v + "serial_pattern = \"\"\n"
                                          << 2 << 18 << "serial_pattern must not be empty";
    QTest::newRow("serial_pattern a number") << v + "serial_pattern = 12\n"
                                             << 2 << 18 << "serial_pattern must be a string";
    QTest::newRow("the first of two problems, the other in a later table")
        << v + "zzz = 1\n[clips]\nbass_max = 300\n"
        << 2 << 1 << "unknown key zzz";
}

void TestLimits::errors() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    try {
        Parse(text.toStdString());
        QFAIL("loaded");
    } catch (const kzd::LimitsError& error) {
        // The file name, message, line and column are checked one by one before the joined text,
        // so a failure tells which part is off.
        QCOMPARE(QString::fromStdString(error.File()), QString("kzd-a2.toml"));
        // `message` needs to be only a part of the real one, and the full text is shown on
        // failure. The line and column below must match exactly.
        QVERIFY2(QString::fromStdString(error.Message()).contains(message), error.what());
        QCOMPARE(error.Line(), line);
        QCOMPARE(error.Column(), column);
        // The joined form is, for instance, kzd-a2.toml:1:11: variant must not be empty. The
        // message is filled in last, because a later arg() would take a %1 inside it for a place
        // marker.
        QCOMPARE(QString(error.what()), QString("kzd-a2.toml:%1:%2: %3")
                                            .arg(line)
                                            .arg(column)
                                            .arg(QString::fromStdString(error.Message())));
    }
}

// Every name that lands in a record, a page or the database: one that a terminal or a
// page would show as other text, or that is no text at all, is refused, and the message
// shows it escaped so that the message itself is safe to print.
void TestLimits::nameProblems_data() {
    // Bytes, not QString, since several names are not valid UTF-8 and a QString could not hold
    // them as they are.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("problem"); // empty: taken
    QTest::newRow("plain") << QByteArray("SN-1042") << QString();
    // The literal is split because a hex escape in C++ runs on over every hex digit that follows:
    // \xBC and the f of "fung" would become one escape. The other split literals in this table are
    // there for the same reason.
    QTest::newRow("letters beyond ASCII") << QByteArray("Pr\xC3\xBC"
                                                        "fung \xE6\x9D\xB1")
                                          << QString();
    // A four-byte sequence, U+1F50A. Being outside the basic plane is no reason to refuse a
    // character, so the decoder must take it whole.
    QTest::newRow("beyond the basic plane") << QByteArray("A\xF0\x9F\x94\x8A") << QString();
    QTest::newRow("right-to-left override") << QByteArray("SN-\xE2\x80\xAE"
                                                          "2401")
                                            << "must not hold bidirectional or other format "
                                               "controls (U+202E): \"SN-\\u202E2401\"";
    QTest::newRow("left-to-right isolate")
        << QByteArray("\xE2\x81\xA6SN") << "format controls (U+2066): \"\\u2066SN\"";
    QTest::newRow("zero-width space") << QByteArray("SN\xE2\x80\x8B"
                                                    "1")
                                      << "(U+200B)";
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFSN") << "(U+FEFF)";
    QTest::newRow("soft hyphen") << QByteArray("SN\xC2\xAD"
                                               "1")
                                 << "(U+00AD)";
    QTest::newRow("a tag character")
        << QByteArray("SN\xF3\xA0\x81\x81") << "(U+E0041): \"SN\\U000E0041\"";
    // The length 4 counts S, N, NUL and 1; without it the array would end at the NUL and hold just
    // the harmless "SN".
    QTest::newRow("NUL") << QByteArray("SN\0"
                                       "1",
                                       4)
                         << "must not hold control characters: \"SN\\u00001\"";
    QTest::newRow("escape sequence")
        << QByteArray("\x1B[2J") << "must not hold control characters: \"\\u001B[2J\"";
    QTest::newRow("C1 control") << QByteArray("Ann\xC2\x9B") << "control characters";
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("Pr\xFC"
                                                      "fung")
                                        << "is not UTF-8: \"Pr\\xFCfung\"";
    QTest::newRow("a sequence cut short") << QByteArray("SN\xE2\x80") << "is not UTF-8";
    // C0 AF spells "/" (0x2F) in two bytes. UTF-8 allows only the shortest form, so a decoder that
    // merely adds up the bits would wrongly accept it.
    QTest::newRow("an overlong slash") << QByteArray("\xC0\xAF") << "is not UTF-8";
    // ED A0 80 adds up to U+D800, half of a UTF-16 pair and no character. The next row's F4 90 80
    // 80 is U+110000, the first value past the end of Unicode.
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << "is not UTF-8";
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << "is not UTF-8";
    // The name is a quote, a backslash and U+0001. Quotes and backslashes are escaped along with
    // the control character, so the quoted name in the message has a clear end.
    QTest::newRow("quotes in the message") << QByteArray("\"\\\x01") << "\"\\\"\\\\\\u0001\"";
    // The bad character is the 201st, far behind the 80 that are quoted. The dots after the
    // closing quote mark the cut, and the length of the message stays bounded.
    QTest::newRow("a long one is quoted in part")
        << QByteArray(200, 'A') + "\x01" << QString("\"%1\"...").arg(QString(80, 'A'));
}

void TestLimits::nameProblems() {
    QFETCH(QByteArray, name);
    QFETCH(QString, problem);
    const QString got = QString::fromStdString(kzd::NameProblem(name.toStdString()));
    if (problem.isEmpty()) {
        QCOMPARE(got, QString());
    } else {
        QVERIFY2(got.contains(problem), qPrintable(got));
    }
    // The message is printable ASCII whatever the name holds.
    for (const QChar c : got) {
        // Checked for each row and not only where the expected part shows an escape, so an
        // unescaped character elsewhere in the message is caught too. For a name that is taken the
        // text is empty and the loop does nothing.
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, qPrintable(got));
    }
}

// A character typed where TOML wants a key, a value or a line's end is an error at its
// place, whatever character it is. toml++ 3.3.0's test for Unicode blanks ends in
// __builtin_unreachable() for the ranges below (U+00FC, say): the library must still
// answer with a parse error.
void TestLimits::strayCharacters_data() {
    // Each capital X in a site is replaced, so a site must hold no other. Only ASCII stands before
    // it on its line, which keeps the column the same however many bytes the character takes.
    QTest::addColumn<QByteArray>("site"); // X: the character
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::newRow("as a key") << QByteArray("X = 1\n") << 2 << 1;
    QTest::newRow("after a value") << QByteArray("[frames]\ncount = 10 X\n") << 3 << 12;
    QTest::newRow("in a key") << QByteArray("[supplies.v50]\nmXn = 1\n") << 3 << 2;
}

void TestLimits::strayCharacters() {
    QFETCH(QByteArray, site);
    QFETCH(int, line);
    QFETCH(int, column);
    const QString expected = QString("error at %1:%2").arg(line).arg(column);
    // The four ranges come to 3033 characters (1018 + 12 + 1018 + 985), tried at each site. Both
    // ends are included, and none holds surrogates, which could not be written as UTF-8. A range
    // must not end at 0xFFFF: the 16-bit counter would wrap to 0 and the loop would not end.
    const std::pair<char16_t, char16_t> ranges[] = {
        {0xA0, 0x499}, {0x2000, 0x200B}, {0x2FCE, 0x33C7}, {0xFB26, 0xFEFE}};
    for (const auto& [first, last] : ranges) {
        for (char16_t c = first; c <= last; ++c) {
            QByteArray text = site;
            text.replace('X', QString(QChar(c)).toUtf8());
            QString got = "loaded";
            try {
                Parse(FileText(text));
            } catch (const kzd::LimitsError& error) {
                // Only the place is compared: the parser's wording may differ with the site and
                // the character, while the position is what a user needs to find it.
                got = QString("error at %1:%2").arg(error.Line()).arg(error.Column());
            }
            if (got != expected) {
                // The code point is in the failure text since the row's name tells only the site.
                // It ends the row at the first character that goes wrong.
                QFAIL(qPrintable(QString("U+%1: %2").arg(uint(c), 4, 16, QChar('0')).arg(got)));
            }
        }
    }
}

void TestLimits::identity_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("version");
    QTest::newRow("variant and version")
        << QByteArray("variant = \"KZD-A2\"\nversion = \"2026-12-01\"\n") << "KZD-A2"
        << "2026-12-01";
    // A missing version is an empty string and no error, while a missing variant stops the load.
    QTest::newRow("no version") << QByteArray("variant = \"KZD-A2\"\n") << "KZD-A2"
                                << "";
    // The variant comes from a literal string, where quotes and the backslash need no escape.
    // FormatLimits has to find a form that keeps them, or the second half of identity() reads
    // another name.
    QTest::newRow("quotes, a backslash and UTF-8")
        << QByteArray("variant = 'A \"2\" \\ rev'\nversion = \"Prüfung 3\"\n") << "A \"2\" \\ rev"
        << "Prüfung 3";
}

void TestLimits::identity() {
    QFETCH(QByteArray, text);
    QFETCH(QString, variant);
    QFETCH(QString, version);
    const kzd::LimitsFile file = Parse(text.toStdString());
    QCOMPARE(QString::fromStdString(file.Source.Variant), variant);
    QCOMPARE(QString::fromStdString(file.Source.Version), version);
    QCOMPARE(file.Source.Path, std::string("kzd-a2.toml"));
    // They print so that they load back.
    const kzd::LimitsFile again = Parse(kzd::FormatLimits(file.Values, &file.Source));
    QCOMPARE(QString::fromStdString(again.Source.Variant), variant);
    QCOMPARE(QString::fromStdString(again.Source.Version), version);
}

// Every value changed at once: what is printed loads back to the same limits, and the
// defaults printed with a variant added are the defaults.
void TestLimits::printedLimitsLoadBack() {
    // Every window bound is a different number, so a printer or parser that mixed up two supplies,
    // or a min with a max, would show. The version stands first because it is a top-level key and
    // must come before any section header.
    const kzd::LimitsFile file = Parse(FileText("version = \"7\"\n"
                                                "frames.count = 3\n"
                                                "[sent]\nreset_held = false\nbass_db = -0.5\n"
                                                "mid_db = 31.5\n"
                                                "[supplies]\nv50 = { min = 1, max = 2 }\n"
                                                "v12 = { min = 3, max = 4 }\n"
                                                "v5a = { min = 5, max = 6 }\n"
                                                "vmin5a = { min = -8, max = -7 }\n"
                                                "v5d = { min = 9, max = 10 }\n"
                                                "[flags]\nfault_mt = false\ntpa_in_reset = false\n"
                                                "[clips]\nbass_max = 0\nmid_treble_max = 255\n"));
    const std::string printed = kzd::FormatLimits(file.Values, &file.Source);
    const kzd::LimitsFile again = Parse(printed);
    QCOMPARE(Shown(again.Values), Shown(file.Values));
    QVERIFY(again.Values == file.Values);
    QCOMPARE(again.Source.Version, std::string("7"));
    // A bass_max of 0 is a limit like any other and must be printed as its number. Code that took
    // 0 for "not set" would fail here.
    QVERIFY2(!Shown(file.Values).contains("bass_max = ..."), qPrintable(Shown(file.Values)));

    const std::string defaults = kzd::FormatLimits(kzd::Limits{}, nullptr);
    // The defaults printed without a source need only a variant line in front to load, so whatever
    // the print says about values that have no default must itself be valid TOML and change
    // nothing.
    QVERIFY(Parse(FileText(QByteArray::fromStdString(defaults))).Values == kzd::Limits{});
    QVERIFY_THROWS_EXCEPTION(kzd::LimitsError, Parse(defaults)); // no variant of its own
}

// Only a regular file of a bounded size is read, and nothing waits on it.
void TestLimits::fileThatIsNoLimitsFile_data() {
    // A word names a case that the test sets up; a kind starting with / is used as the path
    // itself.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << "cannot be read: No such file or directory";
    QTest::newRow("a folder") << "folder"
                              << "is a folder, not a limits file";
    QTest::newRow("a FIFO nobody writes") << "fifo"
                                          << "is not a regular file";
    QTest::newRow("a device") << "/dev/null"
                              << "is not a regular file";
    QTest::newRow("one byte too large") << "large"
                                        << "is larger than a limits file can be (65536 bytes)";
    // The ü before it is two bytes but one column: the g is character 18, and the bad byte after
    // it is reported there, at the character before.
    QTest::newRow("not UTF-8") << "latin1"
                               << "1:18: Encountered invalid utf-8 sequence";
    QTest::newRow("unreadable") << "unreadable"
                                << "cannot be read: Permission denied";
}

void TestLimits::fileThatIsNoLimitsFile() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // Nothing is created at this path yet, which is all that the "missing" case needs.
    std::string path = dir.filePath("limits.toml").toStdString();
    if (kind == "folder") {
        path = dir.path().toStdString();
    } else if (kind == "fifo") {
        // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody
        // does here, so a load that opened it that way would hang instead of failing.
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind.startsWith('/')) {
        path = kind.toStdString();
    } else if (kind == "large") {
        // A file of comments one byte past the size, whose every line parses.
        std::string text = FileText("");
        while (text.size() < kzd::kMaxLimitsFileBytes + 1) {
            text += "# " + std::string(60, 'x') + "\n";
        }
        // The loop adds lines of 63 bytes until the text is past the limit. The cut brings it to
        // exactly 65536 bytes, and the newline put in as the last byte ends the comment that was
        // cut.
        text.resize(kzd::kMaxLimitsFileBytes);
        text.back() = '\n';
        kzd::testing::WriteFileBytes(path, text);
        // Loading at the limit proves that the content is fine, so the refusal one byte later, by
        // an added empty line, can only be about the size.
        QVERIFY(kzd::LoadLimitsFile(path).Values == kzd::Limits{}); // at the size: read
        kzd::testing::WriteFileBytes(path, text + "\n");
    } else if (kind == "latin1") {
        kzd::testing::WriteFileBytes(path, "variant = \"Prüfung\xfc\"\n");
    } else if (kind == "unreadable") {
        kzd::testing::WriteFileBytes(path, FileText(""));
        QCOMPARE(::chmod(path.c_str(), 0), 0);
        // Root reads a file whatever its mode: the load runs as nobody then, who may
        // reach the folder.
        QCOMPARE(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    }
    const std::string said =
        kzd::testing::LoadError([](const std::string& file) { (void)kzd::LoadLimitsFile(file); },
                                path, kind == "unreadable");
    // The path comes first in each case, whether the file could not be read at all or was read and
    // failed to parse; only then do a line and column follow it.
    QVERIFY2(QString::fromStdString(said).startsWith(QString::fromStdString(path) + ":"),
             said.c_str());
    QVERIFY2(QString::fromStdString(said).contains(message), said.c_str());
}

// The file's identity: its variant and version, and the SHA-256 of exactly the bytes
// read, as another implementation computes it.
void TestLimits::loadedFileAndItsHash() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("kzd-a2.toml").toStdString();
    // The CRLF line ends and the comment are there on purpose: a hash taken over normalised line
    // ends, or over the parsed values, would differ from the one of the bytes on disk.
    const QByteArray bytes = "variant = \"KZD-A2\"\r\nversion = \"2026-12-01\"\r\n"
                             "[supplies.v50]  # tighter for one customer\r\nmin = 48000\r\n";
    kzd::testing::WriteFileBytes(path, bytes.toStdString());
    const kzd::LimitsFile file = kzd::LoadLimitsFile(path);
    QCOMPARE(file.Source.Path, path);
    QCOMPARE(file.Source.Variant, std::string("KZD-A2"));
    QCOMPARE(file.Source.Version, std::string("2026-12-01"));
    QCOMPARE(QByteArray::fromStdString(file.Source.Sha256),
             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // The min is the file's, the max of 55000 is the default, so merging works through
    // LoadLimitsFile as it does through Parse.
    QCOMPARE(file.Values.Windows[kzd::kSupplyV50], (kzd::ToleranceWindow{48000, 55000}));
    QCOMPARE(kzd::Sha256Hex(""),
             std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// A serial is taken when the whole of it matches, and no pattern of the largest size
// takes long on the longest serial, even one that would backtrack exponentially.
void TestLimits::serialMatches_data() {
    // An empty pattern in the struct means that none was given. A file cannot say so with an empty
    // string, which errors_data() has refused.
    QTest::addColumn<QString>("pattern"); // empty: none
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("matches");
    QTest::newRow("no pattern takes any serial") << ""
                                                 << "whatever 1" << true;
    QTest::newRow("the whole serial") << "A2-[0-9]{6}"
                                      << "A2-000123" << true;
    QTest::newRow("a serial longer than the pattern") << "A2-[0-9]{6}"
                                                      << "A2-0001234" << false;
    QTest::newRow("the pattern inside a serial") << "A2-[0-9]{6}"
                                                 << "xA2-000123" << false;
    // Alternation binds weaker than anything else in a pattern. Anchors simply put at its two ends
    // would hold one alternative each, so the whole pattern has to be matched as a group.
    QTest::newRow("an alternative of the pattern") << "A2-\\d+|B7-\\d+"
                                                   << "B7-9" << true;
    QTest::newRow("an empty serial") << "A2-[0-9]{6}"
                                     << "" << false;
    QTest::newRow("case counts") << "a2-[0-9]+"
                                 << "A2-1" << false;
    // A run of 64 a's splits into pieces of one and two in over 10^13 ways, and the missing b
    // makes a backtracking matcher try them all.
    QTest::newRow("a pattern that backtracks exponentially")
        << "(a|aa)*b" << QString(64, 'a') << false;
    QTest::newRow("nested stars on the longest serial") << "(x+x+)+y" << QString(64, 'x') << false;
}

void TestLimits::serialMatches() {
    QFETCH(QString, pattern);
    QFETCH(QString, serial);
    QFETCH(bool, matches);
    kzd::Limits limits;
    limits.SerialPattern = pattern.toStdString();
    // The pattern is set directly and does not pass through the loader, so the loader's check is
    // made here. An empty one is let by, as it stands for no pattern.
    QVERIFY(kzd::SerialPatternProblem(limits.SerialPattern).empty() || pattern.isEmpty());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(kzd::SerialMatches(limits, serial.toStdString()), matches);
    // The 2 seconds are wide enough for a slow machine, yet far below what exponential
    // backtracking would need. The check comes after the match has returned, so a matcher that
    // never ends hangs the test instead of failing it.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed()) + " ms"));
}

// Bytes hashed as they come: the same digest as the whole, however they are cut, and a
// digest read on the way does not end the stream.
void TestLimits::sha256OfPieces_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("piece");
    // The two lines are 11 and 31 bytes, 42 together, and 300 times that is 12600. This is no
    // multiple of SHA-256's 64-byte block, so the last block is a partial one.
    const QByteArray log = QByteArray("time,event\n2026-12-16T21:51:48.759Z,start\n").repeated(300);
    // The loop in the test does not run for this row: it checks the digest of a stream to which
    // nothing was added. The piece must still be above 0, as it is the loop's step.
    QTest::newRow("nothing") << QByteArray() << 1;
    QTest::newRow("a log, whole") << log << int(log.size());
    // Pieces of 41 bytes meet the 64-byte blocks at shifting places, so bytes left over from one
    // Add have to be joined with the next. 12600 is 307 * 41 + 13, so the last piece is a short
    // one.
    QTest::newRow("a log, line-sized pieces") << log << 41;
    QTest::newRow("a log, a byte at a time") << log << 1;
}

void TestLimits::sha256OfPieces() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, piece);
    kzd::Sha256Stream stream;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const QByteArray part = bytes.mid(at, piece);
        // The view points into `part`, which lives to the end of this turn of the loop; it must
        // not be made from a temporary.
        stream.Add(std::string_view(part.constData(), static_cast<std::size_t>(part.size())));
        // One digest is read after the first piece, while more are to come. If Hex() closed the
        // stream or changed its state, the digest at the end would be wrong.
        if (at == 0) {
            QCOMPARE(QByteArray::fromStdString(stream.Hex()),
                     QCryptographicHash::hash(part, QCryptographicHash::Sha256).toHex());
        }
    }
    QCOMPARE(QByteArray::fromStdString(stream.Hex()),
             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The example the package installs is the defaults, every key written out.
void TestLimits::exampleIsTheDefaults() {
    const kzd::LimitsFile example = kzd::LoadLimitsFile(KZD_EXAMPLE_LIMITS);
    QCOMPARE(Shown(example.Values), Shown(kzd::Limits{}));
    QVERIFY(example.Values == kzd::Limits{});
    // The parsed values cannot tell a key that is written out from one left to its default, so the
    // raw text is searched as well.
    const std::string text = kzd::testing::ReadFileBytes(KZD_EXAMPLE_LIMITS);
    // The two entries starting with # must be there as comments: +5D and the serial pattern have
    // no default, and setting either would make the example differ from the defaults checked
    // above.
    for (const char* key :
         {"count =", "reset_held =", "bass_db =", "mid_db =", "[supplies.v50]", "[supplies.v12]",
          "[supplies.v5a]", "[supplies.vmin5a]", "# [supplies.v5d]",
          "bass_max =", "mid_treble_max =", "# serial_pattern ="}) {
        QVERIFY2(text.find(key) != std::string::npos, key);
    }
    for (const kzd::testing::ExpectedIndicator& flag : kzd::testing::kExpectedFlags) {
        // The newline in front asks for the key at the start of a line, so one that is commented
        // out, or only mentioned in a comment, does not count.
        QVERIFY2(text.find("\n" + std::string(flag.Key) + " = true") != std::string::npos,
                 flag.Key);
    }
}

// Without a file the check judges as the panel colours: the same verdicts, and nothing
// else judged.
void TestLimits::defaultsJudgeAsThePanel_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("resetRequested");
    QTest::addColumn<int>("v50");
    QTest::addColumn<int>("rawRef");
    QTest::newRow("healthy, in reset as asked") << 0x80 << true << 50000 << 512;
    QTest::newRow("every flag set, running") << 0xFF << false << 50000 << 512;
    // 55001 is one past the default max of 55000, and the row after it sits on the low bound
    // itself, so a disagreement between panel and check about which ends belong to the window
    // would show.
    QTest::newRow("+50V above its window, no reference") << 0x00 << false << 55001 << 0;
    QTest::newRow("+50V on its low bound") << 0x00 << false << 42000 << 512;
}

void TestLimits::defaultsJudgeAsThePanel() {
    QFETCH(int, flags);
    QFETCH(bool, resetRequested);
    QFETCH(int, v50);
    QFETCH(int, rawRef);
    // The 200 bass clips are there so that something could be judged: without a clip limit even
    // this many must come out as not judged.
    const kzd::BoardStatus status = kzd::DecodeStatusFrame(kzd::testing::StatusFrame(
        {.Flags = static_cast<std::uint8_t>(flags), .RawRef = rawRef, .V50 = v50, .ClipsB = 200}));
    const kzd::IndicatorVerdicts panel = kzd::JudgeIndicators(status, resetRequested);
    const kzd::FrameJudgements judged = kzd::JudgeFrame(kzd::Limits{}, status, resetRequested);
    // The checks begin with the panel's indicators in the same order, so one index serves both
    // arrays. The checks that come after them have no indicator and are judged only when a file
    // asks for it.
    for (std::size_t i = 0; i < kzd::kIndicatorCount; ++i) {
        QCOMPARE(judged[i], panel[i] ? kzd::Judgement::Pass : kzd::Judgement::Fail);
    }
    for (std::size_t i = kzd::kIndicatorCount; i < kzd::kCheckCount; ++i) {
        QCOMPARE(judged[i], kzd::Judgement::NotJudged);
    }
}

// What a file sets is what a frame is judged by.
void TestLimits::judgedByTheLimits_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("frame"); // "field=value" changes from a healthy frame
    QTest::addColumn<QString>("check"); // its key
    // Held as int, since the enum is not declared as a meta type in this file; the test compares
    // after a cast.
    QTest::addColumn<int>("judgement"); // Judgement
    const int pass = int(kzd::Judgement::Pass);
    const int fail = int(kzd::Judgement::Fail);
    const int none = int(kzd::Judgement::NotJudged);
    const QByteArray tight = "[supplies.v50]\nmin = 49000\nmax = 50500\n";
    // 50500 is the max itself and passes, so the bounds belong to the window.
    QTest::newRow("inside a tighter window") << tight << "v50=50500"
                                             << "v50" << pass;
    QTest::newRow("outside a tighter window") << tight << "v50=50600"
                                              << "v50" << fail;
    // The frame does have this flag's bit set, so the result shows that the flag is ignored, not
    // that it happened to be fine.
    QTest::newRow("flag left out, set") << QByteArray("[flags]\notw_b = false\n") << "flags=0x10"
                                        << "otw_b" << none;
    QTest::newRow("the other flags still judged")
        << QByteArray("[flags]\notw_b = false\n") << "flags=0x20"
        << "otw_mt" << fail;
    const QByteArray v5d = "[supplies.v5d]\nmin = 4750\nmax = 5250\n";
    QTest::newRow("+5D inside") << v5d << "rawRef=512"
                                << "v5d" << pass;
    // +5D is worked out from the raw reference and goes down as that goes up: 512 lies within
    // 4750..5250, and 540 falls below it.
    QTest::newRow("+5D below") << v5d << "rawRef=540"
                               << "v5d" << fail;
    // Once a file gives a window, a +5D that could not be measured fails. Calling it not judged
    // would let a board pass without the check that was asked for.
    QTest::newRow("+5D not measured") << v5d << "rawRef=400"
                                      << "v5d" << fail;
    QTest::newRow("clips at the limit") << QByteArray("[clips]\nbass_max = 2\n") << "clipsB=2"
                                        << "clips_b" << pass;
    QTest::newRow("clips above the limit") << QByteArray("[clips]\nbass_max = 2\n") << "clipsB=3"
                                           << "clips_b" << fail;
    // A max of 0 switches the check on at its strictest; it does not switch it off.
    QTest::newRow("no clips allowed") << QByteArray("[clips]\nmid_treble_max = 0\n") << "clipsMT=1"
                                      << "clips_mt" << fail;
    // Each channel has its own limit, so giving one leaves the other unjudged, even at the highest
    // count a byte holds.
    QTest::newRow("the other channel not judged")
        << QByteArray("[clips]\nmid_treble_max = 0\n") << "clipsB=255"
        << "clips_b" << none;
}

void TestLimits::judgedByTheLimits() {
    QFETCH(QByteArray, body);
    QFETCH(QString, frame);
    QFETCH(QString, check);
    QFETCH(int, judgement);
    kzd::testing::StatusFields fields;
    const QString field = frame.section('=', 0, 0);
    // Base 0 lets toInt read the prefix, so 0x10 is 16 and 512 stays decimal.
    const int value = frame.section('=', 1).toInt(nullptr, 0);
    // Each field name used in the table needs its branch here; the last one sends whatever is not
    // clipsB to ClipsMT.
    if (field == "v50") {
        fields.V50 = value;
    } else if (field == "flags") {
        fields.Flags = static_cast<std::uint8_t>(value);
    } else if (field == "rawRef") {
        fields.RawRef = value;
    } else {
        (field == "clipsB" ? fields.ClipsB : fields.ClipsMT) = static_cast<std::uint8_t>(value);
    }
    // The limits come from parsed text and not from a struct filled by hand, so the row covers the
    // whole way from key to verdict.
    const kzd::Limits limits = Parse(FileText(body)).Values;
    const kzd::FrameJudgements judged =
        kzd::JudgeFrame(limits, kzd::DecodeStatusFrame(kzd::testing::StatusFrame(fields)), false);
    // kCheckCount is one past the last index and stands for "not found". The QVERIFY after the
    // loop stops a mistyped key before `judged` is read out of bounds.
    std::size_t index = kzd::kCheckCount;
    for (std::size_t i = 0; i < kzd::kCheckCount; ++i) {
        if (kzd::NameOfCheck(i).Key == check.toStdString()) {
            index = i;
        }
    }
    QVERIFY(index < kzd::kCheckCount);
    QCOMPARE(int(judged[index]), judgement);
    // Judges() answers from the limits alone, without a frame, and has to agree with what
    // JudgeFrame did: false exactly where the verdict is NotJudged.
    QCOMPARE(limits.Judges(index), judgement != int(kzd::Judgement::NotJudged));
}

// No window is needed, so the tests run without a display. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLimits)
#include "test_limits.moc"
