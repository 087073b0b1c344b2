// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "historyspool.h"
#include "runrecord.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <memory>

// The records given to a RunRecorder and not yet in the database or the spool; shared with
// its writing thread, which may outlive the recorder when a database call hangs.
struct RecorderQueue
{
    QMutex lock;
    QWaitCondition idle;
    QList<RunRecord> pending;

    void remove(const QString &runId);
};

// The writing side of RunRecorder, living in its thread with its own connection.
class RecorderWorker : public QObject
{
    Q_OBJECT
public:
    // destination: the name the spool keeps the records under (the target's display, or
    // the masked URL when it could not be parsed).
    RecorderWorker(const HistoryTarget &target, bool targetOk, const QString &targetError,
                   const QString &destination, const QString &spoolPath,
                   std::shared_ptr<RecorderQueue> queue);
    ~RecorderWorker() override;

    // At the start: what earlier runs left in the spool.
    void drainSpool();
    void write(const RunRecord &record);
    void closeDb();

signals:
    void problem(const QString &text);
    // port: the port of the run the notice is about (empty where it is about several).
    void notice(const QString &runId, const QString &status, const QString &text,
                const QString &port);
    void stored(const QString &runId, bool inDatabase);

private:
    bool connectDb();
    void report(const HistorySpool::Drained &drained, bool atStart);
    void tell(const QString &runId, const QString &status, const QString &text,
              const QString &port = QString());

    HistoryTarget m_target;
    bool m_targetOk;
    QString m_targetError;
    QString m_destination;
    HistorySpool m_spool;
    HistoryDb *m_db = nullptr;
    std::shared_ptr<RecorderQueue> m_queue;
};
