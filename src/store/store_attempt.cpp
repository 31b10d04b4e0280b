#include "store/store_attempt.h"

#include "results/iso_time.h"

#include <charconv>
#include <cmath>

namespace kzd {

namespace {

constexpr const char* kInsertAttempt =
    "INSERT INTO attempts (attempt_id, kind, time, serial, station, operator, program_version,"
    " port, port_by_id, variant, limits_version, limits_sha256, verdict, reason, frames,"
    " watch_start, watch_end, ended_by, summary, log_name, log_sha256)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18,"
    " $19, $20, $21)"
    " ON CONFLICT (attempt_id) DO NOTHING RETURNING attempt_id";

constexpr const char* kInsertCheck =
    "INSERT INTO checks (attempt_id, key, reading, window_min, window_max, verdict)"
    " VALUES ($1, $2, $3, $4, $5, $6)";

// A number as PostgreSQL reads a double precision back to the same value.
std::optional<std::string> Number(std::optional<double> value) {
    if (!value) {
        return std::nullopt;
    }
    if (std::isnan(*value)) {
        return "NaN";
    }
    if (std::isinf(*value)) {
        return *value > 0 ? "Infinity" : "-Infinity";
    }
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, *value);
    (void)error; // 64 characters hold any double
    return std::string(text, end);
}

std::optional<std::string> WatchText(const StoredAttempt& attempt,
                                     std::string StoredWatch::*field) {
    if (!attempt.Watch) {
        return std::nullopt;
    }
    return (*attempt.Watch).*field;
}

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
    if ((attempt.Kind == AttemptKind::Watch) != attempt.Watch.has_value()) {
        throw StoreError("the database " + connection.Name() + ": " + what + " failed: " +
                         (attempt.Watch ? "a check attempt has no watch fields"
                                        : "a watch attempt needs its watch fields"));
    }
    PgTransaction transaction(connection);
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
                                               WatchText(attempt, &StoredWatch::LogSha256)});
    const bool isNew = PQntuples(inserted.get()) == 1;
    if (isNew) {
        for (const StoredCheck& check : attempt.Checks) {
            connection.Exec(what + ", check " + check.Key, kInsertCheck,
                            {attempt.Id, check.Key, Number(check.Reading), Number(check.WindowMin),
                             Number(check.WindowMax), std::string(check.Passed ? "PASS" : "FAIL")});
        }
    }
    transaction.Commit();
    return isNew;
}

} // namespace kzd
