/*
 * Turns a stored attempt into one line of JSON and reads such a line back. SpoolLine writes a null
 * where an optional value is not there. ParseSpoolLine reads member by member through Text, Time
 * and Number, which look names up with Member; the first thing that does not fit ends the read
 * with a SpoolLineError, so a caller gets a whole attempt or none. The two directions share their
 * member names and must change together: a member renamed in the writer alone makes the reader
 * refuse the line.
 */
#include "results/spool_line.h"

#include "results/iso_time.h"
#include "results/verdict.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace kzd {

namespace {

using Json = nlohmann::json;

// An absent reading stays apart from a reading of 0: it becomes null, which Number turns back into
// no value.
Json Optional(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The result refers into the object, so it is good only while the object lives. A member that is
// null counts as there; only an absent name throws, which is why SpoolLine writes its nulls out.
const Json& Member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw SpoolLineError(std::string("the member \"") + name + "\" is missing");
    }
    return *found;
}

std::string Text(const Json& object, const char* name) {
    const Json& value = Member(object, name);
    if (!value.is_string()) {
        throw SpoolLineError(std::string("\"") + name + "\" is no text");
    }
    // The database's text holds no NUL, and a C string would end there: never cut.
    if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        throw SpoolLineError(std::string("\"") + name + "\" holds NUL");
    }
    return value.get<std::string>();
}

std::chrono::system_clock::time_point Time(const Json& object, const char* name) {
    const std::optional<std::chrono::system_clock::time_point> time =
        ParseIsoTime(Text(object, name));
    if (!time) {
        throw SpoolLineError(std::string("\"") + name + "\" is no time");
    }
    return *time;
}

// Null gives no value, while a missing member throws in Member. Whole numbers count as numbers
// too, so 49 is read as 49.0.
std::optional<double> Number(const Json& object, const char* name) {
    const Json& value = Member(object, name);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_number()) {
        throw SpoolLineError(std::string("\"") + name + "\" is no number");
    }
    return value.get<double>();
}

} // namespace

std::string SpoolLine(const StoredAttempt& attempt) {
    // An array from the start, so that an attempt without checks is written as [] and not as null,
    // which ParseSpoolLine refuses as no list.
    Json checks = Json::array();
    for (const StoredCheck& check : attempt.Checks) {
        checks.push_back({{"key", check.Key},
                          {"reading", Optional(check.Reading)},
                          {"window_min", Optional(check.WindowMin)},
                          {"window_max", Optional(check.WindowMax)},
                          {"passed", check.Passed}});
    }
    Json line = {{"spool", kSpoolLayout},
                 {"id", attempt.Id},
                 {"kind", std::string(AttemptKindWord(attempt.Kind))},
                 {"time", IsoTime(attempt.Time)},
                 {"serial", attempt.Serial},
                 {"station", attempt.Station},
                 {"operator", attempt.Operator},
                 {"program_version", attempt.ProgramVersion},
                 {"port", attempt.Port},
                 {"port_by_id", attempt.PortById},
                 {"variant", attempt.Variant},
                 {"limits_version", attempt.LimitsVersion},
                 {"limits_sha256", attempt.LimitsSha256},
                 {"verdict", std::string(VerdictWord(attempt.Verdict))},
                 {"reason", attempt.Reason},
                 {"frames", attempt.Frames},
                 {"checks", checks},
                 {"watch", nullptr}};
    // A check keeps the null set above, since the reader wants the member there for either kind.
    if (attempt.Watch) {
        const StoredWatch& watch = *attempt.Watch;
        line["watch"] = {{"start", IsoTime(watch.Start)}, {"end", IsoTime(watch.End)},
                         {"ended_by", watch.EndedBy},     {"summary", watch.Summary},
                         {"log_name", watch.LogName},     {"log_sha256", watch.LogSha256}};
    }
    // The indent of -1 keeps the object on one line, and JSON escapes a newline inside a text, so
    // the newline added here is the only one. The replace handler puts U+FFFD for bytes that are
    // not UTF-8, where the default handler would throw.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

StoredAttempt ParseSpoolLine(std::string_view line) {
    // The view is only shortened by the one newline SpoolLine adds; the caller's text is not
    // touched.
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    Json object;
    try {
        object = Json::parse(line);
    } catch (const Json::exception& error) {
        throw SpoolLineError(std::string("no JSON: ") + error.what());
    }
    if (!object.is_object()) {
        throw SpoolLineError("no JSON object");
    }
    // The layout is checked before the other members, so a line of another layout is refused for
    // that and not for a member it happens to lack.
    const Json& layout = Member(object, "spool");
    // The type is tested first because get would convert: 1.5 would become 1 and pass for the
    // known layout.
    if (!layout.is_number_integer() || layout.get<long long>() != kSpoolLayout) {
        throw SpoolLineError("a spool layout this program does not know: " + layout.dump());
    }
    StoredAttempt attempt;
    attempt.Id = Text(object, "id");
    const std::string kind = Text(object, "kind");
    if (kind != AttemptKindWord(AttemptKind::Check) &&
        kind != AttemptKindWord(AttemptKind::Watch)) {
        throw SpoolLineError("no attempt is of the kind \"" + kind + "\"");
    }
    // Only the two known words get this far, so whatever is not a watch is a check.
    attempt.Kind =
        kind == AttemptKindWord(AttemptKind::Watch) ? AttemptKind::Watch : AttemptKind::Check;
    attempt.Time = Time(object, "time");
    attempt.Serial = Text(object, "serial");
    attempt.Station = Text(object, "station");
    attempt.Operator = Text(object, "operator");
    attempt.ProgramVersion = Text(object, "program_version");
    attempt.Port = Text(object, "port");
    attempt.PortById = Text(object, "port_by_id");
    attempt.Variant = Text(object, "variant");
    attempt.LimitsVersion = Text(object, "limits_version");
    attempt.LimitsSha256 = Text(object, "limits_sha256");
    // The match is exact: "FAIL" is read, "fail" is refused.
    const std::optional<CheckVerdict> verdict = ParseVerdict(Text(object, "verdict"));
    if (!verdict) {
        throw SpoolLineError("no verdict is \"" + Text(object, "verdict") + "\"");
    }
    attempt.Verdict = *verdict;
    attempt.Reason = Text(object, "reason");
    const Json& frames = Member(object, "frames");
    // The range is tested as long long, before the value is narrowed to int: 2147483648 is refused
    // here, not wrapped. A count written as 2.0 is no integer and is refused too.
    if (!frames.is_number_integer() || frames.get<long long>() < 0 ||
        frames.get<long long>() > std::numeric_limits<int>::max()) {
        throw SpoolLineError("\"frames\" is no count");
    }
    attempt.Frames = frames.get<int>();
    const Json& checks = Member(object, "checks");
    if (!checks.is_array()) {
        throw SpoolLineError("\"checks\" is no list");
    }
    for (const Json& check : checks) {
        // The object test comes first, so that Member looks for "passed" only in an object.
        if (!check.is_object() || !Member(check, "passed").is_boolean()) {
            throw SpoolLineError("a check is not one");
        }
        // The const operator[] needs its key to exist; the test of "passed" above makes sure of
        // that.
        attempt.Checks.push_back({Text(check, "key"), Number(check, "reading"),
                                  Number(check, "window_min"), Number(check, "window_max"),
                                  check["passed"].get<bool>()});
    }
    const Json& watch = Member(object, "watch");
    if (!watch.is_null()) {
        if (!watch.is_object()) {
            throw SpoolLineError("\"watch\" is no object");
        }
        attempt.Watch =
            StoredWatch{Time(watch, "start"),   Time(watch, "end"),      Text(watch, "ended_by"),
                        Text(watch, "summary"), Text(watch, "log_name"), Text(watch, "log_sha256")};
    }
    // Kind and fields must agree both ways: a "check" with a watch object is refused, and so is a
    // "watch" whose member is null.
    if (attempt.Watch.has_value() != (attempt.Kind == AttemptKind::Watch)) {
        throw SpoolLineError("a watch's fields belong to a watch, and a watch has them");
    }
    return attempt;
}

} // namespace kzd
