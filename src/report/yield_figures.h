#pragma once

#include "record_set.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kzd {

// The yield of a group of boards (a day, a station, a variant, or all of them) and the
// attempts made in it.
//
// A board is its serial number. Only attempts that reached a verdict, PASS or FAIL,
// judge a board: it passed first time when its first such attempt passed, and in the end
// when its last one did. A board belongs to the day, station and variant of its first
// judged attempt, so every board is counted once in each table and a retest elsewhere or
// later counts where the board began. Attempts are counted where they were made, each
// by its verdict; NO-ANSWER, PORT-ERROR and STOPPED attempts judge no board.
// A day is the attempt's date in the local time zone (TZ).
//
// An attempt is its id (the attempt_id column), or in records older than the column its
// time, serial, station and verdict: the same one met again (in a copy of a record file
// beside the original) is counted once, and the repeats left out are counted apart.
// A burn-in's line (kind "watch") is an attempt like a check's: its PASS or FAIL judges
// the board.
struct YieldGroup {
    std::string Name; // "2024-05-01", the station, the variant ("" when none was named)
    int Boards = 0;
    int FirstPass = 0;
    int FinalPass = 0;
    std::array<int, kVerdictCount> Attempts{}; // by CheckVerdict

    int AttemptsOf(CheckVerdict verdict) const { return Attempts[VerdictIndex(verdict)]; }
};

// A check in the failing checks' Pareto order.
struct CheckFailures {
    std::string Key;                // "v50", from its column "v50_verdict"
    std::string Label;              // as the panel names it: "+50V", "Fault B"
    int Count = 0;                  // FAIL attempts in which it failed
    double CumulativePercent = 0.0; // of all the check failures, this one and those before
};

// One attempt as the tables list it. Texts here are valid UTF-8.
struct AttemptRow {
    std::string Time; // local: "2024-05-01 14:02:03"
    std::string Day;  // local: "2024-05-01"
    std::string Serial;
    std::string Station;
    std::string Variant;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason;
};

struct RetestedBoard {
    std::string Serial;
    std::vector<AttemptRow> Attempts; // in time order: its latest, when not all are shown
    int AttemptCount = 0;             // all of its attempts
};

// How many rows the lists hold: the figures count every attempt, a page of a year's
// records lists what a person reads. Lowered by the tests.
struct ListBounds {
    std::size_t RetestedBoards = 100;  // the boards tested again most recently
    std::size_t AttemptsPerBoard = 10; // each one's latest attempts
    std::size_t WithoutVerdict = 500;  // the latest attempts without a verdict
    // Of a serial, station, variant or reason in a row, and of a group's name: longer
    // texts are cut, with an ellipsis.
    std::size_t TextBytes = 160;
};

struct YieldFigures {
    // The zone the days and times are in, and what it calls the attempts' times:
    // "Europe/Berlin (CET, CEST)".
    std::string TimeZone;
    YieldGroup All;
    std::vector<YieldGroup> Days;      // in date order
    std::vector<YieldGroup> Stations;  // by name
    std::vector<YieldGroup> Variants;  // by name
    std::vector<CheckFailures> Pareto; // checks that failed, most failures first
    // Boards with more than one attempt, by serial: those whose latest attempt is the
    // latest, as many as ListBounds allows; RetestedCount counts them all.
    std::vector<RetestedBoard> Retested;
    int RetestedCount = 0;
    // NO-ANSWER, PORT-ERROR, STOPPED, in time order: the latest, as many as ListBounds
    // allows; WithoutVerdictCount counts them all.
    std::vector<AttemptRow> WithoutVerdict;
    int WithoutVerdictCount = 0;
    // Boards with attempts, none of them PASS or FAIL: not in any group's Boards.
    int UnjudgedBoards = 0;
    // Attempts met again (the same time, serial, station and verdict), left out.
    int Repeats = 0;
    std::vector<std::string> Files;
    std::vector<ReadNote> Notes;
    // Where the attempts came from when not from Files: "the database host=db.line
    // dbname=kzd_line" (its password masked); and which of them the figures take, when
    // not all: "boards begun and attempts made from 2024-05-01 at station B1".
    std::string Source;
    std::string Scope;
};

// The verdicts that judge a board (JudgesTheBoard, results/verdict.h) in CheckVerdict's
// order, for the database's reads.
std::vector<CheckVerdict> JudgingVerdicts();

// part of whole in percent; 0 when whole is 0.
double Percent(int part, int whole);

// The figures of attempts met one at a time, in the order read: a board is held as what
// the rule needs of it (the day, station and variant of its first judged attempt, its
// first and last judged verdict), an attempt as a 64-bit key for telling repeats, the
// groups as counters, the lists as their bounded rows. Add every attempt, then, when
// ShownSerials() names any, every attempt again in the same order to AddShown (the
// retested boards' rows: which boards is known only at the end), then Figures().
class YieldTally {
public:
    explicit YieldTally(ListBounds bounds = {});
    ~YieldTally();
    YieldTally(const YieldTally&) = delete;
    YieldTally& operator=(const YieldTally&) = delete;

    void Add(const AttemptView& attempt);
    // The retested boards the list shows; ends the first round.
    const std::vector<std::string>& ShownSerials();
    void AddShown(const AttemptView& attempt);
    YieldFigures Figures(const RecordSet& records);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The key an attempt is told by: equal for the same attempt read twice (its attempt id
// where its line has one, else its time, serial, station and verdict), different for two
// attempts but for 1 in 2^64.
std::uint64_t AttemptKey(const AttemptView& attempt);

// The figures of the attempts in `records`.
YieldFigures FigureYield(const RecordSet& records, const ListBounds& bounds = {});

// The figures of record files and folders (as ReadRecordFiles takes them), read twice
// when the retested boards' rows are needed, never held whole; each note said to `note`
// as it is met in the first reading.
YieldFigures ReadYield(const std::vector<std::string>& inputs,
                       const std::function<void(const ReadNote&)>& note,
                       const ListBounds& bounds = {});

} // namespace kzd
