-- The run history in PostgreSQL: what an administrator runs once, and the grants of the
-- stations' role.
--
-- The first start of quorflash or quorflash-cli with a role that may create tables makes
-- the schema itself (and later versions migrate it the same way). The stations then need
-- no more than this: they read the schema version first and make nothing that is there.
--
--   createdb flash
--   quorflash-cli --db postgresql://admin@dbhost/flash history   (no: reading never writes)
--   quorflash-cli --db postgresql://admin@dbhost/flash --port ... fw.qfw   (makes the schema)
--
-- A station role that records and lists runs, and nothing else (replace the name):

-- CREATE ROLE quorflash_station LOGIN;  -- its password in each station's ~/.pgpass
GRANT USAGE ON SCHEMA public TO quorflash_station;
GRANT SELECT, INSERT ON runs, slot_phases TO quorflash_station;
GRANT SELECT ON schema_version TO quorflash_station;

-- A role that only lists runs needs USAGE and SELECT on the same tables.
