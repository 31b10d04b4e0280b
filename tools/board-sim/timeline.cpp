/*
 * Reads the timeline language and writes its events back as text. ParseTimeline() cuts the text
 * into lines and words, ParseLine() makes one event of each line that has words, and the result is
 * sorted by time. The --supply option goes through the same Setting() as a supply event, so both
 * accept the same keys and volts. Errors are thrown as TimelineError, and ParseTimeline() adds the
 * line number.
 */
#include "timeline.h"

#include "link/indicators.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace kzd {

namespace {

constexpr double kMaxSeconds = 1'000'000.0;

struct ActionWord {
    std::string_view Word;
    TimelineAction Action;
};
// Read in both directions: ParseLine() finds the action for a word and DescribeEvent() the word
// for an action. A new action needs a row here, because DescribeEvent() uses the row it finds
// without testing for the end of the table. The words are also listed in ParseLine()'s error and
// in TimelineHelp().
constexpr ActionWord kActions[] = {
    {"supply", TimelineAction::Supply},
    {"set-flags", TimelineAction::SetFlags},
    {"clear-flags", TimelineAction::ClearFlags},
    {"silent", TimelineAction::Silent},
    {"garbage", TimelineAction::Garbage},
    {"unplug", TimelineAction::Unplug},
    {"back", TimelineAction::Back},
};

std::string Quote(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// The status frame's field: three supplies unsigned, -5 V signed (protocol.h).
bool Readable(SupplyIndex supply, long long millivolts) {
    return supply == kSupplyVMin5A ? millivolts >= -32768 && millivolts <= 32767
                                   : millivolts >= 0 && millivolts <= 65535;
}

std::optional<SupplyIndex> SupplyByKey(std::string_view key) {
    for (const IndicatorRow& row : kIndicators) {
        // The table holds flag rows as well. They are passed over, so the key of a flag is not
        // accepted as a supply.
        if (!row.IsFlag() && row.Key == key) {
            return row.Supply;
        }
    }
    return std::nullopt;
}

std::string_view SupplyKey(SupplyIndex supply) {
    return kIndicators[SupplyIndicator(supply)].Key;
}

std::optional<double> Number(std::string_view text) {
    double value = 0.0;
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::fixed);
    // The whole word must be a finite number. "1e3" fails because the fixed format stops at the e,
    // and "inf" parses but is not finite. A minus sign is allowed, as the -5 V supply needs it;
    // ParseLine() refuses it for times.
    if (text.empty() || error != std::errc() || end != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

SupplySetting Setting(std::string_view key, std::string_view volts) {
    const std::optional<SupplyIndex> supply = SupplyByKey(key);
    if (!supply) {
        throw TimelineError("no supply " + Quote(key) + " (v50, v12, v5a or vmin5a)");
    }
    if (volts == "nominal") {
        // No millivolts means the supply goes back to its usual reading, which differs from a
        // reading of 0.
        return {*supply, std::nullopt};
    }
    const std::optional<double> value = Number(volts);
    // Rounded before the range check, so the check sees the value that will be stored: "41.9"
    // becomes 41900, and "65.5354" becomes 65535 and just fits. The 0 for a failed parse is never
    // used, since the next test throws.
    const long long millivolts = value ? std::llround(*value * 1000.0) : 0;
    if (!value || !Readable(*supply, millivolts)) {
        throw TimelineError(std::string(key) + " wants volts the board can report (" +
                            (*supply == kSupplyVMin5A ? "-32.768 to 32.767" : "0 to 65.535") +
                            ") or 'nominal', not " + Quote(volts));
    }
    return {*supply, static_cast<int>(millivolts)};
}

std::uint8_t FlagByte(std::string_view text) {
    unsigned value = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // Zero is refused here although --flags takes it: an event that sets or clears no bits would
    // change nothing.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value > 255 || value == 0) {
        throw TimelineError("flags want a byte, 1 to 255 or 0x01 to 0xFF, not " + Quote(text));
    }
    return static_cast<std::uint8_t>(value);
}

// The words are views into the line, so the text must outlive them. A carriage return counts as a
// space, which lets files with Windows line ends through.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) {
            break;
        }
        // The last word has no space after it; the search then gives npos, the largest value, and
        // the minimum brings it back to the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// Needs at least one word; ParseTimeline() skips lines without any.
TimelineEvent ParseLine(const std::vector<std::string_view>& words) {
    TimelineEvent event;
    const std::optional<double> seconds = Number(words[0]);
    // Testing the sign as a character also refuses "-0", which a comparison with zero would let
    // pass.
    if (!seconds || words[0][0] == '-' || *seconds > kMaxSeconds) {
        throw TimelineError("a line starts with the seconds since the start (such as 2 or 0.5), "
                            "not " +
                            Quote(words[0]));
    }
    event.At = std::chrono::milliseconds(std::llround(*seconds * 1000.0));
    if (words.size() < 2) {
        throw TimelineError("nothing to do at " + std::string(words[0]) + " s");
    }
    const auto action = std::find_if(std::begin(kActions), std::end(kActions),
                                     [&](const ActionWord& a) { return a.Word == words[1]; });
    if (action == std::end(kActions)) {
        throw TimelineError("no action " + Quote(words[1]) +
                            " (supply, set-flags, clear-flags, silent, garbage, unplug, back)");
    }
    event.Action = action->Action;
    // The number of words after the action, which is also the index into kWants for the error
    // message.
    const std::size_t wanted =
        event.Action == TimelineAction::Supply ? 2
        : event.Action == TimelineAction::SetFlags || event.Action == TimelineAction::ClearFlags
            ? 1
            : 0;
    // At least two words are certain by now, so the unsigned subtraction cannot wrap. Words too
    // many are refused like words too few.
    if (words.size() - 2 != wanted) {
        static constexpr const char* kWants[] = {"nothing after it", "a flag byte",
                                                 "a supply and its volts"};
        throw TimelineError(std::string(action->Word) + " wants " + kWants[wanted]);
    }
    if (event.Action == TimelineAction::Supply) {
        event.Setting = Setting(words[2], words[3]);
    } else if (wanted == 1) {
        event.Flags = FlagByte(words[2]);
    }
    return event;
}

} // namespace

SupplySetting ParseSupplySetting(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        throw TimelineError("a supply is set as KEY=VOLTS (such as v50=41.9), not " + Quote(text));
    }
    // Split at the first equals sign with no spaces trimmed. "v50=nominal" is accepted too, and
    // "=5" fails because the key is empty.
    return Setting(text.substr(0, equals), text.substr(equals + 1));
}

std::vector<TimelineEvent> ParseTimeline(std::string_view text) {
    std::vector<TimelineEvent> events;
    int number = 0;
    while (!text.empty()) {
        // Blank and comment lines count as well, so the number in an error is the one an editor
        // shows.
        ++number;
        const std::size_t newline = text.find('\n');
        // Without a newline the position is npos and the rest of the text is the line, so the last
        // line needs no line end. Cutting at '#' below works in the same way.
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) {
            continue;
        }
        try {
            events.push_back(ParseLine(words));
        } catch (const TimelineError& error) {
            throw TimelineError("line " + std::to_string(number) + ": " + error.what());
        }
    }
    // Times are compared in whole milliseconds, so 1.0001 and 1.0004 are the same moment. The
    // stable sort keeps such events in the file's order, as the help text promises.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimelineEvent& a, const TimelineEvent& b) { return a.At < b.At; });
    return events;
}

// Gives the event in the timeline's own words, without the time: "supply v50 41.900", "set-flags
// 0x04" or "unplug".
std::string DescribeEvent(const TimelineEvent& event) {
    const auto word = std::find_if(std::begin(kActions), std::end(kActions),
                                   [&](const ActionWord& a) { return a.Action == event.Action; });
    std::string text(word->Word);
    if (event.Action == TimelineAction::Supply) {
        text += " " + std::string(SupplyKey(event.Setting.Supply)) + " ";
        if (event.Setting.Millivolts) {
            char volts[32];
            // Three decimals show each millivolt exactly, so -5900 is written as "-5.900".
            std::snprintf(volts, sizeof volts, "%.3f", *event.Setting.Millivolts / 1000.0);
            text += volts;
        } else {
            text += "nominal";
        }
    } else if (event.Action == TimelineAction::SetFlags ||
               event.Action == TimelineAction::ClearFlags) {
        char flags[8];
        std::snprintf(flags, sizeof flags, "0x%02X", event.Flags);
        text += " " + std::string(flags);
    }
    return text;
}

std::string TimelineHelp() {
    return R"(A timeline file has one event a line: the seconds since the start (fractions
allowed), then what the board does from then on ('#' starts a comment):
  SECONDS supply KEY VOLTS    the supply reads VOLTS exactly (KEY: v50, v12, v5a,
                              vmin5a); VOLTS 'nominal' brings back its usual reading
  SECONDS set-flags BYTE      OR BYTE into every status flag byte (as --flags)
  SECONDS clear-flags BYTE    take those bits out again
  SECONDS silent              read control frames but answer none
  SECONDS garbage             random bytes where status frames would go
  SECONDS unplug              close the terminal and remove the link
  SECONDS back                answer with status frames again, on a new terminal
                              behind the same link if unplugged
Events at the same second happen in the file's order.
)";
}

} // namespace kzd
