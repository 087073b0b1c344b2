// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "release.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The line's released containers, in the run history's database (its schema makes the
// table). The current release of a board is its newest one that is not retired. Nothing is
// ever deleted; a release is only retired. Reading needs SELECT on releases; adding INSERT,
// retiring UPDATE of the three retire columns.
class ReleaseStore
{
public:
    enum AddResult {
        Added,
        AlreadyThere, // the same bytes are a release already: *release is that one
        AddFailed,
    };

    // mode: Read for listing and fetching, Write to add and retire (and make the schema).
    explicit ReleaseStore(const HistoryTarget &target, HistoryDb::Mode mode = HistoryDb::Read);

    bool open();

    // Stores content as a release described by *release (sha256, board, board id, version,
    // code, file name, who, note; size and time are set here). On Added or AlreadyThere
    // *release is the row as stored.
    AddResult add(Release *release, const QByteArray &content);
    // The current release of each board first (newest first), then the older ones, newest
    // first; retired ones only with all. An empty board: every board.
    bool list(const QString &board, bool all, QList<Release> *releases);
    // The board's current release; *found false when it has none.
    bool current(const QString &board, Release *release, bool *found);
    // The releases whose id is key, or whose SHA-256 starts with key (lower or upper case).
    bool find(const QString &key, QList<Release> *matches);
    // Retires a release that is not retired yet; *already set when it was.
    bool retire(qint64 id, const QString &who, const QString &note, bool *already);
    // The stored bytes of a release, checked against its SHA-256.
    bool content(const Release &release, QByteArray *bytes);

    QString error() const { return m_error; }
    const HistoryTarget &target() const { return m_db.target(); }

private:
    bool ready();
    bool fail(const QString &what, const QString &detail);
    bool select(const QString &condition, const QVariantList &values, QList<Release> *out);

    HistoryDb m_db;
    QString m_error;
};
