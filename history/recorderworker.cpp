// SPDX-License-Identifier: Apache-2.0
#include "recorderworker.h"

#include "debuglogger.h"
#include "logcategories.h"

namespace {

// Drops every trailing full stop, so a message can sit mid-sentence before the caller's own
// punctuation: "failed..." becomes "failed".
QString withoutStop(QString s)
{
    while (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

} // namespace

// Only the first pending record with this run id is removed; once the list is empty, every thread
// waiting on idle is woken.
void RecorderQueue::remove(const QString &runId)
{
    QMutexLocker locker(&lock);
    for (int i = 0; i < pending.size(); ++i) {
        if (pending.at(i).runId == runId) {
            pending.removeAt(i);
            break;
        }
    }
    if (pending.isEmpty())
        idle.wakeAll();
}

// Only stores its arguments: no connection is made here, connectDb opens one on first need.
RecorderWorker::RecorderWorker(const HistoryTarget &target, bool targetOk,
                               const QString &targetError, const QString &destination,
                               const QString &spoolPath, std::shared_ptr<RecorderQueue> queue)
    : m_target(target)
    , m_targetOk(targetOk)
    , m_targetError(targetError)
    , m_destination(destination)
    , m_spool(spoolPath)
    , m_queue(std::move(queue))
{
}

// The worker owns m_db, which connectDb allocates.
RecorderWorker::~RecorderWorker()
{
    delete m_db;
}

// With m_db null, the next connectDb builds a fresh HistoryDb from the target.
void RecorderWorker::closeDb()
{
    delete m_db;
    m_db = nullptr;
}

// False at once when the target could not be parsed, leaving m_db null; otherwise one HistoryDb is
// created and reused, reopened only while it is not open.
bool RecorderWorker::connectDb()
{
    if (!m_targetOk)
        return false;
    if (!m_db)
        m_db = new HistoryDb(m_target);
    return m_db->isOpen() || m_db->open();
}

// Every notice is emitted; all but recorded-late also count as a problem, since a late record did
// reach the database.
void RecorderWorker::tell(const QString &runId, const QString &status, const QString &text,
                          const QString &port)
{
    if (status != QLatin1String("recorded-late"))
        emit problem(text);
    emit notice(runId, status, text, port);
}

// Turns a drain's result into notices: a spool failure, one per record written late with that
// run's port, one for the count rejected, and at start only, the counts still waiting per other
// database.
void RecorderWorker::report(const HistorySpool::Drained &d, bool atStart)
{
    if (!d.ok)
        tell(QString(), QStringLiteral("spool-error"),
             QStringLiteral("Run history: %1.").arg(withoutStop(m_spool.error())));
    for (const QString &id : d.written) {
        DebugLogger::log(
            lcHistory(), DebugLogger::Info,
            QStringLiteral("QFT: spooled run record %1 written to %2").arg(id, m_target.display()));
        tell(id, QStringLiteral("recorded-late"),
             QStringLiteral("Run %1 recorded late in the history database %2.")
                 .arg(id, m_target.display()),
             d.ports.value(id));
    }
    if (d.rejected > 0)
        tell(QString(), QStringLiteral("rejected"),
             QStringLiteral("%1 spooled run record(s) could not be read or were refused by the "
                            "database; they were moved to %2.")
                 .arg(d.rejected)
                 .arg(m_spool.rejectedPath()));
    if (!atStart)
        return;
    // Records for other databases keep waiting for a run that uses them: counted at each start.
    for (auto it = d.waiting.cbegin(); it != d.waiting.cend(); ++it)
        tell(QString(), QStringLiteral("waiting"),
             QStringLiteral("%1 run record(s) wait in %2 for the history database %3.")
                 .arg(it.value())
                 .arg(m_spool.path(), it.key()));
}

// Without a connection nothing can be drained, so only what waits in the spool is reported.
void RecorderWorker::drainSpool()
{
    if (!connectDb()) {
        HistorySpool::Drained d;
        d.waiting = m_spool.waiting();
        report(d, true);
        return;
    }
    report(m_spool.drain(m_db), true);
}

// Each write first drains the spool, so older records reach the database ahead of this one. A
// written record is done, a refused one is set aside at once, and a failed one or one with no
// connection is spooled for a later try.
void RecorderWorker::write(const RunRecord &record)
{
    QString reason;
    bool inDb = false;
    bool refused = false;
    if (!connectDb()) {
        // With a parsed target, connectDb has created m_db, so its error tells why the open
        // failed; otherwise the parse error is the reason.
        reason = m_targetOk ? m_db->error() : m_targetError;
    } else {
        const HistorySpool::Drained d = m_spool.drain(m_db);
        report(d, false);
        switch (m_db->writeRecord(record)) {
        case HistoryDb::Written:
            inDb = true;
            break;
        case HistoryDb::Refused:
            refused = true;
            reason = m_db->error();
            break;
        case HistoryDb::Failed:
            reason = m_db->error();
            break;
        }
    }
    if (refused) {
        // Never taken, however often offered: kept aside at once.
        if (m_spool.reject(record, m_destination, reason))
            tell(record.runId, QStringLiteral("not-recorded"),
                 QStringLiteral("Run not recorded: the history database refused it (%1); it was "
                                "moved to %2.")
                     .arg(withoutStop(reason), m_spool.rejectedPath()),
                 record.port);
        else
            tell(record.runId, QStringLiteral("lost"),
                 QStringLiteral("Run record lost: %1; %2.")
                     .arg(withoutStop(reason), m_spool.error()),
                 record.port);
    } else if (!inDb) {
        if (m_db)
            m_db->close(); // the next record connects afresh
        // When appending to the spool fails too, the record is nowhere and the run is reported
        // lost.
        if (m_spool.append(record, m_destination)) {
            tell(record.runId, QStringLiteral("not-recorded"),
                 QStringLiteral("Run not recorded in the history database (%1); it waits in %2.")
                     .arg(withoutStop(reason), m_spool.path()),
                 record.port);
        } else {
            tell(record.runId, QStringLiteral("lost"),
                 QStringLiteral("Run record lost: %1; %2.")
                     .arg(withoutStop(reason), m_spool.error()),
                 record.port);
        }
    }
    // Reached on every path, so the outcome is signalled even for a lost record.
    emit stored(record.runId, inDb);
    // Removed last, so a waiter on idle sees an empty queue only after the record is in the
    // database or spool, or reported lost.
    m_queue->remove(record.runId);
}
