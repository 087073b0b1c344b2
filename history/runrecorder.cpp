// SPDX-License-Identifier: Apache-2.0
#include "runrecorder.h"

#include "historyspool.h"
#include "recorderworker.h"

#include <QDeadlineTimer>
#include <QThread>

RunRecorder::RunRecorder(const QString &url, QObject *parent, const QString &spoolPath)
    : QObject(parent)
    , m_spoolPath(spoolPath.isEmpty() ? HistorySpool::defaultPath() : spoolPath)
    , m_thread(new QThread)
    , m_queue(std::make_shared<RecorderQueue>())
{
    qRegisterMetaType<RunRecord>();
    QString error;
    const bool ok = HistoryTarget::parse(url, &m_target, &error);
    m_destination = ok ? m_target.display() : HistoryTarget::masked(url);
    m_worker = new RecorderWorker(m_target, ok, error, m_destination, m_spoolPath, m_queue);
    // Signal to signal: the recorder's end drops these, whatever the thread still does.
    connect(m_worker, &RecorderWorker::problem, this, &RunRecorder::problem, Qt::DirectConnection);
    connect(m_worker, &RecorderWorker::notice, this, &RunRecorder::notice, Qt::DirectConnection);
    connect(m_worker, &RecorderWorker::stored, this, &RunRecorder::stored, Qt::DirectConnection);
    m_worker->moveToThread(m_thread);
    // A connection belongs to its thread: it is closed there, as the thread ends.
    connect(m_thread, &QThread::finished, m_worker, &RecorderWorker::closeDb, Qt::DirectConnection);
    m_thread->setObjectName(QStringLiteral("history"));
    m_thread->start();
    RecorderWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->drainSpool(); });
}

RunRecorder::~RunRecorder()
{
    // SQLite's busy timeout (10 s) and libpq's connect timeout (5 s) bound each write.
    if (!waitForIdle(20000)) {
        QList<RunRecord> left;
        {
            QMutexLocker locker(&m_queue->lock);
            left = m_queue->pending;
        }
        // Kept twice at worst: the database keeps one record per run id.
        HistorySpool spool(m_spoolPath);
        for (const RunRecord &r : left) {
            if (!spool.append(r, m_destination))
                qWarning("Run record lost: %s", qPrintable(spool.error()));
        }
    }
    disconnect(m_worker, nullptr, this, nullptr);
    m_thread->quit();
    if (m_thread->wait(5000)) {
        delete m_worker;
        delete m_thread;
    } else {
        // A database call that does not return: the thread and its worker are left to the
        // process's end rather than pulled from under it.
        qWarning("Run history: the writing thread does not end");
    }
}

void RunRecorder::setRelease(const QString &containerSha256, qint64 releaseId,
                             const QString &source)
{
    m_releaseSha256 = containerSha256;
    m_releaseId = releaseId;
    m_releaseSource = source;
}

void RunRecorder::record(const RunRecord &given)
{
    RunRecord record = given;
    if (m_releaseId > 0 && !m_releaseSha256.isEmpty()
        && record.containerSha256 == m_releaseSha256) {
        record.releaseId = m_releaseId;
        record.releaseSource = m_releaseSource;
    }
    {
        QMutexLocker locker(&m_queue->lock);
        m_queue->pending << record;
    }
    RecorderWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, record] { worker->write(record); });
}

bool RunRecorder::waitForIdle(int ms)
{
    QDeadlineTimer deadline(ms);
    QMutexLocker locker(&m_queue->lock);
    while (!m_queue->pending.isEmpty()) {
        if (!m_queue->idle.wait(&m_queue->lock, deadline))
            return m_queue->pending.isEmpty();
    }
    return true;
}
