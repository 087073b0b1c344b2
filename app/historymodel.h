// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"

#include <QAbstractTableModel>
#include <QList>

class HistoryReader;

// The runs of a filter, newest first, fetched a page at a time as the view scrolls: each
// page is asked of the reader's thread, and rows arrive when it answers.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    HistoryModel(HistoryReader *reader, QObject *parent = nullptr);

    // Drops the rows and fetches the first page of the new filter.
    void setFilter(const HistoryFilter &filter);
    const HistoryFilter &filter() const { return m_filter; }
    const QList<RunRecord> &runs() const { return m_runs; }
    bool isLoading() const { return m_request != 0; }
    // Asks for the newest page; runs newer than the first row are put on top
    // (rowsPrepended), the rows already fetched stay. More than a page new: the list is
    // fetched anew.
    void fetchNewer();
    bool hasMore() const { return m_more; }
    QString error() const { return m_error; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A record's result word ("completed") as the window shows it.
    static QString resultText(const QString &result);

    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    // A page was asked for (true) or has arrived or failed (false).
    void loadingChanged(bool loading);
    // count runs that arrived since were put on top.
    void rowsPrepended(int count);

private:
    void onPage(int request, const QList<RunRecord> &runs, const QString &error);

    HistoryReader *m_reader;
    HistoryFilter m_filter;
    QList<RunRecord> m_runs;
    int m_request = 0; // the page asked for and not yet here; 0: none
    int m_newerRequest = 0; // the newest page, for the runs since
    bool m_more = true;
    QString m_error;
};
