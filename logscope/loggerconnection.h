// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "logdecoder.h"

#include <QObject>
#include <QPointer>
#include <QString>

class LogWindow;
class QIODevice;

// One client of a log window: decodes its frames and hands the lines to the window.
class LoggerConnection : public QObject
{
    Q_OBJECT
public:
    // peer: the client's address for the status lines (TCP), empty for the pipe.
    LoggerConnection(QIODevice *device, LogWindow *window, const QString &peer = QString());
    ~LoggerConnection() override;

    QIODevice *device() const { return m_device; }

    // Bytes of half-received frames held by all connections together, and the most they
    // may hold: a connection that would go beyond it is closed, so clients that start
    // frames and never finish them cannot take the memory.
    static qint64 totalHeld();
    static qint64 heldBudget();
    static void setHeldBudget(qint64 bytes);
    static constexpr qint64 DefaultHeldBudget = qint64(64) << 20;

public slots:
    void newData();

private:
    void account();
    QString withPeer(const QString &text) const;

    LogDecoder m_decoder;
    QIODevice *m_device;
    QPointer<LogWindow> m_window; // a dropped connection may outlive its window
    QString m_peer;
    qint64 m_held = 0;
};
