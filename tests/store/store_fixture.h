#pragma once

// The throw-away server the database tests run against (tests/store/pg_cluster.sh, started
// by CTest's fixture), and a fresh database on it for each test.

#include "store/connection.h"
#include "store/schema.h"

#include <QTest>
#include <cstdlib>
#include <string>

namespace kzd::testing {

// "host=... port=... user=kzd_admin", from the fixture; empty when the test was started
// without it.
inline std::string TestServer() {
    const char* server = std::getenv("KZD_TEST_DATABASE_SERVER");
    return server != nullptr ? server : "";
}

// A new, empty database named `name` on the test server (one left by an earlier run is
// dropped first), made with CREATE DATABASE's `options` when given; its connection string.
// Throws StoreError.
inline std::string FreshDatabase(const std::string& name, const std::string& options = {}) {
    kzd::PgConnection admin(TestServer() + " dbname=postgres");
    admin.ExecScript("dropping " + name, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    admin.ExecScript("creating " + name, "CREATE DATABASE " + name + " " + options);
    return TestServer() + " dbname=" + name;
}

// A new database named `name` with this program's schema. Its connection string.
inline std::string InitDatabase(const std::string& name) {
    const std::string database = FreshDatabase(name);
    kzd::PgConnection connection(database);
    kzd::InitSchema(connection);
    return database;
}

// A new database named `name` as an older kzd-check left it: the schema's files up to
// `version` applied by hand, with their version rows. Its connection string.
inline std::string OlderSchema(const std::string& name, int version) {
    const std::string database = FreshDatabase(name);
    kzd::PgConnection connection(database);
    kzd::PgTransaction transaction(connection);
    for (const kzd::SchemaFile& file : kzd::SchemaFiles()) {
        if (file.Number <= version) {
            connection.ExecScript("an older schema", std::string(file.Text));
            connection.Exec("its version", "INSERT INTO kzd_schema_version VALUES ($1, $2)",
                            {std::to_string(file.Number), std::string(file.Name)});
        }
    }
    transaction.Commit();
    return database;
}

// The first cell of a query's first row; "(null)" for NULL.
inline std::string Cell(kzd::PgConnection& connection, const char* sql,
                        const kzd::PgParams& params = {}) {
    return kzd::TextAt(connection.Exec("a test's query", sql, params), 0).value_or("(null)");
}

} // namespace kzd::testing

// What QCOMPARE prints of a std::string that differs.
namespace QTest {
template <> inline char* toString(const std::string& text) {
    return qstrdup(text.c_str());
}
} // namespace QTest

// The server must be there: a database test that cannot reach it fails, never skips.
#define KZD_REQUIRE_TEST_SERVER()                                                                  \
    QVERIFY2(!kzd::testing::TestServer().empty(),                                                  \
             "KZD_TEST_DATABASE_SERVER is not set: run the test through ctest, whose fixture "     \
             "starts the server")
