// The yield figured from attempts: first-pass and final yield per day, station and
// variant, by the rule the page states; retested boards; attempts without a verdict;
// the failing checks in Pareto order; the day in the local time zone.

#include "expected_indicators.h"
#include "record_fixture.h"
#include "report/yield_figures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One attempt, as short as a table row can hold it.
struct Try {
    const char* Time; // as kzd-check writes it, UTC
    // Bytes, not text: a row may hold a serial that is not UTF-8.
    const char* Serial;
    const char* Station;
    // Must be one of the words VerdictWord gives, or VerdictOf ends the test program.
    const char* Verdict;
    const char* Failing = ""; // keys of the checks that failed, by spaces
    const char* Variant = "";
    const char* Id = ""; // its attempt id; "" as in records older than the column
};
using Tries = std::vector<Try>;

// Finds the verdict by asking VerdictWord for the word of each one, so the tables are written in
// the program's own words and no second list of them has to be kept in step.
kzd::CheckVerdict VerdictOf(const std::string& word) {
    for (const auto verdict :
         {kzd::CheckVerdict::Pass, kzd::CheckVerdict::Fail, kzd::CheckVerdict::NoAnswer,
          kzd::CheckVerdict::PortError, kzd::CheckVerdict::Stopped}) {
        if (kzd::VerdictWord(verdict) == word) {
            return verdict;
        }
    }
    // A misspelt word in a table is a mistake in the test, so the whole program stops here instead
    // of failing one row. qFatal does not return, which is why no value follows.
    qFatal("no verdict %s", word.c_str());
}

// Reads the six numbers as UTC and counts from the epoch with calendar arithmetic alone. TZ plays
// no part, which matters because the tests call this while ZoneFor has set another zone.
std::chrono::system_clock::time_point TimeOf(const char* text) {
    int year, month, day, hour, minute, second;
    // %d reads decimal digits, so "08" is 8 and not a bad octal number.
    if (std::sscanf(text, "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) {
        qFatal("no time %s", text);
    }
    // sys_days turns the date into midnight UTC of that day, and the hours, minutes and seconds
    // are added to it.
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The attempts as the reader gives them, in the order given; the checks are the
// panel's indicators and whatever else a row names.
kzd::RecordSet SetOf(const Tries& tries) {
    kzd::RecordSet set;
    set.Files = {"records.csv"};
    // The indicators go in first and in their given order. A check's place in this list is its
    // index in FailedChecks, and the Pareto test expects ties to come out in this order.
    for (const kzd::testing::ExpectedIndicator& indicator : kzd::testing::kExpectedIndicators) {
        set.Checks.emplace_back(indicator.Key);
    }
    std::size_t line = 2;
    for (const Try& t : tries) {
        kzd::Attempt attempt;
        attempt.Time = TimeOf(t.Time);
        attempt.Serial = t.Serial;
        attempt.Station = t.Station;
        attempt.Variant = t.Variant;
        attempt.Id = t.Id;
        attempt.Verdict = VerdictOf(t.Verdict);
        // Without SkipEmptyParts an attempt with no failing checks would give one empty key, which
        // would then be added as a check.
        for (const QString& key : QString(t.Failing).split(' ', Qt::SkipEmptyParts)) {
            auto at = std::find(set.Checks.begin(), set.Checks.end(), key.toStdString());
            if (at == set.Checks.end()) {
                // A key not listed yet goes to the end, so earlier indexes stay right. insert may
                // move the vector's storage, so at has to be taken anew from its result.
                at = set.Checks.insert(at, key.toStdString());
            }
            attempt.FailedChecks.push_back(static_cast<std::size_t>(at - set.Checks.begin()));
        }
        attempt.Line = line++;
        set.Attempts.push_back(attempt);
    }
    return set;
}

// "NAME boards/first pass/final pass" and the attempts by verdict, those that are not 0:
// "2024-05-01 2/1/2 PASS 1 FAIL 1".
QString Describe(const kzd::YieldGroup& group) {
    // A group without a name, such as the total, gives a text that begins with a space: " 2/1/2
    // PASS 2 FAIL 1".
    QString text = QString("%1 %2/%3/%4")
                       .arg(QString::fromStdString(group.Name))
                       .arg(group.Boards)
                       .arg(group.FirstPass)
                       .arg(group.FinalPass);
    // The verdicts are named in this fixed order whatever order the attempts came in, so an
    // expected text can be written down without knowing it.
    for (const auto verdict :
         {kzd::CheckVerdict::Pass, kzd::CheckVerdict::Fail, kzd::CheckVerdict::NoAnswer,
          kzd::CheckVerdict::PortError, kzd::CheckVerdict::Stopped}) {
        if (group.AttemptsOf(verdict) != 0) {
            text += QString(" %1 %2")
                        .arg(QString::fromUtf8(kzd::VerdictWord(verdict)))
                        .arg(group.AttemptsOf(verdict));
        }
    }
    return text;
}

// Keeps the order of the groups, so comparing the lists also checks how FigureYield sorted days,
// stations and variants.
QStringList Describe(const std::vector<kzd::YieldGroup>& groups) {
    QStringList lines;
    for (const kzd::YieldGroup& group : groups) {
        lines << Describe(group);
    }
    return lines;
}

// The time is taken as the row holds it, already in the local zone. A variant is shown only when
// there is one, so rows without it have no double space.
QString Describe(const kzd::AttemptRow& row) {
    return QString::fromStdString(row.Time + " " + row.Station + " " +
                                  (row.Variant.empty() ? "" : row.Variant + " ") +
                                  std::string(kzd::VerdictWord(row.Verdict)));
}

// "SN1: 2024-05-01 23:30:00 st-a FAIL, 2024-05-02 08:10:00 st-b PASS"
QStringList Retested(const kzd::YieldFigures& figures) {
    QStringList lines;
    for (const kzd::RetestedBoard& board : figures.Retested) {
        QStringList attempts;
        for (const kzd::AttemptRow& row : board.Attempts) {
            attempts << Describe(row);
        }
        lines << QString::fromStdString(board.Serial) + ": " + attempts.join(", ");
    }
    return lines;
}

// "SN1 4: #3 2024-05-01 08:20:00 st-a FAIL, #4 ...": the board, all its attempts, and
// the rows shown, numbered as the page numbers them.
QStringList RetestedRows(const kzd::YieldFigures& figures) {
    QStringList lines;
    for (const kzd::RetestedBoard& board : figures.Retested) {
        QStringList attempts;
        // AttemptCount counts all attempts while Attempts holds the latest ones, so numbering
        // starts after those not shown: with 4 attempts and 2 rows, number starts at 2 and the
        // rows become #3 and #4.
        int number = board.AttemptCount - static_cast<int>(board.Attempts.size());
        for (const kzd::AttemptRow& row : board.Attempts) {
            attempts << QString("#%1 ").arg(++number) + Describe(row);
        }
        lines << QString("%1 %2: ")
                         .arg(QString::fromStdString(board.Serial))
                         .arg(board.AttemptCount) +
                     attempts.join(", ");
    }
    return lines;
}

// "2024-05-01 10:00:00 st-a NO-ANSWER SN3"
QStringList WithoutVerdict(const kzd::YieldFigures& figures) {
    QStringList lines;
    for (const kzd::AttemptRow& row : figures.WithoutVerdict) {
        lines << Describe(row) + " " + QString::fromStdString(row.Serial);
    }
    return lines;
}

// Sets TZ for as long as it lives.
class ZoneFor {
public:
    // The old value is saved in the initialisers, which run before the body replaces it. The
    // environment belongs to the whole process, so without the destructor the zone of one row
    // would leak into the next test.
    explicit ZoneFor(const QByteArray& zone)
        : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
    }
    ~ZoneFor() {
        // qgetenv returns an empty array both for an unset and for an empty variable. The two
        // differ in effect, as an unset TZ means the system's own zone, so had_ decides whether to
        // restore or to remove.
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
    }

private:
    QByteArray old_;
    bool had_;
};

} // namespace

// Lets a test column carry a Tries, which QTest stores by its meta-type. The macro has to stand at
// global scope, hence after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Tries)

class TestYieldFigures : public QObject {
    Q_OBJECT

private slots:
    void yield_data();
    void yield();
    void lists_data();
    void lists();
    void longTextsCut_data();
    void longTextsCut();
    void readAsAStream();
    void repeatsAndUnjudged_data();
    void repeatsAndUnjudged();
    void pareto_data();
    void pareto();
    void zoneNamed_data();
    void zoneNamed();
};

void TestYieldFigures::yield_data() {
    // POSIX zone rules, which carry their offsets and changes in the text and need no zone
    // database. The sign counts westward: "JST-9" is nine hours ahead of UTC, "EST5EDT" five
    // behind in winter and four in summer.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<Tries>("tries");
    // This and the group columns hold texts as Describe writes them: boards judged, passed at
    // first, passed at last, then the attempts by verdict.
    QTest::addColumn<QString>("all");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<QStringList>("stations");
    QTest::addColumn<QStringList>("variants");
    QTest::addColumn<QStringList>("retested");
    QTest::addColumn<QStringList>("withoutVerdict");

    // With no attempts the total still exists, with all its numbers 0, but there is no day,
    // station or variant to list.
    QTest::newRow("none") << QByteArray("UTC0") << Tries{} << " 0/0/0" << QStringList()
                          << QStringList() << QStringList() << QStringList() << QStringList();
    // The attempt names no variant, and yet there is a variant group: its name is empty, so its
    // text begins with a space.
    QTest::newRow("one pass") << QByteArray("UTC0")
                              << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "PASS"}}
                              << " 1/1/1 PASS 1" << QStringList{"2024-05-01 1/1/1 PASS 1"}
                              << QStringList{"st-a 1/1/1 PASS 1"} << QStringList{" 1/1/1 PASS 1"}
                              << QStringList() << QStringList();

    // In Japan the board's retest falls on the next day: it counts where it began.
    const Tries acrossDays{{"2024-05-01T14:30:00", "SN1", "st-a", "FAIL", "fault_b"},
                           {"2024-05-01T10:00:00", "SN2", "st-a", "PASS"},
                           {"2024-05-01T23:10:00", "SN1", "st-b", "PASS"}};
    // Nine hours on, 14:30 UTC is 23:30 on May 1 and 23:10 UTC is 08:10 on May 2. SN1 counts as a
    // board on May 1 and at st-a, where it was first judged, and its later PASS makes it a final
    // pass there. May 2 and st-b get the attempt but no board, hence 0/0/0 PASS 1.
    QTest::newRow("retest next day elsewhere")
        << QByteArray("JST-9") << acrossDays << " 2/1/2 PASS 2 FAIL 1"
        << QStringList{"2024-05-01 2/1/2 PASS 1 FAIL 1", "2024-05-02 0/0/0 PASS 1"}
        << QStringList{"st-a 2/1/2 PASS 1 FAIL 1", "st-b 0/0/0 PASS 1"}
        << QStringList{" 2/1/2 PASS 2 FAIL 1"}
        << QStringList{"SN1: 2024-05-01 23:30:00 st-a FAIL, 2024-05-02 08:10:00 st-b PASS"}
        << QStringList();
    // The same attempts now fall on one day. Only the days and the times shown change; total,
    // stations and variants do not depend on the zone.
    QTest::newRow("the same in UTC")
        << QByteArray("UTC0") << acrossDays << " 2/1/2 PASS 2 FAIL 1"
        << QStringList{"2024-05-01 2/1/2 PASS 2 FAIL 1"}
        << QStringList{"st-a 2/1/2 PASS 1 FAIL 1", "st-b 0/0/0 PASS 1"}
        << QStringList{" 2/1/2 PASS 2 FAIL 1"}
        << QStringList{"SN1: 2024-05-01 14:30:00 st-a FAIL, 2024-05-01 23:10:00 st-b PASS"}
        << QStringList();
    // New York: the evening's attempts fall on the day before their UTC date.
    QTest::newRow("behind UTC, summer time")
        << QByteArray("EST5EDT,M3.2.0,M11.1.0")
        << Tries{{"2024-05-02T03:00:00", "SN1", "st-a", "PASS"},
                 {"2024-05-02T05:00:00", "SN2", "st-a", "FAIL"}}
        << " 2/1/1 PASS 1 FAIL 1"
        << QStringList{"2024-05-01 1/1/1 PASS 1", "2024-05-02 1/0/0 FAIL 1"}
        << QStringList{"st-a 2/1/1 PASS 1 FAIL 1"} << QStringList{" 2/1/1 PASS 1 FAIL 1"}
        << QStringList() << QStringList();

    // Three failures of one serial are one board. It counts on its first day and at its first
    // station, and the later day and station show only an attempt.
    QTest::newRow("never passes")
        << QByteArray("UTC0")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL"},
                 {"2024-05-01T09:00:00", "SN1", "st-a", "FAIL"},
                 {"2024-05-03T09:00:00", "SN1", "st-b", "FAIL"}}
        << " 1/0/0 FAIL 3" << QStringList{"2024-05-01 1/0/0 FAIL 2", "2024-05-03 0/0/0 FAIL 1"}
        << QStringList{"st-a 1/0/0 FAIL 2", "st-b 0/0/0 FAIL 1"} << QStringList{" 1/0/0 FAIL 3"}
        << QStringList{"SN1: 2024-05-01 08:00:00 st-a FAIL, 2024-05-01 09:00:00 st-a FAIL, "
                       "2024-05-03 09:00:00 st-b FAIL"}
        << QStringList();
    // The final result is that of the last judged attempt, not the best one: the board passed
    // first and failed later, so it reads 1/1/0.
    QTest::newRow("passes, then fails")
        << QByteArray("UTC0")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "PASS"},
                 {"2024-05-01T09:00:00", "SN1", "st-a", "FAIL"}}
        << " 1/1/0 PASS 1 FAIL 1" << QStringList{"2024-05-01 1/1/0 PASS 1 FAIL 1"}
        << QStringList{"st-a 1/1/0 PASS 1 FAIL 1"} << QStringList{" 1/1/0 PASS 1 FAIL 1"}
        << QStringList{"SN1: 2024-05-01 08:00:00 st-a PASS, 2024-05-01 09:00:00 st-a FAIL"}
        << QStringList();
    // Files of several stations are read one after the other, not in time order.
    QTest::newRow("read out of time order")
        << QByteArray("UTC0")
        << Tries{{"2024-05-01T10:00:00", "SN1", "st-b", "PASS"},
                 {"2024-05-01T09:00:00", "SN1", "st-a", "FAIL"}}
        << " 1/0/1 PASS 1 FAIL 1" << QStringList{"2024-05-01 1/0/1 PASS 1 FAIL 1"}
        << QStringList{"st-a 1/0/1 FAIL 1", "st-b 0/0/0 PASS 1"}
        << QStringList{" 1/0/1 PASS 1 FAIL 1"}
        << QStringList{"SN1: 2024-05-01 09:00:00 st-a FAIL, 2024-05-01 10:00:00 st-b PASS"}
        << QStringList();

    // NO-ANSWER says nothing about the board, so no board is counted as judged. It was still tried
    // twice and is listed as retested, and both attempts appear among those without a verdict.
    QTest::newRow("only NO-ANSWER")
        << QByteArray("UTC0")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "NO-ANSWER"},
                 {"2024-05-01T08:01:00", "SN1", "st-a", "NO-ANSWER"}}
        << " 0/0/0 NO-ANSWER 2" << QStringList{"2024-05-01 0/0/0 NO-ANSWER 2"}
        << QStringList{"st-a 0/0/0 NO-ANSWER 2"} << QStringList{" 0/0/0 NO-ANSWER 2"}
        << QStringList{"SN1: 2024-05-01 08:00:00 st-a NO-ANSWER, 2024-05-01 08:01:00 st-a "
                       "NO-ANSWER"}
        << QStringList{"2024-05-01 08:00:00 st-a NO-ANSWER SN1",
                       "2024-05-01 08:01:00 st-a NO-ANSWER SN1"};
    // The first attempt that counts is the first with PASS or FAIL. SN1's PORT-ERROR at st-a is
    // passed over, so the board belongs to st-b with 1/1/1. SN2's STOPPED is passed over too, and
    // its FAIL and then PASS give st-a 1/0/1. Together that is 2/1/2, while all five attempts
    // still count under their own verdicts.
    QTest::newRow("no verdict judges no board")
        << QByteArray("UTC0")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "PORT-ERROR"},
                 {"2024-05-01T08:05:00", "SN1", "st-b", "PASS"},
                 {"2024-05-01T09:00:00", "SN2", "st-a", "STOPPED"},
                 {"2024-05-01T09:05:00", "SN2", "st-a", "FAIL"},
                 {"2024-05-01T09:10:00", "SN2", "st-a", "PASS"}}
        << " 2/1/2 PASS 2 FAIL 1 PORT-ERROR 1 STOPPED 1"
        << QStringList{"2024-05-01 2/1/2 PASS 2 FAIL 1 PORT-ERROR 1 STOPPED 1"}
        << QStringList{"st-a 1/0/1 PASS 1 FAIL 1 PORT-ERROR 1 STOPPED 1", "st-b 1/1/1 PASS 1"}
        << QStringList{" 2/1/2 PASS 2 FAIL 1 PORT-ERROR 1 STOPPED 1"}
        << QStringList{"SN1: 2024-05-01 08:00:00 st-a PORT-ERROR, 2024-05-01 08:05:00 st-b PASS",
                       "SN2: 2024-05-01 09:00:00 st-a STOPPED, 2024-05-01 09:05:00 st-a FAIL, "
                       "2024-05-01 09:10:00 st-a PASS"}
        << QStringList{"2024-05-01 08:00:00 st-a PORT-ERROR SN1",
                       "2024-05-01 09:00:00 st-a STOPPED SN2"};
    // One board judged by two variants' limits: it belongs to the first, and the retest
    // table shows both.
    QTest::newRow("one serial at two variants")
        << QByteArray("UTC0")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "v50", "amp-4"},
                 {"2024-05-01T08:10:00", "SN1", "st-a", "PASS", "", "amp-8"},
                 {"2024-05-01T08:20:00", "SN2", "st-a", "PASS"}}
        << " 2/1/2 PASS 2 FAIL 1" << QStringList{"2024-05-01 2/1/2 PASS 2 FAIL 1"}
        << QStringList{"st-a 2/1/2 PASS 2 FAIL 1"}
        << QStringList{" 1/1/1 PASS 1", "amp-4 1/0/1 FAIL 1", "amp-8 0/0/0 PASS 1"}
        << QStringList{"SN1: 2024-05-01 08:00:00 st-a amp-4 FAIL, 2024-05-01 08:10:00 st-a "
                       "amp-8 PASS"}
        << QStringList();
    // Berlin puts its clocks forward on 2024-03-31: that day is 23 hours long, and
    // 22:00 UTC is already the next day.
    QTest::newRow("the day the clocks change")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3")
        << Tries{{"2024-03-31T00:30:00", "SN1", "st-a", "PASS"},
                 {"2024-03-31T21:59:00", "SN2", "st-a", "PASS"},
                 {"2024-03-31T22:00:00", "SN3", "st-a", "PASS"},
                 {"2024-03-30T22:59:00", "SN4", "st-a", "PASS"},
                 {"2024-03-30T23:00:00", "SN5", "st-a", "PASS"}}
        << " 5/5/5 PASS 5"
        << QStringList{"2024-03-30 1/1/1 PASS 1", "2024-03-31 3/3/3 PASS 3",
                       "2024-04-01 1/1/1 PASS 1"}
        << QStringList{"st-a 5/5/5 PASS 5"} << QStringList{" 5/5/5 PASS 5"} << QStringList()
        << QStringList();
    // Serials that differ in bytes that are not UTF-8 are two boards, shown as best
    // they can be.
    QTest::newRow("serials not UTF-8")
        << QByteArray("UTC0")
        << Tries{{"2024-05-01T08:00:00", "SN\xff", "st-a", "FAIL"},
                 {"2024-05-01T08:10:00", "SN\xfe", "st-a", "PASS"},
                 {"2024-05-01T08:20:00", "SN\xfe", "st-a", "PASS"}}
        << " 2/1/1 PASS 2 FAIL 1" << QStringList{"2024-05-01 2/1/1 PASS 2 FAIL 1"}
        << QStringList{"st-a 2/1/1 PASS 2 FAIL 1"} << QStringList{" 2/1/1 PASS 2 FAIL 1"}
        << QStringList{"SN\uFFFD: 2024-05-01 08:10:00 st-a PASS, 2024-05-01 08:20:00 st-a PASS"}
        << QStringList();
}

void TestYieldFigures::yield() {
    QFETCH(QByteArray, zone);
    QFETCH(Tries, tries);
    QFETCH(QString, all);
    QFETCH(QStringList, days);
    QFETCH(QStringList, stations);
    QFETCH(QStringList, variants);
    QFETCH(QStringList, retested);
    QFETCH(QStringList, withoutVerdict);
    // Named, so that it lives to the end of the test. An unnamed object would be destroyed at
    // once, and TZ would be back before the figures are made.
    const ZoneFor inZone(zone);
    const kzd::YieldFigures figures = kzd::FigureYield(SetOf(tries));
    QCOMPARE(Describe(figures.All), all);
    QCOMPARE(Describe(figures.Days), days);
    QCOMPARE(Describe(figures.Stations), stations);
    QCOMPARE(Describe(figures.Variants), variants);
    QCOMPARE(Retested(figures), retested);
    QCOMPARE(WithoutVerdict(figures), withoutVerdict);
    // The file names must come through from the record set even when it holds no attempts.
    QCOMPARE(figures.Files, std::vector<std::string>{"records.csv"});
}

// The lists hold the latest rows, as many as the bounds allow, and count them all: the
// boards whose latest attempt is latest (listed by serial) with their latest attempts,
// and the latest attempts without a verdict; read out of time order, repeats left out.
void TestYieldFigures::lists_data() {
    // The first three columns are the bounds given to FigureYield: boards listed, attempts shown
    // for each, and attempts listed without a verdict.
    QTest::addColumn<int>("boards");
    QTest::addColumn<int>("perBoard");
    QTest::addColumn<int>("withoutVerdict");
    QTest::addColumn<Tries>("tries");
    QTest::addColumn<QStringList>("retested");
    // Counts the boards found, not those listed, so it can be larger than the list.
    QTest::addColumn<int>("retestedCount");
    QTest::addColumn<QStringList>("silent");
    QTest::addColumn<int>("silentCount");

    // SN1, SN2 and SN3 are tested twice and SN4 once. The latest attempts are SN1 at 08:10, SN3 at
    // 10:30 and SN2 at 12:00, and SN2's is read first, so neither the order of reading nor that of
    // the serials tells which board is latest.
    const Tries three{{"2024-05-01T12:00:00", "SN2", "st-b", "PASS"},
                      {"2024-05-01T08:00:00", "SN1", "st-a", "FAIL"},
                      {"2024-05-01T08:10:00", "SN1", "st-a", "PASS"},
                      {"2024-05-01T09:00:00", "SN2", "st-a", "FAIL"},
                      {"2024-05-01T10:00:00", "SN3", "st-a", "FAIL"},
                      {"2024-05-01T10:30:00", "SN3", "st-a", "PASS"},
                      {"2024-05-01T11:00:00", "SN4", "st-a", "PASS"}};
    // With room for two, SN1 drops out because its last attempt is the oldest, and the count stays
    // 3. SN2 comes before SN3 although it was tested later, since the boards kept are listed by
    // serial.
    QTest::newRow("the boards tested again most recently")
        << 2 << 10 << 10 << three
        << QStringList{"SN2 2: #1 2024-05-01 09:00:00 st-a FAIL, #2 2024-05-01 12:00:00 st-b PASS",
                       "SN3 2: #1 2024-05-01 10:00:00 st-a FAIL, #2 2024-05-01 10:30:00 st-a PASS"}
        << 3 << QStringList() << 0;
    QTest::newRow("all of them when they fit")
        << 3 << 10 << 10 << three
        << QStringList{"SN1 2: #1 2024-05-01 08:00:00 st-a FAIL, #2 2024-05-01 08:10:00 st-a PASS",
                       "SN2 2: #1 2024-05-01 09:00:00 st-a FAIL, #2 2024-05-01 12:00:00 st-b PASS",
                       "SN3 2: #1 2024-05-01 10:00:00 st-a FAIL, #2 2024-05-01 10:30:00 st-a PASS"}
        << 3 << QStringList() << 0;
    // A bound of 0 means an empty list, not a list without limit.
    QTest::newRow("none listed, all counted")
        << 0 << 10 << 0 << three << QStringList() << 3 << QStringList() << 0;
    // In time order the attempts are at 08:00, 09:00, 10:00 and 11:00. The last two are kept, and
    // they keep their numbers #3 and #4 among all four.
    QTest::newRow("a board's latest attempts")
        << 5 << 2 << 10
        << Tries{{"2024-05-01T09:00:00", "SN1", "st-b", "FAIL"},
                 {"2024-05-01T11:00:00", "SN1", "st-b", "PASS"},
                 {"2024-05-01T08:00:00", "SN1", "st-a", "FAIL"},
                 {"2024-05-01T10:00:00", "SN1", "st-a", "FAIL"}}
        << QStringList{"SN1 4: #3 2024-05-01 10:00:00 st-a FAIL, #4 2024-05-01 11:00:00 st-b PASS"}
        << 1 << QStringList() << 0;
    // Three attempts have no verdict and two fit, so the one at 08:00 is left out but counted. The
    // two kept are listed earliest first, although they were read the other way round.
    QTest::newRow("the latest attempts without a verdict")
        << 5 << 10 << 2
        << Tries{{"2024-05-01T10:00:00", "SN3", "st-a", "STOPPED"},
                 {"2024-05-01T08:00:00", "SN1", "st-a", "NO-ANSWER"},
                 {"2024-05-01T11:00:00", "SN4", "st-a", "PASS"},
                 {"2024-05-01T09:00:00", "SN2", "st-b", "PORT-ERROR"}}
        << QStringList() << 0
        << QStringList{"2024-05-01 09:00:00 st-b PORT-ERROR SN2",
                       "2024-05-01 10:00:00 st-a STOPPED SN3"}
        << 3;
    const Tries station{{"2024-05-01T08:00:00", "SN1", "st-a", "NO-ANSWER"},
                        {"2024-05-01T08:05:00", "SN1", "st-a", "PASS"}};
    Tries copied = station;
    // The rows are taken from station and not from copied, because a vector must not be given a
    // range of its own elements to insert.
    copied.insert(copied.end(), station.begin(), station.end());
    // Four rows are read but they are two attempts. Without leaving out the repeats the board
    // would show four attempts and the other list two rows.
    QTest::newRow("repeats are no rows")
        << 5 << 10 << 10 << copied
        << QStringList{"SN1 2: #1 2024-05-01 08:00:00 st-a NO-ANSWER, #2 2024-05-01 08:05:00 "
                       "st-a PASS"}
        << 1 << QStringList{"2024-05-01 08:00:00 st-a NO-ANSWER SN1"} << 1;
}

void TestYieldFigures::lists() {
    QFETCH(int, boards);
    QFETCH(int, perBoard);
    QFETCH(int, withoutVerdict);
    QFETCH(Tries, tries);
    QFETCH(QStringList, retested);
    QFETCH(int, retestedCount);
    QFETCH(QStringList, silent);
    QFETCH(int, silentCount);
    const ZoneFor inZone("UTC0");
    // Only three bounds are set here; the bound on the length of texts keeps its default.
    kzd::ListBounds bounds;
    bounds.RetestedBoards = static_cast<std::size_t>(boards);
    bounds.AttemptsPerBoard = static_cast<std::size_t>(perBoard);
    bounds.WithoutVerdict = static_cast<std::size_t>(withoutVerdict);
    const kzd::YieldFigures figures = kzd::FigureYield(SetOf(tries), bounds);
    QCOMPARE(RetestedRows(figures), retested);
    // Checked apart from the list, since the rows compared above cannot show how many boards were
    // left out.
    QCOMPARE(figures.RetestedCount, retestedCount);
    QCOMPARE(WithoutVerdict(figures), silent);
    QCOMPARE(figures.WithoutVerdictCount, silentCount);
}

// A serial, station, variant or reason longer than the bound is cut in a row, at the
// start of a character, with an ellipsis; the figures are not.
void TestYieldFigures::longTextsCut_data() {
    // Bytes for what is read and QString for what is shown, since the rows include bytes that are
    // no valid UTF-8. The bound is set to 5 bytes in the test.
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("reasonShown");
    QTest::newRow("short") << QByteArray("SN12") << "SN12"
                           << "port"
                           << "port";
    // Exactly 5 bytes, which still fit: cutting starts with the sixth.
    QTest::newRow("at the bound") << QByteArray("SN123") << "SN123"
                                  << "ports"
                                  << "ports";
    // The first 5 bytes are kept and the ellipsis is added to them, so it does not count towards
    // the bound.
    QTest::newRow("longer") << QByteArray("SN1234") << "SN123\u2026"
                            << "no port there"
                            << "no po\u2026";
    QTest::newRow("inside a character") << QByteArray("SN\xC3\xA9\xC3\xA9") << "SN\u00E9\u2026"
                                        << "\u00E9t\u00E9 \u00E9t\u00E9"
                                        << "\u00E9t\u00E9\u2026";
    // As read, the serial has just 5 bytes and would fit. Each bad byte is shown as U+FFFD, which
    // takes 3 bytes in UTF-8, so the text to show has 2 + 9 bytes and there is room for one of the
    // three. The length that counts is that of the text after the replacement.
    QTest::newRow("not UTF-8") << QByteArray("SN\xff\xff\xff") << "SN\uFFFD\u2026"
                               << "x"
                               << "x";
}

void TestYieldFigures::longTextsCut() {
    QFETCH(QByteArray, serial);
    QFETCH(QString, shown);
    QFETCH(QString, reason);
    QFETCH(QString, reasonShown);
    const ZoneFor inZone("UTC0");
    // One attempt without a verdict and one PASS, so that the same serial appears in both lists of
    // the figures. The serials are filled in by the loop below along with the reason, for which
    // Try has no field.
    kzd::RecordSet set = SetOf({{"2024-05-01T08:00:00", "", "st-a", "NO-ANSWER"},
                                {"2024-05-01T08:05:00", "", "st-a", "PASS"}});
    for (kzd::Attempt& attempt : set.Attempts) {
        attempt.Serial = serial.toStdString();
        attempt.Reason = reason.toStdString();
    }
    kzd::ListBounds bounds;
    bounds.TextBytes = 5;
    const kzd::YieldFigures figures = kzd::FigureYield(set, bounds);
    // One judged board, whatever the length of its serial: cutting touches the rows shown and not
    // the counting.
    QCOMPARE(figures.All.Boards, 1);
    // The size is compared first because a failed QCOMPARE leaves the test, so the element below
    // is not reached in an empty list.
    QCOMPARE(figures.Retested.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(figures.Retested[0].Serial), shown);
    QCOMPARE(figures.WithoutVerdict.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(figures.WithoutVerdict[0].Serial), shown);
    QCOMPARE(QString::fromStdString(figures.WithoutVerdict[0].Reason), reasonShown);
}

// Files read as a stream, twice where the list of retested boards needs their rows,
// give the figures of the same files read whole: quoted lines and plain ones, a copy of
// a file, a board retested in another file, lines cut off at the end.
void TestYieldFigures::readAsAStream() {
    using kzd::testing::Cells;
    const ZoneFor inZone("UTC0");
    QTemporaryDir dir;
    // Written in binary as given, so the line ends stay as they are. The QFile closes when the
    // call ends, so the whole text is on disk before anything reads the folder.
    const auto write = [&dir](const char* name, const std::string& text) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    };
    const auto cells = [](const char* time, const char* serial, const char* station,
                          const char* verdict) {
        // The verdict is compared as text; comparing the two char pointers would not look at the
        // characters. Attempts other than PASS get a reason.
        return Cells{{"time", time},
                     {"serial", serial},
                     {"station", station},
                     {"verdict", verdict},
                     {"reason", verdict == std::string("PASS") ? "" : "Fault B set"}};
    };
    const auto columns = kzd::testing::ColumnsWithLimits();
    std::string a = kzd::testing::JoinNames(columns);
    // Both files start with the same header line, and the loop then adds the attempts of st-a to
    // one and the retests of st-b to the other.
    std::string b = a;
    for (int i = 0; i < 30; ++i) {
        const std::string serial = "SN" + std::to_string(i);
        // The first attempts are spread over May 1 to 3. The minutes run from 10 to 39, so they
        // have two digits without padding.
        const std::string time =
            "2024-05-0" + std::to_string(1 + i % 3) + "T08:" + std::to_string(10 + i) + ":00.000Z";
        // May 4 is after all first attempts, so each of these is a retest.
        const std::string later = "2024-05-04T09:" + std::to_string(10 + i) + ":00.000Z";
        const Cells first =
            cells(time.c_str(), serial.c_str(), "st-a", i % 4 == 0 ? "FAIL" : "PASS");
        // Every other line in quotes, as RFC 4180 allows.
        a += i % 2 == 0 ? kzd::testing::RecordLineOf(first, columns)
                        : kzd::testing::PlainRecordLineOf(first, columns);
        // Ten boards, 0, 3, 6 and so on to 27, are tested again. Four of them, 0, 9, 18 and 27,
        // give no answer.
        if (i % 3 == 0) {
            const Cells again =
                cells(later.c_str(), serial.c_str(), "st-b", i % 9 == 0 ? "NO-ANSWER" : "PASS");
            // Quoted and plain lines are swapped against the other file, so each file holds both
            // kinds.
            b += i % 2 == 0 ? kzd::testing::PlainRecordLineOf(again, columns)
                            : kzd::testing::RecordLineOf(again, columns);
        }
    }
    write("st-a.csv", a);
    // The 30 attempts of st-a are read a second time from this copy and must come out as repeats.
    write("st-a copy.csv", a);
    // Cuts into the last line, the retest of SN27, which is then left out. That leaves 9 of the 10
    // retests and 3 of the 4 without an answer, the numbers expected below.
    write("st-b.csv", b.substr(0, b.size() - 10));
    const std::vector<std::string> inputs{dir.path().toStdString()};
    // No room for the 9 retested boards, room for some of them, and more than enough.
    for (const std::size_t boards : {std::size_t(0), std::size_t(3), std::size_t(100)}) {
        kzd::ListBounds bounds;
        bounds.RetestedBoards = boards;
        bounds.WithoutVerdict = 2;
        const kzd::YieldFigures whole = kzd::FigureYield(kzd::ReadRecordFiles(inputs), bounds);
        std::vector<std::string> notes;
        const kzd::YieldFigures streamed = kzd::ReadYield(
            inputs, [&notes](const kzd::ReadNote& note) { notes.push_back(note.What); }, bounds);
        // One note in all: should the files be gone through a second time for the rows, the cut
        // line must not be reported again.
        QCOMPARE(notes, std::vector<std::string>{"the last line is cut short; left out"});
        QCOMPARE(Describe(streamed.All), Describe(whole.All));
        QCOMPARE(Describe(streamed.Days), Describe(whole.Days));
        QCOMPARE(Describe(streamed.Stations), Describe(whole.Stations));
        // Compared with a fixed number and then with the other way of reading, so that the two
        // cannot agree on a wrong count.
        QCOMPARE(streamed.Repeats, 30);
        QCOMPARE(streamed.Repeats, whole.Repeats);
        QCOMPARE(RetestedRows(streamed), RetestedRows(whole));
        QCOMPARE(streamed.Retested.size(), std::min<std::size_t>(boards, 9));
        QCOMPARE(streamed.RetestedCount, 9);
        QCOMPARE(WithoutVerdict(streamed), WithoutVerdict(whole));
        // One more than the bound of 2 set above: the count goes on when the list is full.
        QCOMPARE(streamed.WithoutVerdictCount, 3);
        QCOMPARE(streamed.Files.size(), std::size_t(3));
    }
}

// The same attempt read twice (a copy of a station's record file in the folder) counts
// once, the repeats counted apart; an attempt differing in time, serial, station or
// verdict is another. Boards that were never judged are counted beside the judged ones.
void TestYieldFigures::repeatsAndUnjudged_data() {
    QTest::addColumn<Tries>("tries");
    QTest::addColumn<QString>("all");
    // Lines left out as repeats. They appear in no other figure.
    QTest::addColumn<int>("repeats");
    // Boards with attempts but without a single PASS or FAIL.
    QTest::addColumn<int>("unjudged");
    QTest::addColumn<QStringList>("pareto"); // "key count"

    // SN1 fails and then passes, which makes one judged board with 1/0/1. SN2 gives no answer and
    // is the one board not judged.
    const Tries station{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b"},
                        {"2024-05-01T08:30:00", "SN1", "st-a", "PASS"},
                        {"2024-05-01T09:00:00", "SN2", "st-a", "NO-ANSWER"}};
    Tries copied = station;
    copied.insert(copied.end(), station.begin(), station.end());
    QTest::newRow("a station's file and its copy")
        << copied << " 1/0/1 PASS 1 FAIL 1 NO-ANSWER 1" << 3 << 1 << QStringList{"fault_b 1"};
    Tries copiedTwice = copied;
    copiedTwice.insert(copiedTwice.end(), station.begin(), station.end());
    // Nine lines, of which three are attempts and six are repeats; the figures are those of a
    // single copy.
    QTest::newRow("two copies") << copiedTwice << " 1/0/1 PASS 1 FAIL 1 NO-ANSWER 1" << 6 << 1
                                << QStringList{"fault_b 1"};
    // The stations differ, so these are two attempts, but they carry one serial and make one
    // board.
    QTest::newRow("the same time at two stations")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL"},
                 {"2024-05-01T08:00:00", "SN1", "st-b", "FAIL"}}
        << " 1/0/0 FAIL 2" << 0 << 0 << QStringList();
    QTest::newRow("the same time, two serials")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "PASS"},
                 {"2024-05-01T08:00:00", "SN2", "st-a", "PASS"}}
        << " 2/2/2 PASS 2" << 0 << 0 << QStringList();
    // Both attempts are kept. STOPPED does not judge the board, so PASS is its first and its final
    // result.
    QTest::newRow("the same time, another verdict")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "STOPPED"},
                 {"2024-05-01T08:00:00", "SN1", "st-a", "PASS"}}
        << " 1/1/1 PASS 1 STOPPED 1" << 0 << 0 << QStringList();
    // Lines with an attempt id are told apart by it alone: a line sent again is one attempt,
    // two attempts within one millisecond are two.
    const char* idA = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const char* idB = "7d444840-9dc0-41ce-b0e4-59d6e2b3ab4f";
    // The third line carries the id of the first and is dropped, so fault_b is counted once and
    // not twice.
    QTest::newRow("one id twice")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b", "", idA},
                 {"2024-05-01T08:30:00", "SN1", "st-a", "PASS", "", "", idB},
                 {"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b", "", idA}}
        << " 1/0/1 PASS 1 FAIL 1" << 1 << 0 << QStringList{"fault_b 1"};
    // These lines agree in all they say except the id, and that is enough to make them two
    // attempts, each with its failing check.
    QTest::newRow("the same time, serial, station and verdict, two ids")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b", "", idA},
                 {"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b", "", idB}}
        << " 1/0/0 FAIL 2" << 0 << 0 << QStringList{"fault_b 2"};
    // The two lines without an id match each other, which gives one repeat. The line with an id
    // matches neither, though time, serial, station and verdict are the same, so two attempts
    // remain.
    QTest::newRow("an older line beside one with an id")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b"},
                 {"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b", "", idA},
                 {"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "fault_b"}}
        << " 1/0/0 FAIL 2" << 1 << 0 << QStringList{"fault_b 2"};
    // SN1 and SN3 are not judged, SN3 even after two attempts at two stations. SN4 gives no answer
    // at first but is judged by its later FAIL, so it counts among the judged boards with SN2.
    QTest::newRow("never judged beside judged")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "NO-ANSWER"},
                 {"2024-05-01T08:05:00", "SN2", "st-a", "PASS"},
                 {"2024-05-01T08:10:00", "SN3", "st-a", "PORT-ERROR"},
                 {"2024-05-01T08:15:00", "SN3", "st-b", "STOPPED"},
                 {"2024-05-01T08:20:00", "SN4", "st-a", "NO-ANSWER"},
                 {"2024-05-01T08:25:00", "SN4", "st-a", "FAIL", "v50"}}
        << " 2/1/1 PASS 1 FAIL 1 NO-ANSWER 2 PORT-ERROR 1 STOPPED 1" << 0 << 2
        << QStringList{"v50 1"};
    QTest::newRow("none judged") << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "NO-ANSWER"}}
                                 << " 0/0/0 NO-ANSWER 1" << 0 << 1 << QStringList();
}

void TestYieldFigures::repeatsAndUnjudged() {
    QFETCH(Tries, tries);
    QFETCH(QString, all);
    QFETCH(int, repeats);
    QFETCH(int, unjudged);
    QFETCH(QStringList, pareto);
    const ZoneFor inZone("UTC0");
    const kzd::YieldFigures figures = kzd::FigureYield(SetOf(tries));
    QCOMPARE(Describe(figures.All), all);
    QCOMPARE(figures.Repeats, repeats);
    QCOMPARE(figures.UnjudgedBoards, unjudged);
    // The keys are listed in the order of the figures, so the comparison covers the sorting as
    // well as the counts.
    QStringList failing;
    for (const kzd::CheckFailures& check : figures.Pareto) {
        failing << QString::fromStdString(check.Key) + " " + QString::number(check.Count);
    }
    QCOMPARE(failing, pareto);
}

// Checks by how often they failed, counted in FAIL attempts only; the cumulative share
// ends at 100 %.
void TestYieldFigures::pareto_data() {
    QTest::addColumn<Tries>("tries");
    // The cumulative share is that of all failures counted, this check and those above it.
    QTest::addColumn<QStringList>("pareto"); // "label key count cumulative%"

    // There are 5 failures: 3 of 5 are 60 %, 4 of 5 are 80 %, and the last check completes 100 %.
    // v50 and otw_b both failed once; otw_b is read first, but v50 stands before it in the panel's
    // order.
    QTest::newRow("most first, ties in the panel's order")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "otw_b fault_b"},
                 {"2024-05-01T08:01:00", "SN2", "st-a", "FAIL", "fault_b"},
                 {"2024-05-01T08:02:00", "SN3", "st-a", "FAIL", "fault_b v50"},
                 {"2024-05-01T08:03:00", "SN4", "st-a", "PASS"}}
        << QStringList{"Fault B fault_b 3 60.0", "+50V v50 1 80.0", "OTW B otw_b 1 100.0"};
    // The checks named by the PORT-ERROR and STOPPED attempts are ignored, so a single failure
    // remains and takes the whole 100 %.
    QTest::newRow("only FAIL attempts")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "PORT-ERROR", "v50"},
                 {"2024-05-01T08:01:00", "SN2", "st-a", "STOPPED", "v12 v50"},
                 {"2024-05-01T08:02:00", "SN3", "st-a", "FAIL", "fault_mt"}}
        << QStringList{"Fault MT fault_mt 1 100.0"};
    QTest::newRow("nothing failed") << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "PASS"},
                                             {"2024-05-01T08:01:00", "SN2", "st-a", "NO-ANSWER"}}
                                    << QStringList();
    // Failures are counted by attempt, not by board: SN1 fails clips_b twice and that counts 2. Of
    // 3 failures 2 are 66.7 %.
    QTest::newRow("checks of a limits file")
        << Tries{{"2024-05-01T08:00:00", "SN1", "st-a", "FAIL", "clips_b v5d"},
                 {"2024-05-01T08:01:00", "SN1", "st-a", "FAIL", "clips_b"}}
        << QStringList{"Clips B clips_b 2 66.7", "+5D v5d 1 100.0"};
}

void TestYieldFigures::pareto() {
    QFETCH(Tries, tries);
    QFETCH(QStringList, pareto);
    // No zone is set here, as neither the counts nor the order of the checks depend on the day an
    // attempt falls on.
    const kzd::YieldFigures figures = kzd::FigureYield(SetOf(tries));
    QStringList lines;
    for (const kzd::CheckFailures& check : figures.Pareto) {
        // The two texts go in with one call, so a percent sign in a label is not taken for a
        // marker. The share is rounded to one decimal for the comparison.
        lines << QString("%1 %2 %3 %4")
                     .arg(QString::fromStdString(check.Label), QString::fromStdString(check.Key))
                     .arg(check.Count)
                     .arg(check.CumulativePercent, 0, 'f', 1);
    }
    QCOMPARE(lines, pareto);
}

// The page says which zone its days are in, as the attempts' times name it.
void TestYieldFigures::zoneNamed_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<Tries>("tries");
    // The value of TZ, without a leading colon, then in brackets the short names the zone had at
    // the attempts' times.
    QTest::addColumn<QString>("named");
    const Tries may{{"2024-05-01T08:00:00", "SN1", "st-a", "PASS"}};
    // January falls in winter time and May in summer time, so in a zone that changes its clocks
    // the two attempts have different short names.
    const Tries winterAndSummer{{"2024-01-15T08:00:00", "SN1", "st-a", "PASS"},
                                {"2024-05-01T08:00:00", "SN2", "st-a", "PASS"}};
    QTest::newRow("UTC") << QByteArray("UTC0") << may << "UTC0 (UTC)";
    // With no attempt to take a short name from, the zone must still be named in full.
    QTest::newRow("UTC, nothing read") << QByteArray("UTC0") << Tries{} << "UTC0 (UTC)";
    // The zone has two short names, but only the one in force at the attempt's time is given.
    QTest::newRow("summer time") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << may
                                 << "CET-1CEST,M3.5.0,M10.5.0/3 (CEST)";
    QTest::newRow("winter and summer")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << winterAndSummer
        << "CET-1CEST,M3.5.0,M10.5.0/3 (CET, CEST)";
    // The colon marks the name of a file of the database, and it is not part of what the page
    // shows.
    QTest::newRow("a file of the zone database")
        << QByteArray(":Asia/Tokyo") << may << "Asia/Tokyo (JST)";
}

void TestYieldFigures::zoneNamed() {
    QFETCH(QByteArray, zone);
    QFETCH(Tries, tries);
    QFETCH(QString, named);
    // Only this kind of row needs the database; the others carry their rule in the text. mid(1)
    // drops the colon to get the file's path. Where the file is missing the row is skipped and
    // does not fail.
    if (zone.startsWith(':') && !QFile::exists("/usr/share/zoneinfo/" + zone.mid(1))) {
        QSKIP("the zone database (tzdata) is not installed");
    }
    const ZoneFor inZone(zone);
    QCOMPARE(QString::fromStdString(kzd::FigureYield(SetOf(tries)).TimeZone), named);
}

// Provides main with a core application, so no display is needed. The .moc file has to be included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestYieldFigures)
#include "test_yield_figures.moc"
