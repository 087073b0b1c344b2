#include "blmaster.h"

#include "blsocket.h"
#include "boardlink.h"
#include "debuglogger.h"
#include "serialfilter.h"
#include "serialport.h"
#include "ticksource.h"

#include <QtDebug>

namespace {

void putU16(QByteArray &a, u32 v)
{
    a.append(char(v >> 8));
    a.append(char(v));
}

void putU32(QByteArray &a, u32 v)
{
    a.append(char(v >> 24));
    a.append(char(v >> 16));
    a.append(char(v >> 8));
    a.append(char(v));
}

u32 getU32(const u8 *p)
{
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

QByteArray bytes(std::initializer_list<u8> list)
{
    QByteArray a;
    for (u8 b : list)
        a.append(char(b));
    return a;
}

// Byte i of a reply, 0 where the reply is shorter.
u8 replyByte(const u8 *reply, uint len, uint i)
{
    return (reply && i < len) ? reply[i] : 0;
}

} // namespace

BLMaster::BLMaster(BoardLink *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_port(link ? link->filter()->port : nullptr)
{
}

BLMaster::~BLMaster()
{
    detach();
    qDebug("~BLMaster");
}

void BLMaster::attach()
{
    if (!m_link)
        return;
    m_savedBaudRate = m_port->baudrate();
    m_socket = m_link->createSocket();
    m_link->attach(0, this);
    connect(m_link, &BoardLink::ticked, this, &BLMaster::checkReplyDeadline,
            Qt::UniqueConnection);
}

void BLMaster::detach()
{
    if (!m_link)
        return;
    m_awaitingReply = false;
    disconnect(m_link, &BoardLink::ticked, this, &BLMaster::checkReplyDeadline);
    if (m_savedBaudRate != 0)
        setPortRate(m_savedBaudRate);
    m_link->detach(0, this);
    if (m_socket)
        m_link->deleteSocket(m_socket);
    m_socket = nullptr;
}

void BLMaster::closeConnection()
{
    if (m_socket)
        m_socket->closeConnection();
}

void BLMaster::setPortRate(int rate)
{
    if (m_port)
        m_port->configure(rate, 8, SerialBackend::NoParity, SerialBackend::OneStop);
}

int BLMaster::chooseBaudRate(u32 nodeMax, const QSet<int> &allowed)
{
    static const int rates[]
        = { 2764800, 1843200, 1382400, 921600, 500000, 460800, 230400, 128000 };
    for (int rate : rates) {
        if (u32(rate) <= nodeMax && allowed.contains(rate))
            return rate;
    }
    return 115200;
}

QString BLMaster::errorString(int code) const
{
    if (code >= 0) {
        const int low = code & 0xFF;
        switch (low) {
        case 0:
            return tr("Packet type not supported by node.");
        case 1:
            return tr("Invalid interface number.");
        case 2:
            return tr("Invalid function number.");
        case 3:
            return tr("Invalid parameters for function call.");
        case 4:
            return tr("Requested object was not found.");
        case 5:
            return tr("Buffer too small for object.");
        case 6:
            return tr("Requested operation failed.");
        default:
            return tr("Unhandled remote error.")
                + QStringLiteral(" (%1|%2)").arg(low).arg((code >> 8) & 0xFF);
        }
    }
    switch (code) {
    case -2:
        return tr("Communication timeout");
    case -4:
        return tr("Flash slot not available");
    case -5:
        return tr("Flash slot too small");
    case -6:
        return tr("Flash slot erase failed");
    case -7:
        return tr("Flash slot protocol error");
    case ConnectionRejected:
        return tr("Connection rejected by the board");
    default:
        return tr("Unknown local error (%1).").arg(code);
    }
}

// --- requests

int BLMaster::sendRequest(const QByteArray &request)
{
    if (!m_socket) {
        m_requestRefused = true;
        return -2;
    }
    const int result
        = m_socket->send(reinterpret_cast<const u8 *>(request.constData()), uint(request.size()));
    if (result != 0) {
        m_requestRefused = true;
        return result;
    }
    m_awaitingReply = true;
    m_requestTime = tickNow();
    return 0;
}

int BLMaster::blmMgmtGetInfo()
{
    return sendRequest(bytes({ 0x00, 0x00, 0x01 }));
}

int BLMaster::blmMgmtGetBaudRate()
{
    qDebug("blmMgmtGetBaudRate()");
    return sendRequest(bytes({ 0x00, 0x00, 0x02, 0x00 }));
}

int BLMaster::blmMgmtSetBaudRate(int rate)
{
    qDebug("blmMgmtSetBaudRate(%i)", rate);
    QByteArray r = bytes({ 0x00, 0x00, 0x03, 0x00, 0x00 });
    putU32(r, u32(rate));
    return sendRequest(r);
}

int BLMaster::blmMgmtConfirmBaudRate(int rate)
{
    qDebug("blmMgmtConfirmBaudRate()");
    QByteArray r = bytes({ 0x00, 0x00, 0x04, 0x00, 0x00 });
    putU32(r, u32(rate));
    return sendRequest(r);
}

int BLMaster::blmCryptOpen()
{
    return sendRequest(bytes({ 0x00, 0x03, 0x00 }));
}

int BLMaster::blmCryptInfo()
{
    const int headerLength = (!m_image.isEmpty() && m_image.at(0) != 0) ? 38 : 22;
    QByteArray r = bytes({ m_requestType, m_interface, 0x01 });
    r.append(m_image.left(headerLength));
    m_position = u32(headerLength);
    return sendRequest(r);
}

int BLMaster::blmFlashErase(u16 slot, u16 counter)
{
    QByteArray r = bytes({ m_requestType, m_interface, 0x04 });
    putU16(r, slot);
    putU16(r, counter);
    return sendRequest(r);
}

int BLMaster::blmFlashWrite(u32 offset, const u8 *data, uint length)
{
    QByteArray r = bytes({ m_requestType, m_interface, 0x02 });
    putU32(r, offset);
    r.append(reinterpret_cast<const char *>(data), int(length));
    return sendRequest(r);
}

int BLMaster::blmFlashFinalize(u16 slot, u32 imageType, u32 size)
{
    QByteArray r = bytes({ m_requestType, m_interface, 0x03 });
    putU16(r, slot);
    putU32(r, size);
    putU32(r, imageType);
    return sendRequest(r);
}

// --- replies

bool BLMaster::blCheckError(const u8 *reply, u8 interface, u8 function)
{
    if (reply[0] == 0x01 && reply[1] == interface && reply[2] == function)
        return true;
    qDebug("blCheckError should be:[%02X, %02X, %02X] is [%02X, %02X, %02X]", 0x01, interface,
           function, reply[0], reply[1], reply[2]);
    return false;
}

int BLMaster::handleMgmtGetInfo(const u8 *reply, uint length)
{
    if (length < 39 || !blCheckError(reply, 0, 1))
        return -2;
    if (getU32(reply + 3) == 1) {
        m_state = stMgmtInfoWait;
        return blmMgmtGetInfo();
    }
    emit progress(prSpeed, 0);
    m_state = stHandleMgmtGetBaudRate;
    return blmMgmtGetBaudRate();
}

int BLMaster::handleMgmtGetBaudRate(const u8 *reply, uint length)
{
    qDebug("handleMgmtGetBaudRate(%p, %u)", static_cast<const void *>(reply), length);
    if (length < 8 || !blCheckError(reply, 0, 2) || reply[3] != 0)
        return -1;
    m_pendingBaudRate = chooseBaudRate(getU32(reply + 4), m_allowedRates);
    qDebug("m_pendingBaudRate: %i\n", m_pendingBaudRate);
    return 0;
}

int BLMaster::handleMgmtSetBaudRate(const u8 *reply, uint length, int rate)
{
    qDebug("handleMgmtSetBaudRate(%p, %u, %u)", static_cast<const void *>(reply), length,
           uint(rate));
    if (length < 7 || !blCheckError(reply, 0, 3)) {
        qDebug("set baudrate request failed");
        return -2;
    }
    const u32 answered = getU32(reply + 3);
    if (answered != u32(rate)) {
        qDebug("got wrong baudrate answer %u!", answered);
        return -2;
    }
    setPortRate(rate);
    // Only a rate the board took has to be undone before finalizing.
    m_speedChanged = rate != m_savedBaudRate;
    qDebug("BLM: baudrate %u applied", uint(rate));
    return blmMgmtConfirmBaudRate(rate);
}

int BLMaster::handleMgmtConfirmBaudRate(const u8 *reply, uint length)
{
    qDebug("handleMgmtConfirmBaudRate(%p, %u)", static_cast<const void *>(reply), length);
    if (length < 3)
        return -2;
    if (reply[0] == 0x01 && reply[1] == 0x00 && reply[2] == 0x04)
        return 0;
    if (reply[0] == 0x02 && reply[1] == 0x02 && reply[2] == 0x00) {
        qDebug("confirm baudrate not supported");
        return 0;
    }
    return -2;
}

int BLMaster::blmParseCryptSlotInfo(const u8 *reply, uint length)
{
    if (length != 32 || reply[0] != 0x01 || reply[1] != 0x03 || reply[2] != 0x01)
        return -1;
    m_slotInfo.slot = getU32(reply + 3);
    m_slotInfo.type = getU32(reply + 7);
    m_slotInfo.hwType = getU32(reply + 11);
    m_slotInfo.version = getU32(reply + 15);
    m_slotInfo.flags = getU32(reply + 19);
    m_slotInfo.validated = reply[23];
    m_slotInfo.slotSize = getU32(reply + 24);
    m_slotInfo.sectorSize = getU32(reply + 28);
    DebugLogger::log(DebugLogger::Info,
                     QStringLiteral("Slot %1: type=%2 hwType=%3 version=%4 flags=%5 validated=%6 "
                                    "slotSize=%7 sectorSize=%8")
                         .arg(m_slotInfo.slot & 0xFFFF)
                         .arg(m_slotInfo.type, 8, 16, QChar(' '))
                         .arg(m_slotInfo.hwType, 8, 16, QChar(' '))
                         .arg(m_slotInfo.version)
                         .arg(m_slotInfo.flags, 8, 16, QChar(' '))
                         .arg(m_slotInfo.validated)
                         .arg(m_slotInfo.slotSize)
                         .arg(m_slotInfo.sectorSize));
    return 0;
}

// --- upload

void BLMaster::startEncryptedUpload(const QByteArray &image)
{
    m_state = stConnect;
    m_requestType = 0;
    m_interface = 3;
    m_slot = 0;
    m_imageType = 0;
    m_offset = 0;
    m_position = 0;
    m_image = image;
    m_speedChanged = false;
    m_awaitingReply = false;
    m_requestRefused = false;
    if (!m_socket) {
        emit progress(prFailed, -10000);
        return;
    }
    DebugLogger::log(
        DebugLogger::Info,
        QStringLiteral("BLMaster: starting encrypted flash upload (size=%1)").arg(image.size()));
    disconnect(m_socket, nullptr, nullptr, nullptr);
    connect(m_socket, SIGNAL(disconnected()), this, SLOT(disconnected()));
    connect(m_socket, SIGNAL(timeout()), this, SLOT(timeout()));
    connect(m_socket, SIGNAL(trxReady(const u8 *, uint)), this, SLOT(encReady(const u8 *, uint)));
    // A board that refuses the connection must end the upload, or the run would wait forever.
    connect(m_socket, SIGNAL(rejected()), this, SLOT(rejected()));
    // A connection left from an attempt that ended by our deadline must not block this one.
    m_socket->abortConnection();
    const u8 route = 0x00;
    m_socket->openConnection(&route, 1);
    emit progress(prConnecting, 0);
}

void BLMaster::fail(int code)
{
    m_awaitingReply = false;
    if (m_socket) {
        // Cut the socket off first: its later disconnected() or timeout() must not reach us.
        disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->closeConnection();
    }
    // Last: the receiver may detach us, which deletes the socket.
    emit progress(prFailed, code);
}

void BLMaster::checkResult(int result, const u8 *reply, uint len)
{
    if (result == 0)
        return;
    if (m_requestRefused) {
        // The socket would not take the request: the connection is closing or gone. Whatever
        // the board last said, it reported no error.
        DebugLogger::log(
            DebugLogger::Warning,
            QStringLiteral("BLM: request refused, the connection is not up (%1)").arg(result));
        fail(-3);
        return;
    }
    const u8 b0 = replyByte(reply, len, 0), b1 = replyByte(reply, len, 1),
             b2 = replyByte(reply, len, 2);
    DebugLogger::log(DebugLogger::Warning,
                     QStringLiteral("BLM: L4 slave error %1 %2 %3")
                         .arg(b0, 2, 16, QChar('0'))
                         .arg(b1, 2, 16, QChar('0'))
                         .arg(b2, 2, 16, QChar('0')));
    fail(b1 + 256 * b2);
}

int BLMaster::sendNextChunk()
{
    const qint64 rest = qint64(m_image.size()) - m_position;
    const uint chunk = uint(qBound<qint64>(0, rest, chunkSize()));
    const u8 *data = reinterpret_cast<const u8 *>(m_image.constData())
        + qMin<qint64>(m_position, m_image.size());
    const int result = blmFlashWrite(m_offset, data, chunk);
    m_position += chunk;
    m_offset += chunk;
    return result;
}

void BLMaster::encReady(const u8 *reply, uint len)
{
    if (!reply) {
        if (m_state == stConnect) {
            m_state = stMgmtInfoWait;
            checkResult(blmMgmtGetInfo(), nullptr, 0);
        }
        return;
    }
    if (len == 0) {
        // An empty data frame answers nothing; the request stays open until its deadline.
        qDebug("BLM: empty reply in state %d ignored", m_state);
        return;
    }
    m_awaitingReply = false;
    m_requestRefused = false;

    switch (m_state) {
    case stMgmtInfoWait:
        checkResult(handleMgmtGetInfo(reply, len), reply, len);
        break;

    case stHandleMgmtGetBaudRate:
        m_speedChanged = false;
        if (handleMgmtGetBaudRate(reply, len) == 0) {
            qDebug("BLM: speed negotiaton suppported");
            emit progress(prSpeed, 33);
            if (m_pendingBaudRate != m_port->baudrate()) {
                qDebug("BLM: set speed from %u to %u", uint(m_savedBaudRate),
                       uint(m_pendingBaudRate));
                m_state = stHandleMgmtSetBaudRate;
                checkResult(blmMgmtSetBaudRate(m_pendingBaudRate), reply, len);
                break;
            }
            qDebug("BLM: max speed allready applied");
            emit progress(prSpeed, 100);
        } else {
            qDebug("BLM: speed negotiation not supported");
        }
        qDebug("BLM: getting slot info");
        emit progress(prSlotInfo, 0);
        m_state = stCryptOpenWait;
        checkResult(blmCryptOpen(), reply, len);
        break;

    case stHandleMgmtSetBaudRate:
        if (handleMgmtSetBaudRate(reply, len, m_pendingBaudRate) == 0) {
            m_state = stHandleMgmtConfirmBaudRate;
            emit progress(prSpeed, 66);
            break;
        }
        emit progress(prSlotInfo, 0);
        m_state = stCryptOpenWait;
        DebugLogger::log(DebugLogger::Info,
                         QStringLiteral("BLMaster: connecting to encrypted download interface..."));
        checkResult(blmCryptOpen(), reply, len);
        break;

    case stHandleMgmtConfirmBaudRate:
        if (handleMgmtConfirmBaudRate(reply, len) != 0) {
            DebugLogger::log(DebugLogger::Warning,
                             QStringLiteral("BLM: stHandleMgmtConfirmBaudRate: "
                                            "handleMgmtConfirmBaudRate failed."));
            fail(-1);
            break;
        }
        emit progress(prSlotInfo, 0);
        m_state = stCryptOpenWait;
        DebugLogger::log(DebugLogger::Info,
                         QStringLiteral("BLMaster: connecting to encrypted download interface..."));
        checkResult(blmCryptOpen(), reply, len);
        break;

    case stCryptOpenWait: {
        m_largeChunks = len >= 3 && reply[0] == 0x01 && reply[1] == 0x03 && reply[2] == 0x00;
        DebugLogger::log(DebugLogger::Info,
                         QStringLiteral("BLMaster: requesting encrypted download information..."));
        const int result = blmCryptInfo();
        m_state = stCryptSlotInfoWait;
        checkResult(result, reply, len);
        break;
    }

    case stCryptSlotInfoWait: {
        if (blmParseCryptSlotInfo(reply, len) != 0) {
            DebugLogger::log(DebugLogger::Warning,
                             QStringLiteral("BLMaster: could not read encrypted slot info."));
            fail(-4);
            break;
        }
        const qint64 dataSize = qMax<qint64>(0, qint64(m_image.size()) - m_position);
        if (qint64(m_slotInfo.slotSize) < dataSize) {
            DebugLogger::log(
                DebugLogger::Warning,
                QStringLiteral("BLMaster: flash slot too small (slotSize=%1, dataSize=%2)")
                    .arg(m_slotInfo.slotSize)
                    .arg(dataSize));
            fail(-5);
            break;
        }
        m_slot = m_slotInfo.slot & 0xFFFF;
        emit progress(prErase, 0);
        m_eraseCount = 0;
        const int result = blmFlashErase(u16(m_slot), 0);
        m_state = stCryptEraseWait;
        checkResult(result, reply, len);
        break;
    }

    case stCryptEraseWait:
        if (len != 4 || reply[0] != 0x01 || reply[1] != m_interface || reply[2] != 0x04) {
            fail(-6);
            break;
        }
        switch (reply[3]) {
        case 0: {
            ++m_eraseCount;
            // A slot description without whole sectors gives no measure; stay at 0 until done.
            const u32 sectors
                = m_slotInfo.sectorSize ? m_slotInfo.slotSize / m_slotInfo.sectorSize : 0;
            emit progress(prErase, sectors ? int(qint64(m_eraseCount) * 100 / sectors) : 0);
            checkResult(blmFlashErase(u16(m_slot), u16(m_eraseCount)), reply, len);
            break;
        }
        case 2:
            checkResult(blmFlashErase(u16(m_slot), u16(m_eraseCount)), reply, len);
            break;
        case 1:
            emit progress(prErase, 100);
            emit progress(prUploadStart, 0);
            m_offset = 0;
            m_state = stCryptWriteWait;
            checkResult(sendNextChunk(), reply, len);
            break;
        default:
            fail(-7);
            break;
        }
        break;

    case stCryptWriteWait:
        // A node that reports a failed write must not end in a success.
        if (reply[0] == 0x02) {
            fail(replyByte(reply, len, 1) + 256 * replyByte(reply, len, 2));
            break;
        }
        if (qint64(m_image.size()) - m_position > 0) {
            emit progress(prUpload, int(qint64(m_position) * 100 / m_image.size()));
            checkResult(sendNextChunk(), reply, len);
            break;
        }
        m_position = 0;
        m_offset = 0;
        emit progress(prUpload, 100);
        if (m_speedChanged) {
            m_state = stHandleMgmtSetBaudRate2;
            emit progress(prVerify, 0);
            checkResult(blmMgmtSetBaudRate(m_savedBaudRate), reply, len);
        } else {
            emit progress(prVerify, 50);
            const int result = blmFlashFinalize(u16(m_slot), m_imageType, u32(m_image.size()));
            m_state = stCryptFinalize;
            checkResult(result, reply, len);
        }
        break;

    case stHandleMgmtSetBaudRate2:
        if (handleMgmtSetBaudRate(reply, len, m_savedBaudRate) == 0) {
            emit progress(prVerify, 33);
            m_state = stHandleMgmtConfirmBaudRate2;
            break;
        }
        DebugLogger::log(DebugLogger::Warning,
                         QStringLiteral("BLM: stHandleMgmtConfirmBaudRate2: "
                                        "handleMgmtConfirmBaudRate failed."));
        fail(-1);
        break;

    case stHandleMgmtConfirmBaudRate2: {
        if (handleMgmtConfirmBaudRate(reply, len) != 0) {
            DebugLogger::log(DebugLogger::Warning,
                             QStringLiteral("BLM: stHandleMgmtConfirmBaudRate2: "
                                            "handleMgmtConfirmBaudRate failed."));
            fail(-1);
            break;
        }
        emit progress(prVerify, 66);
        const int result = blmFlashFinalize(u16(m_slot), m_imageType, u32(m_image.size()));
        m_state = stCryptFinalize;
        checkResult(result, reply, len);
        break;
    }

    case stCryptFinalize:
        if (reply[0] == 0x02) {
            fail(replyByte(reply, len, 1) + 256 * replyByte(reply, len, 2));
            break;
        }
        qDebug("BLM: stCryptFinalize");
        m_state = stDone;
        emit progress(prVerify, 100);
        if (m_socket)
            m_socket->closeConnection();
        break;

    default:
        break;
    }
}

// The ends below report once: a later signal of the socket (a timeout after the board's own
// disconnect, a second disconnect) must not end the upload a second time.
void BLMaster::timeout()
{
    m_awaitingReply = false;
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    if (m_savedBaudRate != 0)
        setPortRate(m_savedBaudRate);
    if (m_state == stDone) {
        // Finalize was answered: the image is complete whether or not the board
        // acknowledges the disconnect. Writing it again would gain nothing.
        DebugLogger::log(DebugLogger::Info,
                         QStringLiteral("BLM: disconnect unanswered after finalize; done"));
        emit progress(prDone, 0);
        return;
    }
    emit progress(prFailed, -2);
}

void BLMaster::endWithTimeout()
{
    m_awaitingReply = false;
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        // The board's link may still answer; the socket must be free for the next attempt.
        m_socket->abortConnection();
    }
    if (m_savedBaudRate != 0)
        setPortRate(m_savedBaudRate);
    emit progress(prFailed, -2);
}

void BLMaster::checkReplyDeadline()
{
    if (!m_awaitingReply || !tickElapsed(tickNow(), m_requestTime, ReplyTimeout))
        return;
    DebugLogger::log(DebugLogger::Warning,
                     QStringLiteral("BLM: no reply within %1 ms (state %2)")
                         .arg(int(ReplyTimeout))
                         .arg(m_state));
    endWithTimeout();
}

void BLMaster::rejected()
{
    m_awaitingReply = false;
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    if (m_savedBaudRate != 0)
        setPortRate(m_savedBaudRate);
    emit progress(prFailed, ConnectionRejected);
}

void BLMaster::portError()
{
    emit progress(prPortError, 0);
}

void BLMaster::disconnected()
{
    m_awaitingReply = false;
    if (m_savedBaudRate != 0)
        setPortRate(m_savedBaudRate);
    if (m_state != stDone) {
        // The board ended the connection early (a DISC leaves our socket connected): close it.
        fail(-3);
        return;
    }
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    emit progress(prDone, 0);
}
