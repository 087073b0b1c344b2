// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "linkstats.h"
#include "quortypes.h"
#include "repeatedmessage.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <QVector>

class BLPort;
class BLSocket;
class SerialFilter;
class SerialPort;

// Frame layer (L3) of the board link: cuts the serial byte stream into escaped frames,
// checks their CRC, routes them by their source-routing header and hands good ones to the
// connection-layer sockets.
class BoardLink : public QObject
{
    Q_OBJECT
public:
    // The filter hands the program's serial port to this layer while a port is attached.
    explicit BoardLink(SerialFilter *filter, QObject *parent = nullptr);
    ~BoardLink() override;

    SerialFilter *filter() const { return m_filter; }

    bool attach(int portNumber, QObject *errorReceiver);
    bool detach(int portNumber, QObject *errorReceiver);

    BLSocket *createSocket();
    void deleteSocket(BLSocket *socket);
    const QList<BLSocket *> &sockets() const { return m_sockets; }

    // Sending, for the connection layer and for forwarding.
    BLPort *findPort(int number) const;
    bool portReady(BLPort *port) const;
    void beginFrame(BLPort *port, u8 code);
    void sendByte(BLPort *port, u8 byte);
    void sendBytes(BLPort *port, const u8 *data, int length);
    void endFrame(BLPort *port);

    // Where refusals of the connection layer are reported; a no-op in this program.
    static void trace(int port, const char *text);

    // Frames and bytes counted since this layer was made.
    const LinkStats &stats() const { return m_stats; }
    // The connection layer sends a frame again that got no answer.
    void countRepeat() { ++m_stats.framesRepeated; }

public slots:
    void dataAvail(SerialPort *sender);
    void portError();

signals:
    // After every 100 ms tick, once the sockets had theirs: the clock for deadlines above.
    void ticked();

private slots:
    void tick();

private:
    bool linkReceive(BLPort *p, u8 b, u32 now);
    void dataByte(BLPort *p, u8 d, u32 now);
    bool startPacket(BLPort *p, u32 now);
    bool packetReceive(BLPort *p, u8 d);
    void packetEnd(BLPort *p);
    void deliver(BLPort *p);
    void putRaw(BLPort *port, u8 byte);
    void putEscaped(BLPort *port, u8 byte);
    void putCrc(BLPort *port, u16 crc);
    void flushTx();

    SerialFilter *m_filter;
    QTimer m_timer;
    u16 m_txCrc = 0;
    QList<BLSocket *> m_sockets;
    QVector<BLPort *> m_ports;
    RepeatedMessage m_portNotFound;
    RepeatedMessage m_noForwardPort;
    LinkStats m_stats;

    // The frame being sent, escaped; a whole frame of 256 content bytes fits.
    enum { TxFrameSize = 600 };
    BLPort *m_txPort = nullptr;
    int m_txFill = 0;
    u8 m_txFrame[TxFrameSize];
};
