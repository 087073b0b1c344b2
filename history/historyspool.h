// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "runrecord.h"

#include <QList>
#include <QString>

class HistoryDb;

// Records that no database took yet: one JSON object a line. Every change holds a lock file,
// so that several processes of one station can append and drain the same spool.
class HistorySpool
{
public:
    explicit HistorySpool(const QString &path = defaultPath());

    static QString defaultPath();
    QString path() const { return m_path; }

    // Appends one complete line and syncs it; on any failure the spool is left as it was.
    bool append(const RunRecord &record);
    // Writes every spooled record to db, oldest first, and keeps only those it did not take.
    // The count written; -1 when the spool could not be read or rewritten (see error()).
    int drain(HistoryDb *db);
    // The records waiting (for tests and the listing).
    QList<RunRecord> records(bool *ok = nullptr) const;

    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};
