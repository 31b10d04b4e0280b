#pragma once

#include "store/connection.h"

#include <span>
#include <string_view>

namespace kzd {

// One of the schema's SQL files, as built into the program from sql/.
struct SchemaFile {
    int Number; // its version: 1, 2, 3... in order
    std::string_view Name;
    std::string_view Text;
};

// Every file in version order.
std::span<const SchemaFile> SchemaFiles();
// The newest schema version this program knows: the last file's number.
int KnownSchemaVersion();

// A database whose schema is newer than this program knows; nothing was changed.
class SchemaTooNewError : public StoreError {
public:
    SchemaTooNewError(const std::string& database, int found, int known);
    int Found() const { return found_; }

private:
    int found_;
};

// The schema version of the database; 0 for one without the schema.
int SchemaVersion(PgConnection& connection);

struct SchemaUpgrade {
    int From = 0;
    int To = 0;
};

// Throws StoreError, saying how to create one that is, unless the database keeps its text
// in UTF8: any other encoding (LATIN1, EUC_JP, SQL_ASCII) cannot hold every name.
void RequireUtf8(PgConnection& connection);

// Refuses a database that is not UTF8 (RequireUtf8), then creates the schema, or brings it
// up to the newest version: each missing file in a
// transaction of its own with its version row. Holds an advisory lock meanwhile, so
// stations doing this at once wait for each other and the later ones find it done.
// Throws SchemaTooNewError (nothing changed) or StoreError.
SchemaUpgrade InitSchema(PgConnection& connection);

} // namespace kzd
