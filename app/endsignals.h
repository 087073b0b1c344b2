// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QTimer>

// Turns SIGTERM, SIGINT and SIGHUP into a signal of the event loop, so that the window can end
// a running run with its record before the program goes, as quorflash-cli does. Off Unix it
// never fires.
class EndSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; one object per program.
    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;

signals:
    // hungUp: SIGHUP, the session or terminal went away; otherwise an interrupt.
    void arrived(bool hungUp);

private:
    void poll();
    QTimer m_poll;
};
