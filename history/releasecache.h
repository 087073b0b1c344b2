// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "release.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The user's own copies of released containers, one file per SHA-256
// (<cache>/quorvane/releases/<sha256>.qfw, the folder 0700, the files 0600), and the release
// each board last had as current, for a station that cannot reach the database. A cached
// file is used only while it hashes to its name; one that does not is dropped and fetched
// again. Files are written beside their place and renamed over it: a reader sees none or
// all of it.
class ReleaseCache
{
public:
    // folder: empty for defaultFolder().
    explicit ReleaseCache(const QString &folder = QString());

    static QString defaultFolder();
    QString folder() const { return m_folder; }
    QString pathOf(const QString &sha256) const;

    // Whether the file of sha256 is there, of size bytes, and hashes to it. A file that is
    // there but does not (cut short, changed) is removed, with *corrupt set.
    bool holds(const QString &sha256, qint64 size, bool *corrupt = nullptr) const;

    // Makes sure the release's file is in the cache and whole. fetch gets the bytes only when
    // it is not; of several processes at once one fetches and the others wait for it (up to
    // waitMs) and then find it there. *fetched says whether this call fetched.
    using Fetch = std::function<bool(QByteArray *bytes, QString *error)>;
    bool ensure(const Release &release, const Fetch &fetch, bool *fetched, QString *error,
                int waitMs = 120000) const;

    // The release last seen as the board's current one, kept beside the files.
    bool rememberCurrent(const Release &release, QString *error) const;
    bool lastCurrent(const QString &board, Release *release) const;

private:
    bool makeFolder(QString *error) const;
    bool store(const QString &path, const QByteArray &bytes, QString *error) const;

    QString m_folder;
};
