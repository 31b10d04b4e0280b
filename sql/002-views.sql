-- Views for people and dashboards, by the rules kzd-report's yield pages follow:
--
-- A board is its serial number (attempts without one judge no board). Only PASS and
-- FAIL attempts judge a board: it passed first time when its first such attempt passed,
-- and in the end when its last one did. A board belongs to the day, station and variant
-- of its first judged attempt, so each board is counted once in each view and a retest
-- elsewhere or later counts where the board began. Attempts are counted where and when
-- they were made, each by its verdict. A day is the attempt's date in the session's time
-- zone (SET TIME ZONE, or the database's or the role's setting). Attempts at one moment
-- come in the order the server received them.

-- Every board that has a judged attempt: where it began, its first and last verdicts.
CREATE VIEW kzd_boards AS
SELECT serial,
       count(*) AS judged_attempts,
       (array_agg(time ORDER BY time, received, attempt_id))[1] AS first_time,
       (array_agg(station ORDER BY time, received, attempt_id))[1] AS station,
       (array_agg(variant ORDER BY time, received, attempt_id))[1] AS variant,
       (array_agg(verdict ORDER BY time, received, attempt_id))[1] AS first_verdict,
       (array_agg(verdict ORDER BY time DESC, received DESC, attempt_id DESC))[1]
           AS final_verdict
FROM attempts
WHERE serial <> '' AND verdict IN ('PASS', 'FAIL')
GROUP BY serial;

-- The yield of the boards begun in each group, and the attempts made in it, for each
-- way of grouping (group_by: 'day', 'station' or 'variant'; name: the date as
-- YYYY-MM-DD, the station, the variant). The yields are percentages to one decimal,
-- NULL where no board was judged.
CREATE VIEW kzd_yield AS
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
           count(*) FILTER (WHERE verdict NOT IN ('PASS', 'FAIL')) AS without_verdict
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

-- The same, one view per way of grouping.
CREATE VIEW kzd_yield_by_day AS
SELECT to_date(name, 'YYYY-MM-DD') AS day, boards, first_pass, final_pass, first_pass_yield, final_yield,
       attempts, passed, failed, without_verdict
FROM kzd_yield WHERE group_by = 'day';

CREATE VIEW kzd_yield_by_station AS
SELECT name AS station, boards, first_pass, final_pass, first_pass_yield, final_yield,
       attempts, passed, failed, without_verdict
FROM kzd_yield WHERE group_by = 'station';

CREATE VIEW kzd_yield_by_variant AS
SELECT name AS variant, boards, first_pass, final_pass, first_pass_yield, final_yield,
       attempts, passed, failed, without_verdict
FROM kzd_yield WHERE group_by = 'variant';

-- Every check that failed, with the attempt it failed in.
CREATE VIEW kzd_failing_checks AS
SELECT a.time, a.serial, a.station, a.variant, c.key, c.reading, c.window_min,
       c.window_max, a.attempt_id
FROM checks c JOIN attempts a USING (attempt_id)
WHERE c.verdict = 'FAIL';

-- A board's history: every attempt by serial, in time order within a board
-- (SELECT ... FROM kzd_board_history WHERE serial = 'SN1042' ORDER BY time).
CREATE VIEW kzd_board_history AS
SELECT serial, time, kind, station, operator, variant, limits_version, verdict, reason,
       frames, attempt_id
FROM attempts;
