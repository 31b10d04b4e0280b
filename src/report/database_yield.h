#pragma once

#include "store/connection.h"
#include "store/read_session.h"
#include "store/read_yield.h"
#include "yield_figures.h"

#include <string>

namespace kzd {

// "boards begun and attempts made from 2024-05-01 to 2024-05-31 at station \"B1\"", or
// "" for every attempt.
std::string ScopeText(const DatabaseScope& scope);

// Whether `day` is a date as --since and --until take it: "2024-05-01".
bool IsDay(const std::string& day);

// How many attempts at times the page cannot show it names, one note each.
inline constexpr std::size_t kSetApartNamed = 20;

// The yield's figures from the rows store/ reads in one moment of the database (counts per
// day, station and variant and the lists' bounded rows, never every attempt), in this
// machine's days. The same figures as ReadYield gives for the same attempts in record
// files (but Files, Notes and Repeats: an attempt is stored once). Throws StoreError
// (DatabaseReadError for a database a page cannot be made from).
YieldFigures DatabaseYield(PgConnection& connection, const DatabaseScope& scope,
                           const ListBounds& bounds = {});

} // namespace kzd
