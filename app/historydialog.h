// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "runrecord.h"

#include <QDialog>
#include <QList>
#include <QTimer>

class HistoryModel;
class HistoryReader;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
struct HistorySummaryRow;
class RunsChart;

// Tool → History...: the recorded runs, newest first, as a table that fetches as it scrolls,
// with filters for board, result and date, a chart of runs per day, and the filter's runs
// as CSV. Every query runs off the GUI thread; while one is under way the window says so.
// It stays open beside the main window and shows runs as they are recorded, by this
// program or another one on the same database: it looks for them every few seconds while
// shown, at once on lookForNewRuns(), and reads all anew on F5.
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

    // How often it looks for new runs while shown (3000 ms).
    void setLookInterval(int ms) { m_look.setInterval(ms); }

public slots:
    void refresh();
    void lookForNewRuns();

signals:
    void exportFinished(bool ok);

private slots:
    void chooseExport();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    HistoryFilter currentFilter() const;
    void updateStatus();
    void showSummary(const QList<HistorySummaryRow> &rows);

    HistoryReader *m_reader;
    HistoryModel *m_model;
    QComboBox *m_board;
    QComboBox *m_result;
    QComboBox *m_release;
    QTableWidget *m_summary;
    int m_summaryRequest = 0;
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
    QTimer m_look;
};
