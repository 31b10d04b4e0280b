// The text forms kzd-check writes and kzd-report reads back: times, CSV records, the
// verdict words, text made valid UTF-8.

#include "results/csv.h"
#include "results/iso_time.h"
#include "results/text_escapes.h"
#include "results/verdict.h"
#include "zone_for.h"

#include <QtTest>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

// Checks the text forms in both directions: times, CSV records and verdict words are written and
// read back, near misses are refused, and raw text is cleaned into valid UTF-8 or a single line.
// The tests are table driven, a _data slot giving the rows and the slot of the same name running
// once for each. Time rows get their expected values from Ms, worked out by the standard calendar
// and not by the code under test. The zone test alone changes state outside itself, through
// ZoneFor. This declaration lets lists of CSV cells travel as test data.
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

using namespace std::chrono;

// Milliseconds since the epoch of a date and time in UTC.
qint64 Ms(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    // Counts days from 1970-01-01 and adds the time of day, so Ms(1970, 1, 1, 0, 0, 1) is 1000.
    // The date must exist: sys_days does not refuse a day past the month's end but may roll it
    // into the next month.
    const auto time = sys_days{year(y) / month(mo) / day(d)} + hours(h) + minutes(mi) + seconds(s) +
                      milliseconds(ms);
    return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

// Puts each cell in brackets so that empty cells and cell borders show in a failure: {"a", ""}
// becomes [a][].
QByteArray Shown(const std::vector<std::string>& fields) {
    QByteArray shown;
    for (const std::string& field : fields) {
        shown += "[" + QByteArray::fromStdString(field) + "]";
    }
    return shown;
}

} // namespace

class TestTextForms : public QObject {
    Q_OBJECT

private slots:
    void isoTimeParsed_data();
    void isoTimeParsed();
    void isoTimeIsUtcInEveryZone_data();
    void isoTimeIsUtcInEveryZone();
    void csvRecordSplit_data();
    void csvRecordSplit();
    void csvFieldsReadBack_data();
    void csvFieldsReadBack();
    void verdictTable_data();
    void verdictTable();
    void verdictWordsRefused_data();
    void verdictWordsRefused();
    void validUtf8_data();
    void validUtf8();
    void oneLine_data();
    void oneLine();
};

// A time is taken only as IsoTime writes it, and only when that day and year exist on the
// clock; what is taken is written back as it came.
void TestTextForms::isoTimeParsed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    // Refused rows hold 0 here, which the test never reads.
    QTest::addColumn<qint64>("ms"); // since the epoch, when taken
    QTest::newRow("as written") << "2024-05-01T12:34:56.789Z" << true
                                << Ms(2024, 5, 1, 12, 34, 56, 789);
    QTest::newRow("a leap day") << "2024-02-29T00:00:00.000Z" << true << Ms(2024, 2, 29);
    QTest::newRow("the epoch") << "1970-01-01T00:00:00.000Z" << true << qint64(0);
    // One millisecond below zero must fall on the day before. Rounding towards zero when splitting
    // days from the time of day would put it on 1970-01-01.
    QTest::newRow("before the epoch") << "1969-12-31T23:59:59.999Z" << true << qint64(-1);
    // A 64-bit count of nanoseconds reaches about 292 years either side of 1970, from September
    // 1677 to April 2262. The whole years inside that are 1678 to 2261, and they are the limits
    // tested here.
    QTest::newRow("the first year the clock holds")
        << "1678-01-01T00:00:00.000Z" << true << Ms(1678, 1, 1);
    QTest::newRow("the last year the clock holds")
        << "2261-12-31T23:59:59.999Z" << true << Ms(2261, 12, 31, 23, 59, 59, 999);
    // Calendar arithmetic alone would roll this over to 2 March, so the day has to be checked
    // against its month.
    QTest::newRow("the 31st of February") << "2024-02-31T00:00:00.000Z" << false << qint64(0);
    QTest::newRow("the 29th of February, no leap year")
        << "2023-02-29T00:00:00.000Z" << false << qint64(0);
    QTest::newRow("the 31st of April") << "2024-04-31T00:00:00.000Z" << false << qint64(0);
    QTest::newRow("month 13") << "2024-13-01T00:00:00.000Z" << false << qint64(0);
    QTest::newRow("month 0") << "2024-00-01T00:00:00.000Z" << false << qint64(0);
    QTest::newRow("day 0") << "2024-05-00T00:00:00.000Z" << false << qint64(0);
    QTest::newRow("hour 24") << "2024-05-01T24:00:00.000Z" << false << qint64(0);
    QTest::newRow("minute 60") << "2024-05-01T12:60:00.000Z" << false << qint64(0);
    QTest::newRow("second 59") << "2024-05-01T12:34:59.999Z" << true
                               << Ms(2024, 5, 1, 12, 34, 59, 999);
    // A leap second: the clock counts none, so IsoTime never writes one, and taken it
    // would be the next minute's first second, written back as another time.
    QTest::newRow("second 60") << "2016-12-31T23:59:60.000Z" << false << qint64(0);
    // This time and the next would still fit a nanosecond clock, but they lie in years it holds
    // only in part, and so are refused.
    QTest::newRow("before the clock") << "1677-12-31T23:59:59.999Z" << false << qint64(0);
    QTest::newRow("after the clock") << "2262-01-01T00:00:00.000Z" << false << qint64(0);
    QTest::newRow("no milliseconds") << "2024-05-01T12:34:56Z" << false << qint64(0);
    // Still 24 characters long, so a check of the length alone would let it through.
    QTest::newRow("no Z") << "2024-05-01T12:34:56.789+" << false << qint64(0);
    QTest::newRow("a space for the T") << "2024-05-01 12:34:56.789Z" << false << qint64(0);
    // A general number parser would read +024 as 24; the year must be four digits.
    QTest::newRow("a sign in the year") << "+024-05-01T12:34:56.789Z" << false << qint64(0);
    QTest::newRow("a letter in the milliseconds")
        << "2024-05-01T12:34:56.78xZ" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void TestTextForms::isoTimeParsed() {
    QFETCH(QString, text);
    QFETCH(bool, taken);
    QFETCH(qint64, ms);
    const auto time = kzd::ParseIsoTime(text.toStdString());
    QCOMPARE(time.has_value(), taken);
    // For a refused text the missing value is the whole result; there is no time to compare.
    if (taken) {
        QCOMPARE(qint64(duration_cast<milliseconds>(time->time_since_epoch()).count()), ms);
        QCOMPARE(QString::fromStdString(kzd::IsoTime(*time)), text);
    }
}

void TestTextForms::isoTimeIsUtcInEveryZone_data() {
    QTest::addColumn<QByteArray>("zone");
    // Worked out for 1 May 2024, so New York counts as -4, its summer offset.
    QTest::addColumn<int>("offsetHours"); // the zone's offset from UTC on that day
    QTest::newRow("UTC") << QByteArray("UTC0") << 0;
    QTest::newRow("Asia/Tokyo") << QByteArray("Asia/Tokyo") << 9;
    QTest::newRow("America/New_York, summer time") << QByteArray("America/New_York") << -4;
    // A POSIX zone string gives the hours to add to local time to reach UTC, so -9 means nine
    // hours ahead. It carries its own offset and needs no zone file.
    QTest::newRow("a zone without the zone database") << QByteArray("JST-9") << 9;
}

// Every time a check writes ends in Z: it is UTC whatever zone the station is set to.
void TestTextForms::isoTimeIsUtcInEveryZone() {
    QFETCH(QByteArray, zone);
    QFETCH(int, offsetHours);
    using namespace std::chrono;
    const system_clock::time_point time =
        sys_days{year(2024) / May / 1} + hours(12) + minutes(34) + seconds(56) + milliseconds(789);
    // Made before localtime_r, which converts by the process's zone, and given a name so that it
    // lives to the end of the test. An unnamed object would be gone after this statement.
    const ZoneFor inZone(zone);
    // The zone is in force (a missing zone file would leave UTC, and prove nothing).
    const std::time_t whole = system_clock::to_time_t(time);
    std::tm local{};
    QVERIFY(::localtime_r(&whole, &local) != nullptr);
    // Adding 24 keeps the sum from going negative before the remainder. New York gives (12 - 4 +
    // 24) % 24 = 8, Tokyo (12 + 9 + 24) % 24 = 21.
    QCOMPARE(local.tm_hour, (12 + offsetHours + 24) % 24);
    QCOMPARE(kzd::IsoTime(time), std::string("2024-05-01T12:34:56.789Z"));
}

// One record as the line reader gives it (its line end taken off). `fault` is where the
// record breaks the rules, -1 when it does not.
void TestTextForms::csvRecordSplit_data() {
    QTest::addColumn<QByteArray>("record");
    // Left empty in the rows with a fault, where the cells are not compared.
    QTest::addColumn<std::vector<std::string>>("fields");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("closed");
    using F = std::vector<std::string>;
    QTest::newRow("plain") << QByteArray("a,b,c") << F{"a", "b", "c"} << -1 << true;
    // Three commas make four cells, the last one empty.
    QTest::newRow("empty cells") << QByteArray(",x,,") << F{"", "x", "", ""} << -1 << true;
    // An empty record is one empty cell, not a record without cells.
    QTest::newRow("an empty record") << QByteArray("") << F{""} << -1 << true;
    QTest::newRow("a quoted comma") << QByteArray("\"a,b\",c") << F{"a,b", "c"} << -1 << true;
    QTest::newRow("a doubled quote")
        << QByteArray("\"say \"\"hi\"\"\",x") << F{"say \"hi\"", "x"} << -1 << true;
    QTest::newRow("an empty quoted cell") << QByteArray("a,\"\"") << F{"a", ""} << -1 << true;
    QTest::newRow("a quoted line break")
        << QByteArray("\"one\ntwo\",x") << F{"one\ntwo", "x"} << -1 << true;
    QTest::newRow("a quoted CRLF")
        << QByteArray("\"one\r\ntwo\",x") << F{"one\r\ntwo", "x"} << -1 << true;
    // Faults count from 0 and point at the first byte that breaks the rules. The quotes here are
    // at 0 and 4, so the x at 5 is the fault.
    QTest::newRow("text after the closing quote") << QByteArray("\"abc\"x,y") << F{} << 5 << true;
    // The closing quote is at 6 and the space at 7; even a blank after it is refused.
    QTest::newRow("text after the closing quote, last cell")
        << QByteArray("a,\"abc\" ") << F{} << 7 << true;
    QTest::newRow("a quote inside a plain cell") << QByteArray("ab\"c,d") << F{} << 2 << true;
    // A bare carriage return is allowed only inside quotes, as in the quoted CRLF row above.
    QTest::newRow("a carriage return inside a plain cell")
        << QByteArray("a\rb,c") << F{} << 1 << true;
    // Not a fault: a quoted cell may hold a line break, so the record may go on in the next line.
    // Closed being false tells the caller so, and the cell holds what was read so far.
    QTest::newRow("a quote never closed")
        << QByteArray("a,\"open") << F{"a", "open"} << -1 << false;
}

void TestTextForms::csvRecordSplit() {
    QFETCH(QByteArray, record);
    QFETCH(std::vector<std::string>, fields);
    QFETCH(int, fault);
    QFETCH(bool, closed);
    // What the last record left behind is never part of this one.
    std::vector<std::string> got{"stale", "stale", "stale", "stale", "stale", "stale"};
    const kzd::CsvSplit split = kzd::SplitCsvRecord(record.toStdString(), got);
    QCOMPARE(split.Fault.empty(), fault < 0);
    if (fault >= 0) {
        QCOMPARE(int(split.FaultAt), fault);
        // After a fault, neither the cells nor Closed are checked, so callers have no promise
        // about them from this test.
        return;
    }
    QCOMPARE(Shown(got), Shown(fields));
    QCOMPARE(split.Closed, closed);
}

// Whatever a cell holds, the record the writer makes of it reads back as it was.
void TestTextForms::csvFieldsReadBack_data() {
    QTest::addColumn<std::vector<std::string>>("fields");
    using F = std::vector<std::string>;
    QTest::newRow("plain") << F{"SN-1", "PASS", "49.875"};
    QTest::newRow("empty cells") << F{"", "x", ""};
    QTest::newRow("a comma") << F{"a,b", "c"};
    // A cell holding one quote needs four in the record: the outer pair and the inner one doubled.
    QTest::newRow("quotes") << F{"\"", "say \"hi\"", "\"\""};
    // The last cell has a bare carriage return, which the splitter refuses in a plain cell, so the
    // writer must quote it as well.
    QTest::newRow("line breaks") << F{"one\ntwo", "three\r\nfour", "cr\ronly"};
    QTest::newRow("a quote at the start") << F{"\"start", "end\""};
}

void TestTextForms::csvFieldsReadBack() {
    QFETCH(std::vector<std::string>, fields);
    std::vector<std::string> written;
    for (const std::string& field : fields) {
        // Quoting is done cell by cell here; JoinCsv then puts the cells into one record and ends
        // it with a newline.
        written.push_back(kzd::CsvField(field));
    }
    std::string line = kzd::JoinCsv(written);
    QVERIFY(line.ends_with('\n'));
    // SplitCsvRecord takes a record without its line end; left on, the newline would reach it as
    // part of the record.
    line.pop_back();
    std::vector<std::string> read;
    const kzd::CsvSplit split = kzd::SplitCsvRecord(line, read);
    // The fault's own text becomes the failure message.
    QVERIFY2(split.Fault.empty(), split.Fault.c_str());
    QVERIFY(split.Closed);
    QCOMPARE(Shown(read), Shown(fields));
}

// Each verdict's word, and the status kzd-check exits with after it.
void TestTextForms::verdictTable_data() {
    QTest::addColumn<kzd::CheckVerdict>("verdict");
    QTest::addColumn<QString>("word");
    // NO-ANSWER and STOPPED share status 4, so the status alone does not give the verdict back.
    QTest::addColumn<int>("status");
    QTest::newRow("pass") << kzd::CheckVerdict::Pass << "PASS" << 0;
    QTest::newRow("fail") << kzd::CheckVerdict::Fail << "FAIL" << 1;
    QTest::newRow("no answer") << kzd::CheckVerdict::NoAnswer << "NO-ANSWER" << 4;
    QTest::newRow("port error") << kzd::CheckVerdict::PortError << "PORT-ERROR" << 3;
    QTest::newRow("stopped") << kzd::CheckVerdict::Stopped << "STOPPED" << 4;
}

void TestTextForms::verdictTable() {
    QFETCH(kzd::CheckVerdict, verdict);
    QFETCH(QString, word);
    QFETCH(int, status);
    QCOMPARE(QString::fromStdString(std::string(kzd::VerdictWord(verdict))), word);
    QCOMPARE(int(kzd::StatusOf(verdict)), status);
    // Reading must undo writing, first with the exact word and then in lower case through the
    // lenient parser.
    QCOMPARE(kzd::ParseVerdict(word.toStdString()), std::optional(verdict));
    const std::string lower = word.toLower().toStdString();
    QCOMPARE(kzd::LowerCase(word.toStdString()), lower);
    QCOMPARE(kzd::ParseVerdictAnyCase(lower), std::optional(verdict));
    QVERIFY(kzd::VerdictWordList().find(word.toStdString()) != std::string::npos);
}

// A word is a verdict as written, nothing near it.
void TestTextForms::verdictWordsRefused_data() {
    QTest::addColumn<QString>("word");
    // ParseVerdict must refuse each row; this column says only whether the lenient parser takes
    // it.
    QTest::addColumn<bool>("anyCase"); // ParseVerdictAnyCase takes it
    QTest::newRow("lower case") << "pass" << true;
    QTest::newRow("mixed case") << "No-Answer" << true;
    QTest::newRow("a space after") << "PASS " << false;
    QTest::newRow("a word cut short") << "FAI" << false;
    QTest::newRow("an underscore") << "NO_ANSWER" << false;
    QTest::newRow("empty") << "" << false;
    // As long as PASS and different only in the last letter, so comparing lengths or a prefix is
    // not enough.
    QTest::newRow("a word of the table's length") << "PASX" << false;
}

void TestTextForms::verdictWordsRefused() {
    QFETCH(QString, word);
    QFETCH(bool, anyCase);
    QCOMPARE(kzd::ParseVerdict(word.toStdString()), std::nullopt);
    QCOMPARE(kzd::ParseVerdictAnyCase(word.toStdString()).has_value(), anyCase);
}

void TestTextForms::validUtf8_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("valid");
    // U+FFFD in UTF-8. One stands for each bad byte, not for each bad sequence, as the rows below
    // show by their counts.
    const QByteArray replaced = "\xEF\xBF\xBD";
    QTest::newRow("ASCII") << QByteArray("SN-1, \"7\"") << QByteArray("SN-1, \"7\"");
    QTest::newRow("two, three, four bytes") << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")
                                            << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The literal is split because a hex escape takes in each hex digit that follows, and the f
    // would become part of it.
    QTest::newRow("Latin-1") << QByteArray("Pr\xFC"
                                           "f")
                             << "Pr" + replaced + "f";
    QTest::newRow("a lone continuation") << QByteArray("a\x80z") << "a" + replaced + "z";
    // These two bytes would decode to a slash, which has a one-byte form. UTF-8 allows only the
    // shortest form, so both are replaced.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << replaced + replaced;
    // Decodes to U+D800, half of a UTF-16 pair and no character by itself.
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << replaced + replaced + replaced;
    // Decodes to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << replaced + replaced + replaced + replaced;
    // The first two of the euro sign's three bytes; the decoder must notice the end of the text
    // before looking for the third.
    QTest::newRow("cut at the end") << QByteArray("ab\xE2\x82") << "ab" + replaced + replaced;
}

void TestTextForms::validUtf8() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, valid);
    QCOMPARE(QByteArray::fromStdString(kzd::ValidUtf8(text.toStdString())), valid);
}

void TestTextForms::oneLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line");
    // The two spaces after FATAL stay: runs of plain spaces within a line are not squeezed.
    QTest::newRow("one line") << QByteArray("FATAL:  role \"x\" does not exist")
                              << QByteArray("FATAL:  role \"x\" does not exist");
    // A break between lines becomes "; ", the tab that indents the second line goes, and the last
    // break leaves no separator behind.
    QTest::newRow("libpq's two lines, a tab, the last break")
        << QByteArray("connection to server failed: No such file or directory\n"
                      "\tIs the server running locally?\n")
        << QByteArray("connection to server failed: No such file or directory; "
                      "Is the server running locally?");
    // CRLF counts as one break, and lines that are empty or blank are dropped, so no separator
    // appears twice in a row.
    QTest::newRow("CRLF, CR, empty and blank lines")
        << QByteArray("  a\r\nb\rc\n\n \t \nd  ") << QByteArray("a; b; c; d");
    // Each control byte becomes a space. The escape sequence loses only its first byte, so its
    // printable rest, [31m, stays as text.
    QTest::newRow("controls within a line") << QByteArray("a\tb\x01"
                                                          "c\x1B[31md\x7F"
                                                          "e")
                                            << QByteArray("a b c [31md e");
    // U+0085 and U+009B are two bytes each in UTF-8 and become one space each. C2 A0 is the
    // no-break space, just past the C1 range of U+0080 to U+009F, and stays, as does C3 A9.
    QTest::newRow("C1 controls, and what is no C1") << QByteArray("a\xC2\x85"
                                                                  "b\xC2\x9B"
                                                                  "c\xC2\xA0"
                                                                  "d\xC3\xA9")
                                                    << QByteArray("a b c\xC2\xA0"
                                                                  "d\xC3\xA9");
    // The text ends in C2, the lead byte of a C1 control, so looking at the byte after it must
    // stop at the end. Bad bytes are left as they are here; replacing them is the work of
    // ValidUtf8.
    QTest::newRow("bytes that are not UTF-8 pass")
        << QByteArray("a\xFF\xC2") << QByteArray("a\xFF\xC2");
    // No line has text, so the result is empty, without a separator.
    QTest::newRow("nothing but breaks") << QByteArray("\n\r\n") << QByteArray();
}

void TestTextForms::oneLine() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, line);
    QCOMPARE(QByteArray::fromStdString(kzd::OneLine(text.toStdString())), line);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTextForms)
#include "test_text_forms.moc"
