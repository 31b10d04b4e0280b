#include "store/schema.h"

#include <algorithm>

namespace kzd {

namespace {

// What serialises --init's: kzd_schema_version locked against every other lock but a
// reader's, for the transaction that applies one file. LOCK in this mode needs a right a
// station's role lacks (UPDATE, DELETE or TRUNCATE on the table), so no station can hold
// it and keep the owner's upgrade waiting; an advisory lock any role can take.
constexpr const char* kInitLock = "LOCK TABLE kzd_schema_version IN EXCLUSIVE MODE";

// Applies `file` with its version row in a transaction of its own, under the lock, the
// version read again under it: an --init that waited finds the file applied. Returns the
// version the database then has.
int ApplyFile(PgConnection& connection, const SchemaFile& file) {
    const std::string what = "applying " + std::string(file.Name);
    PgTransaction transaction(connection);
    int version = 0;
    if (file.Number > 1) {
        connection.Exec("waiting for another station's --init", kInitLock);
        version = SchemaVersion(connection);
    }
    if (version < file.Number) {
        connection.ExecScript(what, std::string(file.Text));
        connection.Exec(what, "INSERT INTO kzd_schema_version (version, file) VALUES ($1, $2)",
                        {std::to_string(file.Number), std::string(file.Name)});
    }
    transaction.Commit();
    return std::max(version, file.Number);
}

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
    SchemaUpgrade upgrade;
    upgrade.From = SchemaVersion(connection);
    if (upgrade.From > KnownSchemaVersion()) {
        throw SchemaTooNewError(connection.Name(), upgrade.From, KnownSchemaVersion());
    }
    upgrade.To = upgrade.From;
    for (const SchemaFile& file : SchemaFiles()) {
        if (file.Number <= upgrade.To) {
            continue;
        }
        try {
            upgrade.To = ApplyFile(connection, file);
        } catch (const StoreError&) {
            // The first file makes the table the lock is taken on: when another --init
            // applied it at the same moment, this one's CREATE is what failed, and this
            // one goes on from what that one made.
            const int found = file.Number == 1 ? SchemaVersion(connection) : 0;
            if (found < 1) {
                throw;
            }
            upgrade.From = upgrade.To = found;
        }
    }
    return upgrade;
}

} // namespace kzd
