-- The run history in PostgreSQL: the grants of the stations' role.
--
-- The schema is made (and later migrated) by the first quorflash or quorflash-cli run whose
-- role may create tables in the database, for instance the administrator's:
--
--   createdb flash
--   quorflash-cli --db postgresql://admin@dbhost/flash --port /dev/ttyUSB0 --yes fw.qfw
--
-- Every start reads the schema version first and creates nothing that is there, so the
-- stations need no more than to record and list runs (replace the role's name):

-- CREATE ROLE quorflash_station LOGIN;  -- its password in each station's ~/.pgpass
GRANT USAGE ON SCHEMA public TO quorflash_station;
GRANT SELECT, INSERT ON runs, slot_phases TO quorflash_station;
GRANT SELECT ON schema_version TO quorflash_station;
-- A station reads the releases (to flash the current one, or to refuse anything else with
-- the setting releasedonly) but never adds or retires one.
GRANT SELECT ON releases TO quorflash_station;

-- The role that releases firmware (quorflash-cli release add / retire): it adds releases and
-- may set only the three columns that retire one. No role gets DELETE: nothing released is
-- ever removed, so every run's release can still be named.

-- CREATE ROLE quorflash_release LOGIN;
GRANT USAGE ON SCHEMA public TO quorflash_release;
GRANT SELECT ON schema_version, runs, slot_phases TO quorflash_release;
GRANT SELECT, INSERT ON releases TO quorflash_release;
GRANT UPDATE (retired, retired_by, retire_note) ON releases TO quorflash_release;

-- A role that only lists runs (quorflash-cli history, the History window) needs USAGE on
-- the schema and SELECT on the same three tables.
