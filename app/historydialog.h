// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "runrecord.h"

#include <QDialog>
#include <QList>

class HistoryModel;
class HistoryReader;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;
class RunsChart;

// Tool → History...: the recorded runs, newest first, as a table that fetches as it scrolls,
// with filters for board, result and date, a chart of runs per day, and the filter's runs
// as CSV. Every query runs off the GUI thread; while one is under way the window says so.
class HistoryDialog : public QDialog
{
    Q_OBJECT
public:
    // url: the history database as the settings name it.
    explicit HistoryDialog(const QString &url, QWidget *parent = nullptr);
    ~HistoryDialog() override;

    // The rows fetched so far.
    const QList<RunRecord> &shownRuns() const;
    bool isLoading() const;
    // Writes every run of the filter, in the reader's thread; exportFinished tells the end.
    // On failure the file stays as it was and the user is told.
    void exportCsv(const QString &path);

public slots:
    void refresh();

signals:
    void exportFinished(bool ok);

private slots:
    void chooseExport();

private:
    HistoryFilter currentFilter() const;
    void updateStatus();

    HistoryReader *m_reader;
    HistoryModel *m_model;
    QComboBox *m_board;
    QComboBox *m_result;
    QCheckBox *m_sinceOn;
    QDateEdit *m_since;
    RunsChart *m_chart;
    QTableView *m_table;
    QLabel *m_status;
    QPushButton *m_export;
    int m_daysRequest = 0;
    int m_boardsRequest = 0;
    int m_exportRequest = 0;
    QString m_exportPath;
    int m_total = -1; // runs of the filter, from the chart's counts
    QString m_error;
};
