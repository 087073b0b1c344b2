// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "historysummary.h"

#include <QObject>

class QThread;
class HistoryReaderWorker;

// The run history read for a window: every query runs in a thread of its own, with a
// reading connection, and answers by a signal carrying the number of its request. A
// database that hangs holds up that thread only; the window goes on and shows it loading.
class HistoryReader : public QObject
{
    Q_OBJECT
public:
    // url as HistoryTarget::parse reads it; a URL it cannot read answers every request
    // with its error.
    explicit HistoryReader(const QString &url, QObject *parent = nullptr);
    // Does not wait for a query that hangs: its thread is left to end by itself.
    ~HistoryReader() override;

    // Each returns the number its answer carries.
    int readPage(const HistoryFilter &filter, const RunRecord *after, int count);
    int readDays(const HistoryFilter &filter);
    int readBoards();
    // The runs of the filter per board and container (HistorySummary).
    int readSummary(const HistoryFilter &filter);
    // Every run of the filter, newest first, as CSV into path; the file is replaced only
    // when all of it is written.
    int exportCsv(const HistoryFilter &filter, const QString &path);

signals:
    void pageRead(int request, const QList<RunRecord> &runs, const QString &error);
    void daysRead(int request, const HistoryDays &days, const QString &error);
    void boardsRead(int request, const QStringList &boards, const QString &error);
    void summaryRead(int request, const QList<HistorySummaryRow> &rows, const QString &error);
    void exported(int request, int count, const QString &error);

private:
    QThread *m_thread;
    HistoryReaderWorker *m_worker;
    int m_request = 0;
};
