// SPDX-License-Identifier: Apache-2.0
#include "historysql.h"

namespace HistorySql {

QString begin(Dialect d)
{
    // BEGIN IMMEDIATE is SQLite syntax; PostgreSQL's plain BEGIN takes row locks only as
    // statements need them.
    return d == Dialect::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
}

QString beginRead(Dialect d)
{
    // SQLite's deferred BEGIN takes its snapshot at the first read and keeps it to the end.
    // PostgreSQL gets the same from REPEATABLE READ, and READ ONLY refuses any write inside.
    return d == Dialect::SQLite ? QStringLiteral("BEGIN")
                                : QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
}

QString commit()
{
    return QStringLiteral("COMMIT");
}

QString rollback()
{
    return QStringLiteral("ROLLBACK");
}

QStringList sqlitePragmas()
{
    // WAL lets readers go on while one connection writes; synchronous=NORMAL syncs at checkpoints
    // rather than at every commit.
    return { QStringLiteral("PRAGMA journal_mode=WAL"),
             QStringLiteral("PRAGMA synchronous=NORMAL") };
}

// pg_advisory_xact_lock blocks until no other transaction holds the same key and releases it when
// the transaction ends. It must therefore run inside the transaction that creates the schema.
QString schemaLock(Dialect d)
{
    // Concurrent CREATE TABLE IF NOT EXISTS can still collide in PostgreSQL's catalogue.
    return d == Dialect::PostgreSQL ? QStringLiteral("SELECT pg_advisory_xact_lock(7251916)")
                                    : QString();
}

QString createVersionTable()
{
    // One column and no key: the table holds a single row, which updateVersion() rewrites.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
}

QString versionTableExists(Dialect d)
{
    // Each statement returns one row whose value reads as true when the table exists. PostgreSQL
    // gives a boolean from to_regclass, which is NULL for an unknown name; SQLite gives a count of
    // 0 or 1 from sqlite_master.
    return d == Dialect::PostgreSQL
        ? QStringLiteral("SELECT to_regclass('schema_version') IS NOT NULL")
        : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                         "'schema_version'");
}

QString selectVersion()
{
    // MAX() gives one row holding NULL, not zero rows, when the table is empty.
    return QStringLiteral("SELECT MAX(version) FROM schema_version");
}

QString insertVersion()
{
    return QStringLiteral("INSERT INTO schema_version (version) VALUES (:version)");
}

QString updateVersion()
{
    // Updates every row; there is no WHERE clause.
    return QStringLiteral("UPDATE schema_version SET version = :version");
}

QStringList migrationTo(int version, Dialect d)
{
    // Each case holds only the changes from version-1 to version, so a database at 1 runs cases 2
    // and 3 in turn. Any other number, 0 or above SchemaVersion, gives an empty list.
    switch (version) {
    case 1:
        // Times are stored as TEXT, so ordering and the since filter compare strings. slot_phases
        // has one row per run and image, and a repeated insert of that pair is ignored by
        // insertSlot().
        return {
            QStringLiteral("CREATE TABLE IF NOT EXISTS runs ("
                           " run_id TEXT PRIMARY KEY,"
                           " started TEXT NOT NULL,"
                           " ended TEXT,"
                           " station TEXT,"
                           " user_name TEXT,"
                           " tool_version TEXT,"
                           " port TEXT,"
                           " usb_vendor TEXT,"
                           " usb_product TEXT,"
                           " usb_serial TEXT,"
                           " board TEXT,"
                           " board_id INTEGER,"
                           " container_file TEXT,"
                           " container_size BIGINT,"
                           " container_sha256 TEXT,"
                           " firmware_version TEXT,"
                           " firmware_code TEXT,"
                           " mcu_ran INTEGER,"
                           " mcu_pages_written INTEGER,"
                           " mcu_pages_skipped INTEGER,"
                           " mcu_ms BIGINT,"
                           " result TEXT NOT NULL,"
                           " failure_code TEXT,"
                           " failure_text TEXT)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS runs_started ON runs (started)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS slot_phases ("
                           " run_id TEXT NOT NULL REFERENCES runs (run_id),"
                           " image INTEGER NOT NULL,"
                           " slot BIGINT,"
                           " image_type BIGINT,"
                           " version BIGINT,"
                           " bytes BIGINT,"
                           " rate INTEGER,"
                           " ms BIGINT,"
                           " retries INTEGER,"
                           " done INTEGER,"
                           " PRIMARY KEY (run_id, image))"),
        };
    // ADD COLUMN carries no IF NOT EXISTS, so each step must run only once. The new (started,
    // run_id) index matches the listing's ORDER BY and the row comparison of the next page; the
    // old index on started alone did not.
    case 2:
        // The engine's own name of a failure, beside the stable code; indexes for the
        // listing, newest first, whole or by board or result.
        return {
            QStringLiteral("ALTER TABLE runs ADD COLUMN failure_detail TEXT"),
            QStringLiteral("DROP INDEX IF EXISTS runs_started"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS runs_started_id ON runs (started, run_id)"),
            QStringLiteral(
                "CREATE INDEX IF NOT EXISTS runs_board_started ON runs (board, started, run_id)"),
            QStringLiteral(
                "CREATE INDEX IF NOT EXISTS runs_result_started ON runs (result, started, run_id)"),
        };
    // %1 makes id an auto-numbered key in both dialects: an identity column in PostgreSQL, the
    // rowid alias INTEGER PRIMARY KEY in SQLite. %2 picks each dialect's binary type for the
    // content.
    case 3:
        // Released containers, stored once by their SHA-256; a retired one keeps its row, so
        // that every run's release can still be named. A run names the release it flashed
        // and whether the station saw it as current in the database or only in its cache.
        return {
            QStringLiteral("CREATE TABLE IF NOT EXISTS releases ("
                           " id %1,"
                           " sha256 TEXT NOT NULL UNIQUE,"
                           " board TEXT NOT NULL,"
                           " board_id INTEGER NOT NULL,"
                           " version TEXT,"
                           " code TEXT,"
                           " size BIGINT NOT NULL,"
                           " file_name TEXT,"
                           " released_by TEXT,"
                           " released TEXT NOT NULL,"
                           " note TEXT,"
                           " retired TEXT,"
                           " retired_by TEXT,"
                           " retire_note TEXT,"
                           " content %2 NOT NULL)")
                .arg(d == Dialect::PostgreSQL
                         ? QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                         : QStringLiteral("INTEGER PRIMARY KEY"),
                     d == Dialect::PostgreSQL ? QStringLiteral("BYTEA") : QStringLiteral("BLOB")),
            QStringLiteral(
                "CREATE INDEX IF NOT EXISTS releases_board_released ON releases (board, released)"),
            QStringLiteral("ALTER TABLE runs ADD COLUMN release_id BIGINT"),
            QStringLiteral("ALTER TABLE runs ADD COLUMN release_source TEXT"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS runs_sha_started ON runs (container_sha256, "
                           "started, run_id)"),
            // The yield per board and release counts from the index, without sorting the runs.
            QStringLiteral("CREATE INDEX IF NOT EXISTS runs_board_sha_result ON runs (board, "
                           "container_sha256, result)"),
        };
    default:
        return {};
    }
}

namespace {

    // Twenty-four columns in the order readers index them. selectRuns() and selectExport() add
    // three more in every schema version, with NULL where a column does not exist yet, so
    // positions 24 to 26 stay fixed.
    const char *const RunColumns
        = "run_id, started, ended, station, user_name, tool_version, port, usb_vendor, "
          "usb_product, usb_serial, board, board_id, container_file, container_size, "
          "container_sha256, firmware_version, firmware_code, mcu_ran, mcu_pages_written, "
          "mcu_pages_skipped, mcu_ms, result, failure_code, failure_text";

    // Conditions come in the order board, since, result, sha, after, and values must be bound in
    // that order. where(true, false, true, true) gives " WHERE board = ? AND result = ? AND
    // (started, run_id) < (?, ?)", four values.
    QString where(bool board, bool since, bool result, bool after = false, bool sha = false)
    {
        QStringList conditions;
        if (board)
            conditions << QStringLiteral("board = ?");
        if (since)
            conditions << QStringLiteral("started >= ?");
        if (result)
            conditions << QStringLiteral("result = ?");
        if (sha)
            conditions << QStringLiteral("container_sha256 = ?");
        if (after)
            conditions << QStringLiteral("(started, run_id) < (?, ?)");
        return conditions.isEmpty()
            ? QString()
            : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }

} // namespace

// Names 27 columns, including failure_detail and the release columns, so the database must be at
// schema 3 for this insert.
QString insertRun()
{
    // A run already on record (written once from the spool, once directly) stays as it is.
    return QStringLiteral(
               "INSERT INTO runs (%1) VALUES (:run_id, :started, :ended, :station, :user_name, "
               ":tool_version, :port, :usb_vendor, :usb_product, :usb_serial, :board, :board_id, "
               ":container_file, :container_size, :container_sha256, :firmware_version, "
               ":firmware_code, :mcu_ran, :mcu_pages_written, :mcu_pages_skipped, :mcu_ms, "
               ":result, :failure_code, :failure_text, :failure_detail, :release_id, "
               ":release_source) ON CONFLICT (run_id) DO NOTHING")
        .arg(QLatin1String(RunColumns)
             + QLatin1String(", failure_detail, release_id, release_source"));
}

QString insertSlot()
{
    return QStringLiteral(
        "INSERT INTO slot_phases (run_id, image, slot, image_type, version, bytes, rate, ms, "
        "retries, done) VALUES (:run_id, :image, :slot, :image_type, :version, :bytes, :rate, "
        ":ms, :retries, :done) ON CONFLICT (run_id, image) DO NOTHING");
}

QString selectRuns(bool board, bool since, bool result, bool after, int limit, int version,
                   bool sha)
{
    // The first arg() fills %1 to %4 in one pass. The second puts limit into %5 as a number in the
    // text, not as a placeholder.
    return QStringLiteral(
               "SELECT %1, %2, %3 FROM runs%4 ORDER BY started DESC, run_id DESC LIMIT %5")
        .arg(QLatin1String(RunColumns),
             version >= 2 ? QStringLiteral("failure_detail") : QStringLiteral("NULL"),
             version >= 3 ? QStringLiteral("release_id, release_source")
                          : QStringLiteral("NULL, NULL"),
             where(board, since, result, after, sha))
        .arg(limit);
}

// The inner query repeats selectRuns()'s WHERE, order and LIMIT, so it picks the same run ids when
// the caller binds the same values. Slot rows come in no given order.
QString selectSlots(bool board, bool since, bool result, bool after, int limit, bool sha)
{
    // The runs of the same page, by the same conditions: a handful of placeholders rather
    // than one per run.
    return QStringLiteral("SELECT s.run_id, s.image, s.slot, s.image_type, s.version, s.bytes, "
                          "s.rate, s.ms, s.retries, s.done FROM slot_phases s JOIN (SELECT run_id "
                          "FROM runs%1 ORDER BY started DESC, run_id DESC LIMIT %2) p ON p.run_id "
                          "= s.run_id")
        .arg(where(board, since, result, after, sha))
        .arg(limit);
}

QString selectDayCounts(bool board, bool since, bool result, bool sha)
{
    // An ISO time's first ten characters are its date, so runs group by day as written, in the
    // time zone of the stored text. There is no after condition: counts cover the whole filter.
    return QStringLiteral("SELECT substr(started, 1, 10), result, COUNT(*) FROM runs%1 GROUP BY "
                          "substr(started, 1, 10), result")
        .arg(where(board, since, result, false, sha));
}

QString selectBoards()
{
    return QStringLiteral("SELECT DISTINCT board FROM runs WHERE board IS NOT NULL ORDER BY board");
}

QString selectExport(Dialect d, bool board, bool since, bool result, int limit, int version,
                     bool sha)
{
    QStringList fields;
    // Each phase's nine numbers become one text: NULL becomes 0 and each value is cast to an
    // integer before || joins them with commas.
    for (const char *c :
         { "image", "slot", "image_type", "version", "bytes", "rate", "ms", "retries", "done" })
        fields << QStringLiteral("CAST(COALESCE(s.%1, 0) AS BIGINT)").arg(QLatin1String(c));
    const QString phase = fields.join(QStringLiteral(" || ',' || "));
    // The two dialects name the aggregate differently; both take the separator as the second
    // argument. The correlated subquery gives NULL for a run without phases.
    const QString phases = d == Dialect::PostgreSQL
        ? QStringLiteral("string_agg(%1, ';')").arg(phase)
        : QStringLiteral("group_concat(%1, ';')").arg(phase);
    // A negative limit leaves out LIMIT altogether, so -1 exports every run.
    return QStringLiteral("SELECT %1, %2, %3, (SELECT %4 FROM slot_phases s WHERE s.run_id = "
                          "runs.run_id) FROM runs%5 ORDER BY started DESC, run_id DESC%6")
        .arg(QLatin1String(RunColumns),
             version >= 2 ? QStringLiteral("failure_detail") : QStringLiteral("NULL"),
             version >= 3 ? QStringLiteral("release_id, release_source")
                          : QStringLiteral("NULL, NULL"),
             phases, where(board, since, result, false, sha),
             limit < 0 ? QString() : QStringLiteral(" LIMIT %1").arg(limit));
}

} // namespace HistorySql
