#pragma once

#include "runrecord.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QWidget>

// Runs per day, completed against failed, as pairs of bars (aborted runs are neither).
class RunsChart : public QWidget
{
    Q_OBJECT
public:
    explicit RunsChart(QWidget *parent = nullptr);

    void setRuns(const QList<RunRecord> &runs);
    // Per day (UTC): completed and failed.
    const QMap<QDate, QPair<int, int>> &days() const { return m_days; }
    // Runs the user aborted, per day.
    int abortedOn(const QDate &day) const { return m_aborted.value(day); }

    QSize sizeHint() const override { return QSize(480, 140); }
    QSize minimumSizeHint() const override { return QSize(200, 100); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMap<QDate, QPair<int, int>> m_days;
    QMap<QDate, int> m_aborted;
};
