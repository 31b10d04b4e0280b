#pragma once

#include "html_page.h"
#include "results/stored_attempt.h"
#include "store/connection.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kzd {

// One attempt of a board as its history shows it. Texts are as stored (the page escapes
// them); times are local.
struct HistoryAttempt {
    std::string Id;
    AttemptKind Kind = AttemptKind::Check;
    std::string Time; // "2024-05-01 14:02:03"; set apart, as stored: "2300-01-01 00:00:00 UTC"
    std::string Station;
    std::string Operator;
    std::string ProgramVersion;
    std::string Port;
    std::string Variant;
    std::string LimitsVersion;
    CheckVerdict Verdict = CheckVerdict::Pass;
    std::string Reason;
    int Frames = 0;
    std::string EndedBy; // a watch's
    std::string LogName; // a watch's
    std::vector<StoredCheck> Checks;
};

// A board's attempts at every station, in time order: the latest `Shown` of them when it
// has more.
struct BoardHistory {
    std::string Serial;
    std::string Source;   // "the database host=db.line ..." (its password masked)
    std::string TimeZone; // "Europe/Berlin"
    int AttemptCount = 0; // all of them in the calendar the page shows
    std::vector<HistoryAttempt> Attempts;
    // Its attempts at times the page cannot show (kShownCalendar), the earliest few: in no
    // verdict of the summary.
    int SetApartCount = 0;
    std::vector<HistoryAttempt> SetApart;
};

// How many of a board's attempts its page lists, the latest: a fixture that loops on one
// serial must not make a page no browser opens.
inline constexpr std::size_t kHistoryAttempts = 1000;
// How many attempts at times the page cannot show it lists.
inline constexpr std::size_t kHistorySetApart = 20;
// What the page shows of each text of an attempt (a reason, a station...), in bytes; the
// server cuts each, so a row's size changes neither the memory taken nor the page.
inline constexpr std::size_t kHistoryTextBytes = 1000;

// The board's history from a line's database, one moment of it. Throws StoreError.
BoardHistory ReadBoardHistory(PgConnection& connection, const std::string& serial,
                              std::size_t shown = kHistoryAttempts);

// The page's title and parts: the board's summary, its attempts and their readings.
std::string BoardHistoryTitle(const BoardHistory& history);
std::vector<PageSection> BoardHistorySections(const BoardHistory& history);

} // namespace kzd
