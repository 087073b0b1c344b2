// SPDX-License-Identifier: Apache-2.0
#include "probesession.h"

#include "blsocket.h"
#include "boardlink.h"

namespace {

quint32 be32(const u8 *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

ProbeSession::ProbeSession(BoardLink *link, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(timeoutMs);
    connect(&m_deadline, &QTimer::timeout, this, &ProbeSession::onTimeout);
}

ProbeSession::~ProbeSession()
{
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abortConnection();
        m_link->detach(0, this);
        m_link->deleteSocket(m_socket);
    }
}

void ProbeSession::setSlotQuery(const QByteArray &image)
{
    // The download information: the image's first 22 bytes, 38 when its first byte is not 0.
    m_slotQuery = image.left(!image.isEmpty() && image.at(0) != 0 ? 38 : 22);
}

QByteArray ProbeSession::fingerprint() const
{
    QByteArray f;
    f.append(char(m_result));
    for (int shift = 24; shift >= 0; shift -= 8)
        f.append(char(m_status >> shift)).append(char(m_maxBaud >> shift));
    f.append(m_info);
    f.append('|');
    f.append(m_slotInfo);
    return f;
}

void ProbeSession::start()
{
    m_socket = m_link->createSocket();
    m_link->attach(0, this);
    connect(m_socket, &BLSocket::trxReady, this, &ProbeSession::onReady);
    connect(m_socket, &BLSocket::rejected, this, &ProbeSession::onRejected);
    connect(m_socket, &BLSocket::timeout, this, &ProbeSession::onTimeout);
    m_deadline.start();
    const u8 route = 0x00;
    m_socket->openConnection(&route, 1);
}

void ProbeSession::send(const QByteArray &request)
{
    if (m_socket->send(reinterpret_cast<const u8 *>(request.constData()), uint(request.size()))
        != 0)
        end(Silent);
}

void ProbeSession::onReady(const u8 *reply, uint len)
{
    if (m_step == Done)
        return;
    if (!reply) {
        // The connection is up and it is our turn.
        if (m_step == Connecting) {
            m_step = AwaitInfo;
            send(QByteArray("\x00\x00\x01", 3));
        }
        return;
    }
    if (len == 0)
        return;
    if (m_step == AwaitInfo) {
        if (len < 7 || reply[0] != 0x01 || reply[1] != 0x00 || reply[2] != 0x01) {
            if (len >= 3 && reply[0] == 0x02)
                m_reason = QStringLiteral("the board answered node information with error %1|%2")
                               .arg(reply[1])
                               .arg(reply[2]);
            else if (len >= 3 && reply[0] == 0x01 && reply[1] == 0x00)
                m_reason = QStringLiteral("unexpected reply to node information (function %1, "
                                          "expected 1)")
                               .arg(reply[2]);
            else
                m_reason
                    = QStringLiteral("unexpected reply to node information (%1 bytes: %2)")
                          .arg(len)
                          .arg(QString::fromLatin1(
                              QByteArray(reinterpret_cast<const char *>(reply), int(qMin(len, 8u)))
                                  .toHex(' ')));
            end(Refused);
            return;
        }
        m_status = be32(reply + 3);
        // Status 1: the node is busy and wants to be asked again (a bounded number of times).
        if (m_status == 1 && ++m_infoBusy < 20) {
            send(QByteArray("\x00\x00\x01", 3));
            return;
        }
        m_info = QByteArray(reinterpret_cast<const char *>(reply + 7), int(len) - 7);
        m_step = AwaitRate;
        send(QByteArray("\x00\x00\x02\x00", 4));
        return;
    }
    if (m_step == AwaitRate) {
        // A node without rate negotiation answers otherwise: it stays at 115200.
        if (len >= 8 && reply[0] == 0x01 && reply[1] == 0x00 && reply[2] == 0x02 && reply[3] == 0)
            m_maxBaud = be32(reply + 4);
        if (m_slotQuery.isEmpty()) {
            end(Answered);
            return;
        }
        m_step = AwaitOpen;
        send(QByteArray("\x00\x03\x00", 3));
        return;
    }
    if (m_step == AwaitOpen) {
        m_step = AwaitSlot;
        send(QByteArray("\x00\x03\x01", 3) + m_slotQuery);
        return;
    }
    if (m_step == AwaitSlot) {
        m_slotInfo = QByteArray(reinterpret_cast<const char *>(reply), int(len));
        end(Answered);
    }
}

void ProbeSession::onTimeout()
{
    end(m_step >= AwaitRate ? Answered : Silent);
}

void ProbeSession::onRejected()
{
    m_reason = QStringLiteral("the board rejected the connect request");
    end(Refused);
}

void ProbeSession::portError()
{
    end(Silent);
}

void ProbeSession::end(Result result)
{
    if (m_step == Done)
        return;
    m_step = Done;
    m_result = result;
    m_deadline.stop();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->closeConnection();
    }
    // Last: the receiver may delete this session.
    QTimer::singleShot(0, this, &ProbeSession::finished);
}
