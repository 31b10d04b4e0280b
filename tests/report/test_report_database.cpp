// The yield and a board's history from a line's database: the same attempts as record
// files and as rows give the same figures, in every time zone; a scope takes the whole
// page's rows of its days, station or variant; a board's page shows its attempts and
// readings, hostile text as text.

#include "limits/limits.h"
#include "record_fixture.h"
#include "report/board_history.h"
#include "report/database_yield.h"
#include "report/yield_figures.h"
#include "report/yield_page.h"
#include "results/attempt_id.h"
#include "results/iso_time.h"
#include "results/text_escapes.h"
#include "store/schema.h"
#include "store/store_attempt.h"
#include "store_fixture.h"
#include "zone_for.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <thread>

using kzd::testing::Cells;
using kzd::testing::FreshDatabase;
using kzd::testing::InitDatabase;

namespace {

using namespace std::chrono_literals;

// A database with the schema, its connection string.
// Bounds small enough that every list of the page leaves rows out.
constexpr kzd::ListBounds kSmall{4, 3, 5, 24};

const char* const kStations[] = {"st-a", "st-b", "<b>st \"c\"</b>, é"};
const char* const kVariants[] = {"KZD-A2", "KZD-B1", ""};

// A line's few days around the night the clocks change in Europe (2024-03-31): 150
// boards, most tested once, some again at another station or later, some never judged;
// every verdict, failing checks, reasons a spreadsheet would take for a formula, long and
// hostile text. Stored and written in an order that is not the time order. No two attempts
// at one moment: equal times are told apart by the order read in files and by the order
// received in a database.
std::vector<kzd::StoredAttempt> LineAttempts() {
    std::mt19937 random(20240331);
    const auto pick = [&random](int n) {
        return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random));
    };
    const auto start = *kzd::ParseIsoTime("2024-03-29T20:00:00.000Z");
    std::vector<kzd::StoredAttempt> attempts;
    for (int i = 0; i < 420; ++i) {
        kzd::StoredAttempt attempt;
        attempt.Id = kzd::NewAttemptId();
        attempt.Kind = pick(10) == 0 ? kzd::AttemptKind::Watch : kzd::AttemptKind::Check;
        attempt.Time = start + std::chrono::seconds(i * 977 + pick(600)) + 123ms;
        const int board = i < 150 ? i : pick(150);
        attempt.Serial =
            board == 7 ? std::string(200, 'L') + "\xC3\xA9" : "SN" + std::to_string(1000 + board);
        attempt.Station = kStations[pick(3)];
        attempt.Operator = "op";
        attempt.ProgramVersion = "1.0";
        attempt.Port = "/dev/ttyUSB0";
        attempt.Variant = kVariants[board % 3];
        attempt.LimitsVersion = attempt.Variant.empty() ? "" : "3";
        attempt.LimitsSha256 = attempt.Variant.empty() ? "" : std::string(64, 'a');
        const int roll = pick(20);
        attempt.Verdict = roll < 12   ? kzd::CheckVerdict::Pass
                          : roll < 17 ? kzd::CheckVerdict::Fail
                          : roll < 18 ? kzd::CheckVerdict::NoAnswer
                          : roll < 19 ? kzd::CheckVerdict::PortError
                                      : kzd::CheckVerdict::Stopped;
        // Boards 140 to 149 are never judged.
        if (board >= 140) {
            attempt.Verdict = kzd::CheckVerdict::NoAnswer;
        }
        const bool judged = attempt.Verdict == kzd::CheckVerdict::Pass ||
                            attempt.Verdict == kzd::CheckVerdict::Fail;
        if (judged) {
            for (std::size_t check = 0; check < kzd::kCheckCount; ++check) {
                kzd::StoredCheck stored;
                stored.Key = std::string(kzd::NameOfCheck(check).Key);
                stored.Reading = 50.0 + pick(100) / 10.0;
                stored.Passed = true;
                attempt.Checks.push_back(stored);
            }
            if (attempt.Verdict == kzd::CheckVerdict::Fail) {
                // Two checks fail more often than the rest; one fails with them at times.
                attempt.Checks[static_cast<std::size_t>(pick(2))].Passed = false;
                if (pick(3) == 0) {
                    attempt
                        .Checks[static_cast<std::size_t>(pick(static_cast<int>(kzd::kCheckCount)))]
                        .Passed = false;
                }
                attempt.Reason = pick(2) == 0 ? "+50V at 57.1 V, above 55 V" : "Fault B set, \"x\"";
            }
        } else {
            attempt.Reason = attempt.Verdict == kzd::CheckVerdict::NoAnswer
                                 ? "no answer from the board in 2 s"
                                 : "stopped by SIGTERM <script>alert(1)</script>";
        }
        if (attempt.Kind == kzd::AttemptKind::Watch) {
            attempt.Watch = kzd::StoredWatch{attempt.Time - 1h, attempt.Time, "duration",
                                             "summary",         "log.jsonl",  std::string(64, 'b')};
        }
        attempts.push_back(std::move(attempt));
    }
    std::shuffle(attempts.begin(), attempts.end(), random);
    return attempts;
}

// The attempt's line of the record, as kzd-check writes it.
Cells RecordCells(const kzd::StoredAttempt& attempt) {
    Cells cells{{"attempt_id", attempt.Id},
                {"kind", std::string(kzd::AttemptKindWord(attempt.Kind))},
                {"time", kzd::IsoTime(attempt.Time)},
                {"serial", attempt.Serial},
                {"station", attempt.Station},
                {"operator", attempt.Operator},
                {"variant", attempt.Variant},
                {"limits_version", attempt.LimitsVersion},
                {"limits_sha256", attempt.LimitsSha256},
                {"verdict", std::string(kzd::VerdictWord(attempt.Verdict))},
                {"reason", kzd::SpreadsheetText(attempt.Reason)},
                {"frames", "10"}};
    for (const kzd::StoredCheck& check : attempt.Checks) {
        cells[check.Key + "_verdict"] = check.Passed ? "PASS" : "FAIL";
    }
    return cells;
}

// The attempts as three record files, by station, each in the order given.
std::vector<std::string> WriteRecords(const QTemporaryDir& dir,
                                      const std::vector<kzd::StoredAttempt>& attempts) {
    std::vector<std::string> files;
    for (std::size_t station = 0; station < std::size(kStations); ++station) {
        std::vector<Cells> lines;
        for (const kzd::StoredAttempt& attempt : attempts) {
            if (attempt.Station == kStations[station]) {
                lines.push_back(RecordCells(attempt));
            }
        }
        files.push_back(dir.filePath(QString("station-%1.csv").arg(station)).toStdString());
        std::ofstream(files.back()) << kzd::testing::RecordText(lines);
    }
    return files;
}

void Store(const std::string& database, const std::vector<kzd::StoredAttempt>& attempts) {
    kzd::PgConnection connection(database);
    for (const kzd::StoredAttempt& attempt : attempts) {
        kzd::StoreAttempt(connection, attempt);
    }
}

std::string Describe(const kzd::YieldGroup& group) {
    std::string text = group.Name + ": boards " + std::to_string(group.Boards) + ", first " +
                       std::to_string(group.FirstPass) + ", final " +
                       std::to_string(group.FinalPass) + ", attempts";
    for (const int count : group.Attempts) {
        text += " " + std::to_string(count);
    }
    return text + "\n";
}

std::string Describe(const kzd::AttemptRow& row) {
    return "  " + row.Time + " | " + row.Day + " | " + row.Serial + " | " + row.Station + " | " +
           row.Variant + " | " + std::string(kzd::VerdictWord(row.Verdict)) + " | " + row.Reason +
           "\n";
}

// Every figure a page shows, as lines of text: QCOMPARE shows where two differ.
std::string Describe(const kzd::YieldFigures& figures) {
    std::string text = "zone " + figures.TimeZone + "\nall " + Describe(figures.All);
    for (const auto* groups : {&figures.Days, &figures.Stations, &figures.Variants}) {
        text += "--\n";
        for (const kzd::YieldGroup& group : *groups) {
            text += Describe(group);
        }
    }
    for (const kzd::CheckFailures& check : figures.Pareto) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.6f", check.CumulativePercent);
        text += "pareto " + check.Key + " " + check.Label + " " + std::to_string(check.Count) +
                " " + percent + "\n";
    }
    text += "retested " + std::to_string(figures.RetestedCount) + "\n";
    for (const kzd::RetestedBoard& board : figures.Retested) {
        text += " " + board.Serial + " of " + std::to_string(board.AttemptCount) + "\n";
        for (const kzd::AttemptRow& row : board.Attempts) {
            text += Describe(row);
        }
    }
    text += "without verdict " + std::to_string(figures.WithoutVerdictCount) + "\n";
    for (const kzd::AttemptRow& row : figures.WithoutVerdict) {
        text += Describe(row);
    }
    return text + "unjudged " + std::to_string(figures.UnjudgedBoards) + "\n";
}

// The figures of the attempts written as record files in a folder of their own.
kzd::YieldFigures FromFiles(const std::vector<kzd::StoredAttempt>& attempts) {
    QTemporaryDir dir;
    return kzd::ReadYield(
        WriteRecords(dir, attempts), [](const kzd::ReadNote&) {}, kSmall);
}

kzd::YieldFigures FromDatabase(const std::string& database, const kzd::DatabaseScope& scope = {},
                               const kzd::ListBounds& bounds = kSmall) {
    kzd::PgConnection connection(database);
    return kzd::DatabaseYield(connection, scope, bounds);
}

} // namespace

class TestReportDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        KZD_REQUIRE_TEST_SERVER();
        QVERIFY(dir_.isValid());
        attempts_ = LineAttempts();
        files_ = WriteRecords(dir_, attempts_);
        database_ = InitDatabase("kzd_report_line");
        Store(database_, attempts_);
    }

    void sameFiguresFromBoth_data();
    void sameFiguresFromBoth();
    void scopeTakesTheWholePagesRows_data();
    void scopeTakesTheWholePagesRows();
    void boardsKeptWhileStationsStore();
    void olderSchemaRefusedThenUpgraded();
    void unknownZoneRefused();
    void boardHistory();
    void historyOfAnUnknownBoard();
    void ownerCorrections_data();
    void ownerCorrections();
    void oddTimesSetApart_data();
    void oddTimesSetApart();
    void newerSchema_data();
    void newerSchema();
    void judgedAsTheYieldRuleSays();

private:
    void ownerCorrection();

    QTemporaryDir dir_;
    std::vector<kzd::StoredAttempt> attempts_;
    std::vector<std::string> files_;
    std::string database_;
};

// Days are local: the zones a day boundary falls differently in, one with the clocks
// changing, one half an hour off the hour, one 14 hours ahead of UTC.
void TestReportDatabase::sameFiguresFromBoth_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("Europe/Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("America/St_Johns") << QByteArray("America/St_Johns");
    QTest::newRow("POSIX UTC-14") << QByteArray("UTC-14");
    QTest::newRow("POSIX with rules") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
}

void TestReportDatabase::sameFiguresFromBoth() {
    QFETCH(QByteArray, zone);
    const ZoneFor local(zone);
    const kzd::YieldFigures files = kzd::ReadYield(
        files_, [](const kzd::ReadNote&) {}, kSmall);
    // The figures leave rows out of every list, and have every kind of row.
    QVERIFY(files.Notes.empty());
    QCOMPARE(files.All.Boards + files.UnjudgedBoards, 150);
    QVERIFY(files.UnjudgedBoards >= 10);
    QVERIFY(files.RetestedCount > static_cast<int>(kSmall.RetestedBoards));
    QVERIFY(files.WithoutVerdictCount > static_cast<int>(kSmall.WithoutVerdict));
    QVERIFY(files.Pareto.size() > 2);
    QVERIFY(files.Days.size() >= 5);

    const kzd::YieldFigures database = FromDatabase(database_);
    QCOMPARE(Describe(database), Describe(files));
    // The database's own zone and date style are not the page's.
    {
        kzd::PgConnection connection(database_);
        connection.ExecScript(
            "the database's own settings",
            "ALTER DATABASE kzd_report_line SET TimeZone TO 'Pacific/Kiritimati'; "
            "ALTER DATABASE kzd_report_line SET DateStyle TO 'SQL, DMY'");
    }
    const kzd::YieldFigures settings = FromDatabase(database_);
    {
        kzd::PgConnection connection(database_);
        connection.ExecScript("the server's settings again",
                              "ALTER DATABASE kzd_report_line RESET ALL");
    }
    QCOMPARE(Describe(settings), Describe(files));
    QVERIFY(database.Files.empty());
    QVERIFY(database.Source.starts_with("the database "));
}

// A scope's page holds exactly the whole page's rows of its days, its station or its
// variant, and its overall figures are theirs.
void TestReportDatabase::scopeTakesTheWholePagesRows_data() {
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("until");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("variant");
    QTest::newRow("one day") << "2024-03-31"
                             << "2024-03-31" << -1 << -1;
    QTest::newRow("since") << "2024-03-31"
                           << "" << -1 << -1;
    QTest::newRow("until") << ""
                           << "2024-03-30" << -1 << -1;
    QTest::newRow("no day") << "2030-01-01"
                            << "" << -1 << -1;
    QTest::newRow("station") << ""
                             << "" << 1 << -1;
    QTest::newRow("hostile station") << ""
                                     << "" << 2 << -1;
    QTest::newRow("variant") << ""
                             << "" << -1 << 0;
    QTest::newRow("no variant named") << ""
                                      << "" << -1 << 2;
}

void TestReportDatabase::scopeTakesTheWholePagesRows() {
    QFETCH(QString, since);
    QFETCH(QString, until);
    QFETCH(int, station);
    QFETCH(int, variant);
    const ZoneFor local("Europe/Berlin");
    const kzd::YieldFigures whole = FromDatabase(database_);
    kzd::DatabaseScope scope;
    if (!since.isEmpty()) {
        scope.Since = since.toStdString();
    }
    if (!until.isEmpty()) {
        scope.Until = until.toStdString();
    }
    if (station >= 0) {
        scope.Station = kStations[station];
    }
    if (variant >= 0) {
        scope.Variant = kVariants[variant];
    }
    const kzd::YieldFigures part = FromDatabase(database_, scope);
    QVERIFY(!part.Scope.empty());

    std::string days;
    kzd::YieldGroup all;
    for (const kzd::YieldGroup& day : whole.Days) {
        if ((scope.Since && day.Name < *scope.Since) || (scope.Until && day.Name > *scope.Until)) {
            continue;
        }
        days += Describe(day);
        all.Boards += day.Boards;
        all.FirstPass += day.FirstPass;
        all.FinalPass += day.FinalPass;
        for (std::size_t i = 0; i < all.Attempts.size(); ++i) {
            all.Attempts[i] += day.Attempts[i];
        }
    }
    std::string partDays;
    for (const kzd::YieldGroup& day : part.Days) {
        partDays += Describe(day);
    }
    const auto only = [](const std::vector<kzd::YieldGroup>& groups, const std::string& name) {
        for (const kzd::YieldGroup& group : groups) {
            if (group.Name == name) {
                return group;
            }
        }
        return kzd::YieldGroup{};
    };
    if (scope.Station || scope.Variant) {
        const kzd::YieldGroup group = scope.Station ? only(whole.Stations, *scope.Station)
                                                    : only(whole.Variants, *scope.Variant);
        QVERIFY(group.Boards > 0);
        all = group;
        const auto& groups = scope.Station ? part.Stations : part.Variants;
        QCOMPARE(groups.size(), std::size_t{1});
        QCOMPARE(Describe(groups.front()), Describe(group));
    } else {
        QCOMPARE(partDays, days);
    }
    all.Name = "";
    QCOMPARE(Describe(part.All), Describe(all));
    QVERIFY(part.RetestedCount <= whole.RetestedCount);
    for (const kzd::AttemptRow& row : part.WithoutVerdict) {
        QVERIFY(!scope.Since || row.Day >= *scope.Since);
        QVERIFY(!scope.Until || row.Day <= *scope.Until);
        QVERIFY(!scope.Station || row.Station == *scope.Station);
    }
}

// The boards' rows follow the attempts however they come: ten stations storing the same
// boards at once, late attempts before early ones, equal times. They equal what the
// attempts say, worked out again from the attempts themselves.
void TestReportDatabase::boardsKeptWhileStationsStore() {
    const std::string database = InitDatabase("kzd_report_boards");
    std::vector<kzd::StoredAttempt> attempts = LineAttempts();
    // Retests at the same moment as the board's attempt before: told apart by the order
    // the server received them, then by id.
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const auto [at, fresh] = first.emplace(attempts[i].Serial, i);
        if (!fresh) {
            attempts[i].Time = attempts[at->second].Time;
        }
    }
    std::vector<std::thread> stations;
    for (std::size_t station = 0; station < 10; ++station) {
        stations.emplace_back([&database, &attempts, station] {
            kzd::PgConnection connection(database);
            for (std::size_t i = station; i < attempts.size(); i += 10) {
                kzd::StoreAttempt(connection, attempts[i]);
            }
        });
    }
    for (std::thread& station : stations) {
        station.join();
    }
    kzd::PgConnection connection(database);
    const char* const recomputed =
        "SELECT count(*) FROM (SELECT serial, attempts, judged, latest, first_id, station, "
        "variant, "
        "first_verdict, last_id, last_verdict FROM boards EXCEPT SELECT n.serial, n.attempts, "
        "n.judged, n.latest, f.attempt_id, f.station, f.variant, f.verdict, l.attempt_id, "
        "l.verdict FROM (SELECT serial, count(*) AS attempts, count(*) FILTER (WHERE verdict IN "
        "('PASS', 'FAIL')) AS judged, max(time) AS latest FROM attempts GROUP BY serial) n JOIN "
        "(SELECT DISTINCT ON (serial) * FROM attempts ORDER BY serial, verdict NOT IN ('PASS', "
        "'FAIL'), time, received, attempt_id) f USING (serial) LEFT JOIN (SELECT DISTINCT ON "
        "(serial) * FROM attempts WHERE verdict IN ('PASS', 'FAIL') ORDER BY serial, time DESC, "
        "received DESC, attempt_id DESC) l USING (serial)) differing";
    QCOMPARE(kzd::testing::Cell(connection, recomputed), std::string("0"));
    QCOMPARE(kzd::testing::Cell(connection, "SELECT count(*) FROM boards"), std::string("150"));
    QCOMPARE(kzd::testing::Cell(connection, "SELECT sum(attempts) FROM boards"),
             std::to_string(attempts.size()));
}

// A database of the schema before the boards' rows: refused with what to do, and read
// once brought up to date, its attempts counted.
void TestReportDatabase::olderSchemaRefusedThenUpgraded() {
    const std::string database = kzd::testing::OlderSchema("kzd_report_older", 2);
    kzd::PgConnection connection(database + " password=s3cr3t");
    try {
        kzd::DatabaseYield(connection, {});
        QFAIL("an older schema gave a page");
    } catch (const kzd::DatabaseReadError& error) {
        const std::string text = error.what();
        QVERIFY2(text.find("holds schema version 2; a page needs version 4 or later") !=
                     std::string::npos,
                 error.what());
        QVERIFY2(text.find("s3cr3t") == std::string::npos, error.what());
    }
    // The attempts stored before the boards' rows were kept are counted into them when the
    // database is brought up to date.
    Store(database, attempts_);
    kzd::InitSchema(connection);
    const ZoneFor local("Europe/Berlin");
    QCOMPARE(Describe(FromDatabase(database)), Describe(kzd::ReadYield(
                                                   files_, [](const kzd::ReadNote&) {}, kSmall)));
}

void TestReportDatabase::unknownZoneRefused() {
    const ZoneFor local("Nowhere/Atlantis");
    kzd::PgConnection connection(database_);
    QVERIFY_THROWS_EXCEPTION(kzd::DatabaseReadError, kzd::DatabaseYield(connection, {}));
}

// A board tested three times at two stations, one of them a watch, one attempt with a
// hostile serial's neighbour: every attempt in time order with its checks; the latest when
// bounded; hostile text on the page as text.
void TestReportDatabase::boardHistory() {
    const ZoneFor local("Europe/Berlin");
    const std::string database = InitDatabase("kzd_report_history");
    const std::string serial = "SN<script>alert(1)</script>\"'&";
    std::vector<kzd::StoredAttempt> attempts(4);
    const auto start = *kzd::ParseIsoTime("2024-05-01T06:00:00.000Z");
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        kzd::StoredAttempt& attempt = attempts[i];
        attempt.Id = kzd::NewAttemptId();
        attempt.Time = start + std::chrono::hours(3 - static_cast<int>(i)); // stored latest first
        attempt.Serial = i == 3 ? "SN-other" : serial;
        attempt.Station = i == 1 ? "st-b" : "st-a";
        attempt.Verdict = i == 2 ? kzd::CheckVerdict::Fail : kzd::CheckVerdict::Pass;
        attempt.Reason = i == 2 ? "+50V at 57.1 V </td><td>" : "";
        attempt.Checks = {{"v50", i == 2 ? 57.1 : 50.25, 45.0, 55.0, i != 2},
                          {"fault_b", std::nullopt, std::nullopt, std::nullopt, true}};
    }
    attempts[0].Kind = kzd::AttemptKind::Watch;
    attempts[0].Watch = kzd::StoredWatch{start, start + 3h, "SIGTERM", "s", "burn-in.jsonl", "c"};
    Store(database, attempts);

    kzd::PgConnection connection(database);
    const kzd::BoardHistory history = kzd::ReadBoardHistory(connection, serial);
    QCOMPARE(history.AttemptCount, 3);
    QCOMPARE(history.Attempts.size(), std::size_t{3});
    QCOMPARE(history.Attempts[0].Time, std::string("2024-05-01 09:00:00")); // CEST
    QCOMPARE(history.Attempts[0].Verdict, kzd::CheckVerdict::Fail);
    QCOMPARE(history.Attempts[1].Station, std::string("st-b"));
    QCOMPARE(history.Attempts[2].Kind, kzd::AttemptKind::Watch);
    QCOMPARE(history.Attempts[2].EndedBy, std::string("SIGTERM"));
    QCOMPARE(history.Attempts[2].LogName, std::string("burn-in.jsonl"));
    QCOMPARE(history.Attempts[0].Checks.size(), std::size_t{2});
    QCOMPARE(history.Attempts[0].Checks[1].Key, std::string("v50"));
    QCOMPARE(history.Attempts[0].Checks[1].Reading, std::optional<double>(57.1));
    QCOMPARE(history.Attempts[0].Checks[1].Passed, false);
    QCOMPARE(history.Attempts[0].Checks[0].Reading, std::optional<double>());

    std::string page;
    for (const kzd::PageSection& section : kzd::BoardHistorySections(history)) {
        page += section.Html;
    }
    QVERIFY(page.find("<script>alert") == std::string::npos);
    QVERIFY(page.find("</td><td>") == std::string::npos);
    QVERIFY(page.find("SN&lt;script&gt;alert(1)&lt;/script&gt;&quot;&apos;&amp;") !=
            std::string::npos);
    QVERIFY(page.find("<td class=\"number fail\" data-check=\"v50\">57.1 (45\xE2\x80\x93"
                      "55)</td>") != std::string::npos);
    QVERIFY(page.find("data-figure=\"first-verdict\">FAIL<") != std::string::npos);
    QVERIFY(page.find("data-figure=\"final-verdict\">PASS<") != std::string::npos);

    const kzd::BoardHistory latest = kzd::ReadBoardHistory(connection, serial, 2);
    QCOMPARE(latest.AttemptCount, 3);
    QCOMPARE(latest.Attempts.size(), std::size_t{2});
    QCOMPARE(latest.Attempts[0].Station, std::string("st-b"));
    QCOMPARE(latest.Attempts[1].Checks.size(), std::size_t{2});
}

void TestReportDatabase::historyOfAnUnknownBoard() {
    kzd::PgConnection connection(database_);
    const kzd::BoardHistory history = kzd::ReadBoardHistory(connection, "SN-none");
    QCOMPARE(history.AttemptCount, 0);
    std::string page;
    for (const kzd::PageSection& section : kzd::BoardHistorySections(history)) {
        page += section.Html;
    }
    QVERIFY(page.find("no attempt of this serial is in") != std::string::npos);
}

// The owner mends the line's history as a database administrator does, with UPDATE and
// DELETE: the page's figures are those of the attempts as they now are.
void TestReportDatabase::ownerCorrections_data() {
    QTest::addColumn<QString>("step");
    QTest::newRow("correct a serial") << "correct a serial";
    QTest::newRow("delete an attempt") << "delete an attempt";
    QTest::newRow("delete a board's every attempt") << "delete a board";
    QTest::newRow("change a verdict") << "change a verdict";
}

void TestReportDatabase::ownerCorrections() {
    try {
        ownerCorrection();
    } catch (const kzd::StoreError& error) {
        QFAIL(error.what());
    }
}

void TestReportDatabase::ownerCorrection() {
    QFETCH(QString, step);
    const ZoneFor local("Europe/Berlin");
    const std::string database = InitDatabase("kzd_report_corrected");
    Store(database, attempts_);
    std::vector<kzd::StoredAttempt> attempts = attempts_;
    // The first judged attempt of a board, a FAIL, that later passed: what decides its
    // first-pass and final verdicts.
    std::map<std::string, std::vector<kzd::StoredAttempt*>> judged;
    std::map<std::string, int> tested;
    for (kzd::StoredAttempt& attempt : attempts) {
        ++tested[attempt.Serial];
        if (attempt.Verdict == kzd::CheckVerdict::Pass ||
            attempt.Verdict == kzd::CheckVerdict::Fail) {
            judged[attempt.Serial].push_back(&attempt);
        }
    }
    auto target = attempts.end();
    for (auto& [serial, list] : judged) {
        std::sort(list.begin(), list.end(),
                  [](const auto* a, const auto* b) { return a->Time < b->Time; });
        if (list.size() > 1 && list.front()->Verdict == kzd::CheckVerdict::Fail &&
            list.back()->Verdict == kzd::CheckVerdict::Pass) {
            target = attempts.begin() + (list.front() - attempts.data());
            break;
        }
    }
    QVERIFY(target != attempts.end());
    const std::string id = target->Id;
    const std::string serial = target->Serial;
    kzd::PgConnection owner(database);
    if (step == "correct a serial") {
        // Typed as the serial of a board tested once.
        const auto other =
            std::find_if(attempts.begin(), attempts.end(),
                         [&tested](const kzd::StoredAttempt& a) { return tested[a.Serial] == 1; });
        QVERIFY(other != attempts.end());
        target->Serial = other->Serial;
        owner.Exec("the owner's correction",
                   "UPDATE attempts SET serial = $2 WHERE attempt_id = $1", {id, target->Serial});
    } else if (step == "delete an attempt") {
        attempts.erase(target);
        owner.Exec("the owner's correction", "DELETE FROM attempts WHERE attempt_id = $1", {id});
    } else if (step == "delete a board") {
        std::erase_if(attempts,
                      [&serial](const kzd::StoredAttempt& a) { return a.Serial == serial; });
        owner.Exec("the owner's correction", "DELETE FROM attempts WHERE serial = $1", {serial});
    } else {
        target->Verdict = target->Verdict == kzd::CheckVerdict::Pass ? kzd::CheckVerdict::Fail
                                                                     : kzd::CheckVerdict::Pass;
        for (kzd::StoredCheck& check : target->Checks) {
            check.Passed = target->Verdict == kzd::CheckVerdict::Pass;
        }
        owner.Exec("the owner's correction",
                   "UPDATE attempts SET verdict = $2 WHERE attempt_id = $1",
                   {id, std::string(kzd::VerdictWord(target->Verdict))});
        owner.Exec("the owner's correction", "UPDATE checks SET verdict = $2 WHERE attempt_id = $1",
                   {id, std::string(kzd::VerdictWord(target->Verdict))});
    }
    QCOMPARE(Describe(FromDatabase(database)), Describe(FromFiles(attempts)));
    // The owner's own check finds nothing to mend, and a rebuild changes nothing.
    QCOMPARE(kzd::testing::Cell(owner, "SELECT count(*) FROM kzd_check_boards()"),
             std::string("0"));
    const std::string boards =
        kzd::testing::Cell(owner, "SELECT string_agg(b::text, ';' ORDER BY serial) FROM boards b");
    QCOMPARE(kzd::testing::Cell(owner, "SELECT kzd_rebuild_boards()"),
             kzd::testing::Cell(owner, "SELECT count(DISTINCT serial) FROM attempts"));
    QCOMPARE(
        kzd::testing::Cell(owner, "SELECT string_agg(b::text, ';' ORDER BY serial) FROM boards b"),
        boards);
}

// Times the programs cannot show, in a database upgraded with them: the pages are made,
// the figures are those of the other attempts, and each such attempt is named with its
// time as stored, never wrapped into the calendar nor blamed on the time zone. New ones
// are refused.
void TestReportDatabase::oddTimesSetApart_data() {
    QTest::addColumn<QString>("time");  // as the server reads it
    QTest::addColumn<QString>("shown"); // as the pages name it
    QTest::newRow("infinity") << "infinity"
                              << "infinity";
    QTest::newRow("-infinity") << "-infinity"
                               << "-infinity";
    QTest::newRow("44 BC") << "0044-03-15 12:00:00+00 BC"
                           << "0044-03-15 12:00:00 BC UTC";
    QTest::newRow("year 2300") << "2300-01-01 00:00:00+00"
                               << "2300-01-01 00:00:00 UTC";
    QTest::newRow("before 1970") << "1969-12-31 23:59:59+00"
                                 << "1969-12-31 23:59:59 UTC";
}

void TestReportDatabase::oddTimesSetApart() {
    QFETCH(QString, time);
    QFETCH(QString, shown);
    const ZoneFor local("Europe/Berlin");
    const std::string database = kzd::testing::OlderSchema("kzd_report_odd", 3);
    Store(database, attempts_);
    // A board of its own, and a FAIL of a board the attempts passed.
    const kzd::StoredAttempt& board =
        *std::find_if(attempts_.begin(), attempts_.end(), [](const kzd::StoredAttempt& a) {
            return a.Verdict == kzd::CheckVerdict::Pass;
        });
    const char* const insert =
        "INSERT INTO attempts (attempt_id, kind, time, serial, station, operator,"
        " program_version, port, port_by_id, variant, limits_version, limits_sha256, verdict,"
        " reason, frames) VALUES ($1, 'check', $2, $3, 'st-odd', 'o', '1', 'p', 'p', 'KZD-A2',"
        " '', '', $4, '', 1)";
    kzd::PgConnection connection(database);
    connection.Exec("an odd time", insert, {"odd-own", time.toStdString(), "SN-odd", "PASS"});
    connection.Exec("an odd time", insert,
                    {"odd-retest", time.toStdString(), board.Serial, "FAIL"});
    kzd::InitSchema(connection);

    kzd::YieldFigures figures;
    try {
        figures = FromDatabase(database);
    } catch (const kzd::StoreError& error) {
        QFAIL(error.what());
    }
    QCOMPARE(Describe(figures), Describe(FromFiles(attempts_)));
    // The views count what the page counts: an attempt at such a time is in no total.
    const std::string attempts = std::to_string(
        std::accumulate(figures.All.Attempts.begin(), figures.All.Attempts.end(), 0));
    for (const char* grouping : {"day", "station", "variant"}) {
        QCOMPARE(kzd::testing::Cell(connection,
                                    "SELECT sum(attempts) || ' attempts, ' || sum(boards) || ' "
                                    "boards' FROM kzd_yield WHERE group_by = $1",
                                    {grouping}),
                 attempts + " attempts, " + std::to_string(figures.All.Boards) + " boards");
    }
    std::string notes;
    for (const kzd::ReadNote& note : figures.Notes) {
        notes += note.File + ": " + note.What + "\n";
    }
    for (const char* id : {"odd-own", "odd-retest"}) {
        QVERIFY2(notes.find(id) != std::string::npos, notes.c_str());
    }
    QVERIFY2(notes.find(shown.toStdString()) != std::string::npos, notes.c_str());
    QVERIFY2(notes.find("time zone") == std::string::npos, notes.c_str());

    std::string page;
    try {
        const kzd::BoardHistory history = kzd::ReadBoardHistory(connection, board.Serial);
        for (const kzd::PageSection& section : kzd::BoardHistorySections(history)) {
            page += section.Html;
        }
    } catch (const kzd::StoreError& error) {
        QFAIL(error.what());
    }
    QVERIFY2(page.find(shown.toStdString()) != std::string::npos, page.c_str());
    QVERIFY(page.find("data-name=\"odd-retest\"") != std::string::npos);
    // Not wrapped into the calendar: year 2300 was once shown as 1715.
    QVERIFY2(page.find("1715-") == std::string::npos, page.c_str());
    // The board's last judged attempt is its last in the calendar.
    const kzd::StoredAttempt* last = nullptr;
    for (const kzd::StoredAttempt& attempt : attempts_) {
        if (attempt.Serial == board.Serial &&
            (attempt.Verdict == kzd::CheckVerdict::Pass ||
             attempt.Verdict == kzd::CheckVerdict::Fail) &&
            (last == nullptr || attempt.Time > last->Time)) {
            last = &attempt;
        }
    }
    QVERIFY(page.find("data-figure=\"final-verdict\">" +
                      std::string(kzd::VerdictWord(last->Verdict)) + "<") != std::string::npos);

    QVERIFY_THROWS_EXCEPTION(kzd::StoreError,
                             connection.Exec("an odd time, new", insert,
                                             {"odd-new", time.toStdString(), "SN2", "PASS"}));
}

// A database a newer kzd-check brought to a schema this kzd-report does not know: each
// page read as long as what it reads is there, whatever was added; refused, in
// kzd-report's words with the server's reason, when something it reads is gone.
void TestReportDatabase::newerSchema_data() {
    QTest::addColumn<QString>("change"); // what the newer version did
    // What the refusal of each page says; empty: the page is read.
    QTest::addColumn<QString>("yield");
    QTest::addColumn<QString>("board");
    QTest::newRow("a column added to attempts")
        << "ALTER TABLE attempts ADD COLUMN repair_code text NOT NULL DEFAULT 'R1'"
        << ""
        << "";
    QTest::newRow("a table and a view added")
        << "CREATE TABLE repairs (code text PRIMARY KEY); CREATE VIEW kzd_repairs AS SELECT * "
           "FROM repairs"
        << ""
        << "";
    QTest::newRow("a column renamed")
        << "ALTER TABLE attempts RENAME COLUMN reason TO why"
        << "listing the retested boards failed: column a.reason does not exist"
        << "reading the board's attempts failed: column a.reason does not exist";
    // A board's page never reads the boards' rows.
    QTest::newRow("the boards' rows dropped")
        << "DROP TABLE boards CASCADE"
        << "counting the boards failed: relation \"boards\" does not exist"
        << "";
    QTest::newRow("a function renamed")
        << "ALTER FUNCTION kzd_time_shown(timestamptz) RENAME TO kzd_time_in_calendar"
        << "counting the attempts failed: function kzd_time_shown(timestamp with time zone) "
           "does not exist"
        << "counting the board's attempts failed: function kzd_time_shown(timestamp with time "
           "zone) does not exist";
}

void TestReportDatabase::newerSchema() {
    QFETCH(QString, change);
    QFETCH(QString, yield);
    QFETCH(QString, board);
    const ZoneFor local("Europe/Berlin");
    const std::string database = InitDatabase("kzd_report_newer");
    Store(database, attempts_);
    const int newer = kzd::KnownSchemaVersion() + 2;
    kzd::PgConnection connection(database + " password=s3cr3t");
    connection.ExecScript("a newer schema", change.toStdString());
    connection.Exec("its version", "INSERT INTO kzd_schema_version VALUES ($1, 'newer.sql')",
                    {std::to_string(newer)});
    const std::string serial = attempts_.front().Serial;
    const std::pair<QString, std::function<void()>> pages[] = {
        {yield,
         [&] { QCOMPARE(Describe(FromDatabase(database)), Describe(FromFiles(attempts_))); }},
        {board, [&] { QVERIFY(kzd::ReadBoardHistory(connection, serial).AttemptCount > 0); }},
    };
    for (const auto& [refusal, page] : pages) {
        try {
            page();
            QVERIFY2(refusal.isEmpty(), "a schema without what the page reads gave a page");
        } catch (const kzd::DatabaseReadError& error) {
            const std::string text = error.what();
            QVERIFY2(!refusal.isEmpty(), error.what());
            QVERIFY2(text.find("holds schema version " + std::to_string(newer) +
                               ", newer than this kzd-report knows (" +
                               std::to_string(kzd::KnownSchemaVersion()) +
                               "), and its pages cannot read it: " + refusal.toStdString() +
                               "; a kzd-report that knows version " + std::to_string(newer) +
                               " reads it") != std::string::npos,
                     error.what());
            QVERIFY2(text.find("kzd-check") == std::string::npos, error.what());
            QVERIFY2(text.find("s3cr3t") == std::string::npos, error.what());
        } catch (const kzd::StoreError& error) {
            QFAIL(error.what());
        }
    }
}

// The database's one rule of which verdicts judge a board and the yield's in C++ agree on
// every verdict there is.
void TestReportDatabase::judgedAsTheYieldRuleSays() {
    kzd::PgConnection connection(database_);
    for (const kzd::VerdictRow& row : kzd::kVerdictRows) {
        QCOMPARE(kzd::testing::Cell(connection, "SELECT kzd_judged($1)", {std::string(row.Word)}),
                 std::string(kzd::JudgesTheBoard(row.Verdict) ? "t" : "f"));
    }
}

QTEST_GUILESS_MAIN(TestReportDatabase)
#include "test_report_database.moc"
