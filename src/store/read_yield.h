#pragma once

// The rows a yield page is made of, read from a line's database in one moment of it: the
// boards and attempts counted per day, station and variant, the failing checks, and the
// lists' bounded rows. The server counts; never an attempt each comes over.

#include "results/verdict.h"
#include "store/connection.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kzd {

// Which attempts and boards a page takes: boards by where and when they began (their first
// judged attempt, as the yield counts them), attempts by where and when they were made. A
// board's final verdict is its last judged attempt's, whenever that was: a retest after
// `Until` still counts. Days are local days, "2024-05-01", both ends included.
struct DatabaseScope {
    std::optional<std::string> Since;
    std::optional<std::string> Until;
    std::optional<std::string> Station;
    std::optional<std::string> Variant;
};

// How many rows the lists take, and how much of each text: every text comes cut by the
// server to one character more than TextBytes.
struct YieldReadBounds {
    std::size_t RetestedBoards = 100;
    std::size_t AttemptsPerBoard = 10;
    std::size_t WithoutVerdict = 500;
    std::size_t SetApart = 20;
    std::size_t TextBytes = 160;
};

// The boards begun in one day, station and variant: judged ones, passed first time and in
// the end; never judged; tested more than once.
struct BoardGroupRow {
    std::string Day; // "2024-05-01", in the session's time zone
    std::string Station;
    std::string Variant;
    int Judged = 0;
    int FirstPass = 0;
    int FinalPass = 0;
    int Unjudged = 0;
    int Retested = 0;
};

// The attempts made in one day, station and variant with one verdict, and the first and
// last of their times (whole seconds), by which the day can be checked.
struct AttemptGroupRow {
    std::string Day;
    std::string Station;
    std::string Variant;
    CheckVerdict Verdict = CheckVerdict::Pass;
    int Count = 0;
    std::chrono::system_clock::time_point First;
    std::chrono::system_clock::time_point Last;
};

// A check and how often it failed in FAIL attempts.
struct FailingCheckRow {
    std::string Key;
    int Count = 0;
};

// One attempt as a list shows it; its time in whole seconds.
struct ListedAttemptRow {
    std::chrono::system_clock::time_point Time;
    std::string Serial;
    std::string Station;
    std::string Variant;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason;
};

// A board tested again, with its latest attempts in time order.
struct RetestedBoardRow {
    std::string Serial;
    int Attempts = 0; // all of them
    std::vector<ListedAttemptRow> Latest;
};

// An attempt at a time the pages cannot show, with that time as the server writes it
// ("2300-01-01 00:00:00 UTC", "infinity"), never wrapped into the calendar.
struct SetApartRow {
    std::string Id;
    std::string Serial;
    std::string Station;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string StoredTime;
};

struct YieldRows {
    std::vector<BoardGroupRow> Boards;
    std::vector<AttemptGroupRow> Attempts;
    std::vector<FailingCheckRow> FailingChecks;
    // The boards tested again most recently, by serial as bytes sort.
    std::vector<RetestedBoardRow> Retested;
    // The latest attempts without a verdict, in time order.
    std::vector<ListedAttemptRow> WithoutVerdict;
    // The earliest attempts at times the pages cannot show (none in a scope of days: they
    // are on no day), and how many there are in all.
    std::vector<SetApartRow> SetApart;
    int SetApartCount = 0;
};

// Every row of a yield page, read in one REPEATABLE READ, READ ONLY transaction after
// PrepareToRead(connection, zone). The list without a verdict takes the attempts whose
// verdict is none of `judged`, the verdicts that judge a board (the yield's rule says
// which). Throws DatabaseReadError or StoreError.
YieldRows ReadYieldRows(PgConnection& connection, const DatabaseScope& scope,
                        const YieldReadBounds& bounds, const std::vector<CheckVerdict>& judged,
                        const std::string& zone);

} // namespace kzd
