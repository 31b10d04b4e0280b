-- Which verdicts judge a board, said once: kzd_judged(verdict), which the boards' trigger,
-- the boards' recompute and the views call instead of each listing PASS and FAIL.
--
-- And the views' attempt totals count what the pages count: kzd_yield counted attempts at
-- times outside the calendar (kzd_time_shown) too, which no board and no page counts.

-- Functions with a plain body run with the search path of this file's transaction: the
-- schema it was applied in and no temporary tables before it.
DO $$ BEGIN
    PERFORM set_config('search_path', quote_ident(current_schema()) || ', pg_temp', true);
END $$;

-- Only PASS and FAIL judge a board; NO-ANSWER, PORT-ERROR and STOPPED say nothing of it.
-- A body in SQL's own form is bound when the file is applied, so no later search path
-- changes what it means, and the planner still sees through it (partial indexes, views).
CREATE FUNCTION kzd_judged(verdict text) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN verdict IN ('PASS', 'FAIL');

CREATE OR REPLACE FUNCTION kzd_board_attempt() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    new_judged boolean := kzd_judged(NEW.verdict);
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

CREATE OR REPLACE FUNCTION kzd_board_rows(serials text[]) RETURNS SETOF boards
LANGUAGE sql STABLE
BEGIN ATOMIC
    SELECT f.serial, n.attempts::integer, n.judged::integer, n.latest, f.time, f.received,
           f.attempt_id, f.station, f.variant, f.verdict, l.time, l.received, l.attempt_id,
           l.verdict
    FROM (SELECT a.serial, count(*) AS attempts,
                 count(*) FILTER (WHERE kzd_judged(a.verdict)) AS judged,
                 max(a.time) AS latest
          FROM attempts a
          WHERE a.serial = ANY (serials) AND a.serial <> '' AND kzd_time_shown(a.time)
          GROUP BY a.serial) n
    JOIN (SELECT DISTINCT ON (a.serial) a.serial, a.time, a.received, a.attempt_id,
                 a.station, a.variant, a.verdict
          FROM attempts a
          WHERE a.serial = ANY (serials) AND a.serial <> '' AND kzd_time_shown(a.time)
          ORDER BY a.serial, NOT kzd_judged(a.verdict), a.time, a.received, a.attempt_id) f
        ON f.serial = n.serial
    LEFT JOIN (SELECT DISTINCT ON (a.serial) a.serial, a.time, a.received, a.attempt_id,
                      a.verdict
               FROM attempts a
               WHERE a.serial = ANY (serials) AND kzd_judged(a.verdict) AND
                     kzd_time_shown(a.time)
               ORDER BY a.serial, a.time DESC, a.received DESC, a.attempt_id DESC) l
        ON l.serial = n.serial;
END;

-- The same columns as before; the attempts counted are those in the calendar, as every
-- board in it is.
CREATE OR REPLACE VIEW kzd_yield AS
WITH board_groups AS (
    SELECT g.group_by, g.name, b.first_verdict, b.final_verdict
    FROM kzd_boards b
    CROSS JOIN LATERAL (VALUES ('day', to_char(b.first_time, 'YYYY-MM-DD')), ('station', b.station),
                               ('variant', b.variant)) AS g (group_by, name)
), attempt_groups AS (
    SELECT g.group_by, g.name, a.verdict
    FROM attempts a
    CROSS JOIN LATERAL (VALUES ('day', to_char(a.time, 'YYYY-MM-DD')), ('station', a.station),
                               ('variant', a.variant)) AS g (group_by, name)
    WHERE kzd_time_shown(a.time)
), boards AS (
    SELECT group_by, name,
           count(*) AS boards,
           count(*) FILTER (WHERE first_verdict = 'PASS') AS first_pass,
           count(*) FILTER (WHERE final_verdict = 'PASS') AS final_pass
    FROM board_groups GROUP BY group_by, name
), made AS (
    SELECT group_by, name,
           count(*) AS attempts,
           count(*) FILTER (WHERE verdict = 'PASS') AS passed,
           count(*) FILTER (WHERE verdict = 'FAIL') AS failed,
           count(*) FILTER (WHERE NOT kzd_judged(verdict)) AS without_verdict
    FROM attempt_groups GROUP BY group_by, name
)
SELECT group_by, name,
       coalesce(boards.boards, 0) AS boards,
       coalesce(boards.first_pass, 0) AS first_pass,
       coalesce(boards.final_pass, 0) AS final_pass,
       round(100.0 * boards.first_pass / boards.boards, 1) AS first_pass_yield,
       round(100.0 * boards.final_pass / boards.boards, 1) AS final_yield,
       coalesce(made.attempts, 0) AS attempts,
       coalesce(made.passed, 0) AS passed,
       coalesce(made.failed, 0) AS failed,
       coalesce(made.without_verdict, 0) AS without_verdict
FROM boards FULL JOIN made USING (group_by, name);
