/*
 * Brings a database's schema up to date by applying, in order, the numbered SQL files above the
 * version it records. The version is the highest number in kzd_schema_version, and each applied
 * file adds its own row there. An advisory lock spans both the version read and the changes, so
 * two runs cannot choose the same files.
 */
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
        // Bounded as every statement is; a connection given up has lost the lock with it.
        if (!connection_.GivenUp()) {
            // A StoreError must not leave a destructor: it would end the program, even while
            // another error is already unwinding.
            try {
                (void)connection_.Exec("letting the --init lock go",
                                       "SELECT pg_advisory_unlock($1::bigint)", {kInitLock});
            } catch (const StoreError&) {
            }
        }
    }

private:
    PgConnection& connection_;
};

} // namespace

int KnownSchemaVersion() {
    // Relies on the list being non-empty and in ascending order.
    return SchemaFiles().back().Number;
}

SchemaTooNewError::SchemaTooNewError(const std::string& database, int found, int known)
    : StoreError("the database " + database + " has schema version " + std::to_string(found) +
                 ", newer than this program knows (" + std::to_string(known) +
                 "): use a newer kzd-check; nothing was changed"),
      found_(found) {}

int SchemaVersion(PgConnection& connection) {
    // to_regclass gives null for a missing table where a plain SELECT would fail, so a fresh
    // database reads as version 0.
    const PgResult table = connection.Exec("reading the schema version",
                                           "SELECT to_regclass('kzd_schema_version') IS NOT NULL");
    if (TextAt(table, 0) != "t") {
        return 0;
    }
    const PgResult version = connection.Exec(
        "reading the schema version", "SELECT coalesce(max(version), 0) FROM kzd_schema_version");
    return std::stoi(TextAt(version, 0).value_or("0"));
}

SchemaUpgrade InitSchema(PgConnection& connection) {
    // Taken before the version is read, so a run that had to wait sees what the earlier one
    // committed. The lock belongs to the session and outlasts each file's commit.
    const InitLock lock(connection);
    SchemaUpgrade upgrade;
    upgrade.From = SchemaVersion(connection);
    if (upgrade.From > KnownSchemaVersion()) {
        throw SchemaTooNewError(connection.Name(), upgrade.From, KnownSchemaVersion());
    }
    upgrade.To = upgrade.From;
    for (const SchemaFile& file : SchemaFiles()) {
        // From version 2 with files 1 to 4, files 1 and 2 are skipped, 3 and 4 run, and To ends at
        // 4.
        if (file.Number <= upgrade.From) {
            continue;
        }
        const std::string what = "applying " + std::string(file.Name);
        // Script and version row commit together, so a failure in file 4 leaves version 3 recorded
        // and the next run resumes at 4.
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
