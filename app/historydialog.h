// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"
#include "runrecord.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;
class RunsChart;

// Tool → History...: the recorded runs as a table with filters for board, result and date,
// a chart of runs per day, and the shown rows as CSV.
class HistoryDialog : public QDialog
{
    Q_OBJECT
public:
    // url: the history database as the settings name it.
    explicit HistoryDialog(const QString &url, QWidget *parent = nullptr);
    ~HistoryDialog() override;

    const QList<RunRecord> &shownRuns() const { return m_runs; }
    // Writes the shown rows; on failure the file stays as it was and the user is told.
    bool exportCsv(const QString &path);

public slots:
    void refresh();

private slots:
    void chooseExport();

private:
    void fillBoards();

    HistoryDb *m_db = nullptr;
    QString m_targetError;
    QList<RunRecord> m_runs;
    QComboBox *m_board;
    QComboBox *m_result;
    QCheckBox *m_sinceOn;
    QDateEdit *m_since;
    RunsChart *m_chart;
    QTableView *m_table;
    QStandardItemModel *m_model;
    QLabel *m_status;
    QPushButton *m_export;
};
