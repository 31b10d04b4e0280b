// kzd-check --database CONNINFO --init: a line's database created, upgraded, a newer one
// refused, one that cannot be reached, against the tests' throw-away server.

#include "check_process.h"
#include "store/schema.h"
#include "store_fixture.h"

#include <QTemporaryDir>
#include <QTest>

using kzd::testing::Cell;
using kzd::testing::FreshDatabase;
using kzd::testing::Outcome;
using kzd::testing::RunCheck;

// Runs the program as a child process against databases made for each case, and compares its exit
// status and both outputs with what an operator should read. Where the server can be reached, a
// second connection from the test then looks into the same database, so that a message is not
// taken on its word: tables, version rows and their absence are read back. The refusals and the
// failed connection share exit status 6 and an empty standard output, so the text on standard
// error is what tells them apart.
class TestCheckDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void refused();
    void notUtf8_data();
    void notUtf8();
    void unreachable();
};

void TestCheckDatabase::initTestCase() {
    // Qt Test runs no test function after a skip or failure in this slot, so the server is asked
    // for once, here.
    KZD_REQUIRE_TEST_SERVER();
}

void TestCheckDatabase::init() {
    // Qt Test calls a slot of this name before each test function and data row: five times in a
    // full run, three of them for the encodings.
    const QString database = QString::fromStdString(FreshDatabase("kzd_check_init"));
    const QString known = QString::number(kzd::KnownSchemaVersion());

    const Outcome created = RunCheck({"--database", database, "--init"});
    QCOMPARE(created.ExitCode, 0);
    QCOMPARE(QString::fromUtf8(created.Out), "schema version " + known + " (created)\n");
    QVERIFY2(created.Err.isEmpty(), qPrintable(created.Err));

    // The same database again, with the options the other way round: neither the order nor a
    // repeated run may turn success into an error.
    const Outcome again = RunCheck({"--init", "--database", database});
    QCOMPARE(again.ExitCode, 0);
    QCOMPARE(QString::fromUtf8(again.Out), "schema version " + known + " (already up to date)\n");

    // A database of the first version only is brought up to this one.
    const std::string first = FreshDatabase("kzd_check_first");
    kzd::PgConnection connection(first);
    {
        // Committed before the program starts, because its own connection would not see
        // uncommitted rows.
        kzd::PgTransaction transaction(connection);
        const kzd::SchemaFile& file = kzd::SchemaFiles().front();
        connection.ExecScript("the first schema", std::string(file.Text));
        // No columns are named, so the values must follow the first schema's column order: number,
        // then file name.
        connection.Exec("its version", "INSERT INTO kzd_schema_version VALUES ($1, $2)",
                        {std::to_string(file.Number), std::string(file.Name)});
        transaction.Commit();
    }
    const Outcome upgraded = RunCheck({"--database", QString::fromStdString(first), "--init"});
    QCOMPARE(upgraded.ExitCode, 0);
    QCOMPARE(QString::fromUtf8(upgraded.Out), "schema version " + known + " (upgraded from 1)\n");
    // to_regclass gives NULL for a missing table instead of an error, so a failed upgrade shows as
    // "f".
    QCOMPARE(Cell(connection, "SELECT to_regclass('kzd_yield_by_day') IS NOT NULL"),
             std::string("t"));
    // One row per version: with 3 known, the row inserted above plus two from the upgrade.
    QCOMPARE(Cell(connection, "SELECT count(*) FROM kzd_schema_version"),
             std::to_string(kzd::KnownSchemaVersion()));
}

void TestCheckDatabase::refused() {
    const std::string database = FreshDatabase("kzd_check_newer");
    kzd::PgConnection connection(database);
    kzd::InitSchema(connection);
    const int newer = kzd::KnownSchemaVersion() + 1;
    // Only this row makes the database newer; its tables stay those of the known version.
    connection.Exec("a test's upgrade",
                    "INSERT INTO kzd_schema_version (version, file) VALUES ($1, 'next.sql')",
                    {std::to_string(newer)});
    const Outcome outcome = RunCheck({"--database", QString::fromStdString(database), "--init"});
    QCOMPARE(outcome.ExitCode, 6);
    QVERIFY(outcome.Out.isEmpty());
    QCOMPARE(outcome.Err,
             QString("kzd-check: the database %1 has schema version %2, newer than this program "
                     "knows (%3): use a newer kzd-check; nothing was changed\n")
                 .arg(QString::fromStdString(database))
                 .arg(newer)
                 .arg(kzd::KnownSchemaVersion()));
    QCOMPARE(Cell(connection, "SELECT max(version) FROM kzd_schema_version"),
             std::to_string(newer));
}

// A database that cannot hold every name a station may give is refused before anything
// is made in it, with how to make one that can.
void TestCheckDatabase::notUtf8_data() {
    QTest::addColumn<QString>("encoding");
    QTest::newRow("LATIN1") << "LATIN1";
    QTest::newRow("EUC_JP") << "EUC_JP";
    QTest::newRow("SQL_ASCII") << "SQL_ASCII";
}

void TestCheckDatabase::notUtf8() {
    QFETCH(QString, encoding);
    const std::string name = "kzd_check_" + encoding.toLower().toStdString();
    // PostgreSQL takes an encoding other than the template's only from template0, and the C locale
    // goes with any encoding.
    const std::string database =
        FreshDatabase(name, "ENCODING '" + encoding.toStdString() +
                                "' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'");
    const Outcome outcome = RunCheck({"--database", QString::fromStdString(database), "--init"});
    QCOMPARE(outcome.ExitCode, 6);
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY2(outcome.Err.startsWith("kzd-check: the database " + QString::fromStdString(database) +
                                    " keeps text in " + encoding +
                                    ", which cannot hold every name"),
             qPrintable(outcome.Err));
    QVERIFY2(outcome.Err.contains("createdb -E UTF8 -T template0 " + QString::fromStdString(name)),
             qPrintable(outcome.Err));
    QCOMPARE(outcome.Err.count('\n'), 1);
    // Looks only after the refusal: a missing version table shows that the encoding was judged
    // before the schema was begun.
    kzd::PgConnection connection(database);
    QCOMPARE(Cell(connection, "SELECT to_regclass('kzd_schema_version') IS NULL"),
             std::string("t"));
}

void TestCheckDatabase::unreachable() {
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // libpq takes a host that begins with a slash as a socket directory; an empty one fails
    // without needing a server.
    const Outcome outcome = RunCheck(
        {"--database", "host=" + empty.path() + " dbname=kzd password='s3 cr3t'", "--init"});
    QCOMPARE(outcome.ExitCode, 6);
    QVERIFY(outcome.Out.isEmpty());
    QVERIFY2(outcome.Err.startsWith("kzd-check: cannot connect to the database host=" +
                                    empty.path() + " dbname=kzd password=***: "),
             qPrintable(outcome.Err));
    // The password holds a space, so masking that stopped there would still print cr3t.
    QVERIFY2(!outcome.Err.contains("s3 cr3t") && !outcome.Err.contains("cr3t"),
             qPrintable(outcome.Err));
}

QTEST_GUILESS_MAIN(TestCheckDatabase)
#include "test_check_database.moc"
