// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "runrecord.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class HistoryDb;

// Records that no database took yet, each with the database it was meant for: one line per
// record, "<checksum> <json>", so that a line cut off by a crash or a full disk is known as
// such. Every change holds a lock file, so that several processes of one station can append
// and drain the same spool. Lines that cannot be read, and records a database refuses for
// their content, go once to the rejected file beside the spool, with the reason.
class HistorySpool
{
public:
    explicit HistorySpool(const QString &path = defaultPath());

    static QString defaultPath();
    QString path() const { return m_path; }
    QString rejectedPath() const;

    struct Entry
    {
        QString destination; // HistoryTarget::display() of the database it is meant for
        RunRecord record;
    };

    struct Drained
    {
        bool ok = true; // false: the spool could not be read or rewritten (see error())
        QStringList written; // run ids now in the database
        QMap<QString, QString> ports; // the port of each run written
        int rejected = 0; // moved to the rejected file by this drain
        QMap<QString, int> waiting; // still in the spool, by destination
    };

    // Appends one complete line, on a line of its own, and syncs it; on any failure the
    // spool is left as it was.
    bool append(const RunRecord &record, const QString &destination);
    // A record a database refused for its content: straight to the rejected file.
    bool reject(const RunRecord &record, const QString &destination, const QString &reason);
    // Writes the records meant for db's database, oldest first, and keeps the rest. A record
    // the database refuses for its content, and an unreadable line, move to the rejected
    // file; a lost connection leaves the rest of that database's records waiting.
    Drained drain(HistoryDb *db);
    // The readable records waiting; *unreadable counts the lines that are not.
    QList<Entry> entries(bool *ok = nullptr, int *unreadable = nullptr) const;
    QList<RunRecord> records(bool *ok = nullptr) const;
    // The records waiting, by destination.
    QMap<QString, int> waiting(bool *ok = nullptr) const;

    QString error() const { return m_error; }

    // The line format, for tests that build a spool by hand.
    static QByteArray line(const RunRecord &record, const QString &destination);

private:
    QString m_path;
    QString m_error;
};
