/*
 * Writes a finished attempt and its checks to the database with a single statement. StoreAttempt
 * first refuses an attempt whose kind and watch fields disagree, then turns the checks into five
 * parallel lists, and sends these as array parameters after the attempt's own columns. The helpers
 * above it turn optional numbers and watch fields into parameter text, with nullopt standing for a
 * missing value. The number of rows that come back tells whether the attempt was new.
 */
#include "store/store_attempt.h"

#include "results/iso_time.h"

#include <charconv>
#include <cmath>

namespace kzd {

namespace {

// One statement, so one round trip and its own transaction: the attempt, and its checks
// only when the attempt row is new (a resend, changed or not, adds nothing). The checks
// come as five arrays, one element per check.
constexpr const char* kInsertAttempt =
    "WITH attempt AS (INSERT INTO attempts (attempt_id, kind, time, serial, station, operator,"
    " program_version, port, port_by_id, variant, limits_version, limits_sha256, verdict,"
    " reason, frames, watch_start, watch_end, ended_by, summary, log_name, log_sha256)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,"
    " $19, $20, $21)"
    " ON CONFLICT (attempt_id) DO NOTHING RETURNING attempt_id),"
    " stored AS (INSERT INTO checks (attempt_id, key, reading, window_min, window_max, verdict)"
    " SELECT attempt.attempt_id, c.key, c.reading, c.window_min, c.window_max, c.verdict"
    " FROM attempt, unnest($22::text[], $23::float8[], $24::float8[], $25::float8[], $26::text[])"
    " AS c (key, reading, window_min, window_max, verdict))"
    " SELECT attempt_id FROM attempt";

// A number as PostgreSQL reads a double precision back to the same value.
std::optional<std::string> Number(std::optional<double> value) {
    // A missing reading or window limit stays missing; it must not become 0, which is a real
    // value.
    if (!value) {
        return std::nullopt;
    }
    // NaN and the infinities are spelled out as PostgreSQL writes them, and only finite values go
    // on to to_chars.
    if (std::isnan(*value)) {
        return "NaN";
    }
    if (std::isinf(*value)) {
        return *value > 0 ? "Infinity" : "-Infinity";
    }
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // so 0.1 becomes "0.1", and it ignores the locale, so the decimal point is never a comma. It
    // adds no terminating zero, which is why the string is built from the end pointer.
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, *value);
    (void)error; // 64 characters hold any double
    return std::string(text, end);
}

// The member pointer picks which text of the watch to send, so the test for a missing watch is
// written once for all four text columns.
std::optional<std::string> WatchText(const StoredAttempt& attempt,
                                     std::string StoredWatch::*field) {
    if (!attempt.Watch) {
        return std::nullopt;
    }
    return (*attempt.Watch).*field;
}

// The same for the watch's two times, which also pass through IsoTime.
std::optional<std::string> WatchTime(const StoredAttempt& attempt,
                                     std::chrono::system_clock::time_point StoredWatch::*field) {
    if (!attempt.Watch) {
        return std::nullopt;
    }
    return IsoTime((*attempt.Watch).*field);
}

} // namespace

bool StoreAttempt(PgConnection& connection, const StoredAttempt& attempt) {
    const std::string what = "storing attempt " + attempt.Id;
    // Both sides must agree: a watch attempt without fields gives true against false, a check
    // attempt with fields false against true, and either is refused before anything is sent.
    if ((attempt.Kind == AttemptKind::Watch) != attempt.Watch.has_value()) {
        // Refused as the server would: sending it again cannot help.
        const std::string reason = what + " failed: " +
                                   (attempt.Watch ? "a check attempt has no watch fields"
                                                  : "a watch attempt needs its watch fields");
        throw StoreError("the database " + connection.Name() + ": " + reason, reason,
                         StoreFailure::Refused);
    }
    // Element i of all five lists describes check i. The statement's unnest pairs them by position
    // and fills a shorter array with nulls, so every pass of the loop must add exactly one element
    // to each list.
    std::vector<std::optional<std::string>> keys;
    std::vector<std::optional<std::string>> readings;
    std::vector<std::optional<std::string>> minima;
    std::vector<std::optional<std::string>> maxima;
    std::vector<std::optional<std::string>> verdicts;
    for (const StoredCheck& check : attempt.Checks) {
        keys.emplace_back(check.Key);
        readings.push_back(Number(check.Reading));
        minima.push_back(Number(check.WindowMin));
        maxima.push_back(Number(check.WindowMax));
        verdicts.emplace_back(check.Passed ? "PASS" : "FAIL");
    }
    // The values go by position and must keep the order of the statement's column list: $1 to $21
    // are the attempt, with the six watch values at $16 to $21, and $22 to $26 are the check
    // arrays. A new column means renumbering the arrays.
    const PgResult inserted = connection.Exec(what, kInsertAttempt,
                                              {attempt.Id,
                                               std::string(AttemptKindWord(attempt.Kind)),
                                               IsoTime(attempt.Time),
                                               attempt.Serial,
                                               attempt.Station,
                                               attempt.Operator,
                                               attempt.ProgramVersion,
                                               attempt.Port,
                                               attempt.PortById,
                                               attempt.Variant,
                                               attempt.LimitsVersion,
                                               attempt.LimitsSha256,
                                               std::string(VerdictWord(attempt.Verdict)),
                                               attempt.Reason,
                                               std::to_string(attempt.Frames),
                                               WatchTime(attempt, &StoredWatch::Start),
                                               WatchTime(attempt, &StoredWatch::End),
                                               WatchText(attempt, &StoredWatch::EndedBy),
                                               WatchText(attempt, &StoredWatch::Summary),
                                               WatchText(attempt, &StoredWatch::LogName),
                                               WatchText(attempt, &StoredWatch::LogSha256),
                                               ArrayLiteral(keys),
                                               ArrayLiteral(readings),
                                               ArrayLiteral(minima),
                                               ArrayLiteral(maxima),
                                               ArrayLiteral(verdicts)});
    // RETURNING yields a row only for an inserted attempt: one row means new, none means the id
    // was there already. In that second case the checks' SELECT also had no attempt row to join,
    // so no check was added.
    return PQntuples(inserted.get()) == 1;
}

} // namespace kzd
