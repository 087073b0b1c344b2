// SPDX-License-Identifier: Apache-2.0
#include "blsocket.h"

#include "blcodes.h"
#include "blframing.h"
#include "blport.h"
#include "boardlink.h"
#include "logcategories.h"
#include "ticksource.h"

#include <QPointer>
#include <QtDebug>

#include <cstring>

namespace {

// U-frame codes as isUFrame and handleU decode them: bits 2-3 of the control byte give the low two
// bits and bits 5-7 the high three. For DiscFrame, 0x53, bits 2-3 are 0 and bits 5-7 are 2, so the
// code is 2 << 2 = 8, DISC.
enum UCode { DM = 3, DISC = 8, UA = 12, SNRM = 16, FRMR = 17 };

// Each of these U-frame control bytes has PollFinal set, so sending one hands the turn to the
// peer; 0x93 decodes to 16, SNRM, the connect request.
const u8 ConnectRequest = 0x93;
const u8 DiscFrame = 0x53;
const u8 UaFrame = 0x73;
const u8 FrmrFrame = 0x97;
const u8 PollFinal = 0x10;

} // namespace

BLSocket::BLSocket(BoardLink *link)
    : QObject(link)
{
}

BoardLink *BLSocket::link() const
{
    return static_cast<BoardLink *>(parent());
}

int BLSocket::localPortNumber() const
{
    // The local port is bits 2-5 of the first route byte, e.g. 0x14 gives port 5;
    // BoardLink::deliver builds routes whose first byte names the port the packet arrived on.
    return (m_route[0] >> 2) & 15;
}

BLPort *BLSocket::localPort() const
{
    return link()->findPort(localPortNumber());
}

void BLSocket::refuse(const char *text) const
{
    BoardLink::trace(localPortNumber(), text);
}

bool BLSocket::matches(const u8 *route, int length) const
{
    return length == m_routeLength && std::memcmp(route, m_route, size_t(length)) == 0;
}

// Starts a fresh connection: both sequence numbers and the retry count restart at 0, and the
// connect request goes out at once if the port is ready, otherwise from tick().
int BLSocket::openConnection(const u8 *route, int length, int transmissions)
{
    if (m_state != SocketIdle) {
        refuse("openConnection() called while socket was not idle");
        return LinkRefused;
    }
    if (length <= 0) {
        refuse("openConnection() called with a too short peer address");
        return LinkRefused;
    }
    if (length > MaxRoute) {
        refuse("openConnection() called with a too long peer address");
        return LinkRefused;
    }
    m_state = SocketConnecting;
    m_connectTransmissions = u8(qBound(1, transmissions, int(MaxTransmissions)));
    std::memcpy(m_route, route, size_t(length));
    m_routeLength = length;
    m_rxSeq = 0;
    m_txSeq = 0;
    m_retries = 0;
    m_lastTime = tickNow();
    m_flags = MayTransmit | SendNeeded;
    flush();
    return LinkOk;
}

int BLSocket::closeConnection()
{
    switch (m_state) {
    case SocketIdle:
        refuse("closeConnection() called while socket was idle");
        return LinkRefused;
    case SocketConnecting:
        // Nothing to flush; and a receiver of disconnected() may delete this socket.
        m_state = SocketIdle;
        emit disconnected();
        return LinkOk;
    case SocketConnected:
    case SocketClosing:
        // flush() moves a closing socket to Disconnecting, and sends DISC, only once no packet is
        // queued or in flight, so data already handed to send() goes out first.
        m_state = SocketClosing;
        break;
    case SocketDisconnecting:
        break;
    default:
        refuse("closeConnection() called while socket was in invalid state");
        return LinkRefused;
    }
    flush();
    return LinkOk;
}

int BLSocket::send(const u8 *data, uint length)
{
    if (m_state != SocketConnected) {
        refuse("send() called on socket that's not connected");
        return LinkRefused;
    }
    if (length > BufferSize) {
        refuse("send() called with too much data (packet too long)");
        return LinkRefused;
    }
    if (m_flags & InFlight) {
        refuse("send() called while L4 buffer busy\n");
        return LinkRefused;
    }
    if (m_flags & Queued) {
        refuse("send() called while L4 buffer queued\n");
        return LinkRefused;
    }
    if (length)
        std::memcpy(m_txBuffer, data, length);
    m_txLength = int(length);
    m_flags |= Queued;
    flush();
    return LinkOk;
}

void BLSocket::abortConnection()
{
    if (m_state == SocketIdle)
        return;
    // A DISC as a courtesy, never repeated: the peer may well be gone.
    if (m_state != SocketConnecting)
        sendFrame(DiscFrame, nullptr, 0);
    m_state = SocketIdle;
    m_flags = 0;
}

void BLSocket::sendFrame(u8 control, const u8 *data, int length)
{
    BoardLink *bl = link();
    BLPort *port = localPort();
    if (!port || !bl->portReady(port))
        return;
    // A frame passes the turn to the peer: until a frame with PollFinal arrives or tick() finds
    // the answer overdue, flush() sends nothing.
    m_flags &= ~MayTransmit;
    bl->beginFrame(port, BL_OWN_FRAME);
    for (int i = 0; i < m_routeLength; ++i) {
        const u8 b = (i == m_routeLength - 1) ? u8(m_route[i] | BL_ROUTE_LAST) : m_route[i];
        bl->sendByte(port, b);
    }
    bl->sendByte(port, control);
    bl->sendBytes(port, data, length);
    bl->endFrame(port);
}

// Offers the turn to the user, promotes a queued packet, then sends at most one frame. The
// Flushing flag stops a trxReady receiver that calls send(), which calls flush(), from sending
// from inside this call.
void BLSocket::flush()
{
    if ((m_flags & Flushing) || m_state == SocketIdle)
        return;
    m_flags |= Flushing;

    BLPort *port = localPort();
    if (link()->portReady(port) && (m_flags & MayTransmit)) {
        if (!(m_flags & (Queued | InFlight))) {
            if (m_state == SocketConnected) {
                // An empty trxReady asks the user for the next packet while nothing is queued or
                // in flight; its receiver may delete this socket, so Flushing is not cleared then.
                QPointer<BLSocket> alive(this);
                emit trxReady(nullptr, 0);
                if (!alive)
                    return;
            }
            if (m_state == SocketClosing) {
                m_flags |= SendNeeded;
                m_state = SocketDisconnecting;
            }
        }
        // A packet handed to send() becomes the one in flight and is transmitted now; it stays
        // InFlight until handleNR sees it acknowledged.
        if ((m_state == SocketConnected || m_state == SocketClosing) && (m_flags & Queued)) {
            m_flags &= ~Queued;
            m_flags |= InFlight | SendNeeded;
        }
        if (m_flags & SendNeeded) {
            m_flags &= ~SendNeeded;
            const int limit
                = m_state == SocketConnecting ? m_connectTransmissions : MaxTransmissions;
            // m_retries counts transmissions of the current frame: with a limit of 11 the frame
            // goes out with m_retries 0 through 10, and the twelfth attempt ends the connection.
            if (m_retries >= limit) {
                // The trace first: a receiver of timeout() may delete this socket.
                refuse("flush() socket max retries reached");
                m_state = SocketIdle;
                m_flags &= ~Flushing;
                emit timeout();
                return;
            }
            // I-frame control: PollFinal, N(R) in bits 5-7 and N(S) in bits 1-3, e.g. rxSeq 2 and
            // txSeq 5 give 0x10 | 0x40 | 0x0A = 0x5A. With nothing to send an RR, 0x51 for rxSeq
            // 2, acknowledges and returns the turn.
            if (m_state == SocketConnecting)
                sendFrame(ConnectRequest, nullptr, 0);
            else if (m_state == SocketDisconnecting)
                sendFrame(DiscFrame, nullptr, 0);
            else if (m_flags & InFlight)
                sendFrame(u8(PollFinal | (m_rxSeq << 5) | (m_txSeq << 1)), m_txBuffer, m_txLength);
            else
                sendFrame(u8(0x01 | PollFinal | (m_rxSeq << 5)), nullptr, 0);
            if (m_retries != 0) {
                qCDebug(lcLink, "retry");
                link()->countRepeat();
            }
            ++m_retries;
            m_lastTime = tickNow();
        }
    }
    m_flags &= ~Flushing;
}

// Connect and DISC are repeated each AnswerTimeout; when connected, a socket holding the turn
// polls after IdlePoll even with nothing to send, and one waiting for the peer resends after
// AnswerTimeout.
void BLSocket::tick(u32 now)
{
    switch (m_state) {
    case SocketConnecting:
    case SocketDisconnecting:
        if (tickElapsed(now, m_lastTime, AnswerTimeout))
            m_flags |= MayTransmit | SendNeeded;
        break;
    case SocketConnected:
    case SocketClosing: {
        const u32 allowed = (m_flags & MayTransmit) ? IdlePoll : AnswerTimeout;
        if (tickElapsed(now, m_lastTime, allowed))
            m_flags |= MayTransmit | SendNeeded;
        break;
    }
    default:
        break;
    }
    if (m_state != SocketIdle)
        flush();
}

// N(R) is the sequence number the peer expects next. With txSeq 7 and a packet in flight, N(R) 0
// acknowledges it and txSeq becomes 0; N(R) equal to txSeq is in sync and resets the retry count;
// any other value closes the connection.
bool BLSocket::handleNR(int nr)
{
    if (nr == ((m_txSeq + 1) & 7) && (m_flags & InFlight)) {
        m_txSeq = u8((m_txSeq + 1) & 7);
        m_flags &= ~InFlight;
    }
    if (nr == m_txSeq) {
        m_retries = 0;
        m_lastTime = tickNow();
        return true;
    }
    qCDebug(lcLink, "<%i> blL4socketHandleNR out of sync -> disconnecting (N(R)=%d, txSeq=%d)\n",
            localPortNumber(), nr, m_txSeq);
    m_flags &= ~InFlight;
    closeConnection();
    return false;
}

bool BLSocket::handleU(int m)
{
    switch (m) {
    case DM:
        m_state = SocketIdle;
        emit disconnected();
        return true;
    case DISC:
        sendFrame(UaFrame, nullptr, 0);
        emit disconnected();
        return true;
    case UA:
        if (m_state == SocketConnecting) {
            m_state = SocketConnected;
            m_retries = 0;
            emit connected();
        } else if (m_state == SocketDisconnecting) {
            m_state = SocketIdle;
            emit disconnected();
        } else if (m_state != SocketIdle) {
            return false;
        }
        return true;
    // An FRMR while disconnecting changes nothing; the DISC goes on repeating until the retries
    // run out.
    case FRMR:
        if (m_state == SocketConnecting) {
            m_state = SocketIdle;
            emit rejected();
        } else if (m_state == SocketConnected || m_state == SocketClosing) {
            m_state = SocketIdle;
            sendFrame(DiscFrame, nullptr, 0);
            emit timeout();
        }
        return true;
    default:
        return false;
    }
}

// Decodes the U-frame code as in UCode: 0x73 has low bits 3, bits 2-3 zero and bits 5-7 equal to
// 3, giving 12, UA.
bool BLSocket::isUFrame(u8 control, int m)
{
    return (control & 3) == 3 && (((control >> 2) & 3) | ((control >> 5) << 2)) == m;
}

void BLSocket::receive(u8 control, const u8 *data, int length)
{
    // Only the answers to a connect request count while connecting; anything else (an RR
    // from a board stuck in a connection of its own) must not keep the attempt alive.
    if (m_state == SocketConnecting && !isUFrame(control, UA) && !isUFrame(control, DM)
        && !isUFrame(control, FRMR))
        return;

    if (control & PollFinal)
        m_flags |= MayTransmit;

    bool accepted;
    if (!(control & 1)) {
        const int ns = (control >> 1) & 7;
        // The window is V(R) or the one before it, modulo 8: with rxSeq 0 both 0 and 7 are
        // accepted.
        if (ns != m_rxSeq && ns != ((m_rxSeq + 7) & 7)) {
            // Neither the packet expected nor a repeat of the last one: acknowledging it
            // would only ping-pong for ever, so the connection has failed.
            qCDebug(lcLink, "<%i> N(S)=%d outside the window (V(R)=%d) -> giving up\n",
                    localPortNumber(), ns, m_rxSeq);
            m_state = SocketIdle;
            m_flags = 0;
            emit timeout();
            return;
        }
        // Any I-frame, new or repeated, must be acknowledged; deliver() flushes this socket after
        // receive() returns.
        m_flags |= SendNeeded;
        // Out of sync, the connection is closing: its data is not passed up.
        if (!handleNR(control >> 5) || ns != m_rxSeq)
            return;
        m_rxSeq = u8((m_rxSeq + 1) & 7);
        emit trxReady(data, uint(length)); // the receiver may delete this socket
        return;
    } else if ((control & 3) == 3) {
        accepted = handleU(((control >> 2) & 3) | ((control >> 5) << 2));
    } else {
        handleNR(control >> 5);
        accepted = ((control >> 2) & 3) == 0;
    }
    if (!accepted)
        sendFrame(FrmrFrame, nullptr, 0);
}
