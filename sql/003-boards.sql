-- A row per board, kept by the database as attempts arrive, so that a yield over a year
-- of a line reads one row per board instead of sorting every attempt: what kzd_boards
-- computed, kept up to date by a trigger on attempts. Whoever may insert an attempt keeps
-- the board's row true through the trigger; nobody needs to write boards directly.

-- A board's attempts, and where it began: its first judged (PASS or FAIL) attempt, or,
-- while it has none, its first attempt. Attempts at one moment come in the order the
-- server received them, then by id.
CREATE TABLE boards (
    serial text PRIMARY KEY CHECK (serial <> ''),
    attempts integer NOT NULL CHECK (attempts > 0),
    judged integer NOT NULL CHECK (judged >= 0),  -- its PASS and FAIL attempts
    latest timestamptz NOT NULL,                  -- its latest attempt's time
    first_time timestamptz NOT NULL,
    first_received timestamptz NOT NULL,
    first_id text NOT NULL,
    station text NOT NULL,
    variant text NOT NULL,
    first_verdict text NOT NULL,
    -- Its last judged attempt; NULL while it has none.
    last_time timestamptz,
    last_received timestamptz,
    last_id text,
    last_verdict text,
    CHECK ((judged = 0) = (last_verdict IS NULL))
);

-- The boards tested more than once, the most recently tested first.
CREATE INDEX boards_retested ON boards (latest DESC, serial DESC) WHERE attempts > 1;
-- The attempts without a verdict, the latest first; the checks that failed.
CREATE INDEX attempts_without_verdict ON attempts (time DESC)
    WHERE verdict NOT IN ('PASS', 'FAIL');
CREATE INDEX checks_failed ON checks (attempt_id) INCLUDE (key) WHERE verdict = 'FAIL';

INSERT INTO boards
SELECT f.serial, n.attempts, n.judged, n.latest, f.time, f.received, f.attempt_id, f.station,
       f.variant, f.verdict, l.time, l.received, l.attempt_id, l.verdict
FROM (SELECT serial, count(*) AS attempts,
             count(*) FILTER (WHERE verdict IN ('PASS', 'FAIL')) AS judged,
             max(time) AS latest
      FROM attempts WHERE serial <> '' GROUP BY serial) n
JOIN (SELECT DISTINCT ON (serial) serial, time, received, attempt_id, station, variant, verdict
      FROM attempts WHERE serial <> ''
      ORDER BY serial, verdict NOT IN ('PASS', 'FAIL'), time, received, attempt_id) f
    USING (serial)
LEFT JOIN (SELECT DISTINCT ON (serial) serial, time, received, attempt_id, verdict
           FROM attempts WHERE serial <> '' AND verdict IN ('PASS', 'FAIL')
           ORDER BY serial, time DESC, received DESC, attempt_id DESC) l
    USING (serial);

-- The function runs with its owner's rights (a station may insert attempts, not write
-- boards) and with the search path of this file's transaction, the schema it was
-- applied in and no temporary tables before it.
DO $$ BEGIN
    PERFORM set_config('search_path', quote_ident(current_schema()) || ', pg_temp', true);
END $$;

CREATE FUNCTION kzd_board_attempt() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    new_judged boolean := NEW.verdict IN ('PASS', 'FAIL');
    board boards%ROWTYPE;
    takes_first boolean;
    takes_last boolean;
BEGIN
    IF NEW.serial = '' THEN
        RETURN NULL;
    END IF;
    INSERT INTO boards VALUES (
        NEW.serial, 1, new_judged::integer, NEW.time, NEW.time, NEW.received, NEW.attempt_id,
        NEW.station, NEW.variant, NEW.verdict,
        CASE WHEN new_judged THEN NEW.time END, CASE WHEN new_judged THEN NEW.received END,
        CASE WHEN new_judged THEN NEW.attempt_id END, CASE WHEN new_judged THEN NEW.verdict END)
    ON CONFLICT (serial) DO NOTHING;
    IF FOUND THEN
        RETURN NULL;
    END IF;
    SELECT * INTO STRICT board FROM boards WHERE serial = NEW.serial FOR UPDATE;
    -- Judged before unjudged, then earlier before later.
    takes_first := CASE
        WHEN new_judged AND board.judged = 0 THEN true
        WHEN new_judged <> (board.judged > 0) THEN false
        ELSE (NEW.time, NEW.received, NEW.attempt_id) <
             (board.first_time, board.first_received, board.first_id)
    END;
    takes_last := new_judged AND (board.judged = 0 OR
        (NEW.time, NEW.received, NEW.attempt_id) >
        (board.last_time, board.last_received, board.last_id));
    UPDATE boards SET
        attempts = board.attempts + 1,
        judged = board.judged + new_judged::integer,
        latest = greatest(board.latest, NEW.time),
        first_time = CASE WHEN takes_first THEN NEW.time ELSE board.first_time END,
        first_received = CASE WHEN takes_first THEN NEW.received ELSE board.first_received END,
        first_id = CASE WHEN takes_first THEN NEW.attempt_id ELSE board.first_id END,
        station = CASE WHEN takes_first THEN NEW.station ELSE board.station END,
        variant = CASE WHEN takes_first THEN NEW.variant ELSE board.variant END,
        first_verdict = CASE WHEN takes_first THEN NEW.verdict ELSE board.first_verdict END,
        last_time = CASE WHEN takes_last THEN NEW.time ELSE board.last_time END,
        last_received = CASE WHEN takes_last THEN NEW.received ELSE board.last_received END,
        last_id = CASE WHEN takes_last THEN NEW.attempt_id ELSE board.last_id END,
        last_verdict = CASE WHEN takes_last THEN NEW.verdict ELSE board.last_verdict END
    WHERE serial = NEW.serial;
    RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION kzd_board_attempt() FROM PUBLIC;

CREATE TRIGGER attempts_board AFTER INSERT ON attempts
    FOR EACH ROW EXECUTE FUNCTION kzd_board_attempt();

-- The same view as before, read from the boards' rows.
CREATE OR REPLACE VIEW kzd_boards AS
SELECT serial, judged::bigint AS judged_attempts, first_time, station, variant,
       first_verdict, last_verdict AS final_verdict
FROM boards
WHERE judged > 0;
