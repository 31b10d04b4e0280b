#include "yield_figures.h"

#include "limits/limits.h"
#include "link/indicators.h"
#include "results/text_escapes.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits.h>
#include <map>
#include <numeric>
#include <set>
#include <string_view>
#include <tuple>
#include <unistd.h>

namespace kzd {

namespace {

bool Judged(CheckVerdict verdict) {
    return verdict == CheckVerdict::Pass || verdict == CheckVerdict::Fail;
}

// Where localtime_r takes its zone from: TZ when set, else the system's /etc/localtime.
std::string LocalZoneName() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0') {
        return tz[0] == ':' ? tz + 1 : tz;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    const std::string_view link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::size_t at = link.find("zoneinfo/");
    return std::string(at == std::string_view::npos ? link.substr(link.rfind('/') + 1)
                                                    : link.substr(at + 9));
}

struct LocalTime {
    std::string Day;  // "2024-05-01"
    std::string Time; // "2024-05-01 14:02:03"
    std::string Zone; // as the zone names that time: "CEST"
};

LocalTime LocalTimeOf(std::chrono::system_clock::time_point time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char day[32];
    char clock[32];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &local);
    return {day, clock, local.tm_zone != nullptr ? local.tm_zone : ""};
}

// "Europe/Berlin (CET, CEST)": the zone, and the names it gives the times in `zones`.
std::string ZoneText(const std::vector<std::string>& zones) {
    std::string names;
    for (const std::string& zone : zones) {
        names += (names.empty() ? "" : ", ") + zone;
    }
    const std::string zone = LocalZoneName();
    if (zone.empty() || zone == names) {
        return ValidUtf8(names);
    }
    return ValidUtf8(names.empty() ? zone : zone + " (" + names + ")");
}

// A check as the panel names it, by its key.
std::string CheckLabel(const std::string& key) {
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (NameOfCheck(i).Key == key) {
            return std::string(NameOfCheck(i).Label);
        }
    }
    return ValidUtf8(key);
}

void Count(YieldGroup& group, CheckVerdict verdict) {
    ++group.Attempts[VerdictIndex(verdict)];
}

std::vector<YieldGroup> Named(std::map<std::string, YieldGroup>&& groups) {
    std::vector<YieldGroup> list;
    for (auto& [key, group] : groups) {
        group.Name = ValidUtf8(key);
        list.push_back(std::move(group));
    }
    return list;
}

} // namespace

double Percent(int part, int whole) {
    return whole == 0 ? 0.0 : 100.0 * part / whole;
}

YieldFigures FigureYield(const RecordSet& records) {
    ::tzset();
    YieldFigures figures;
    for (const std::string& file : records.Files) {
        figures.Files.push_back(ValidUtf8(file));
    }
    for (const ReadNote& note : records.Notes) {
        figures.Notes.push_back({ValidUtf8(note.File), note.Line, ValidUtf8(note.What)});
    }

    const std::vector<Attempt>& attempts = records.Attempts;
    std::vector<std::size_t> order(attempts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&attempts](std::size_t a, std::size_t b) {
        return attempts[a].Time < attempts[b].Time;
    });
    // The same attempt twice (a copy of a record file read beside it, a line sent again)
    // is one attempt: the first read stays. An attempt is its id where its line has one,
    // else its time, serial, station and verdict.
    {
        std::set<std::tuple<std::chrono::system_clock::time_point, std::string_view,
                            std::string_view, CheckVerdict>>
            seen;
        std::set<std::string_view> seenIds;
        std::erase_if(order, [&](std::size_t i) {
            const Attempt& a = attempts[i];
            if (!a.Id.empty()) {
                return !seenIds.insert(a.Id).second;
            }
            return !seen.emplace(a.Time, a.Serial, a.Station, a.Verdict).second;
        });
        figures.Repeats = static_cast<int>(attempts.size() - order.size());
    }

    std::vector<AttemptRow> rows(attempts.size());
    std::map<std::string, std::vector<std::size_t>> boards; // by serial, in time order
    std::map<std::string, YieldGroup> days;
    std::map<std::string, YieldGroup> stations;
    std::map<std::string, YieldGroup> variants;
    std::vector<int> checkFailures(records.Checks.size());
    std::vector<std::string> zones; // the names of the zone at the attempts' times
    for (const std::size_t i : order) {
        const Attempt& attempt = attempts[i];
        AttemptRow& row = rows[i];
        LocalTime local = LocalTimeOf(attempt.Time);
        row.Day = std::move(local.Day);
        row.Time = std::move(local.Time);
        if (std::find(zones.begin(), zones.end(), local.Zone) == zones.end()) {
            zones.push_back(std::move(local.Zone));
        }
        row.Serial = ValidUtf8(attempt.Serial);
        row.Station = ValidUtf8(attempt.Station);
        row.Variant = ValidUtf8(attempt.Variant);
        row.Verdict = attempt.Verdict;
        row.Reason = ValidUtf8(attempt.Reason);

        boards[attempt.Serial].push_back(i);
        for (YieldGroup* group : {&figures.All, &days[row.Day], &stations[attempt.Station],
                                  &variants[attempt.Variant]}) {
            Count(*group, attempt.Verdict);
        }
        if (attempt.Verdict == CheckVerdict::Fail) {
            for (const std::size_t check : attempt.FailedChecks) {
                ++checkFailures[check];
            }
        }
        if (!Judged(attempt.Verdict)) {
            figures.WithoutVerdict.push_back(row);
        }
    }

    for (const auto& [serial, tries] : boards) {
        const auto first = std::find_if(tries.begin(), tries.end(),
                                        [&](std::size_t i) { return Judged(attempts[i].Verdict); });
        if (first == tries.end()) {
            ++figures.UnjudgedBoards;
        } else {
            const auto last = std::find_if(tries.rbegin(), tries.rend(), [&](std::size_t i) {
                return Judged(attempts[i].Verdict);
            });
            const Attempt& begun = attempts[*first];
            for (YieldGroup* group : {&figures.All, &days[rows[*first].Day],
                                      &stations[begun.Station], &variants[begun.Variant]}) {
                ++group->Boards;
                group->FirstPass += begun.Verdict == CheckVerdict::Pass ? 1 : 0;
                group->FinalPass += attempts[*last].Verdict == CheckVerdict::Pass ? 1 : 0;
            }
        }
        if (tries.size() > 1) {
            RetestedBoard board{ValidUtf8(serial), {}};
            for (const std::size_t i : tries) {
                board.Attempts.push_back(rows[i]);
            }
            figures.Retested.push_back(std::move(board));
        }
    }
    if (zones.empty()) {
        zones.push_back(LocalTimeOf(std::chrono::system_clock::now()).Zone);
    }
    figures.TimeZone = ZoneText(zones);
    figures.Days = Named(std::move(days));
    figures.Stations = Named(std::move(stations));
    figures.Variants = Named(std::move(variants));

    std::vector<std::size_t> checks(records.Checks.size());
    std::iota(checks.begin(), checks.end(), 0);
    std::stable_sort(checks.begin(), checks.end(), [&checkFailures](std::size_t a, std::size_t b) {
        return checkFailures[a] > checkFailures[b];
    });
    const int total = std::accumulate(checkFailures.begin(), checkFailures.end(), 0);
    int running = 0;
    for (const std::size_t check : checks) {
        if (checkFailures[check] == 0) {
            break;
        }
        running += checkFailures[check];
        figures.Pareto.push_back({ValidUtf8(records.Checks[check]),
                                  CheckLabel(records.Checks[check]), checkFailures[check],
                                  Percent(running, total)});
    }
    return figures;
}

} // namespace kzd
