// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "runrecord.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

class HistoryRow;

// Where the run history lives, parsed from a database URL:
//   empty                         the SQLite file in the flash tool's data folder
//   a path ending in .sqlite/.db  an SQLite file
//   postgresql://user@host:port/db[?host=/socket/dir]   (or postgres://)
//   ...&sslmode=verify-full&sslrootcert=/path/ca.pem     TLS as libpq has it
// Anything else is refused. A URL never carries a password: libpq takes it from PGPASSWORD or
// ~/.pgpass.
struct HistoryTarget
{
    enum Kind { SQLite, PostgreSQL } kind = SQLite;
    QString path; // SQLite, absolute
    QString user, host, database; // PostgreSQL; a host starting with '/' is a socket folder
    int port = -1;
    // libpq's TLS choice (disable, allow, prefer, require, verify-ca, verify-full; empty: the
    // environment's PGSSLMODE or libpq's default) and the CA file it checks the server with.
    QString sslMode, sslRootCert;

    static bool parse(const QString &url, HistoryTarget *target, QString *error);
    // The text as given, with whatever stands where a password would be replaced by ***:
    // the only form in which a URL given by the user appears in a message.
    static QString masked(const QString &url);
    // The database in one canonical line (never with a password): in messages, and the name
    // under which the spool keeps a record meant for it. The TLS options are not part of it:
    // asking for TLS later still finds the records that wait for the same database.
    QString display() const;
};

struct HistoryFilter
{
    QString board;
    QDateTime since; // invalid: no lower bound
    QString result; // "completed", "failed", "aborted" or empty
    QString containerSha256; // a release's runs: those of its container; empty: any

    // A lower bound as a person gives it: a date (midnight UTC) or an ISO time
    // (2026-12-17T07:25[:01[.5]], UTC unless it names a zone: Z, +01, +0100, +01:00). Nothing
    // may follow. False, *since untouched, for anything else.
    static bool parseSince(const QString &text, QDateTime *since);
};

// Runs per day (UTC) by result.
struct HistoryDayCount
{
    int completed = 0;
    int failed = 0;
    int aborted = 0;
    int total() const { return completed + failed + aborted; }
    bool operator==(const HistoryDayCount &o) const
    {
        return completed == o.completed && failed == o.failed && aborted == o.aborted;
    }
};
using HistoryDays = QMap<QDate, HistoryDayCount>;
Q_DECLARE_METATYPE(HistoryDayCount)
Q_DECLARE_METATYPE(HistoryDays)

// One connection to the history database, for the thread that made it. A reading connection
// never writes: SQLite opens read-only (a missing file is an error), PostgreSQL runs read-only
// transactions. A writing connection makes or migrates the schema only where reading it
// shows that it is missing or older; records are written whole or not at all.
class HistoryDb
{
public:
    enum Mode { Write, Read };
    enum WriteResult {
        Written, // in the database (or there already, by its run id)
        Refused, // the database turned the record down for its content: it never will take it
        Failed, // not now: the connection, a permission, a lock
    };

    explicit HistoryDb(const HistoryTarget &target, Mode mode = Write);
    ~HistoryDb();
    HistoryDb(const HistoryDb &) = delete;
    HistoryDb &operator=(const HistoryDb &) = delete;

    // The flash tool's data folder (shared by the window and quorflash-cli) and the default
    // database file in it.
    static QString dataFolder();
    static QString defaultPath();

    bool open();
    bool isOpen() const;
    void close();

    WriteResult writeRecord(const RunRecord &record);
    // Writes a record; one already on record (same run id) is left as it is.
    bool write(const RunRecord &record) { return writeRecord(record) == Written; }

    // Up to count runs of the filter, newest first, after the run `after` (null: from the
    // newest), with their slot phases.
    bool readPage(const HistoryFilter &filter, const RunRecord *after, int count,
                  QList<RunRecord> *records);
    // Every run of the filter, newest first, limit at most (-1: all), a page at a time: the
    // memory used does not grow with the number of runs. each() returns false to stop.
    bool read(const HistoryFilter &filter, int limit,
              const std::function<bool(const RunRecord &)> &each);
    // All of them in a list, newest first.
    bool read(const HistoryFilter &filter, QList<RunRecord> *records);
    // Every run of the filter, newest first, limit at most (-1: all), from one forward-only
    // query in one snapshot: each row as the query holds it (the columns of
    // HistorySql::selectExport), for output that builds no record per run. each() returns
    // false to stop.
    bool scan(const HistoryFilter &filter, int limit,
              const std::function<bool(const HistoryRow &)> &each);
    bool dayCounts(const HistoryFilter &filter, QMap<QDate, HistoryDayCount> *days);
    bool boards(QStringList *boards);

    // What went wrong last, as a plain sentence naming the database.
    QString error() const { return m_error; }
    const HistoryTarget &target() const { return m_target; }
    // For the classes that keep their own tables in the same database (the releases, the
    // summary): the open connection's name and the schema it has.
    QString connectionName() const { return m_connection; }
    int schemaVersion() const { return m_version; }

    static constexpr int PageSize = 500;

private:
    bool exec(const QString &sql);
    bool readVersion(int *version, bool *exists);
    bool readPageIn(const HistoryFilter &filter, const RunRecord *after, int count,
                    QList<RunRecord> *records);
    bool createSchema();
    bool fail(const QString &what, const QString &detail);
    bool openConnection(bool immutable);

    HistoryTarget m_target;
    Mode m_mode;
    QString m_connection;
    QString m_error;
    int m_version = 0;
};
