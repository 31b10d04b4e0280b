-- The database keeps itself true, whoever writes to it:
--
-- - The boards' rows follow the attempts: an UPDATE or DELETE of attempts (the owner
--   correcting a mistyped serial, removing a test attempt) recomputes, in the same
--   transaction, the rows of every serial it touched, before and after; a TRUNCATE
--   empties them. kzd_rebuild_boards() rebuilds them all, kzd_check_boards() lists the
--   boards whose row disagrees with their attempts (none when all is well).
-- - A check row comes only with its attempt, in the transaction that stored it.
-- - An attempt's received is the server's clock when it was stored, whatever the INSERT
--   says, and no UPDATE changes it.
-- - An attempt's time lies in the calendar the programs show: from 1970 to the end of
--   2199 (kzd_time_shown). Rows already there outside it are kept, counted in no board
--   and set apart by the pages.

-- Functions with a plain body run with the search path of this file's transaction: the
-- schema it was applied in and no temporary tables before it.
DO $$ BEGIN
    PERFORM set_config('search_path', quote_ident(current_schema()) || ', pg_temp', true);
END $$;

-- The calendar the programs show: a time kzd-report writes as it writes a record's.
CREATE FUNCTION kzd_time_shown(t timestamptz) RETURNS boolean
LANGUAGE sql IMMUTABLE PARALLEL SAFE
RETURN t >= '1970-01-01 00:00:00+00' AND t < '2200-01-01 00:00:00+00';

-- Checked for every new or changed row; rows already there are checked too when none
-- lies outside (ALTER TABLE attempts VALIDATE CONSTRAINT attempts_time_shown once the
-- owner has mended them).
ALTER TABLE attempts ADD CONSTRAINT attempts_time_shown CHECK (kzd_time_shown(time)) NOT VALID;
DO $$ BEGIN
    IF NOT EXISTS (SELECT FROM attempts WHERE NOT kzd_time_shown(time)) THEN
        ALTER TABLE attempts VALIDATE CONSTRAINT attempts_time_shown;
    END IF;
END $$;

CREATE FUNCTION kzd_attempt_received() RETURNS trigger
LANGUAGE plpgsql SET search_path FROM CURRENT AS $$
BEGIN
    IF TG_OP = 'INSERT' THEN
        NEW.received := now();
    ELSE
        NEW.received := OLD.received;
    END IF;
    RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION kzd_attempt_received() FROM PUBLIC;
CREATE TRIGGER attempts_received BEFORE INSERT OR UPDATE ON attempts
    FOR EACH ROW EXECUTE FUNCTION kzd_attempt_received();

-- The attempt row's xmin is the transaction that stored it (outside any savepoint of it:
-- kzd-check stores an attempt and its checks in one statement).
CREATE FUNCTION kzd_check_with_attempt() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
BEGIN
    IF NOT EXISTS (SELECT FROM attempts
                   WHERE attempt_id = NEW.attempt_id AND xmin = pg_current_xact_id()::xid) THEN
        RAISE EXCEPTION 'a check comes only with its attempt, in the transaction that stores it: attempt "%" was stored before', left(NEW.attempt_id, 64)
            USING ERRCODE = 'check_violation';
    END IF;
    RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION kzd_check_with_attempt() FROM PUBLIC;
CREATE TRIGGER checks_with_attempt BEFORE INSERT OR UPDATE OF attempt_id ON checks
    FOR EACH ROW EXECUTE FUNCTION kzd_check_with_attempt();

-- The boards' rows of the serials given, as their attempts in the calendar say: where
-- each began (its first judged attempt, or, while it has none, its first attempt), its
-- first and last judged attempts. Attempts at one moment come in the order the server
-- received them, then by id.
CREATE FUNCTION kzd_board_rows(serials text[]) RETURNS SETOF boards
LANGUAGE sql STABLE
BEGIN ATOMIC
    SELECT f.serial, n.attempts::integer, n.judged::integer, n.latest, f.time, f.received,
           f.attempt_id, f.station, f.variant, f.verdict, l.time, l.received, l.attempt_id,
           l.verdict
    FROM (SELECT a.serial, count(*) AS attempts,
                 count(*) FILTER (WHERE a.verdict IN ('PASS', 'FAIL')) AS judged,
                 max(a.time) AS latest
          FROM attempts a
          WHERE a.serial = ANY (serials) AND a.serial <> '' AND kzd_time_shown(a.time)
          GROUP BY a.serial) n
    JOIN (SELECT DISTINCT ON (a.serial) a.serial, a.time, a.received, a.attempt_id,
                 a.station, a.variant, a.verdict
          FROM attempts a
          WHERE a.serial = ANY (serials) AND a.serial <> '' AND kzd_time_shown(a.time)
          ORDER BY a.serial, a.verdict NOT IN ('PASS', 'FAIL'), a.time, a.received,
                   a.attempt_id) f
        ON f.serial = n.serial
    LEFT JOIN (SELECT DISTINCT ON (a.serial) a.serial, a.time, a.received, a.attempt_id,
                      a.verdict
               FROM attempts a
               WHERE a.serial = ANY (serials) AND a.verdict IN ('PASS', 'FAIL') AND
                     kzd_time_shown(a.time)
               ORDER BY a.serial, a.time DESC, a.received DESC, a.attempt_id DESC) l
        ON l.serial = n.serial;
END;

-- Recomputes the rows of the serials an UPDATE or DELETE touched. The DELETE waits for a
-- station storing an attempt of one of them, and the INSERT then sees that attempt. A
-- station storing a board's first attempt meanwhile makes the INSERT meet its row: then
-- both are done again, seeing it (READ COMMITTED), or the transaction is told to retry.
CREATE FUNCTION kzd_boards_follow() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    touched text[];
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        DELETE FROM boards;
        RETURN NULL;
    ELSIF TG_OP = 'UPDATE' THEN
        touched := ARRAY(SELECT serial FROM old_rows UNION SELECT serial FROM new_rows);
    ELSE
        touched := ARRAY(SELECT DISTINCT serial FROM old_rows);
    END IF;
    LOOP
        BEGIN
            DELETE FROM boards WHERE serial = ANY (touched);
            INSERT INTO boards SELECT * FROM kzd_board_rows(touched);
            RETURN NULL;
        EXCEPTION WHEN unique_violation THEN
            IF current_setting('transaction_isolation') <> 'read committed' THEN
                RAISE EXCEPTION 'a board changed here was stored meanwhile by another session'
                    USING ERRCODE = 'serialization_failure';
            END IF;
        END;
    END LOOP;
END
$$;
REVOKE ALL ON FUNCTION kzd_boards_follow() FROM PUBLIC;

CREATE TRIGGER attempts_board_update AFTER UPDATE ON attempts
    REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
    FOR EACH STATEMENT EXECUTE FUNCTION kzd_boards_follow();
CREATE TRIGGER attempts_board_delete AFTER DELETE ON attempts
    REFERENCING OLD TABLE AS old_rows
    FOR EACH STATEMENT EXECUTE FUNCTION kzd_boards_follow();
CREATE TRIGGER attempts_board_truncate AFTER TRUNCATE ON attempts
    FOR EACH STATEMENT EXECUTE FUNCTION kzd_boards_follow();

-- The owner's: every board's row worked out again from the attempts, with stations'
-- inserts waiting meanwhile; returns how many boards there are.
CREATE FUNCTION kzd_rebuild_boards() RETURNS bigint
LANGUAGE plpgsql SET search_path FROM CURRENT AS $$
DECLARE
    made bigint;
BEGIN
    LOCK TABLE attempts IN SHARE MODE;
    DELETE FROM boards;
    INSERT INTO boards
    SELECT * FROM kzd_board_rows(ARRAY(SELECT DISTINCT serial FROM attempts WHERE serial <> ''));
    GET DIAGNOSTICS made = ROW_COUNT;
    RETURN made;
END
$$;
REVOKE ALL ON FUNCTION kzd_rebuild_boards() FROM PUBLIC;

-- Anyone's: the boards whose row differs from what their attempts say, each with the row
-- kept (NULL: none) and the row the attempts give (NULL: none). No row: they agree.
CREATE FUNCTION kzd_check_boards()
RETURNS TABLE (serial text, kept text, from_attempts text)
LANGUAGE sql STABLE
BEGIN ATOMIC
    SELECT coalesce(k.serial, c.serial), k::text, c::text
    FROM boards k
    FULL JOIN kzd_board_rows(ARRAY(SELECT DISTINCT a.serial FROM attempts a
                                   WHERE a.serial <> '')) c
        ON c.serial = k.serial
    WHERE k IS DISTINCT FROM c
    ORDER BY 1;
END;

-- The rows as these rules give them: attempts outside the calendar count in no board.
SELECT kzd_rebuild_boards();
