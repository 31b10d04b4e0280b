#include "store/schema.h"

namespace kzd {

namespace {

// The advisory lock every kzd-check --init takes: "KZD" read as a number.
constexpr const char* kInitLock = "4938308";

// Holds the advisory lock for as long as it lives; the server lets it go with the
// session too.
class InitLock {
public:
    explicit InitLock(PgConnection& connection) : connection_(connection) {
        connection_.Exec("waiting for another station's --init",
                         "SELECT pg_advisory_lock($1::bigint)", {kInitLock});
    }
    InitLock(const InitLock&) = delete;
    InitLock& operator=(const InitLock&) = delete;
    ~InitLock() {
        const char* values[] = {kInitLock};
        PgResult ignored(PQexecParams(connection_.Get(), "SELECT pg_advisory_unlock($1::bigint)", 1,
                                      nullptr, values, nullptr, nullptr, 0));
    }

private:
    PgConnection& connection_;
};

} // namespace

int KnownSchemaVersion() {
    return SchemaFiles().back().Number;
}

SchemaTooNewError::SchemaTooNewError(const std::string& database, int found, int known)
    : StoreError("the database " + database + " has schema version " + std::to_string(found) +
                 ", newer than this program knows (" + std::to_string(known) +
                 "): use a newer kzd-check; nothing was changed"),
      found_(found) {}

int SchemaVersion(PgConnection& connection) {
    const PgResult table = connection.Exec("reading the schema version",
                                           "SELECT to_regclass('kzd_schema_version') IS NOT NULL");
    if (TextAt(table, 0) != "t") {
        return 0;
    }
    const PgResult version = connection.Exec(
        "reading the schema version", "SELECT coalesce(max(version), 0) FROM kzd_schema_version");
    return std::stoi(TextAt(version, 0).value_or("0"));
}

void RequireUtf8(PgConnection& connection) {
    const PgResult found =
        connection.Exec("reading the database's encoding",
                        "SELECT current_setting('server_encoding'), current_database()");
    const std::string encoding = TextAt(found, 0).value_or("");
    if (encoding == "UTF8") {
        return;
    }
    const std::string database = TextAt(found, 0, 1).value_or("");
    throw StoreError("the database " + connection.Name() + " keeps text in " + encoding +
                     ", which cannot hold every name a station may give: a line's database is "
                     "UTF8; create one with createdb -E UTF8 -T template0 " +
                     database +
                     " (or CREATE DATABASE ... ENCODING 'UTF8' TEMPLATE template0); "
                     "nothing was changed");
}

SchemaUpgrade InitSchema(PgConnection& connection) {
    RequireUtf8(connection);
    const InitLock lock(connection);
    SchemaUpgrade upgrade;
    upgrade.From = SchemaVersion(connection);
    if (upgrade.From > KnownSchemaVersion()) {
        throw SchemaTooNewError(connection.Name(), upgrade.From, KnownSchemaVersion());
    }
    upgrade.To = upgrade.From;
    for (const SchemaFile& file : SchemaFiles()) {
        if (file.Number <= upgrade.From) {
            continue;
        }
        const std::string what = "applying " + std::string(file.Name);
        PgTransaction transaction(connection);
        connection.ExecScript(what, std::string(file.Text));
        connection.Exec(what, "INSERT INTO kzd_schema_version (version, file) VALUES ($1, $2)",
                        {std::to_string(file.Number), std::string(file.Name)});
        transaction.Commit();
        upgrade.To = file.Number;
    }
    return upgrade;
}

} // namespace kzd
