// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "historydb.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QWidget>

// Runs per day: completed, failed and aborted, as groups of three bars.
class RunsChart : public QWidget
{
    Q_OBJECT
public:
    explicit RunsChart(QWidget *parent = nullptr);

    void setDays(const HistoryDays &days);
    const HistoryDays &days() const { return m_days; }

    QSize sizeHint() const override { return QSize(480, 140); }
    QSize minimumSizeHint() const override { return QSize(200, 100); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    HistoryDays m_days;
};
