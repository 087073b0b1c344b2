// SPDX-License-Identifier: Apache-2.0
#include "boardlink.h"

#include "blframing.h"
#include "blport.h"
#include "blsocket.h"
#include "checksums.h"
#include "logcategories.h"
#include "serialfilter.h"
#include "serialport.h"
#include "ticksource.h"

#include <QPointer>
#include <QtDebug>
#include <QtEndian>

namespace {
// Frames are checked byte by byte as they pass; the CRC itself is the system's one.
inline u16 crcUpdate(u16 crc, u8 byte)
{
    // Starts from the running value, so sendByte and packetReceive can fold a frame in one byte at
    // a time.
    return Checksums::crc16CcittFalse(&byte, 1, crc);
}
} // namespace

namespace {

// A frame has this long from its start of frame to its end of frame.
const u32 FrameTimeout = 100;

inline bool timedOut(u32 now, u32 then)
{
    return tickElapsed(now, then, FrameTimeout - 1);
}

// A route byte holds its type in bits 0-1 and a port number in bits 2-5; bits 6-7 are carried
// along when packetReceive rewrites a byte.
inline int routeType(u8 b)
{
    return b & 3;
}

inline int routePort(u8 b)
{
    return (b >> 2) & 15;
}

} // namespace

BoardLink::BoardLink(SerialFilter *filter, QObject *parent)
    : QObject(parent)
    , m_filter(filter)
{
    // Every 100 ms tick() resets stale link states and drives every socket's retransmissions.
    connect(&m_timer, &QTimer::timeout, this, &BoardLink::tick);
    m_timer.start(100);
}

BoardLink::~BoardLink()
{
    qCDebug(lcLink, "~BoardLink");
    qDeleteAll(m_ports);
    m_ports.clear();
}

// A port number may be attached once. The port starts at the base rate, 115200 8N1, and
// errorReceiver gets the serial port's portError signal.
bool BoardLink::attach(int portNumber, QObject *errorReceiver)
{
    if (findPort(portNumber))
        return false;
    m_filter->attach(this);
    SerialPort *serial = m_filter->port;
    m_ports.append(new BLPort(portNumber, serial, tickNow(), this));
    if (errorReceiver)
        connect(serial, SIGNAL(portError()), errorReceiver, SLOT(portError()));
    serial->configure(115200, 8, SerialBackend::NoParity, SerialBackend::OneStop);
    return true;
}

bool BoardLink::detach(int portNumber, QObject *errorReceiver)
{
    qCDebug(lcLink, "detach(%i)", portNumber);
    m_filter->detach(this);
    BLPort *p = findPort(portNumber);
    if (!p)
        return false;
    if (p->serialPort && errorReceiver)
        disconnect(p->serialPort, SIGNAL(portError()), errorReceiver, SLOT(portError()));
    m_ports.removeOne(p);
    return true;
}

BLSocket *BoardLink::createSocket()
{
    BLSocket *s = new BLSocket(this);
    m_sockets.append(s);
    return s;
}

void BoardLink::deleteSocket(BLSocket *socket)
{
    m_sockets.removeOne(socket);
    delete socket;
}

void BoardLink::trace(int port, const char *text)
{
    Q_UNUSED(port)
    Q_UNUSED(text)
}

BLPort *BoardLink::findPort(int number) const
{
    for (BLPort *p : m_ports)
        if (p->portNumber == number)
            return p;
    return nullptr;
}

// False while a received packet on the port is being handed to a socket, so a socket that tries to
// send from inside receive() sends nothing; deliver() flushes it afterwards.
bool BoardLink::portReady(BLPort *port) const
{
    return port && port->packetState != BLPort::PacketDelivering;
}

// Bytes for the frame being assembled are collected and written in one piece, in blocks of
// TxFrameSize; bytes for any other port, such as a cut-through forward, go to its serial port one
// at a time.
void BoardLink::putRaw(BLPort *port, u8 byte)
{
    if (port != m_txPort) {
        port->serialPort->putChar(byte);
        return;
    }
    if (m_txFill == TxFrameSize)
        flushTx();
    m_txFrame[m_txFill++] = byte;
}

// An escape byte in the content is sent as itself followed by BL_ESCAPED_ZERO; linkReceive turns
// that pair back into one data byte.
void BoardLink::putEscaped(BLPort *port, u8 byte)
{
    putRaw(port, byte);
    if (byte == BL_ESCAPE)
        putRaw(port, BL_ESCAPED_ZERO);
}

// A frame's CRC goes high byte first, escaped like the content.
void BoardLink::putCrc(BLPort *port, u16 crc)
{
    // High byte first makes the receiver's running CRC over content and CRC come out at 0 for an
    // undamaged frame, which is what packetEnd checks.
    u8 bytes[2];
    qToBigEndian<u16>(crc, bytes);
    putEscaped(port, bytes[0]);
    putEscaped(port, bytes[1]);
}

// A frame is assembled here and handed to the serial port in one piece, so that it leaves in
// one write rather than a first byte and then the rest.
void BoardLink::flushTx()
{
    if (m_txPort && m_txFill)
        m_txPort->serialPort->write(
            QByteArray::fromRawData(reinterpret_cast<const char *>(m_txFrame), m_txFill));
    m_txFill = 0;
}

void BoardLink::beginFrame(BLPort *port, u8 code)
{
    // A frame still collected for another port is written first, since the collection buffer holds
    // one frame.
    flushTx();
    m_txPort = port;
    m_txCrc = 0xFFFF;
    // LinkSending keeps packetReceive from forwarding into this port while a frame is going out.
    port->linkState = BLPort::LinkSending;
    putRaw(port, BL_ESCAPE);
    putRaw(port, code);
    putRaw(port, BL_ESCAPE);
    putRaw(port, BL_FRAME_START);
}

void BoardLink::sendByte(BLPort *port, u8 byte)
{
    putEscaped(port, byte);
    m_txCrc = crcUpdate(m_txCrc, byte);
}

void BoardLink::sendBytes(BLPort *port, const u8 *data, int length)
{
    for (int i = 0; i < length; ++i)
        sendByte(port, data[i]);
}

void BoardLink::endFrame(BLPort *port)
{
    putCrc(port, m_txCrc);
    putRaw(port, BL_ESCAPE);
    putRaw(port, BL_FRAME_END);
    flushTx();
    m_txPort = nullptr;
    port->linkState = BLPort::LinkIdle;
    ++m_stats.framesSent;
}

void BoardLink::dataAvail(SerialPort *sender)
{
    BLPort *p = nullptr;
    for (BLPort *q : qAsConst(m_ports)) {
        if (q->serialPort == sender) {
            p = q;
            break;
        }
    }
    if (!p) {
        m_portNotFound.report(tickNow(), "dataAvail() port not found");
        return;
    }
    // Bytes outside any frame are counted and dropped.
    for (int c = sender->getChar(); c >= 0; c = sender->getChar()) {
        if (!linkReceive(p, u8(c), tickNow()))
            ++m_stats.strayBytes;
    }
}

void BoardLink::portError() { }

// The link state follows escape sequences, start and end of frame, and passes content bytes to
// dataByte. Returns false only for a byte outside any frame that no escape came before, which
// dataAvail counts as stray.
bool BoardLink::linkReceive(BLPort *p, u8 b, u32 now)
{
    // A frame older than FrameTimeout is abandoned before this byte is read; a packet in the
    // middle of delivery is left alone.
    if (p->linkState != BLPort::LinkIdle && timedOut(now, p->linkTime)) {
        if (p->linkState == BLPort::LinkFrame && p->packetState != BLPort::PacketDelivering)
            p->packetState = BLPort::PacketIdle;
        p->linkState = BLPort::LinkIdle;
    }

    if (p->linkState == BLPort::LinkIdle) {
        if (b == BL_ESCAPE) {
            p->escape = true;
            p->linkTime = now;
            return true;
        }
        if (!p->escape)
            return false;
        p->escape = false;
        if (b == BL_FRAME_START) {
            p->linkState = BLPort::LinkStart;
            p->linkTime = now;
        }
        return true;
    }

    if (b == BL_ESCAPE) {
        p->escape = true;
        return true;
    }
    if (!p->escape) {
        dataByte(p, b, now);
        return true;
    }
    p->escape = false;
    switch (b) {
    case BL_FRAME_END:
        if (p->linkState == BLPort::LinkFrame)
            packetEnd(p);
        p->linkState = BLPort::LinkIdle;
        break;
    case BL_FRAME_START:
        if (p->linkState == BLPort::LinkFrame)
            packetEnd(p);
        p->linkState = BLPort::LinkStart;
        p->linkTime = now;
        break;
    case BL_ESCAPED_ZERO:
        dataByte(p, 0x00, now);
        break;
    default:
        // An invalid control byte breaks the frame off.
        if (p->linkState == BLPort::LinkFrame && p->packetState != BLPort::PacketDelivering) {
            if (p->packetState != BLPort::PacketIdle)
                ++m_stats.framesDamaged;
            p->packetState = BLPort::PacketIdle;
        }
        break;
    }
    return true;
}

void BoardLink::dataByte(BLPort *p, u8 d, u32 now)
{
    // The first content byte decides whether a packet may begin; LinkSkip then ignores the frame's
    // remaining content until its end or a new start.
    if (p->linkState == BLPort::LinkStart)
        p->linkState = startPacket(p, now) ? BLPort::LinkFrame : BLPort::LinkSkip;
    if (p->linkState == BLPort::LinkFrame && !packetReceive(p, d))
        p->linkState = BLPort::LinkSkip;
}

// Refused while a packet is being delivered, or while an unfinished one on this port is younger
// than FrameTimeout.
bool BoardLink::startPacket(BLPort *p, u32 now)
{
    if (p->packetState == BLPort::PacketDelivering)
        return false;
    if (p->packetState != BLPort::PacketIdle && !timedOut(now, p->packetTime))
        return false;
    p->packetState = BLPort::PacketHeader;
    p->count = 0;
    p->packetTime = now;
    p->rxCrc = 0xFFFF;
    return true;
}

bool BoardLink::packetReceive(BLPort *p, u8 d)
{
    if (p->packetState == BLPort::PacketDelivering)
        return false;

    // Forwarding holds the last two bytes back, so the received CRC is never passed on: with
    // content a, b, c and CRC h, l, a goes out when c arrives, b with h and c with l, leaving h
    // and l for packetEnd to replace.
    if (p->packetState == BLPort::PacketForward) {
        // Cut-through, two bytes behind: the last two bytes of a frame are its CRC.
        if (p->count < 2) {
            p->buffer[p->count++] = d;
        } else {
            putEscaped(p->fwdTarget, p->buffer[0]);
            p->fwdCrc = crcUpdate(p->fwdCrc, p->buffer[0]);
            p->buffer[0] = p->buffer[1];
            p->buffer[1] = d;
        }
        p->rxCrc = crcUpdate(p->rxCrc, d);
        return true;
    }

    if (p->count >= BLPort::BufferSize) {
        ++m_stats.framesDamaged; // too long
        p->packetState = BLPort::PacketIdle;
        return false;
    }
    u8 &stored = p->buffer[p->count++];
    stored = d;
    p->rxCrc = crcUpdate(p->rxCrc, d);

    switch (p->packetState) {
    // A passed byte is kept; a hop byte is rewritten as a passed byte carrying this port's number,
    // the way back, and the next byte names the port to forward to; a last byte ends the route
    // here, rewritten with the arrival port.
    case BLPort::PacketHeader:
        switch (routeType(d)) {
        case BL_ROUTE_PASSED:
            break;
        case BL_ROUTE_HOP:
            stored = u8((d & 0xC0) | (p->portNumber << 2) | BL_ROUTE_PASSED);
            p->packetState = BLPort::PacketRoute;
            break;
        case BL_ROUTE_LAST:
            p->packetState = BLPort::PacketPayload;
            if (p->count > BLPort::MaxRoute)
                return false;
            p->headerLength = u8(p->count);
            stored = u8((d & 0xC3) | (p->portNumber << 2));
            break;
        default:
            p->packetState = BLPort::PacketIdle;
            return false;
        }
        break;
    case BLPort::PacketRoute: {
        // The byte naming the next port must itself be a hop or last byte.
        if (routeType(d) == BL_ROUTE_PASSED || routeType(d) == BL_ROUTE_INVALID) {
            p->packetState = BLPort::PacketIdle;
            break;
        }
        BLPort *target = findPort(routePort(d));
        if (!target) {
            m_noForwardPort.report(tickNow(),
                                   QByteArray("<") + QByteArray::number(p->portNumber)
                                       + "> could not find port " + QByteArray::number(routePort(d))
                                       + " to forward to");
            p->packetState = BLPort::PacketIdle;
            return false;
        }
        // A target busy with a frame, going out or coming in, would get two frames interleaved, so
        // the packet is dropped instead.
        if (target->linkState != BLPort::LinkIdle) {
            p->packetState = BLPort::PacketIdle;
            return false;
        }
        p->packetState = BLPort::PacketForward;
        qCDebug(lcLink, "forwarding from port %02d to port %02d\n", p->portNumber,
                target->portNumber);
        p->fwdTarget = target;
        p->fwdCrc = 0xFFFF;
        // The header bytes read so far, the rewritten hop byte and the target byte included, open
        // the forwarded frame; its CRC starts afresh over them.
        beginFrame(target, BL_FORWARDED_FRAME);
        for (int i = 0; i < p->count; ++i) {
            putEscaped(target, p->buffer[i]);
            p->fwdCrc = crcUpdate(p->fwdCrc, p->buffer[i]);
        }
        // The rest is cut through byte by byte as it arrives.
        flushTx();
        // With m_txPort cleared, putRaw writes the cut-through bytes straight to the target; the
        // target stays LinkSending until packetEnd.
        m_txPort = nullptr;
        p->count = 0;
        break;
    }
    default:
        break;
    }
    return true;
}

void BoardLink::packetEnd(BLPort *p)
{
    switch (p->packetState) {
    case BLPort::PacketDelivering:
        return;
    case BLPort::PacketForward: {
        BLPort *target = p->fwdTarget;
        u16 crc = p->fwdCrc;
        // A damaged frame must fail its check on the next hop too.
        if (p->rxCrc != 0)
            crc = u16(~crc);
        // The forwarded frame's CRC covers the bytes actually sent on, which include the rewritten
        // hop byte.
        putCrc(target, crc);
        putRaw(target, BL_ESCAPE);
        putRaw(target, BL_FRAME_END);
        target->linkState = BLPort::LinkIdle;
        p->packetState = BLPort::PacketIdle;
        return;
    }
    case BLPort::PacketPayload:
        // A frame must hold more than its route and CRC: with a 3-byte route, at least 6 bytes,
        // route, control byte and CRC. A too-short frame with a good CRC is dropped without being
        // counted.
        if (p->count <= p->headerLength + 2 || p->rxCrc != 0) {
            if (p->rxCrc != 0)
                ++m_stats.framesDamaged;
            p->packetState = BLPort::PacketIdle;
            return;
        }
        ++m_stats.framesReceived;
        deliver(p);
        return;
    default:
        p->packetState = BLPort::PacketIdle;
        return;
    }
}

// Reversal example: route bytes b0, b1, b2 arrive, b2 rewritten with the arrival port; the way
// back is b2, b1, b0 with bits 0-1 cleared, so its first byte names the local port, as
// BLSocket::localPortNumber reads it.
void BoardLink::deliver(BLPort *p)
{
    // The way back: the route reversed, every byte a hop.
    u8 route[BLPort::MaxRoute];
    const int routeLength = p->headerLength;
    for (int i = 0; i < routeLength; ++i)
        route[i] = u8(p->buffer[routeLength - 1 - i] & ~3);

    // While delivering, the port starts no new packet in the buffer that data points into, and no
    // socket can send on it.
    p->packetState = BLPort::PacketDelivering;
    p->count -= 2;
    const u8 control = p->buffer[routeLength];
    const u8 *data = p->buffer + routeLength + 1;
    const int length = p->count - routeLength - 1;

    QPointer<BLSocket> taker;
    if (routeLength <= BLPort::MaxRoute) {
        for (BLSocket *s : qAsConst(m_sockets)) {
            // The first non-idle socket with this route takes the packet; with none, it is
            // dropped.
            if (s->state() == BLSocket::SocketIdle || !s->matches(route, routeLength))
                continue;
            taker = s;
            s->receive(control, data, length);
            break;
        }
    }
    p->packetState = BLPort::PacketIdle;
    // The receiver may have deleted the socket.
    if (taker)
        taker->flush();
}

void BoardLink::tick()
{
    const u32 now = tickNow();
    for (BLPort *p : qAsConst(m_ports)) {
        if (p->linkState != BLPort::LinkIdle && timedOut(now, p->linkTime))
            p->linkState = BLPort::LinkIdle;
    }
    m_portNotFound.tick(now);
    m_noForwardPort.tick(now);
    // A socket's timeout() may delete sockets, this one or others.
    QList<QPointer<BLSocket>> sockets;
    for (BLSocket *s : qAsConst(m_sockets))
        sockets.append(s);
    for (const QPointer<BLSocket> &s : qAsConst(sockets)) {
        if (s)
            s->tick(now);
    }
    emit ticked();
}
