-- The attempts a line's stations send, and the checks each judged. kzd-check applies
-- this file, in one transaction, to a database without a schema version (--init).

CREATE TABLE kzd_schema_version (
    version integer PRIMARY KEY,
    file text NOT NULL,
    applied timestamptz NOT NULL DEFAULT now()
);

-- One row per attempt, whatever its verdict. The station makes the id, so an attempt
-- sent twice (a retry after a lost answer) is stored once.
CREATE TABLE attempts (
    attempt_id text PRIMARY KEY CHECK (attempt_id <> ''),
    kind text NOT NULL CHECK (kind IN ('check', 'watch')),
    time timestamptz NOT NULL,
    serial text NOT NULL,
    station text NOT NULL,
    operator text NOT NULL,
    program_version text NOT NULL,
    port text NOT NULL,
    port_by_id text NOT NULL,
    variant text NOT NULL,          -- the limits file's; '' without one
    limits_version text NOT NULL,
    limits_sha256 text NOT NULL,
    verdict text NOT NULL
        CHECK (verdict IN ('PASS', 'FAIL', 'NO-ANSWER', 'PORT-ERROR', 'STOPPED')),
    reason text NOT NULL,           -- '' for a pass
    frames integer NOT NULL CHECK (frames >= 0),
    -- A watch's own: when it ran, what ended it, its summary and its log.
    watch_start timestamptz,
    watch_end timestamptz,
    ended_by text,
    summary text,
    log_name text,
    log_sha256 text,
    received timestamptz NOT NULL DEFAULT now(),
    CHECK ((kind = 'watch') = (watch_start IS NOT NULL AND watch_end IS NOT NULL AND
                               ended_by IS NOT NULL AND summary IS NOT NULL AND
                               log_name IS NOT NULL AND log_sha256 IS NOT NULL)),
    CHECK (kind = 'watch' OR (watch_start IS NULL AND watch_end IS NULL AND
                              ended_by IS NULL AND summary IS NULL AND
                              log_name IS NULL AND log_sha256 IS NULL))
);

CREATE INDEX attempts_serial ON attempts (serial, time);
CREATE INDEX attempts_time ON attempts (time);
CREATE INDEX attempts_station ON attempts (station, time);

-- One row per judged check: a new indicator is a new key, never a new column. A flag
-- has no reading and no window. The reading is the check's worst over the attempt's
-- frames, the one its reason names (a supply's furthest out of its window, or nearest an
-- edge while all were inside; a clip count's highest), so a check passed exactly when its
-- reading is inside its window. Attempts stored by an earlier kzd-check hold a supply's
-- last reading here.
CREATE TABLE checks (
    attempt_id text NOT NULL REFERENCES attempts ON DELETE CASCADE,
    key text NOT NULL CHECK (key <> ''),
    reading double precision,
    window_min double precision,
    window_max double precision,
    verdict text NOT NULL CHECK (verdict IN ('PASS', 'FAIL')),
    PRIMARY KEY (attempt_id, key)
);
