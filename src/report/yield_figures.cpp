#include "yield_figures.h"

#include "check_names.h"
#include "limits/limits.h"
#include "link/indicators.h"
#include "results/text_escapes.h"
#include "yield_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits.h>
#include <limits>
#include <numeric>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

namespace kzd {

std::vector<CheckVerdict> JudgingVerdicts() {
    std::vector<CheckVerdict> judging;
    for (const VerdictRow& row : kVerdictRows) {
        if (JudgesTheBoard(row.Verdict)) {
            judging.push_back(row.Verdict);
        }
    }
    return judging;
}

namespace {

void Count(YieldGroup& group, CheckVerdict verdict) {
    ++group.Attempts[VerdictIndex(verdict)];
}

std::uint64_t Mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9u;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBu;
    return value ^ (value >> 31);
}

// A set of 64-bit keys in one array (open addressing, at most half full): 16 bytes a key
// where a node of a std::set takes three times as much.
class KeySet {
public:
    // Whether `key` is new.
    bool Insert(std::uint64_t key) {
        key = key == 0 ? 1 : key; // 0 marks a free slot
        if (2 * (size_ + 1) > slots_.size()) {
            Grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = Mix(key) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == key) {
                return false;
            }
            if (slots_[at] == 0) {
                slots_[at] = key;
                ++size_;
                return true;
            }
        }
    }

private:
    void Grow() {
        std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2));
        old.swap(slots_);
        size_ = 0;
        for (const std::uint64_t key : old) {
            if (key != 0) {
                Insert(key);
            }
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Groups by name (a station, a variant, a day), counted where they are met; the name
// met last is looked up first, as lines of one station and one day follow each other.
class Groups {
public:
    std::uint32_t Index(std::string_view name) {
        if (last_ < groups_.size() && names_[last_] == name) {
            return last_;
        }
        auto at = index_.find(name);
        if (at == index_.end()) {
            at =
                index_.emplace(std::string(name), static_cast<std::uint32_t>(groups_.size())).first;
            names_.push_back(at->first);
            groups_.emplace_back();
        }
        last_ = at->second;
        return last_;
    }
    YieldGroup& operator[](std::uint32_t index) { return groups_[index]; }

    // By name, as the bytes sort; names made valid UTF-8, cut after `bytes`.
    std::vector<YieldGroup> Named(std::size_t bytes) const {
        std::vector<std::uint32_t> order(groups_.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return names_[a] < names_[b]; });
        std::vector<YieldGroup> list;
        for (const std::uint32_t i : order) {
            list.push_back(groups_[i]);
            list.back().Name = RowText(names_[i], bytes);
        }
        return list;
    }

private:
    TextMap<std::uint32_t> index_;
    std::vector<std::string_view> names_; // the keys of index_, by index
    std::vector<YieldGroup> groups_;
    std::uint32_t last_ = 0;
};

using Nanos = std::chrono::system_clock::rep;

// Where an attempt comes in the time order: by time, then as read.
struct Place {
    Nanos Time = 0;
    std::uint64_t Order = 0;
    auto operator<=>(const Place&) const = default;
};

Place PlaceOf(const AttemptView& attempt, std::uint64_t order) {
    return {attempt.Time.time_since_epoch().count(), order};
}

// The read order of an attempt, the same in both readings.
std::uint64_t ReadOrder(const AttemptView& attempt) {
    return (static_cast<std::uint64_t>(attempt.File) << 40) | attempt.Line;
}

// What the rule needs of a board, and where its serial is kept: 64 bytes. An attempt's
// place in the read order is kept in 32 bits, which tells equal times apart for the first
// 4 billion attempts.
struct Board {
    std::uint64_t SerialAt = 0; // in BoardTable's serials
    Nanos FirstJudged = std::numeric_limits<Nanos>::max();
    Nanos LastJudged = std::numeric_limits<Nanos>::min();
    Nanos Latest = std::numeric_limits<Nanos>::min(); // of any attempt
    std::uint32_t FirstOrder = 0;
    std::uint32_t LastOrder = 0;
    std::uint32_t SerialSize = 0;
    std::uint32_t Day = 0; // of the first judged attempt, as are station and variant
    std::uint32_t Station = 0;
    std::uint32_t Variant = 0;
    std::uint32_t Attempts = 0;
    bool FirstPassed = false; // the first judged attempt passed
    bool LastPassed = false;
};
static_assert(sizeof(Board) <= 64, "a board's state grows with every board of a year");

// The boards by serial: the boards in blocks, their serials in one string, and a
// table of slots (open addressing, at most half full) to find them by: no allocation
// for a board of its own.
class BoardTable {
public:
    Board& Find(std::string_view serial) {
        if (2 * (boards_.size() + 1) > slots_.size()) {
            Grow();
        }
        const std::uint64_t hash = Hash(serial);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.Board == kFree) {
                slot = {hash, static_cast<std::uint32_t>(boards_.size())};
                Board& board = boards_.emplace_back();
                board.SerialAt = serials_.size();
                board.SerialSize = static_cast<std::uint32_t>(serial.size());
                serials_.append(serial);
                return board;
            }
            if (slot.Hash == hash && SerialOf(boards_[slot.Board]) == serial) {
                return boards_[slot.Board];
            }
        }
    }
    std::string_view SerialOf(const Board& board) const {
        return std::string_view(serials_).substr(board.SerialAt, board.SerialSize);
    }
    const std::deque<Board>& Boards() const { return boards_; }

private:
    static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::uint64_t Hash = 0;
        std::uint32_t Board = kFree;
    };

    static std::uint64_t Hash(std::string_view serial) {
        return Mix(std::hash<std::string_view>{}(serial));
    }

    void Grow() {
        std::vector<Slot> slots(std::max<std::size_t>(64, slots_.size() * 2));
        const std::size_t mask = slots.size() - 1;
        for (const Slot& slot : slots_) {
            if (slot.Board == kFree) {
                continue;
            }
            std::size_t at = slot.Hash & mask;
            while (slots[at].Board != kFree) {
                at = (at + 1) & mask;
            }
            slots[at] = slot;
        }
        slots_.swap(slots);
    }

    std::vector<Slot> slots_;
    std::deque<Board> boards_; // never moved as it grows: no second copy at the peak
    std::string serials_;
};

// Rows kept by their place, the latest `limit` of them.
class LatestRows {
public:
    explicit LatestRows(std::size_t limit) : limit_(limit) {}

    // Whether a row at `place` would be kept: ask before making the row.
    bool Takes(const Place& place) const {
        return limit_ > 0 && (rows_.size() < limit_ || rows_.front().first < place);
    }
    void Add(const Place& place, AttemptRow row) {
        if (!Takes(place)) {
            return;
        }
        if (rows_.size() == limit_) {
            std::pop_heap(rows_.begin(), rows_.end(), Later);
            rows_.pop_back();
        }
        rows_.emplace_back(place, std::move(row));
        std::push_heap(rows_.begin(), rows_.end(), Later);
    }
    // In time order.
    std::vector<AttemptRow> Take() {
        std::sort(rows_.begin(), rows_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<AttemptRow> rows;
        for (auto& [place, row] : rows_) {
            rows.push_back(std::move(row));
        }
        rows_.clear();
        return rows;
    }

private:
    // The earliest on top.
    static bool Later(const std::pair<Place, AttemptRow>& a,
                      const std::pair<Place, AttemptRow>& b) {
        return b.first < a.first;
    }

    std::size_t limit_;
    std::vector<std::pair<Place, AttemptRow>> rows_;
};

} // namespace

struct YieldTally::State {
    explicit State(ListBounds limits) : bounds(limits), withoutVerdict(limits.WithoutVerdict) {}

    // The day and the zone's name of an attempt's time. The local day of a time is found
    // once for the stretch of that day with one offset from UTC: lines in time order
    // mostly fall in the stretch of the line before.
    struct Day {
        std::uint32_t Group = 0;
        std::uint32_t Zone = 0;
    };
    Day DayOf(std::chrono::system_clock::time_point time) {
        const std::int64_t second =
            std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
        if (second >= stretchFrom && second < stretchTo) {
            return stretchDay;
        }
        const auto localOf = [](std::int64_t at) {
            const auto seconds = static_cast<std::time_t>(at);
            std::tm local{};
            ::localtime_r(&seconds, &local);
            return local;
        };
        const std::tm local = localOf(second);
        const std::int64_t from =
            second - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
        const std::tm start = localOf(from);
        const std::tm end = localOf(from + 86399);
        const auto same = [&local](const std::tm& other) {
            return other.tm_gmtoff == local.tm_gmtoff && other.tm_yday == local.tm_yday &&
                   other.tm_isdst == local.tm_isdst;
        };
        // A day the clocks change in is looked up second by second.
        stretchFrom = same(start) && same(end) ? from : second;
        stretchTo = same(start) && same(end) ? from + 86400 : second + 1;
        char day[32];
        std::strftime(day, sizeof day, "%Y-%m-%d", &local);
        const std::string zone = local.tm_zone != nullptr ? local.tm_zone : "";
        auto known = std::find(zones.begin(), zones.end(), zone);
        if (known == zones.end()) {
            known = zones.insert(zones.end(), zone);
            zoneFirst.push_back({std::numeric_limits<Nanos>::max(), 0});
        }
        stretchDay = {days.Index(day), static_cast<std::uint32_t>(known - zones.begin())};
        return stretchDay;
    }

    AttemptRow RowOf(const AttemptView& attempt) const {
        LocalTime local = LocalTimeOf(attempt.Time);
        return {std::move(local.Time),
                std::move(local.Day),
                RowText(attempt.Serial, bounds.TextBytes),
                RowText(attempt.Station, bounds.TextBytes),
                RowText(attempt.Variant, bounds.TextBytes),
                attempt.Verdict,
                RowText(RecordText(attempt.Reason), bounds.TextBytes)};
    }

    ListBounds bounds;
    YieldGroup all;
    Groups days;
    Groups stations;
    Groups variants;
    std::vector<int> checkFailures;
    std::vector<std::string> zones;
    std::vector<Place> zoneFirst; // by zones: where each was met first
    std::int64_t stretchFrom = 0;
    std::int64_t stretchTo = 0;
    Day stretchDay;
    BoardTable boards;
    KeySet seen;
    int repeats = 0;
    std::uint64_t read = 0;         // attempts added
    std::vector<std::size_t> lines; // by file: the last line read in the first round
    LatestRows withoutVerdict;
    int withoutVerdictCount = 0;

    // The second round: the retested boards shown, by serial.
    struct Shown {
        std::vector<std::pair<Place, AttemptRow>> Rows;
        KeySet Seen;
    };
    bool chosen = false;
    std::vector<std::string> shownSerials; // by serial
    TextMap<Shown> shown;
};

YieldTally::YieldTally(ListBounds bounds) : state_(std::make_unique<State>(bounds)) {
    ::tzset();
}

YieldTally::~YieldTally() = default;

std::uint64_t AttemptKey(const AttemptView& attempt) {
    const std::hash<std::string_view> hash;
    // An attempt is its id where its line has one (a line sent again, a copy of a file),
    // else its time, serial, station and verdict.
    if (!attempt.Id.empty()) {
        return Mix(hash(attempt.Id));
    }
    std::uint64_t key = Mix(static_cast<std::uint64_t>(attempt.Time.time_since_epoch().count()));
    key = Mix(key ^ hash(attempt.Serial));
    key = Mix(key ^ hash(attempt.Station));
    return Mix(key ^ VerdictIndex(attempt.Verdict));
}

void YieldTally::Add(const AttemptView& attempt) {
    State& s = *state_;
    const std::uint64_t order = s.read++;
    if (s.lines.size() <= attempt.File) {
        s.lines.resize(attempt.File + 1);
    }
    s.lines[attempt.File] = std::max(s.lines[attempt.File], attempt.Line);
    // The same attempt twice (a copy of a record file read beside it) is one attempt:
    // the first read stays.
    if (!s.seen.Insert(AttemptKey(attempt))) {
        ++s.repeats;
        return;
    }
    const Place place = PlaceOf(attempt, order);
    const State::Day day = s.DayOf(attempt.Time);
    s.zoneFirst[day.Zone] = std::min(s.zoneFirst[day.Zone], place);
    const std::uint32_t station = s.stations.Index(attempt.Station);
    const std::uint32_t variant = s.variants.Index(attempt.Variant);
    for (YieldGroup* group :
         {&s.all, &s.days[day.Group], &s.stations[station], &s.variants[variant]}) {
        Count(*group, attempt.Verdict);
    }
    if (attempt.Verdict == CheckVerdict::Fail) {
        for (const std::size_t check : attempt.FailedChecks) {
            if (s.checkFailures.size() <= check) {
                s.checkFailures.resize(check + 1);
            }
            ++s.checkFailures[check];
        }
    }
    if (!JudgesTheBoard(attempt.Verdict)) {
        ++s.withoutVerdictCount;
        if (s.withoutVerdict.Takes(place)) {
            s.withoutVerdict.Add(place, s.RowOf(attempt));
        }
    }

    Board& board = s.boards.Find(attempt.Serial);
    ++board.Attempts;
    board.Latest = std::max(board.Latest, place.Time);
    if (JudgesTheBoard(attempt.Verdict)) {
        const auto order = static_cast<std::uint32_t>(place.Order);
        if (place < Place{board.FirstJudged, board.FirstOrder}) {
            board.FirstJudged = place.Time;
            board.FirstOrder = order;
            board.FirstPassed = attempt.Verdict == CheckVerdict::Pass;
            board.Day = day.Group;
            board.Station = station;
            board.Variant = variant;
        }
        if (Place{board.LastJudged, board.LastOrder} < place) {
            board.LastJudged = place.Time;
            board.LastOrder = order;
            board.LastPassed = attempt.Verdict == CheckVerdict::Pass;
        }
    }
}

const std::vector<std::string>& YieldTally::ShownSerials() {
    State& s = *state_;
    if (s.chosen) {
        return s.shownSerials;
    }
    s.chosen = true;
    // The boards tested again most recently: by their latest attempt, then by serial.
    using Candidate = std::pair<Nanos, std::string_view>;
    const auto later = [](const Candidate& a, const Candidate& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    };
    std::vector<Candidate> latest; // a heap, the earliest on top
    for (const Board& board : s.boards.Boards()) {
        if (board.Attempts < 2 || s.bounds.RetestedBoards == 0) {
            continue;
        }
        const Candidate candidate{board.Latest, s.boards.SerialOf(board)};
        if (latest.size() == s.bounds.RetestedBoards) {
            if (!later(candidate, latest.front())) {
                continue;
            }
            std::pop_heap(latest.begin(), latest.end(), later);
            latest.pop_back();
        }
        latest.push_back(candidate);
        std::push_heap(latest.begin(), latest.end(), later);
    }
    for (const auto& [time, serial] : latest) {
        s.shownSerials.emplace_back(serial);
        s.shown.emplace(std::string(serial), State::Shown{});
    }
    std::sort(s.shownSerials.begin(), s.shownSerials.end());
    return s.shownSerials;
}

void YieldTally::AddShown(const AttemptView& attempt) {
    State& s = *state_;
    // Lines written after the first round are not in the figures.
    if (attempt.File >= s.lines.size() || attempt.Line > s.lines[attempt.File]) {
        return;
    }
    const auto at = s.shown.find(attempt.Serial);
    if (at == s.shown.end() || !at->second.Seen.Insert(AttemptKey(attempt))) {
        return;
    }
    auto& rows = at->second.Rows;
    const Place place = PlaceOf(attempt, ReadOrder(attempt));
    const auto earlier = [](const auto& a, const auto& b) { return b.first < a.first; };
    if (rows.size() == s.bounds.AttemptsPerBoard) {
        if (s.bounds.AttemptsPerBoard == 0 || !(rows.front().first < place)) {
            return;
        }
        std::pop_heap(rows.begin(), rows.end(), earlier);
        rows.pop_back();
    }
    rows.emplace_back(place, s.RowOf(attempt));
    std::push_heap(rows.begin(), rows.end(), earlier);
}

YieldFigures YieldTally::Figures(const RecordSet& records) {
    ShownSerials();
    State& s = *state_;
    YieldFigures figures;
    for (const std::string& file : records.Files) {
        figures.Files.push_back(ValidUtf8(file));
    }
    for (const ReadNote& note : records.Notes) {
        figures.Notes.push_back({ValidUtf8(note.File), note.Line, ValidUtf8(note.What)});
    }
    figures.Repeats = s.repeats;
    for (const Board& board : s.boards.Boards()) {
        figures.RetestedCount += board.Attempts > 1 ? 1 : 0;
        if (board.FirstJudged == std::numeric_limits<Nanos>::max()) {
            ++figures.UnjudgedBoards;
            continue;
        }
        for (YieldGroup* group :
             {&s.all, &s.days[board.Day], &s.stations[board.Station], &s.variants[board.Variant]}) {
            ++group->Boards;
            group->FirstPass += board.FirstPassed ? 1 : 0;
            group->FinalPass += board.LastPassed ? 1 : 0;
        }
    }
    for (const std::string& serial : s.shownSerials) {
        auto& rows = s.shown.at(serial).Rows;
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        RetestedBoard board{RowText(serial, s.bounds.TextBytes),
                            {},
                            static_cast<int>(s.boards.Find(serial).Attempts)};
        for (auto& [place, row] : rows) {
            board.Attempts.push_back(std::move(row));
        }
        figures.Retested.push_back(std::move(board));
    }
    figures.WithoutVerdict = s.withoutVerdict.Take();
    figures.WithoutVerdictCount = s.withoutVerdictCount;

    std::vector<std::size_t> zoneOrder(s.zones.size());
    std::iota(zoneOrder.begin(), zoneOrder.end(), 0);
    std::sort(zoneOrder.begin(), zoneOrder.end(),
              [&s](std::size_t a, std::size_t b) { return s.zoneFirst[a] < s.zoneFirst[b]; });
    std::vector<std::string> zones;
    for (const std::size_t i : zoneOrder) {
        zones.push_back(s.zones[i]);
    }
    if (zones.empty()) {
        zones.push_back(LocalTimeOf(std::chrono::system_clock::now()).Zone);
    }
    figures.TimeZone = ZoneText(zones);
    figures.All = s.all;
    figures.Days = s.days.Named(s.bounds.TextBytes);
    figures.Stations = s.stations.Named(s.bounds.TextBytes);
    figures.Variants = s.variants.Named(s.bounds.TextBytes);

    std::vector<int> checkFailures = s.checkFailures;
    checkFailures.resize(std::max(checkFailures.size(), records.Checks.size()));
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

double Percent(int part, int whole) {
    return whole == 0 ? 0.0 : 100.0 * part / whole;
}

YieldFigures FigureYield(const RecordSet& records, const ListBounds& bounds) {
    const auto view = [](const Attempt& attempt) {
        return AttemptView{attempt.Id,      attempt.Time,    attempt.Serial, attempt.Station,
                           attempt.Variant, attempt.Verdict, attempt.Reason, attempt.FailedChecks,
                           attempt.File,    attempt.Line};
    };
    YieldTally tally(bounds);
    for (const Attempt& attempt : records.Attempts) {
        tally.Add(view(attempt));
    }
    if (!tally.ShownSerials().empty()) {
        for (const Attempt& attempt : records.Attempts) {
            tally.AddShown(view(attempt));
        }
    }
    return tally.Figures(records);
}

YieldFigures ReadYield(const std::vector<std::string>& inputs,
                       const std::function<void(const ReadNote&)>& note, const ListBounds& bounds) {
    YieldTally tally(bounds);
    const RecordSet records =
        ReadRecordFiles(inputs, [&tally](const AttemptView& attempt) { tally.Add(attempt); });
    for (const ReadNote& each : records.Notes) {
        note(each);
    }
    if (const std::vector<std::string>& serials = tally.ShownSerials(); !serials.empty()) {
        // Sorted: a serial is looked up in a few comparisons.
        ReadRecordFiles(
            inputs, [&tally](const AttemptView& attempt) { tally.AddShown(attempt); },
            [&serials](std::string_view serial) {
                return std::binary_search(serials.begin(), serials.end(), serial);
            });
    }
    return tally.Figures(records);
}

} // namespace kzd
