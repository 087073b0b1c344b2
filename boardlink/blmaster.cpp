// SPDX-License-Identifier: Apache-2.0
#include "blmaster.h"

#include "blsocket.h"
#include "boardlink.h"
#include "debuglogger.h"
#include "logcategories.h"
#include "serialfilter.h"
#include "serialport.h"
#include "ticksource.h"

#include <QtDebug>
#include <QtEndian>

namespace {

template<typename T> void putBigEndian(QByteArray &a, T v)
{
    char b[sizeof(T)];
    qToBigEndian<T>(v, b);
    a.append(b, int(sizeof(T)));
}

u32 getU32(const u8 *p)
{
    return qFromBigEndian<u32>(p);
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

// The code of a reply that is not the one expected: an error reply's code bytes.
MasterError replyError(const u8 *reply, uint len)
{
    return MasterError(replyByte(reply, len, 1) + 256 * replyByte(reply, len, 2));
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
    qCDebug(lcMaster, "~BLMaster");
}

void BLMaster::attach()
{
    if (!m_link)
        return;
    m_savedBaudRate = m_port->baudrate();
    m_socket = m_link->createSocket();
    m_link->attach(0, this);
    connect(m_link, &BoardLink::ticked, this, &BLMaster::checkReplyDeadline, Qt::UniqueConnection);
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

// --- requests

int BLMaster::sendRequest(const QByteArray &request)
{
    if (!m_socket) {
        m_requestRefused = true;
        return LinkNotFound;
    }
    const int result
        = m_socket->send(reinterpret_cast<const u8 *>(request.constData()), uint(request.size()));
    if (result != LinkOk) {
        m_requestRefused = true;
        return result;
    }
    m_awaitingReply = true;
    m_requestTime = tickNow();
    return LinkOk;
}

int BLMaster::blmMgmtGetInfo()
{
    return sendRequest(bytes({ 0x00, 0x00, 0x01 }));
}

int BLMaster::blmMgmtGetBaudRate()
{
    qCDebug(lcMaster, "blmMgmtGetBaudRate()");
    return sendRequest(bytes({ 0x00, 0x00, 0x02, 0x00 }));
}

int BLMaster::blmMgmtSetBaudRate(int rate)
{
    qCDebug(lcMaster, "blmMgmtSetBaudRate(%i)", rate);
    QByteArray r = bytes({ 0x00, 0x00, 0x03, 0x00, 0x00 });
    putBigEndian<u32>(r, u32(rate));
    return sendRequest(r);
}

int BLMaster::blmMgmtConfirmBaudRate(int rate)
{
    qCDebug(lcMaster, "blmMgmtConfirmBaudRate()");
    QByteArray r = bytes({ 0x00, 0x00, 0x04, 0x00, 0x00 });
    putBigEndian<u32>(r, u32(rate));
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
    putBigEndian<u16>(r, slot);
    putBigEndian<u16>(r, counter);
    return sendRequest(r);
}

int BLMaster::blmFlashWrite(u32 offset, const u8 *data, uint length)
{
    QByteArray r = bytes({ m_requestType, m_interface, 0x02 });
    putBigEndian<u32>(r, offset);
    r.append(reinterpret_cast<const char *>(data), int(length));
    return sendRequest(r);
}

int BLMaster::blmFlashFinalize(u16 slot, u32 imageType, u32 size)
{
    QByteArray r = bytes({ m_requestType, m_interface, 0x03 });
    putBigEndian<u16>(r, slot);
    putBigEndian<u32>(r, size);
    putBigEndian<u32>(r, imageType);
    return sendRequest(r);
}

// --- replies

bool BLMaster::blCheckError(const u8 *reply, u8 interface, u8 function)
{
    if (reply[0] == 0x01 && reply[1] == interface && reply[2] == function)
        return true;
    qCDebug(lcMaster, "blCheckError should be:[%02X, %02X, %02X] is [%02X, %02X, %02X]", 0x01,
            interface, function, reply[0], reply[1], reply[2]);
    return false;
}

int BLMaster::handleMgmtGetInfo(const u8 *reply, uint length)
{
    if (length < 39 || !blCheckError(reply, 0, 1))
        return LinkNotFound;
    if (getU32(reply + 3) == 1) {
        m_state = stMgmtInfoWait;
        return blmMgmtGetInfo();
    }
    report(MasterProgress::prSpeed, 0);
    m_state = stHandleMgmtGetBaudRate;
    return blmMgmtGetBaudRate();
}

int BLMaster::handleMgmtGetBaudRate(const u8 *reply, uint length)
{
    qCDebug(lcMaster, "handleMgmtGetBaudRate(%p, %u)", static_cast<const void *>(reply), length);
    if (length < 8 || !blCheckError(reply, 0, 2) || reply[3] != 0)
        return LinkRefused;
    m_pendingBaudRate = chooseBaudRate(getU32(reply + 4), m_allowedRates);
    qCDebug(lcMaster, "m_pendingBaudRate: %i\n", m_pendingBaudRate);
    return LinkOk;
}

int BLMaster::handleMgmtSetBaudRate(const u8 *reply, uint length, int rate)
{
    qCDebug(lcMaster, "handleMgmtSetBaudRate(%p, %u, %u)", static_cast<const void *>(reply), length,
            uint(rate));
    if (length < 7 || !blCheckError(reply, 0, 3)) {
        qCDebug(lcMaster, "set baudrate request failed");
        return LinkNotFound;
    }
    const u32 answered = getU32(reply + 3);
    if (answered != u32(rate)) {
        qCDebug(lcMaster, "got wrong baudrate answer %u!", answered);
        return LinkNotFound;
    }
    setPortRate(rate);
    // Only a rate the board took has to be undone before finalizing.
    m_speedChanged = rate != m_savedBaudRate;
    qCDebug(lcMaster, "BLM: baudrate %u applied", uint(rate));
    return blmMgmtConfirmBaudRate(rate);
}

int BLMaster::handleMgmtConfirmBaudRate(const u8 *reply, uint length)
{
    qCDebug(lcMaster, "handleMgmtConfirmBaudRate(%p, %u)", static_cast<const void *>(reply),
            length);
    if (length < 3)
        return LinkNotFound;
    if (reply[0] == 0x01 && reply[1] == 0x00 && reply[2] == 0x04)
        return LinkOk;
    if (reply[0] == 0x02 && reply[1] == 0x02 && reply[2] == 0x00) {
        qCDebug(lcMaster, "confirm baudrate not supported");
        return LinkOk;
    }
    return LinkNotFound;
}

int BLMaster::blmParseCryptSlotInfo(const u8 *reply, uint length)
{
    if (length != 32 || reply[0] != 0x01 || reply[1] != 0x03 || reply[2] != 0x01)
        return LinkRefused;
    m_slotInfo.slot = getU32(reply + 3);
    m_slotInfo.type = getU32(reply + 7);
    m_slotInfo.hwType = getU32(reply + 11);
    m_slotInfo.version = getU32(reply + 15);
    m_slotInfo.flags = getU32(reply + 19);
    m_slotInfo.validated = reply[23];
    m_slotInfo.slotSize = getU32(reply + 24);
    m_slotInfo.sectorSize = getU32(reply + 28);
    DebugLogger::log(lcMaster(), DebugLogger::Info,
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
    return LinkOk;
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
        report(MasterProgress::prFailed, int(MasterError::NoSocket));
        return;
    }
    DebugLogger::log(
        lcMaster(), DebugLogger::Info,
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
    report(MasterProgress::prConnecting, 0);
}

void BLMaster::fail(MasterError code)
{
    m_awaitingReply = false;
    if (m_socket) {
        // Cut the socket off first: its later disconnected() or timeout() must not reach us.
        disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->closeConnection();
    }
    // Last: the receiver may detach us, which deletes the socket.
    report(MasterProgress::prFailed, int(code));
}

void BLMaster::checkResult(int result, const u8 *reply, uint len)
{
    if (result == LinkOk)
        return;
    if (m_requestRefused) {
        // The socket would not take the request: the connection is closing or gone. Whatever
        // the board last said, it reported no error.
        DebugLogger::log(
            lcMaster(), DebugLogger::Warning,
            QStringLiteral("BLM: request refused, the connection is not up (%1)").arg(result));
        fail(MasterError::ConnectionLost);
        return;
    }
    const u8 b0 = replyByte(reply, len, 0), b1 = replyByte(reply, len, 1),
             b2 = replyByte(reply, len, 2);
    DebugLogger::log(lcMaster(), DebugLogger::Warning,
                     QStringLiteral("BLM: L4 slave error %1 %2 %3")
                         .arg(b0, 2, 16, QChar('0'))
                         .arg(b1, 2, 16, QChar('0'))
                         .arg(b2, 2, 16, QChar('0')));
    fail(replyError(reply, len));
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

// One step of the upload: a reply of the board, or (null, 0) the socket's invitation to send.
// Each state that awaits a reply has a step of its own below.
void BLMaster::encReady(const u8 *reply, uint len)
{
    if (!reply) {
        if (m_state == stConnect)
            sendFirstRequest();
        return;
    }
    if (len == 0) {
        // An empty data frame answers nothing; the request stays open until its deadline.
        qCDebug(lcMaster, "BLM: empty reply in state %d ignored", m_state);
        return;
    }
    m_awaitingReply = false;
    m_requestRefused = false;

    switch (m_state) {
    case stMgmtInfoWait:
        onMgmtInfo(reply, len);
        break;
    case stHandleMgmtGetBaudRate:
        onMaxBaudRate(reply, len);
        break;
    case stHandleMgmtSetBaudRate:
        onBaudRateSet(reply, len);
        break;
    case stHandleMgmtConfirmBaudRate:
        onBaudRateConfirmed(reply, len);
        break;
    case stCryptOpenWait:
        onCryptOpened(reply, len);
        break;
    case stCryptSlotInfoWait:
        onSlotInfo(reply, len);
        break;
    case stCryptEraseWait:
        onEraseReply(reply, len);
        break;
    case stCryptWriteWait:
        onWriteReply(reply, len);
        break;
    case stHandleMgmtSetBaudRate2:
        onBaudRateRestored(reply, len);
        break;
    case stHandleMgmtConfirmBaudRate2:
        onRestoreConfirmed(reply, len);
        break;
    case stCryptFinalize:
        onFinalized(reply, len);
        break;
    default:
        break; // stConnect, stDone: nothing awaited
    }
}

void BLMaster::sendFirstRequest()
{
    m_state = stMgmtInfoWait;
    checkResult(blmMgmtGetInfo(), nullptr, 0);
}

void BLMaster::onMgmtInfo(const u8 *reply, uint len)
{
    checkResult(handleMgmtGetInfo(reply, len), reply, len);
}

void BLMaster::onMaxBaudRate(const u8 *reply, uint len)
{
    m_speedChanged = false;
    if (handleMgmtGetBaudRate(reply, len) == LinkOk) {
        qCDebug(lcMaster, "BLM: speed negotiation supported");
        report(MasterProgress::prSpeed, 33);
        if (m_pendingBaudRate != m_port->baudrate()) {
            qCDebug(lcMaster, "BLM: set speed from %u to %u", uint(m_savedBaudRate),
                    uint(m_pendingBaudRate));
            m_state = stHandleMgmtSetBaudRate;
            checkResult(blmMgmtSetBaudRate(m_pendingBaudRate), reply, len);
            return;
        }
        qCDebug(lcMaster, "BLM: max speed already applied");
        report(MasterProgress::prSpeed, 100);
    } else {
        qCDebug(lcMaster, "BLM: speed negotiation not supported");
    }
    qCDebug(lcMaster, "BLM: getting slot info");
    report(MasterProgress::prSlotInfo, 0);
    m_state = stCryptOpenWait;
    checkResult(blmCryptOpen(), reply, len);
}

void BLMaster::onBaudRateSet(const u8 *reply, uint len)
{
    if (handleMgmtSetBaudRate(reply, len, m_pendingBaudRate) == LinkOk) {
        m_state = stHandleMgmtConfirmBaudRate;
        report(MasterProgress::prSpeed, 66);
        return;
    }
    // A rate the board would not take is no failure: the upload goes on at this one.
    openDownloadInterface(reply, len);
}

void BLMaster::onBaudRateConfirmed(const u8 *reply, uint len)
{
    if (handleMgmtConfirmBaudRate(reply, len) != LinkOk) {
        DebugLogger::log(lcMaster(), DebugLogger::Warning,
                         QStringLiteral("BLM: stHandleMgmtConfirmBaudRate: "
                                        "handleMgmtConfirmBaudRate failed."));
        fail(MasterError::RateNotConfirmed);
        return;
    }
    openDownloadInterface(reply, len);
}

void BLMaster::openDownloadInterface(const u8 *reply, uint len)
{
    report(MasterProgress::prSlotInfo, 0);
    m_state = stCryptOpenWait;
    DebugLogger::log(lcMaster(), DebugLogger::Info,
                     QStringLiteral("BLMaster: connecting to encrypted download interface..."));
    checkResult(blmCryptOpen(), reply, len);
}

void BLMaster::onCryptOpened(const u8 *reply, uint len)
{
    m_largeChunks = len >= 3 && reply[0] == 0x01 && reply[1] == 0x03 && reply[2] == 0x00;
    DebugLogger::log(lcMaster(), DebugLogger::Info,
                     QStringLiteral("BLMaster: requesting encrypted download information..."));
    const int result = blmCryptInfo();
    m_state = stCryptSlotInfoWait;
    checkResult(result, reply, len);
}

void BLMaster::onSlotInfo(const u8 *reply, uint len)
{
    if (blmParseCryptSlotInfo(reply, len) != LinkOk) {
        DebugLogger::log(lcMaster(), DebugLogger::Warning,
                         QStringLiteral("BLMaster: could not read encrypted slot info."));
        fail(MasterError::SlotNotAvailable);
        return;
    }
    const qint64 dataSize = qMax<qint64>(0, qint64(m_image.size()) - m_position);
    if (qint64(m_slotInfo.slotSize) < dataSize) {
        DebugLogger::log(lcMaster(), DebugLogger::Warning,
                         QStringLiteral("BLMaster: flash slot too small (slotSize=%1, dataSize=%2)")
                             .arg(m_slotInfo.slotSize)
                             .arg(dataSize));
        fail(MasterError::SlotTooSmall);
        return;
    }
    m_slot = m_slotInfo.slot & 0xFFFF;
    report(MasterProgress::prErase, 0);
    m_eraseCount = 0;
    const int result = blmFlashErase(u16(m_slot), 0);
    m_state = stCryptEraseWait;
    checkResult(result, reply, len);
}

void BLMaster::onEraseReply(const u8 *reply, uint len)
{
    enum EraseStatus { SectorErased = 0, SlotErased = 1, Busy = 2 };
    if (len != 4 || reply[0] != 0x01 || reply[1] != m_interface || reply[2] != 0x04) {
        fail(MasterError::EraseFailed);
        return;
    }
    switch (reply[3]) {
    case SectorErased: {
        ++m_eraseCount;
        // A slot description without whole sectors gives no measure; stay at 0 until done.
        const u32 sectors = m_slotInfo.sectorSize ? m_slotInfo.slotSize / m_slotInfo.sectorSize : 0;
        report(MasterProgress::prErase, sectors ? int(qint64(m_eraseCount) * 100 / sectors) : 0);
        checkResult(blmFlashErase(u16(m_slot), u16(m_eraseCount)), reply, len);
        break;
    }
    case Busy:
        checkResult(blmFlashErase(u16(m_slot), u16(m_eraseCount)), reply, len);
        break;
    case SlotErased:
        report(MasterProgress::prErase, 100);
        report(MasterProgress::prUploadStart, 0);
        m_offset = 0;
        m_state = stCryptWriteWait;
        checkResult(sendNextChunk(), reply, len);
        break;
    default:
        fail(MasterError::EraseProtocol);
        break;
    }
}

void BLMaster::onWriteReply(const u8 *reply, uint len)
{
    // A node that reports a failed write must not end in a success.
    if (reply[0] == 0x02) {
        fail(replyError(reply, len));
        return;
    }
    if (qint64(m_image.size()) - m_position > 0) {
        report(MasterProgress::prUpload, int(qint64(m_position) * 100 / m_image.size()));
        checkResult(sendNextChunk(), reply, len);
        return;
    }
    m_position = 0;
    m_offset = 0;
    report(MasterProgress::prUpload, 100);
    if (m_speedChanged) {
        m_state = stHandleMgmtSetBaudRate2;
        report(MasterProgress::prVerify, 0);
        checkResult(blmMgmtSetBaudRate(m_savedBaudRate), reply, len);
    } else {
        report(MasterProgress::prVerify, 50);
        sendFinalize(reply, len);
    }
}

void BLMaster::onBaudRateRestored(const u8 *reply, uint len)
{
    if (handleMgmtSetBaudRate(reply, len, m_savedBaudRate) != LinkOk) {
        failRateRestore();
        return;
    }
    report(MasterProgress::prVerify, 33);
    m_state = stHandleMgmtConfirmBaudRate2;
}

void BLMaster::onRestoreConfirmed(const u8 *reply, uint len)
{
    if (handleMgmtConfirmBaudRate(reply, len) != LinkOk) {
        failRateRestore();
        return;
    }
    report(MasterProgress::prVerify, 66);
    sendFinalize(reply, len);
}

void BLMaster::failRateRestore()
{
    DebugLogger::log(lcMaster(), DebugLogger::Warning,
                     QStringLiteral("BLM: stHandleMgmtConfirmBaudRate2: "
                                    "handleMgmtConfirmBaudRate failed."));
    fail(MasterError::RateNotConfirmed);
}

void BLMaster::sendFinalize(const u8 *reply, uint len)
{
    const int result = blmFlashFinalize(u16(m_slot), m_imageType, u32(m_image.size()));
    m_state = stCryptFinalize;
    checkResult(result, reply, len);
}

void BLMaster::onFinalized(const u8 *reply, uint len)
{
    if (reply[0] == 0x02) {
        fail(replyError(reply, len));
        return;
    }
    qCDebug(lcMaster, "BLM: stCryptFinalize");
    m_state = stDone;
    report(MasterProgress::prVerify, 100);
    if (m_socket)
        m_socket->closeConnection();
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
        DebugLogger::log(lcMaster(), DebugLogger::Info,
                         QStringLiteral("BLM: disconnect unanswered after finalize; done"));
        report(MasterProgress::prDone, 0);
        return;
    }
    report(MasterProgress::prFailed, int(MasterError::Timeout));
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
    report(MasterProgress::prFailed, int(MasterError::Timeout));
}

void BLMaster::checkReplyDeadline()
{
    if (!m_awaitingReply || !tickElapsed(tickNow(), m_requestTime, ReplyTimeout))
        return;
    DebugLogger::log(lcMaster(), DebugLogger::Warning,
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
    report(MasterProgress::prFailed, int(MasterError::ConnectionRejected));
}

void BLMaster::portError()
{
    report(MasterProgress::prPortError, 0);
}

void BLMaster::disconnected()
{
    m_awaitingReply = false;
    if (m_savedBaudRate != 0)
        setPortRate(m_savedBaudRate);
    if (m_state != stDone) {
        // The board ended the connection early (a DISC leaves our socket connected): close it.
        fail(MasterError::ConnectionLost);
        return;
    }
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    report(MasterProgress::prDone, 0);
}
