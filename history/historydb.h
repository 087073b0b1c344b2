// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "runrecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Where the run history lives, parsed from a database URL:
//   empty                         the SQLite file in the flash tool's data folder
//   sqlite:PATH or a plain path   an SQLite file
//   postgresql://user@host:port/db[?host=/socket/dir]
// A URL never carries a password: libpq takes it from PGPASSWORD or ~/.pgpass.
struct HistoryTarget
{
    enum Kind { SQLite, PostgreSQL } kind = SQLite;
    QString path; // SQLite
    QString user, host, database; // PostgreSQL; a host starting with '/' is a socket folder
    int port = -1;

    static bool parse(const QString &url, HistoryTarget *target, QString *error);
    // How the user names it in messages (never with a password).
    QString display() const;
};

struct HistoryFilter
{
    QString board;
    QDateTime since; // invalid: no lower bound
    QString result; // "completed", "failed", "aborted" or empty
};

// One connection to the history database, for the thread that made it. Creates or migrates
// the schema on open; writes records whole or not at all.
class HistoryDb
{
public:
    explicit HistoryDb(const HistoryTarget &target);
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
    // Writes a record; one already on record (same run id) is left as it is.
    bool write(const RunRecord &record);
    bool read(const HistoryFilter &filter, QList<RunRecord> *records);

    // What went wrong last, as a plain sentence naming the database.
    QString error() const { return m_error; }
    const HistoryTarget &target() const { return m_target; }

private:
    bool exec(const QString &sql);
    bool createSchema();
    bool fail(const QString &what, const QString &detail);

    HistoryTarget m_target;
    QString m_connection;
    QString m_error;
};
