#pragma once

// One board's attempts and their checks, read from a line's database in one moment of it.

#include "results/stored_attempt.h"
#include "store/connection.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kzd {

// One attempt of a board as stored, every text cut by the server to one character more
// than the read's TextBytes.
struct BoardAttemptRow {
    std::string Id;
    AttemptKind Kind = AttemptKind::Check;
    // Whole seconds; none for a time outside the calendar the pages show, which StoredTime
    // then gives as the server writes it ("2300-01-01 00:00:00 UTC").
    std::optional<std::chrono::system_clock::time_point> Time;
    std::string StoredTime;
    std::string Station;
    std::string Operator;
    std::string ProgramVersion;
    std::string Port;
    std::string Variant;
    std::string LimitsVersion;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason;
    int Frames = 0;
    std::string EndedBy;             // a watch's
    std::string LogName;             // a watch's
    std::vector<StoredCheck> Checks; // by key
};

struct BoardReadBounds {
    std::size_t Shown = 1000;  // the latest attempts in the calendar
    std::size_t SetApart = 20; // the earliest outside it
    std::size_t TextBytes = 1000;
};

struct BoardRows {
    int ShownCount = 0;                    // every attempt in the calendar
    std::vector<BoardAttemptRow> Attempts; // in time order
    int SetApartCount = 0;                 // every attempt outside it
    std::vector<BoardAttemptRow> SetApart;
};

// The board's attempts with their checks, read in one REPEATABLE READ, READ ONLY
// transaction after PrepareToRead(connection, zone). Throws DatabaseReadError or
// StoreError.
BoardRows ReadBoardRows(PgConnection& connection, const std::string& serial,
                        const BoardReadBounds& bounds, const std::string& zone);

} // namespace kzd
