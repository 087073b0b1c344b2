// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "release.h"

#include <QString>

// The current release of a board as a line's station sees it: from the database (and then
// remembered in the user's release cache), or, when the database cannot be reached, the one
// it last saw there, as long as its file in the cache is still whole. Shared by the window
// and quorflash-cli, so that both refuse the same containers.
class ReleaseGate
{
public:
    enum Verdict {
        Found, // release() is current; source() says where it was seen
        NoRelease, // the database has none for the board
        Unknown, // no database, and nothing cached: detail() says why
    };

    ReleaseGate(const QString &url, const QString &board);

    Verdict verdict() const { return m_verdict; }
    const Release &release() const { return m_release; }
    QString source() const { return m_source; } // "database" or "cache"
    // The database's failure, when the cache had to answer or nothing could.
    QString detail() const { return m_detail; }

private:
    Verdict m_verdict = Unknown;
    Release m_release;
    QString m_source;
    QString m_detail;
};
