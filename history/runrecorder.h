// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "runrecord.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;
class RecorderWorker;
struct RecorderQueue;

// Takes the records of finished runs and writes them from a thread of its own, so that a
// slow or absent database never holds up a run. What the database does not take goes to the
// spool; the spool is written to the database first at the start and before each record.
class RunRecorder : public QObject
{
    Q_OBJECT
public:
    // url as HistoryTarget::parse reads it; a URL it cannot read is reported by problem()
    // and every record goes to the spool.
    explicit RunRecorder(const QString &url, QObject *parent = nullptr,
                         const QString &spoolPath = QString());
    // Waits for the records given so far (a little longer than the database's own
    // timeouts); whatever is still unwritten then goes to the spool from here.
    ~RunRecorder() override;

    // True once every record given so far is in the database or the spool; false after ms.
    bool waitForIdle(int ms);
    QString where() const { return m_target.display(); }
    // Every record of this container from now on names the release it is, and where the
    // station saw that release as current ("database" or "cache").
    void setRelease(const QString &containerSha256, qint64 releaseId, const QString &source);

public slots:
    void record(const RunRecord &record);

signals:
    // A record could not go to the database (or not even to the spool): one plain line.
    // Emitted from the writing thread; connect with Qt::DirectConnection for a line that
    // must appear before the program ends.
    void problem(const QString &text);
    // Every word on a record that did not simply arrive: status "not-recorded" (it waits in
    // the spool, or was refused), "lost", "recorded-late" (a spooled record arrived),
    // "rejected" (spooled lines moved aside), "waiting" (records for a database not in use)
    // or "spool-error". runId is empty where the word is about several records.
    // port: the run's port, where the word is about one run.
    void notice(const QString &runId, const QString &status, const QString &text,
                const QString &port);
    // A record reached the database (inDatabase) or the spool.
    void stored(const QString &runId, bool inDatabase);

private:
    HistoryTarget m_target;
    QString m_destination;
    QString m_spoolPath;
    QString m_releaseSha256;
    qint64 m_releaseId = 0;
    QString m_releaseSource;
    QThread *m_thread;
    RecorderWorker *m_worker;
    std::shared_ptr<RecorderQueue> m_queue;
};
