// SPDX-License-Identifier: Apache-2.0
#include "recorderworker.h"

#include "debuglogger.h"
#include "logcategories.h"

namespace {

QString withoutStop(QString s)
{
    while (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

} // namespace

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

RecorderWorker::RecorderWorker(const HistoryTarget &target, bool targetOk,
                               const QString &targetError, const QString &spoolPath,
                               std::shared_ptr<RecorderQueue> queue)
    : m_target(target)
    , m_targetOk(targetOk)
    , m_targetError(targetError)
    , m_spool(spoolPath)
    , m_queue(std::move(queue))
{
}

RecorderWorker::~RecorderWorker()
{
    delete m_db;
}

void RecorderWorker::closeDb()
{
    delete m_db;
    m_db = nullptr;
}

bool RecorderWorker::connectDb()
{
    if (!m_targetOk)
        return false;
    if (!m_db)
        m_db = new HistoryDb(m_target);
    return m_db->isOpen() || m_db->open();
}

void RecorderWorker::drainSpool()
{
    if (!connectDb())
        return; // said when the first record cannot go there either
    const int n = m_spool.drain(m_db);
    if (n < 0)
        emit problem(QStringLiteral("Run history: %1.").arg(m_spool.error()));
    else if (n > 0)
        DebugLogger::log(lcHistory(), DebugLogger::Info,
                         QStringLiteral("QFT: %1 spooled run record(s) written to %2")
                             .arg(n)
                             .arg(m_target.display()));
}

void RecorderWorker::write(const RunRecord &record)
{
    QString reason;
    bool inDb = false;
    if (!connectDb()) {
        reason = m_targetOk ? m_db->error() : m_targetError;
    } else if (m_spool.drain(m_db) < 0 && !m_db->error().isEmpty()) {
        reason = m_db->error();
    } else if (m_db->write(record)) {
        inDb = true;
    } else {
        reason = m_db->error();
    }
    if (!inDb) {
        if (m_db)
            m_db->close(); // the next record connects afresh
        if (m_spool.append(record)) {
            emit problem(QStringLiteral("Run not recorded in the history database (%1); it waits "
                                        "in %2.")
                             .arg(withoutStop(reason), m_spool.path()));
        } else {
            emit problem(QStringLiteral("Run record lost: %1; %2.")
                             .arg(withoutStop(reason), m_spool.error()));
        }
    }
    emit stored(record.runId, inDb);
    m_queue->remove(record.runId);
}
