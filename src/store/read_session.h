#pragma once

// What the pages' reads of a line's database share: the session made ready for them (a
// schema they can read, the machine's days), one moment of the database, and the cells of
// an answer taken by column name.

#include "results/verdict.h"
#include "store/connection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kzd {

// The database a page cannot be made from: its schema is older than a page needs, lacks
// what a page reads, or its days are not this machine's. The text says what to do.
class DatabaseReadError : public StoreError {
public:
    using StoreError::StoreError;
};

// The oldest schema the pages read: its boards' rows follow every change of the attempts
// and count only attempts in the calendar the pages show.
inline constexpr int kReadableSchema = 4;

// The calendar a page shows, as the database's kzd_time_shown() has it: attempts at other
// times (an upgraded database may hold some) are set apart, named with their time as
// stored.
inline constexpr const char* kShownCalendar = "1970 to 2199, UTC";

// An attempt's time as stored, for one outside the calendar: "2300-01-01 00:00:00 UTC",
// "0044-03-15 12:00:00 BC UTC", "infinity"; never wrapped into the calendar. SQL over the
// attempt `a`, in a session of ISO dates (PrepareToRead).
inline constexpr const char* kStoredTimeSql =
    "(a.time AT TIME ZONE 'UTC')::text || CASE WHEN isfinite(a.time) THEN ' UTC' ELSE '' END";

// Readies a session for a page: a schema no older than kReadableSchema (DatabaseReadError
// otherwise; a newer one than this program knows is read, see RethrowUnreadable), and the
// session's time zone set to `zone` (the one localtime_r uses here), so that the server's
// days are this machine's, its dates in ISO's style ("2024-05-01"); DatabaseReadError when
// the server does not know the zone. Returns the schema version.
int PrepareToRead(PgConnection& connection, const std::string& zone);

// Called in a catch block around a page's reads of a database of schema `version`: a newer
// schema than this program knows is read as long as the statements run (added tables and
// columns are no matter); when the server says one names a table, column or function it
// no longer has, that is a DatabaseReadError in kzd-report's words, with the server's
// reason. Anything else is thrown again as it was.
[[noreturn]] void RethrowUnreadable(PgConnection& connection, int version);

// Makes the transaction just begun see one moment of the database, read only, while
// stations go on storing.
void ReadOneMoment(PgConnection& connection);

// An answer's rows, each cell taken by its column's name: a column the answer lacks is a
// StoreError naming it and what was being read, never another column's value.
class NamedRows {
public:
    NamedRows(PgResult result, std::string what);

    int Count() const;
    // The text in a cell; none for NULL.
    std::optional<std::string> Cell(int row, const char* column) const;
    // The text in a cell; "" for NULL.
    std::string Text(int row, const char* column) const;
    // A whole number (0 for NULL); StoreError for anything else.
    std::int64_t Integer(int row, const char* column) const;
    int Count(int row, const char* column) const;
    // A double precision as the server writes it ("NaN" too); none for NULL.
    std::optional<double> Number(int row, const char* column) const;
    // A verdict's word; StoreError for one this program does not know.
    CheckVerdict Verdict(int row, const char* column) const;
    // Whole seconds since the epoch, as a time.
    std::chrono::system_clock::time_point Seconds(int row, const char* column) const;

private:
    int Column(const char* column) const;

    PgResult result_;
    std::string what_;
};

// `column` as the server cuts it for a page that shows `bytes` of it: one character more,
// so that the page's own cut falls where it would on the whole text, and a row's size
// changes nothing beyond that.
std::string CutText(std::string_view column, std::size_t bytes);

} // namespace kzd
