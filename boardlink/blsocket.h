// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QObject>

class BoardLink;
class BLPort;

// Connection layer (L4) of the board link: one reliable, ordered, half-duplex connection
// with HDLC-style control bytes, turn-taking and one packet outstanding at a time.
class BLSocket : public QObject
{
    Q_OBJECT
public:
    enum State {
        SocketIdle = 0,
        SocketConnecting = 1,
        SocketConnected = 2,
        SocketClosing = 3,
        SocketDisconnecting = 4
    };
    enum Flag {
        MayTransmit = 0x01,
        SendNeeded = 0x02,
        InFlight = 0x04,
        Queued = 0x08,
        Flushing = 0x20
    };
    enum { MaxRoute = 8, BufferSize = 256 };
    // An unanswered frame is repeated after this long; the peer gets the turn back after the
    // idle poll time.
    enum { AnswerTimeout = 300, IdlePoll = 3000, MaxTransmissions = 11 };

    explicit BLSocket(BoardLink *link);

    // These return LinkOk, or LinkRefused in a state or with arguments that do not allow it.
    // transmissions: connect requests sent before timeout() (fewer for a quick probe).
    int openConnection(const u8 *route, int length, int transmissions = MaxTransmissions);
    int closeConnection();
    // Drops the connection at once, without waiting for the peer (whose bootloader may be
    // gone); one DISC goes out if the port is free. No signal.
    void abortConnection();
    int send(const u8 *data, uint length);
    void flush();

    bool matches(const u8 *route, int length) const;
    void receive(u8 control, const u8 *data, int length);
    void tick(u32 now);
    int state() const { return m_state; }

signals:
    void incoming();
    void disconnected();
    void connected();
    void trxReady(const u8 *data, uint len);
    void reset();
    void rejected();
    void timeout();

private:
    BoardLink *link() const;
    BLPort *localPort() const;
    int localPortNumber() const;
    void refuse(const char *text) const;
    void sendFrame(u8 control, const u8 *data, int length);
    bool handleNR(int nr);
    bool handleU(int m);
    static bool isUFrame(u8 control, int m);

    int m_state = SocketIdle;
    u8 m_route[MaxRoute] = {};
    int m_routeLength = 0;
    u32 m_lastTime = 0;
    u8 m_retries = 0;
    u8 m_connectTransmissions = MaxTransmissions;
    u8 m_txSeq = 0;
    u8 m_rxSeq = 0;
    u8 m_flags = 0;
    u8 m_txBuffer[BufferSize] = {};
    int m_txLength = 0;
};
