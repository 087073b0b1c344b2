// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class BLSocket;
class BoardLink;

// Asks a board's bootloader for its node information and highest rate, and writes nothing.
// Used by the probe verb and, in continuous mode, to tell whether a board is still on the
// line. The link's port must be open; the session ends with finished() once, then may be
// deleted.
class ProbeSession : public QObject
{
    Q_OBJECT
public:
    enum Result { Answered, Silent, Refused };

    ProbeSession(BoardLink *link, int timeoutMs, QObject *parent = nullptr);
    ~ProbeSession() override;

    // Also asks for the slot information of this image's slot (the download interface's
    // info request, which writes nothing): a board that was just flashed reports what it
    // now holds there, a fresh one what it had.
    void setSlotQuery(const QByteArray &image);
    void start();

    Result result() const { return m_result; }
    // Why the board was taken as refusing, in words.
    QString reason() const { return m_reason; }
    // The node information after its status word, as the board sent it.
    QByteArray nodeInfo() const { return m_info; }
    quint32 status() const { return m_status; }
    quint32 maxBaud() const { return m_maxBaud; }
    // All the board answered, to tell one board from another.
    QByteArray fingerprint() const;

signals:
    void finished();

private slots:
    void onReady(const u8 *reply, uint len);
    void onTimeout();
    void onRejected();
    // The link's error receiver: the port failed (the board's adapter is gone).
    void portError();

private:
    void send(const QByteArray &request);
    void end(Result result);

    BoardLink *m_link;
    BLSocket *m_socket = nullptr;
    QTimer m_deadline;
    enum Step { Connecting, AwaitInfo, AwaitRate, AwaitOpen, AwaitSlot, Done } m_step = Connecting;
    QByteArray m_slotQuery; // the info request's image bytes; empty: not asked
    QByteArray m_slotInfo;
    Result m_result = Silent;
    QString m_reason;
    QByteArray m_info;
    quint32 m_status = 0;
    quint32 m_maxBaud = 0;
    int m_infoBusy = 0;
};
