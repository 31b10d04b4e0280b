#pragma once

#include "results/verdict.h"
#include "store/connection.h"
#include "yield_figures.h"

#include <optional>
#include <string>

namespace kzd {

// Which attempts and boards of a line's database a page takes: boards by where and when
// they began (their first judged attempt, as the yield counts them), attempts by where and
// when they were made. A board's final verdict is its last judged attempt's, whenever that
// was: a retest after `Until` still counts. Days are local days, "2024-05-01", both ends
// included.
struct DatabaseScope {
    std::optional<std::string> Since;
    std::optional<std::string> Until;
    std::optional<std::string> Station;
    std::optional<std::string> Variant;
};

// "boards begun and attempts made from 2024-05-01 to 2024-05-31 at station \"B1\"", or
// "" for every attempt.
std::string ScopeText(const DatabaseScope& scope);

// The verdict in a cell; throws StoreError for a word this program does not know.
CheckVerdict VerdictAt(const PgResult& result, int row, int column);

// Whether `day` is a date as --since and --until take it: "2024-05-01".
bool IsDay(const std::string& day);

// The database a page cannot be made from: its schema is older than the page needs, or
// its days are not this machine's. The text says what to do.
class DatabaseReadError : public StoreError {
public:
    using StoreError::StoreError;
};

// The calendar a page shows, as the database's kzd_time_shown() has it: attempts at other
// times (an upgraded database may hold some) are set apart, named with their time as
// stored.
inline constexpr const char* kShownCalendar = "1970 to 2199, UTC";

// An attempt's time as stored, for one outside the calendar: "2300-01-01 00:00:00 UTC",
// "0044-03-15 12:00:00 BC UTC", "infinity"; never wrapped into the calendar. SQL over the
// attempt `a`, in a session of ISO dates (PrepareToRead).
inline constexpr const char* kStoredTime =
    "(a.time AT TIME ZONE 'UTC')::text || CASE WHEN isfinite(a.time) THEN ' UTC' ELSE '' END";

// Readies a session for a page: checks that the database's schema is one a page can read
// (throws SchemaTooNewError or DatabaseReadError), and sets the session's time zone to the
// one localtime_r uses here (LocalZoneName), so that the server's days are this
// machine's, and its dates to ISO's style ("2024-05-01"); DatabaseReadError when the server
// does not know the zone.
void PrepareToRead(PgConnection& connection);

// Makes the transaction just begun see one moment of the database, read only, while
// stations go on storing.
void ReadOneMoment(PgConnection& connection);

// The text in a cell; "" for NULL.
std::string CellText(const PgResult& result, int row, int column);

// The yield's figures computed by the server: one transaction that sees one moment of the
// database, fetching counts per day, station and variant and the lists' bounded rows, never
// every attempt. The same figures as ReadYield gives for the same attempts in record files
// (but Files, Notes and Repeats: an attempt is stored once). Throws StoreError.
YieldFigures DatabaseYield(PgConnection& connection, const DatabaseScope& scope,
                           const ListBounds& bounds = {});

} // namespace kzd
