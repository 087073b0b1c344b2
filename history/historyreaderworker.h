// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "historysummary.h"

#include <QObject>

// The side of HistoryReader that lives in its thread, with the connection made there.
class HistoryReaderWorker : public QObject
{
    Q_OBJECT
public:
    HistoryReaderWorker(const HistoryTarget &target, const QString &targetError);
    ~HistoryReaderWorker() override;

    void readPage(int request, const HistoryFilter &filter, const RunRecord &after, bool hasAfter,
                  int count);
    void readDays(int request, const HistoryFilter &filter);
    void readBoards(int request);
    void readSummary(int request, const HistoryFilter &filter);
    void exportCsv(int request, const HistoryFilter &filter, const QString &path);
    void closeDb();

signals:
    void pageRead(int request, const QList<RunRecord> &runs, const QString &error);
    void daysRead(int request, const HistoryDays &days, const QString &error);
    void boardsRead(int request, const QStringList &boards, const QString &error);
    void summaryRead(int request, const QList<HistorySummaryRow> &rows, const QString &error);
    void exported(int request, int count, const QString &error);

private:
    // The open connection, or null with *error set; a failed query closes it, so that the
    // next one connects afresh.
    HistoryDb *db(QString *error);
    QString failed();

    HistoryTarget m_target;
    QString m_targetError;
    HistoryDb *m_db = nullptr;
};
