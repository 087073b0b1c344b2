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

-- A role that only lists runs (quorflash-cli history, the History window) needs USAGE on
-- the schema and SELECT on the same three tables.
