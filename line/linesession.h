// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "linesetup.h"
#include "linetypes.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QStringList>

class LinePort;
class QThread;

// A line: one firmware flashed onto the boards of several ports side by side, each port in a
// thread of its own, board after board when continuous. The faces (quorflash-cli's terminal
// and JSON, the window's tiles) show its signals; it shows nothing itself. Every board ends
// with its record, also when a port or the whole line is stopped mid-run.
//
// Signals come in the order things happened on each port. Lives in the caller's thread.
class LineSession : public QObject
{
    Q_OBJECT
public:
    explicit LineSession(const LineSetup &setup, QObject *parent = nullptr);
    // Stops what still runs (as stopAll()) without waiting for the boards' ends, and joins
    // the ports' threads. The records of boards stopped here reach the recorder through the
    // caller's event loop: a face that closes stops all and waits for allFinished() first.
    ~LineSession() override;

    // Before start(): a port of the line. Names that stand for one device are the caller's
    // to refuse (LinePortNames::findClash).
    void addPort(const QString &port);
    QStringList ports() const { return m_order; }
    const LineSetup &setup() const { return m_setup; }

    LinePortState portState(const QString &port) const;
    LineCounters counters() const;
    bool started() const { return m_started; }
    // Every port has finished.
    bool finished() const { return m_started && m_finishedPorts == m_order.size(); }
    // Boards being flashed now (a stop ends them as stopped, with their records).
    int boardsMidRun() const;

public slots:
    void start();
    // Stops one port: its board mid-run ends (recorded), it takes no further boards.
    void stopPort(const QString &port, LineStop cause = LineStop::User);
    void stopAll(LineStop cause = LineStop::User);
    // An attended board: its MCU was reset.
    void confirmReset(const QString &port);

signals:
    // Everything, in order, as one typed value (the command line's JSON is made of these).
    void event(const LineEvent &event);
    // The same, by kind, for a view.
    void portStateChanged(const QString &port, LinePortState state);
    void boardStarted(const QString &port, int board, const QString &runId);
    void phaseStarted(const QString &port, const LinePhaseStart &phase);
    void stepChanged(const QString &port, const LineStep &step);
    void progress(const QString &port, const LineProgress &progress);
    void rateChanged(const QString &port, const LineRate &rate);
    void prompt(const QString &port, const LinePrompt &prompt);
    void boardResult(const QString &port, const LineBoardResult &result);
    // The recorder has the board's record: stored in its database, or kept in its spool
    // to be sent later (stored false).
    void recordWritten(const QString &port, const QString &runId, bool stored);
    void countersChanged(const LineCounters &counters);
    // A port takes no more boards: the worst exit status of its boards, and their counts.
    void portFinished(const QString &port, int worstExit, int ok, int failed);
    // Every port has finished: the worst exit status of all.
    void allFinished(int worstExit);

private:
    struct Port
    {
        LinePort *job = nullptr;
        QThread *thread = nullptr;
        LinePortState state = LinePortState::Idle;
        LineStep step;
        bool finished = false;
        int exit = 0;
    };
    void onEvent(const LineEvent &e);
    void onPortFinished(const QString &port, int worstExit, int ok, int failed);
    void onStored(const QString &runId, bool stored);

    LineSetup m_setup;
    QStringList m_order;
    QMap<QString, Port> m_ports;
    QHash<QString, QString> m_runPorts; // run id -> port, until its record is written
    LineCounters m_counters;
    QElapsedTimer m_clock;
    bool m_started = false;
    int m_finishedPorts = 0;
};
