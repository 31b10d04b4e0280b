#pragma once

#include "record_set.h"

#include <array>
#include <chrono>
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
    std::vector<AttemptRow> Attempts; // in time order
};

struct YieldFigures {
    // The zone the days and times are in, and what it calls the attempts' times:
    // "Europe/Berlin (CET, CEST)".
    std::string TimeZone;
    YieldGroup All;
    std::vector<YieldGroup> Days;           // in date order
    std::vector<YieldGroup> Stations;       // by name
    std::vector<YieldGroup> Variants;       // by name
    std::vector<CheckFailures> Pareto;      // checks that failed, most failures first
    std::vector<RetestedBoard> Retested;    // boards with more than one attempt, by serial
    std::vector<AttemptRow> WithoutVerdict; // NO-ANSWER, PORT-ERROR, STOPPED, in time order
    // Boards with attempts, none of them PASS or FAIL: not in any group's Boards.
    int UnjudgedBoards = 0;
    // Attempts met again (the same time, serial, station and verdict), left out.
    int Repeats = 0;
    std::vector<std::string> Files;
    std::vector<ReadNote> Notes;
};

// part of whole in percent; 0 when whole is 0.
double Percent(int part, int whole);

YieldFigures FigureYield(const RecordSet& records);

} // namespace kzd
