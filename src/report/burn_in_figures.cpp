/*
 * Turns a burn-in log that has been read into the figures and chart points of a report, leaving
 * the log as it is. FigureBurnIn counts the failing frames and runs of each check, totals the
 * stretches without frames and works out the lowest, highest and mean reading of each supply. It
 * splits runs of failures at the breaks ChartBreaks finds, the same ones a chart line stops at.
 * ChartPoints gets those breaks from its caller and picks the frames that one supply's chart
 * needs, as indexes into the log's frames.
 */
#include "burn_in_figures.h"

#include <algorithm>

namespace kzd {

namespace {

// For each k, whether some event line stands between frame k-1 and frame k (k = 0: before
// the first frame; k = frames: after the last).
std::vector<bool> EventBefore(const BurnInLog& log) {
    // One entry more than there are frames, because FramesBefore equals the frame count for an
    // event after the last frame.
    std::vector<bool> before(log.Frames.size() + 1, false);
    for (const LogEvent& event : log.Events) {
        before[event.FramesBefore] = true;
    }
    return before;
}

// The first check that judges this supply, as an index into log.Checks; none when no check does,
// which ChartPoints takes as a supply that never fails.
std::optional<std::size_t> CheckOfSupply(const BurnInLog& log, std::size_t supply) {
    for (std::size_t i = 0; i < log.Checks.size(); ++i) {
        if (log.Checks[i].Supply == supply) {
            return i;
        }
    }
    return std::nullopt;
}

bool Fails(const LogFrame& frame, std::size_t check) {
    return ((frame.Failing >> check) & 1U) != 0;
}

// Walks the events with at most one silence and one absence open, then adds the gaps no event
// explains. Spans are stored as they close, so the final sort puts them in time order.
std::vector<QuietSpan> Spans(const BurnInLog& log, std::int64_t endMs, bool finished) {
    std::vector<QuietSpan> spans;
    std::optional<QuietSpan> silent;
    std::optional<QuietSpan> away;
    std::int64_t reconnectedMs = log.StartMs;
    const auto close = [&](std::optional<QuietSpan>& span, std::int64_t ms) {
        if (span) {
            // Keeps LengthMs from going negative when the closing time lies before the start.
            span->EndMs = std::max(ms, span->StartMs);
            spans.push_back(std::move(*span));
            span.reset();
        }
    };
    for (const LogEvent& event : log.Events) {
        if (event.Kind == "silent" || event.Kind == "unreadable") {
            // The board was last heard at its last frame, or when the line came back.
            const std::int64_t lastFrameMs =
                event.FramesBefore > 0 ? log.Frames[event.FramesBefore - 1].TimeMs : log.StartMs;
            close(silent, event.TimeMs);
            // Starts before the event itself: with the last frame at 10000 ms, the event at 11000
            // and the answer at 15000, the span runs from 10000 to 15000. After a reconnect at
            // 10600 with no frame since, it starts at 10600, so time unplugged is not counted as
            // silence too.
            silent =
                QuietSpan{event.Kind, std::max(lastFrameMs, reconnectedMs), 0, false, event.Reason};
        } else if (event.Kind == "answering") {
            close(silent, event.TimeMs);
        } else if (event.Kind == "unplugged") {
            close(silent, event.TimeMs);
            close(away, event.TimeMs);
            away = QuietSpan{"away", event.TimeMs, 0, false, event.Reason};
        } else if (event.Kind == "reconnected") {
            close(away, event.TimeMs);
            reconnectedMs = event.TimeMs;
        }
    }
    // What no event closed runs to the end of the log, and is marked open only when there is no
    // end line.
    for (std::optional<QuietSpan>* span : {&silent, &away}) {
        if (*span) {
            (*span)->Open = !finished;
            close(*span, endMs);
        }
    }
    const std::vector<bool> eventBefore = EventBefore(log);
    for (std::size_t k = 1; k < log.Frames.size(); ++k) {
        const std::int64_t from = log.Frames[k - 1].TimeMs;
        const std::int64_t to = log.Frames[k].TimeMs;
        if (!eventBefore[k] && to - from >= kGapLimitMs) {
            spans.push_back(QuietSpan{"gap", from, to, false, {}});
        }
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const QuietSpan& a, const QuietSpan& b) { return a.StartMs < b.StartMs; });
    return spans;
}

} // namespace

std::vector<bool> ChartBreaks(const BurnInLog& log) {
    std::vector<bool> breaks = EventBefore(log);
    // Drops the entry for events after the last frame, which leaves one entry per frame and none
    // for an empty log.
    breaks.resize(log.Frames.size());
    if (!breaks.empty()) {
        // An event before the first frame is no break, as there is no earlier frame to part it
        // from.
        breaks[0] = false;
    }
    for (std::size_t k = 1; k < log.Frames.size(); ++k) {
        if (log.Frames[k].TimeMs - log.Frames[k - 1].TimeMs >= kGapLimitMs) {
            breaks[k] = true;
        }
    }
    return breaks;
}

BurnInFigures FigureBurnIn(const BurnInLog& log) {
    BurnInFigures figures;
    figures.Finished = log.End.has_value();
    if (log.End) {
        figures.Verdict = log.End->Verdict;
        figures.Reason = log.End->Reason;
        figures.EndedBy = log.End->EndedBy;
        figures.EndMs = log.End->TimeMs;
    } else {
        figures.Verdict = "did not finish";
        figures.EndMs = log.LastMs;
    }
    figures.StartMs = log.StartMs;
    figures.Frames = log.Frames.size();

    const std::vector<bool> breaks = ChartBreaks(log);
    figures.Checks.resize(log.Checks.size());
    for (std::size_t c = 0; c < log.Checks.size(); ++c) {
        CheckFigures& check = figures.Checks[c];
        bool inRun = false;
        for (std::size_t k = 0; k < log.Frames.size(); ++k) {
            const LogFrame& frame = log.Frames[k];
            if (!Fails(frame, c)) {
                inRun = false;
                continue;
            }
            ++check.FailedFrames;
            // A run ends at a passing frame or at a break. Failing frames at 0, 100 and 900 ms
            // give two runs, 0 to 100 with two frames and 900 to 900 with one, because 800 ms
            // without a frame is a gap.
            if (!inRun || breaks[k]) {
                check.Runs.push_back({frame.TimeMs, frame.TimeMs, 0});
                inRun = true;
            }
            check.Runs.back().LastMs = frame.TimeMs;
            ++check.Runs.back().Frames;
        }
    }

    // Needs EndMs and Finished from above: a span still open is cut off at the one and marked by
    // the other.
    figures.Spans = Spans(log, figures.EndMs, figures.Finished);
    for (const QuietSpan& span : figures.Spans) {
        std::int64_t& total = span.Kind == "away"  ? figures.AwayMs
                              : span.Kind == "gap" ? figures.GapMs
                                                   : figures.SilentMs;
        total += span.LengthMs();
    }

    for (std::size_t s = 0; s < kSupplyReportCount; ++s) {
        SupplyFigures& supply = figures.Supplies[s];
        supply.Window = log.Windows[s];
        supply.Check = CheckOfSupply(log, s);
        supply.Frames = log.Frames.size();
        // Without frames there is no first reading to start from and nothing to divide by, so the
        // lowest, highest and mean stay 0.
        if (log.Frames.empty()) {
            continue;
        }
        std::int64_t sum = 0;
        supply.MinMv = supply.MaxMv = log.Frames.front().SupplyMv[s];
        for (const LogFrame& frame : log.Frames) {
            const std::int32_t mv = frame.SupplyMv[s];
            supply.MinMv = std::min(supply.MinMv, mv);
            supply.MaxMv = std::max(supply.MaxMv, mv);
            sum += mv;
        }
        supply.MeanMv = static_cast<double>(sum) / static_cast<double>(log.Frames.size());
    }
    return figures;
}

SupplyPoints ChartPoints(const BurnInLog& log, const std::vector<bool>& breaks, std::size_t supply,
                         std::size_t columns, std::size_t exactBudget) {
    SupplyPoints points;
    const std::vector<LogFrame>& frames = log.Frames;
    const std::size_t n = frames.size();
    if (n == 0) {
        return points;
    }
    columns = std::max<std::size_t>(columns, 1);
    const std::optional<std::size_t> check = CheckOfSupply(log, supply);
    const auto failing = [&](std::size_t k) { return check && Fails(frames[k], *check); };
    std::size_t failingFrames = 0;
    for (std::size_t k = 0; k < n; ++k) {
        failingFrames += failing(k) ? 1 : 0;
    }
    // Settled before any frame is picked, so failing frames are either all kept or all reduced; a
    // count equal to the budget still keeps them all.
    points.ReducedFailing = failingFrames > exactBudget;

    std::vector<bool> keep(n, false);
    keep.front() = keep.back() = true;
    for (std::size_t k = 1; k < n; ++k) {
        if (breaks[k]) {
            keep[k - 1] = keep[k] = true;
        }
    }
    // Per stretch of time and kind (passing, failing when those are reduced too): the
    // frames with the lowest and the highest reading, the first of equal ones.
    struct Bucket {
        std::size_t Low = 0;
        std::size_t High = 0;
        bool Used = false;
    };
    std::array<Bucket, 2> buckets{};
    const auto flush = [&] {
        for (Bucket& bucket : buckets) {
            if (bucket.Used) {
                keep[bucket.Low] = keep[bucket.High] = true;
                bucket = Bucket{};
            }
        }
    };
    const std::int64_t first = frames.front().TimeMs;
    // At least 1, so that a single frame, or frames sharing one time, cause no division by zero.
    const std::int64_t length = std::max<std::int64_t>(1, frames.back().TimeMs - first);
    std::size_t column = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // A year in milliseconds times the columns stays far inside 64 bits.
        const auto at = static_cast<std::size_t>((frames[k].TimeMs - first) *
                                                 static_cast<std::int64_t>(columns) / length);
        // The last frame lands one past the end: with 4 columns over 1000 ms, 250 gives column 1,
        // but 1000 gives 4 and is brought back to 3.
        const std::size_t here = std::min(at, columns - 1);
        // Flushed before frame k is looked at, so a break inside a column has the extremes picked
        // separately on either side of it.
        if (here != column || breaks[k]) {
            flush();
            column = here;
        }
        const bool fails = failing(k);
        if (fails && !points.ReducedFailing) {
            keep[k] = true;
            continue;
        }
        Bucket& bucket = buckets[fails ? 1 : 0];
        const std::int32_t mv = frames[k].SupplyMv[supply];
        if (!bucket.Used) {
            // A bucket's first frame is both its lowest and its highest; the strict comparisons
            // below then keep the earliest of equal readings.
            bucket = Bucket{k, k, true};
        } else if (mv < frames[bucket.Low].SupplyMv[supply]) {
            bucket.Low = k;
        } else if (mv > frames[bucket.High].SupplyMv[supply]) {
            bucket.High = k;
        }
    }
    // The last column has no later frame that would flush it.
    flush();
    for (std::size_t k = 0; k < n; ++k) {
        if (keep[k]) {
            points.Frames.push_back(k);
        }
    }
    return points;
}

} // namespace kzd
