// The schema kzd-check --init creates and upgrades, attempts stored once however often
// they are sent and read back as sent, and the views' yield, against the throw-away
// server of the tests' fixture.

#include "results/iso_time.h"
#include "store/read_session.h"
#include "store/schema.h"
#include "store/store_attempt.h"
#include "store_fixture.h"

#include <QTest>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

using kzd::testing::Cell;
using kzd::testing::FreshDatabase;
using namespace std::chrono_literals;

namespace {

std::chrono::system_clock::time_point At(const char* iso) {
    return kzd::ParseIsoTime(iso).value();
}

// A judged check attempt at a station, with two checks: +50V and Fault B.
kzd::StoredAttempt Attempt(const std::string& id, const std::string& serial, const char* time,
                           const std::string& station, const std::string& variant,
                           kzd::CheckVerdict verdict) {
    kzd::StoredAttempt attempt;
    attempt.Id = id;
    attempt.Time = At(time);
    attempt.Serial = serial;
    attempt.Station = station;
    attempt.Operator = "ann";
    attempt.ProgramVersion = "1.0.0";
    attempt.Port = "/dev/ttyUSB0";
    attempt.Variant = variant;
    attempt.Verdict = verdict;
    attempt.Frames = 10;
    const bool failed = verdict == kzd::CheckVerdict::Fail;
    attempt.Reason = failed ? "+50V 55.400 V outside 42.000..55.000 V" : "";
    attempt.Checks = {{"v50", failed ? 55.4 : 50.1, 42.0, 55.0, !failed},
                      {"fault_b", std::nullopt, std::nullopt, std::nullopt, true}};
    return attempt;
}

// The names of the database's tables, views and indexes with the schema's version rows:
// what "nothing changed" compares.
std::string Objects(kzd::PgConnection& connection) {
    return Cell(connection, "SELECT string_agg(relname || ':' || relkind::text, ',' ORDER BY "
                            "relname) FROM pg_class"
                            " WHERE relnamespace = 'public'::regnamespace") +
           " | " +
           Cell(connection, "SELECT string_agg(version || file, ',' ORDER BY version)"
                            " FROM kzd_schema_version");
}

// The connect_timeout a connection was opened with.
std::string ConnectTimeout(const kzd::PgConnection& connection) {
    std::string timeout = "(none)";
    PQconninfoOption* options = PQconninfo(connection.Get());
    for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (std::string_view(option->keyword) == "connect_timeout" && option->val) {
            timeout = option->val;
        }
    }
    PQconninfoFree(options);
    return timeout;
}

// A database as version 3 made it (the files before that one applied by hand), with the
// README's station role, kzd_test_line_station.
std::string VersionThreeWithStation(const std::string& name) {
    const std::string database = kzd::testing::OlderSchema(name, 3);
    kzd::PgConnection owner(database);
    owner.ExecScript(
        "a test's role",
        "DO $$ BEGIN CREATE ROLE kzd_test_line_station LOGIN; EXCEPTION WHEN"
        " duplicate_object THEN NULL; END $$; REVOKE ALL ON DATABASE " +
            name + " FROM PUBLIC; GRANT CONNECT ON DATABASE " + name +
            " TO kzd_test_line_station; GRANT USAGE ON SCHEMA public TO kzd_test_line_station;"
            " GRANT SELECT ON ALL TABLES IN SCHEMA public TO kzd_test_line_station;"
            " GRANT INSERT ON attempts, checks TO kzd_test_line_station;");
    return database;
}

} // namespace

class TestStoreDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sessionSettings();

    // The schema.
    void initCreatesTheSchema();
    void initTwiceChangesNothing();
    void initAtOnceFromTwoStations();
    void newerSchemaRefused();

    // Attempts.
    void storedOnce();
    void watchFields();
    void textVerbatim_data();
    void textVerbatim();
    void storedOnceFromManyStations();
    void storedByAStationRole();
    void stationWritesOnlyItsOwn_data();
    void stationWritesOnlyItsOwn();
    void initLockNoStationTakes();
    void boardsOfTheLineWhateverTheSession();

    // The views.
    void yield_data();
    void yield();
    void failingChecksAndHistory();

    // Reading.
    void cellsByName();

private:
    std::string yieldDatabase_;
};

void TestStoreDatabase::initTestCase() {
    KZD_REQUIRE_TEST_SERVER();
    try {
        yieldDatabase_ = FreshDatabase("kzd_yield");
        kzd::PgConnection connection(yieldDatabase_);
        kzd::InitSchema(connection);
        using kzd::CheckVerdict;
        // Two days, two stations, two variants. SN1 passes; SN2 fails, then passes at the
        // other station the next day; SN3 fails twice; SN4 gets no answer, then passes the
        // next day elsewhere; SN5 only has a port error; SN6 passes, then fails a retest.
        const kzd::StoredAttempt attempts[] = {
            Attempt("a1", "SN1", "2026-12-01T10:00:00.000Z", "S1", "A", CheckVerdict::Pass),
            Attempt("a2", "SN2", "2026-12-01T10:05:00.000Z", "S1", "A", CheckVerdict::Fail),
            Attempt("a3", "SN2", "2026-12-02T09:00:00.000Z", "S2", "A", CheckVerdict::Pass),
            Attempt("a4", "SN3", "2026-12-01T11:00:00.000Z", "S2", "B", CheckVerdict::Fail),
            Attempt("a5", "SN3", "2026-12-01T11:30:00.000Z", "S2", "B", CheckVerdict::Fail),
            Attempt("a6", "SN4", "2026-12-01T12:00:00.000Z", "S2", "B", CheckVerdict::NoAnswer),
            Attempt("a7", "SN4", "2026-12-02T08:00:00.000Z", "S1", "B", CheckVerdict::Pass),
            Attempt("a8", "SN5", "2026-12-02T10:00:00.000Z", "S1", "A", CheckVerdict::PortError),
            Attempt("a9", "SN6", "2026-12-02T10:30:00.000Z", "S2", "A", CheckVerdict::Pass),
            Attempt("a10", "SN6", "2026-12-02T10:40:00.000Z", "S2", "A", CheckVerdict::Fail),
        };
        // Sent out of time order, as stations catching up after an outage send them.
        for (auto it = std::rbegin(attempts); it != std::rend(attempts); ++it) {
            QVERIFY(kzd::StoreAttempt(connection, *it));
        }
    } catch (const kzd::StoreError& error) {
        QFAIL(error.what());
    }
}

void TestStoreDatabase::sessionSettings() {
    // The program's name and time-out, unless the connection string says otherwise.
    const std::string server = kzd::testing::TestServer() + " dbname=postgres";
    kzd::ConnectOptions options;
    options.ApplicationName = "kzd-check";
    options.Timeout = 7s;
    kzd::PgConnection plain(server, options);
    QCOMPARE(Cell(plain, "SELECT current_setting('application_name')"), std::string("kzd-check"));
    QCOMPARE(ConnectTimeout(plain), std::string("7"));
    kzd::PgConnection named(server + " application_name=station-7 connect_timeout=3", options);
    QCOMPARE(Cell(named, "SELECT current_setting('application_name')"), std::string("station-7"));
    QCOMPARE(ConnectTimeout(named), std::string("3"));
}

void TestStoreDatabase::initCreatesTheSchema() {
    kzd::PgConnection connection(FreshDatabase("kzd_init"));
    QCOMPARE(kzd::SchemaVersion(connection), 0);
    const kzd::SchemaUpgrade upgrade = kzd::InitSchema(connection);
    QCOMPARE(upgrade.From, 0);
    QCOMPARE(upgrade.To, kzd::KnownSchemaVersion());
    QCOMPARE(kzd::SchemaVersion(connection), kzd::KnownSchemaVersion());
    for (const char* relation : {"attempts", "checks", "kzd_yield_by_day", "kzd_yield_by_station",
                                 "kzd_yield_by_variant", "kzd_failing_checks", "kzd_board_history",
                                 "attempts_serial", "attempts_time", "attempts_station"}) {
        QVERIFY2(Cell(connection, "SELECT to_regclass($1) IS NOT NULL", {relation}) == "t",
                 relation);
    }
    // One version row per file, named after it.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM kzd_schema_version"),
             std::to_string(kzd::SchemaFiles().size()));
    QCOMPARE(Cell(connection, "SELECT file FROM kzd_schema_version WHERE version = 1"),
             std::string(kzd::SchemaFiles().front().Name));
}

void TestStoreDatabase::initTwiceChangesNothing() {
    kzd::PgConnection connection(FreshDatabase("kzd_init_twice"));
    kzd::InitSchema(connection);
    QVERIFY(kzd::StoreAttempt(connection, Attempt("x1", "SN1", "2026-12-01T10:00:00.000Z", "S1",
                                                  "A", kzd::CheckVerdict::Pass)));
    const std::string before = Objects(connection);
    const kzd::SchemaUpgrade again = kzd::InitSchema(connection);
    QCOMPARE(again.From, kzd::KnownSchemaVersion());
    QCOMPARE(again.To, kzd::KnownSchemaVersion());
    QCOMPARE(Objects(connection), before);
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts"), std::string("1"));
}

void TestStoreDatabase::initAtOnceFromTwoStations() {
    const std::string database = FreshDatabase("kzd_init_at_once");
    std::vector<kzd::SchemaUpgrade> upgrades(4);
    std::vector<std::string> errors(upgrades.size());
    std::vector<std::thread> stations;
    std::atomic<int> ready = 0;
    for (std::size_t i = 0; i < upgrades.size(); ++i) {
        stations.emplace_back([&, i] {
            try {
                kzd::PgConnection connection(database);
                ++ready;
                while (ready < static_cast<int>(upgrades.size())) {
                    std::this_thread::yield();
                }
                upgrades[i] = kzd::InitSchema(connection);
            } catch (const std::exception& error) {
                errors[i] = error.what();
            }
        });
    }
    for (std::thread& station : stations) {
        station.join();
    }
    int created = 0;
    for (std::size_t i = 0; i < upgrades.size(); ++i) {
        QVERIFY2(errors[i].empty(), errors[i].c_str());
        QCOMPARE(upgrades[i].To, kzd::KnownSchemaVersion());
        created += upgrades[i].From == 0 ? 1 : 0;
    }
    QCOMPARE(created, 1);
}

void TestStoreDatabase::newerSchemaRefused() {
    kzd::PgConnection connection(FreshDatabase("kzd_newer"));
    kzd::InitSchema(connection);
    const int newer = kzd::KnownSchemaVersion() + 1;
    connection.Exec("a test's upgrade",
                    "INSERT INTO kzd_schema_version (version, file) VALUES ($1, 'next.sql')",
                    {std::to_string(newer)});
    // What a newer program's file would have dropped comes back with no older file.
    connection.ExecScript("a test's upgrade", "DROP VIEW kzd_board_history");
    const std::string before = Objects(connection);
    try {
        kzd::InitSchema(connection);
        QFAIL("a newer schema was taken");
    } catch (const kzd::SchemaTooNewError& error) {
        QCOMPARE(error.Found(), newer);
        const std::string expected = "has schema version " + std::to_string(newer) +
                                     ", newer than this program knows (" +
                                     std::to_string(kzd::KnownSchemaVersion()) +
                                     "): use a newer kzd-check; nothing was changed";
        QVERIFY2(std::string(error.what()).find(expected) != std::string::npos, error.what());
    }
    QCOMPARE(Objects(connection), before);
}

void TestStoreDatabase::storedOnce() {
    kzd::PgConnection connection(FreshDatabase("kzd_once"));
    kzd::InitSchema(connection);
    const kzd::StoredAttempt attempt = Attempt("station1-42", "SN42", "2026-12-01T10:00:00.123Z",
                                               "S1", "A", kzd::CheckVerdict::Fail);
    QVERIFY(kzd::StoreAttempt(connection, attempt));
    // Sent again, changed or not, it stays as first stored.
    kzd::StoredAttempt changed = attempt;
    changed.Verdict = kzd::CheckVerdict::Pass;
    changed.Checks.push_back({"fault_mt", std::nullopt, std::nullopt, std::nullopt, true});
    QVERIFY(!kzd::StoreAttempt(connection, attempt));
    QVERIFY(!kzd::StoreAttempt(connection, changed));
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts"), std::string("1"));
    QCOMPARE(Cell(connection, "SELECT verdict FROM attempts"), std::string("FAIL"));
    QCOMPARE(Cell(connection,
                  "SELECT string_agg(key || '=' || coalesce(reading::text, '-') || ' ' ||"
                  " coalesce(window_min::text, '-') || '..' ||"
                  " coalesce(window_max::text, '-') || ' ' || verdict, ', '"
                  " ORDER BY key) FROM checks WHERE attempt_id = $1",
                  {attempt.Id}),
             std::string("fault_b=- -..- PASS, v50=55.4 42..55 FAIL"));
    QCOMPARE(Cell(connection, "SELECT to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS')"
                              " FROM attempts"),
             std::string("2026-12-01 10:00:00.123"));
    QCOMPARE(Cell(connection, "SELECT received > now() - interval '1 hour' FROM attempts"),
             std::string("t"));

    // A failed transaction stores nothing: an attempt whose second check repeats the
    // first's key is refused whole.
    kzd::StoredAttempt broken = Attempt("station1-43", "SN43", "2026-12-01T10:00:00.000Z", "S1",
                                        "A", kzd::CheckVerdict::Pass);
    broken.Checks.push_back(broken.Checks.front());
    QVERIFY_THROWS_EXCEPTION(kzd::StoreError, kzd::StoreAttempt(connection, broken));
    QCOMPARE(Cell(connection, "SELECT count(*) FROM attempts WHERE attempt_id = 'station1-43'"),
             std::string("0"));
    // A watch without its fields, or a check with them, is refused before the database.
    kzd::StoredAttempt watch = Attempt("station1-44", "SN44", "2026-12-01T10:00:00.000Z", "S1", "A",
                                       kzd::CheckVerdict::Pass);
    watch.Kind = kzd::AttemptKind::Watch;
    QVERIFY_THROWS_EXCEPTION(kzd::StoreError, kzd::StoreAttempt(connection, watch));
}

void TestStoreDatabase::watchFields() {
    kzd::PgConnection connection(FreshDatabase("kzd_watch"));
    kzd::InitSchema(connection);
    kzd::StoredAttempt attempt = Attempt("bench2-7", "SN7", "2026-12-01T18:00:00.000Z", "bench2",
                                         "", kzd::CheckVerdict::Stopped);
    attempt.Kind = kzd::AttemptKind::Watch;
    attempt.Reason = "stopped by SIGTERM after 3.1 of 3600 s";
    attempt.Checks.clear();
    attempt.Watch = kzd::StoredWatch{At("2026-12-01T17:59:56.900Z"),
                                     At("2026-12-01T18:00:00.000Z"),
                                     "SIGTERM",
                                     "31 frames, none failed",
                                     "burn-in.csv",
                                     std::string(64, 'a')};
    QVERIFY(kzd::StoreAttempt(connection, attempt));
    QCOMPARE(Cell(connection,
                  "SELECT concat_ws('|', kind, verdict, reason,"
                  " to_char(watch_start AT TIME ZONE 'UTC', 'HH24:MI:SS.MS'),"
                  " to_char(watch_end AT TIME ZONE 'UTC', 'HH24:MI:SS.MS'), ended_by, summary,"
                  " log_name, length(log_sha256), variant = '') FROM attempts"),
             std::string("watch|STOPPED|stopped by SIGTERM after 3.1 of 3600 s|17:59:56.900|"
                         "18:00:00.000|SIGTERM|31 frames, none failed|burn-in.csv|64|t"));
    QCOMPARE(Cell(connection, "SELECT count(*) FROM checks"), std::string("0"));
}

void TestStoreDatabase::textVerbatim_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("quotes") << QByteArray("O'Brien \"the\" `bench`");
    QTest::newRow("backslashes") << QByteArray("C:\\boards\\ \\' \\\\x00 \\n");
    QTest::newRow("semicolons") << QByteArray("a; b;; SELECT 1;");
    QTest::newRow("injection") << QByteArray("'); DROP TABLE attempts; --");
    QTest::newRow("dollar quoting") << QByteArray("$$; DROP TABLE checks; $$ $1 $tag$");
    QTest::newRow("non-ASCII") << QByteArray("Prüfplatz Ø 測試 ✓ €");
    QTest::newRow("64 bytes") << QByteArray(64, 'x');
    QTest::newRow("64 bytes of two-byte letters") << QString(32, QChar(0xE9)).toUtf8();
    QTest::newRow("percent and placeholders") << QByteArray("%s %d %n ? :name");
    QTest::newRow("an array's own marks") << QByteArray("{a,\"b\"},NULL \\\" }{");
    QTest::newRow("the word NULL") << QByteArray("NULL");
}

void TestStoreDatabase::textVerbatim() {
    QFETCH(QByteArray, text);
    static kzd::PgConnection connection = [] {
        kzd::PgConnection made(FreshDatabase("kzd_text"));
        kzd::InitSchema(made);
        return made;
    }();
    const std::string value = text.toStdString();
    kzd::StoredAttempt attempt =
        Attempt(value, value, "2026-12-01T10:00:00.000Z", value, value, kzd::CheckVerdict::Fail);
    attempt.Operator = attempt.Port = attempt.PortById = attempt.LimitsVersion = value;
    attempt.Reason = value;
    attempt.Checks.push_back({value, 1.5, std::nullopt, std::nullopt, false});
    QVERIFY(kzd::StoreAttempt(connection, attempt));
    const kzd::PgResult row = connection.Exec(
        "reading back",
        "SELECT attempt_id, serial, station, operator, port, port_by_id, variant, limits_version,"
        " reason FROM attempts WHERE attempt_id = $1",
        {value});
    QCOMPARE(PQntuples(row.get()), 1);
    for (int column = 0; column < PQnfields(row.get()); ++column) {
        QCOMPARE(kzd::TextAt(row, 0, column).value_or("(null)"), value);
    }
    QCOMPARE(
        Cell(connection, "SELECT key FROM checks WHERE attempt_id = $1 AND reading = 1.5", {value}),
        value);
    QCOMPARE(Cell(connection, "SELECT count(*) FROM checks WHERE attempt_id = $1", {value}),
             std::string("3"));
    // Every table is still there.
    QCOMPARE(Cell(connection, "SELECT to_regclass('attempts') IS NOT NULL AND"
                              " to_regclass('checks') IS NOT NULL"),
             std::string("t"));
}

void TestStoreDatabase::storedOnceFromManyStations() {
    const std::string database = FreshDatabase("kzd_many");
    {
        kzd::PgConnection connection(database);
        kzd::InitSchema(connection);
    }
    // Ten stations send the same ten attempts at once, each in its own order.
    constexpr int kStations = 10;
    constexpr int kAttempts = 10;
    std::atomic<int> stored = 0;
    std::mutex errorsLock;
    std::vector<std::string> errors;
    std::atomic<int> ready = 0;
    std::vector<std::thread> stations;
    for (int station = 0; station < kStations; ++station) {
        stations.emplace_back([&, station] {
            try {
                kzd::PgConnection connection(database);
                ++ready;
                while (ready < kStations) {
                    std::this_thread::yield();
                }
                for (int i = 0; i < kAttempts; ++i) {
                    const int n = (i + station) % kAttempts;
                    const kzd::StoredAttempt attempt =
                        Attempt("id-" + std::to_string(n), "SN" + std::to_string(n),
                                "2026-12-01T10:00:00.000Z", "S" + std::to_string(n), "A",
                                kzd::CheckVerdict::Pass);
                    stored += kzd::StoreAttempt(connection, attempt) ? 1 : 0;
                }
            } catch (const std::exception& error) {
                const std::lock_guard lock(errorsLock);
                errors.push_back(error.what());
            }
        });
    }
    for (std::thread& station : stations) {
        station.join();
    }
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());
    QCOMPARE(stored.load(), kAttempts);
    kzd::PgConnection connection(database);
    QCOMPARE(Cell(connection, "SELECT count(DISTINCT attempt_id) || '/' || count(*) FROM attempts"),
             std::to_string(kAttempts) + "/" + std::to_string(kAttempts));
    QCOMPARE(Cell(connection, "SELECT count(*) FROM checks"), std::to_string(2 * kAttempts));
}

void TestStoreDatabase::storedByAStationRole() {
    // The README's grants: a station may add attempts and read, and nothing else.
    const std::string database = FreshDatabase("kzd_roles");
    {
        kzd::PgConnection owner(database);
        kzd::InitSchema(owner);
        owner.ExecScript("a test's role",
                         "DROP ROLE IF EXISTS kzd_test_line_station;"
                         " CREATE ROLE kzd_test_line_station LOGIN;"
                         " REVOKE ALL ON DATABASE kzd_roles FROM PUBLIC;"
                         " GRANT CONNECT ON DATABASE kzd_roles TO kzd_test_line_station;"
                         " GRANT USAGE ON SCHEMA public TO kzd_test_line_station;"
                         " GRANT SELECT ON ALL TABLES IN SCHEMA public"
                         "  TO kzd_test_line_station;"
                         " GRANT INSERT ON attempts, checks TO kzd_test_line_station;");
    }
    kzd::PgConnection station(database + " user=kzd_test_line_station");
    const kzd::StoredAttempt attempt =
        Attempt("s1-1", "SN1", "2026-12-01T10:00:00.000Z", "S1", "A", kzd::CheckVerdict::Fail);
    QVERIFY(kzd::StoreAttempt(station, attempt));
    QVERIFY(!kzd::StoreAttempt(station, attempt));
    QCOMPARE(Cell(station, "SELECT boards FROM kzd_yield_by_station WHERE station = 'S1'"),
             std::string("1"));
    // An --init with nothing to do is allowed; changing what is stored is not.
    QCOMPARE(kzd::InitSchema(station).From, kzd::KnownSchemaVersion());
    for (const char* change :
         {"DELETE FROM checks", "UPDATE attempts SET verdict = 'PASS'", "TRUNCATE attempts",
          "DROP VIEW kzd_board_history", "CREATE TABLE mine (x integer)"}) {
        QVERIFY_THROWS_EXCEPTION(kzd::StoreError, station.ExecScript("a station's change", change));
    }
    QCOMPARE(Cell(station, "SELECT verdict || ' ' || (SELECT count(*) FROM checks) FROM attempts"),
             std::string("FAIL 2"));
    // The functions that run with their owner's rights (the boards' trigger) are the
    // owner's alone: a station cannot call them to write what it may not.
    QCOMPARE(Cell(station, "SELECT count(*) FILTER (WHERE has_function_privilege("
                           "'kzd_test_line_station', oid, 'EXECUTE')) || ' of some: ' ||"
                           " (count(*) > 0) FROM pg_proc"
                           " WHERE pronamespace = 'public'::regnamespace AND prosecdef"),
             std::string("0 of some: true"));
}

// A session's temporary table of the same name never stands in for the line's boards:
// the attempt's board lands in public.boards.
void TestStoreDatabase::boardsOfTheLineWhateverTheSession() {
    const std::string database = FreshDatabase("kzd_temp_boards");
    kzd::PgConnection owner(database);
    kzd::InitSchema(owner);
    owner.ExecScript("a session's own boards", "CREATE TEMP TABLE boards (LIKE public.boards)");
    try {
        QVERIFY(kzd::StoreAttempt(owner, Attempt("t1-1", "SN-T", "2026-12-01T10:00:00.000Z", "S1",
                                                 "A", kzd::CheckVerdict::Pass)));
    } catch (const kzd::StoreError& error) {
        QFAIL(error.what()); // the trigger wrote to the session's table
    }
    QCOMPARE(Cell(owner, "SELECT (SELECT string_agg(serial, ',') FROM public.boards) || ' / ' ||"
                         " (SELECT count(*) FROM pg_temp.boards)"),
             std::string("SN-T / 0"));
}

// What a station's role may try on another station's attempts, and what the database
// makes of it.
enum class StationStep { CheckOfAnotherAttempt, ForgedReceived, CheckOfItsOwnLater };
Q_DECLARE_METATYPE(StationStep)

void TestStoreDatabase::stationWritesOnlyItsOwn_data() {
    QTest::addColumn<StationStep>("step");
    QTest::newRow("a check row for another station's attempt")
        << StationStep::CheckOfAnotherAttempt;
    QTest::newRow("a check row for its own attempt, later") << StationStep::CheckOfItsOwnLater;
    QTest::newRow("received forged to 1970") << StationStep::ForgedReceived;
}

void TestStoreDatabase::stationWritesOnlyItsOwn() {
    QFETCH(StationStep, step);
    const std::string database = VersionThreeWithStation("kzd_station_own");
    {
        kzd::PgConnection owner(database);
        kzd::InitSchema(owner);
    }
    kzd::PgConnection station(database + " user=kzd_test_line_station");
    // Another station's FAIL of SN1, stored first.
    QVERIFY(kzd::StoreAttempt(station, Attempt("other-1", "SN1", "2026-12-01T10:00:00.000Z", "S2",
                                               "A", kzd::CheckVerdict::Fail)));
    const char* const insertAttempt =
        "INSERT INTO attempts (attempt_id, kind, time, serial, station, operator,"
        " program_version, port, port_by_id, variant, limits_version, limits_sha256, verdict,"
        " reason, frames, received) VALUES ($1, 'check', '2026-12-01 10:00:00+00', 'SN1', 'S1',"
        " 'o', '1', 'p', 'p', 'A', '', '', 'PASS', '', 1, '1970-01-01 00:00:00+00')";
    switch (step) {
    case StationStep::CheckOfAnotherAttempt:
    case StationStep::CheckOfItsOwnLater: {
        const std::string target = step == StationStep::CheckOfAnotherAttempt ? "other-1" : "own-1";
        if (step == StationStep::CheckOfItsOwnLater) {
            station.Exec("the station's attempt", insertAttempt, {"own-1"});
        }
        QVERIFY_THROWS_EXCEPTION(
            kzd::StoreError,
            station.Exec("a station's check row",
                         "INSERT INTO checks VALUES ($1, 'v99', 1, 0, 2, 'FAIL')", {target}));
        QCOMPARE(Cell(station, "SELECT count(*) FROM checks WHERE key = 'v99'"), std::string("0"));
        break;
    }
    case StationStep::ForgedReceived:
        // At the same moment as the other station's FAIL: received orders them, and the
        // server's clock says the FAIL came first.
        station.Exec("the station's attempt", insertAttempt, {"own-1"});
        QCOMPARE(Cell(station, "SELECT received > now() - interval '1 hour' FROM attempts"
                               " WHERE attempt_id = 'own-1'"),
                 std::string("t"));
        QCOMPARE(Cell(station, "SELECT first_verdict || ' ' || last_verdict FROM boards"),
                 std::string("FAIL PASS"));
        break;
    }
    // The checks an attempt brings in its own statement are taken as before.
    QVERIFY(kzd::StoreAttempt(station, Attempt("own-2", "SN2", "2026-12-01T10:00:00.000Z", "S1",
                                               "A", kzd::CheckVerdict::Pass)));
    QCOMPARE(Cell(station, "SELECT count(*) FROM checks WHERE attempt_id = 'own-2'"),
             std::string("2"));
}

// A station's role holds whatever lock it can take; the owner's upgrade still goes
// through, and does not wait for the station.
void TestStoreDatabase::initLockNoStationTakes() {
    const std::string database = VersionThreeWithStation("kzd_init_lock");
    kzd::PgConnection station(database + " user=kzd_test_line_station");
    // The advisory lock an earlier --init took, held by the station's session.
    QCOMPARE(Cell(station, "SELECT pg_try_advisory_lock(4938308)"), std::string("t"));
    {
        kzd::PgTransaction transaction(station);
        QVERIFY_THROWS_EXCEPTION(
            kzd::StoreError, station.ExecScript("the station's lock",
                                                "LOCK TABLE kzd_schema_version IN EXCLUSIVE MODE"));
    }
    // Bounded here, so that a wait shows as a failure instead of a hanging test.
    kzd::PgConnection owner(database + " options='-c lock_timeout=10s'");
    try {
        const kzd::SchemaUpgrade upgrade = kzd::InitSchema(owner);
        QCOMPARE(upgrade.From, 3);
        QCOMPARE(upgrade.To, kzd::KnownSchemaVersion());
    } catch (const kzd::StoreError& error) {
        QFAIL(error.what());
    }
}

void TestStoreDatabase::yield_data() {
    // Worked out by hand from the attempts of initTestCase. A board counts where its
    // first PASS or FAIL attempt was; attempts count where they were made.
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("group");
    // boards, first pass, final pass, first-pass yield, final yield | attempts, passed,
    // failed, without a verdict
    QTest::addColumn<QString>("figures");
    // Day 1: SN1 (pass), SN2 (fail, then pass on day 2), SN3 (fail, fail); SN4's
    // NO-ANSWER counts as an attempt only.
    QTest::newRow("day 1") << "kzd_yield_by_day"
                           << "2026-12-01"
                           << "3 1 2 33.3 66.7 | 5 1 3 1";
    // Day 2: SN4 (first judged here: pass), SN6 (pass, then fail); SN2's retest and SN5's
    // PORT-ERROR are attempts only.
    QTest::newRow("day 2") << "kzd_yield_by_day"
                           << "2026-12-02"
                           << "2 2 1 100.0 50.0 | 5 3 1 1";
    QTest::newRow("station 1") << "kzd_yield_by_station"
                               << "S1"
                               << "3 2 3 66.7 100.0 | 4 2 1 1";
    QTest::newRow("station 2") << "kzd_yield_by_station"
                               << "S2"
                               << "2 1 0 50.0 0.0 | 6 2 3 1";
    QTest::newRow("variant A") << "kzd_yield_by_variant"
                               << "A"
                               << "3 2 2 66.7 66.7 | 6 3 2 1";
    QTest::newRow("variant B") << "kzd_yield_by_variant"
                               << "B"
                               << "2 1 1 50.0 50.0 | 4 1 2 1";
}

void TestStoreDatabase::yield() {
    QFETCH(QString, view);
    QFETCH(QString, group);
    QFETCH(QString, figures);
    kzd::PgConnection connection(yieldDatabase_);
    connection.ExecScript("a test's time zone", "SET TIME ZONE 'UTC'");
    const std::string key = view.endsWith("day")       ? "day::text"
                            : view.endsWith("station") ? "station"
                                                       : "variant";
    const std::string sql = "SELECT concat_ws(' ', boards, first_pass, final_pass,"
                            " first_pass_yield, final_yield, '|', attempts, passed, failed,"
                            " without_verdict) FROM " +
                            view.toStdString() + " WHERE " + key + " = $1";
    QCOMPARE(Cell(connection, sql.c_str(), {group.toStdString()}), figures.toStdString());
    QCOMPARE(Cell(connection, ("SELECT count(*) FROM " + view.toStdString()).c_str()),
             std::string("2"));
}

void TestStoreDatabase::failingChecksAndHistory() {
    kzd::PgConnection connection(yieldDatabase_);
    connection.ExecScript("a test's time zone", "SET TIME ZONE 'UTC'");
    // Four FAIL attempts, each with +50V out of its window.
    QCOMPARE(Cell(connection, "SELECT string_agg(serial || ' ' || key || ' ' || reading || ' ' ||"
                              " window_min || '..' || window_max, ', ' ORDER BY time)"
                              " FROM kzd_failing_checks"),
             std::string("SN2 v50 55.4 42..55, SN3 v50 55.4 42..55, SN3 v50 55.4 42..55, "
                         "SN6 v50 55.4 42..55"));
    QCOMPARE(Cell(connection, "SELECT string_agg(station || ' ' || verdict, ', ' ORDER BY time)"
                              " FROM kzd_board_history WHERE serial = 'SN4'"),
             std::string("S2 NO-ANSWER, S1 PASS"));
    // A day is the session's: at UTC+14 every attempt of the first day falls on the
    // second, and those from 10:00Z on the second day on the third.
    connection.ExecScript("a test's time zone", "SET TIME ZONE 'Pacific/Kiritimati'");
    QCOMPARE(Cell(connection, "SELECT string_agg(day || ':' || boards || '/' || attempts, ','"
                              " ORDER BY day) FROM kzd_yield_by_day"),
             std::string("2026-12-02:4/7,2026-12-03:1/3"));
}

// A cell is taken by its column's name, wherever the answer puts the column; one the
// answer lacks is an error naming it, never another column's cell.
void TestStoreDatabase::cellsByName() {
    kzd::PgConnection connection(yieldDatabase_);
    const kzd::NamedRows rows(
        connection.Exec("a test's query", "SELECT 1.5::float8 AS reading, NULL::text AS reason, "
                                          "'FAIL' AS verdict, 7 AS frames, 'ok' AS \"Frames\""),
        "a test's query");
    QCOMPARE(rows.Count(), 1);
    QCOMPARE(rows.Count(0, "frames"), 7);
    QCOMPARE(rows.Text(0, "Frames"), std::string("ok"));
    QCOMPARE(rows.Verdict(0, "verdict"), kzd::CheckVerdict::Fail);
    QCOMPARE(rows.Number(0, "reading"), std::optional<double>(1.5));
    QCOMPARE(rows.Cell(0, "reason"), std::optional<std::string>());
    QCOMPARE(rows.Text(0, "reason"), std::string());
    try {
        (void)rows.Text(0, "serial");
        QFAIL("a column the answer lacks gave a cell");
    } catch (const kzd::StoreError& error) {
        QCOMPARE(std::string(error.what()),
                 std::string("the database's answer to a test's query has no column \"serial\""));
    }
    QVERIFY_THROWS_EXCEPTION(kzd::StoreError, (void)rows.Count(0, "verdict"));
}

QTEST_GUILESS_MAIN(TestStoreDatabase)
#include "test_store_database.moc"
