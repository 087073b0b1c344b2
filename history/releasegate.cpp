// SPDX-License-Identifier: Apache-2.0
#include "releasegate.h"

#include "historydb.h"
#include "releasecache.h"
#include "releasestore.h"

// A URL that does not parse leaves the verdict Unknown, with the parse error as detail. A database
// that answers, even with no release for the board, never falls back to the cache.
ReleaseGate::ReleaseGate(const QString &url, const QString &board)
{
    HistoryTarget target;
    if (!HistoryTarget::parse(url, &target, &m_detail))
        return;
    ReleaseStore store(target, HistoryDb::Read);
    bool found = false;
    if (store.open() && store.current(board, &m_release, &found)) {
        if (!found) {
            m_verdict = NoRelease;
            return;
        }
        m_verdict = Found;
        m_source = QStringLiteral("database");
        QString ignored; // a cache that cannot be written only costs the station offline use
        ReleaseCache().rememberCurrent(m_release, &ignored);
        return;
    }
    // Only a store that failed to open or to query gets here; when the cache cannot answer either,
    // the verdict stays Unknown.
    m_detail = store.error();
    const ReleaseCache cache;
    Release seen;
    if (cache.lastCurrent(board, &seen) && cache.holds(seen.sha256, seen.size)) {
        m_release = seen;
        m_verdict = Found;
        m_source = QStringLiteral("cache");
    }
}
