// SPDX-License-Identifier: Apache-2.0
#include "blmaster.h"

#include "blsocket.h"
#include "boardlink.h"
#include "debuglogger.h"
#include "logcategories.h"
#include "serialfilter.h"
#include "serialport.h"
#include "ticksource.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QtDebug>
#include <QtEndian>

#include <utility>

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

// Busy answers are repeated after a pause that starts short and doubles up to a ceiling, so
// that a board that is merely slow is asked again soon and one that is stuck is not flooded.
constexpr int FirstBusyPauseMs = 20;
constexpr int MaxBusyPauseMs = 500;

BLMaster::BLMaster(BoardLink *link, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_port(link ? link->filter()->port : nullptr)
{
    m_busyTimer.setSingleShot(true);
    connect(&m_busyTimer, &QTimer::timeout, this, &BLMaster::repeatBusyRequest);
}

void BLMaster::setStallBounds(int eraseMs, int infoMs)
{
    m_eraseStallMs = qMax(1, eraseMs);
    m_infoStallMs = qMax(1, infoMs);
}

QString BLMaster::phaseName() const
{
    switch (m_state) {
    case stConnect:
        return QStringLiteral("connect");
    case stMgmtInfoWait:
        return QStringLiteral("node information");
    case stHandleMgmtGetBaudRate:
        return QStringLiteral("rate query");
    case stHandleMgmtSetBaudRate:
        return QStringLiteral("rate change");
    case stHandleMgmtConfirmBaudRate:
        return QStringLiteral("rate confirmation");
    case stCryptOpenWait:
        return QStringLiteral("opening the download interface");
    case stCryptSlotInfoWait:
        return QStringLiteral("slot information");
    case stCryptEraseWait:
        return QStringLiteral("erase");
    case stCryptWriteWait:
        return QStringLiteral("write");
    case stHandleMgmtSetBaudRate2:
    case stHandleMgmtConfirmBaudRate2:
        return QStringLiteral("rate restore");
    case stCryptFinalize:
        return QStringLiteral("finalize");
    default:
        return QStringLiteral("disconnect");
    }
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
    m_busyTimer.stop();
    m_busyWaiting = false;
    m_reconnectPending = false;
    waitForRestore();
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
    // An abort at a negotiated rate: the board goes back to the base rate first.
    restoreBaseRate();
    if (m_socket && !m_restorePending)
        m_socket->closeConnection();
}

void BLMaster::setPortRate(int rate)
{
    if (m_port)
        m_port->configure(rate, 8, SerialBackend::NoParity, SerialBackend::OneStop);
}

QList<int> BLMaster::speedTable()
{
    return { 2764800, 1843200, 1382400, 921600, 500000, 460800, 230400, 128000 };
}

int BLMaster::chooseBaudRate(u32 nodeMax, const QSet<int> &allowed)
{
    for (int rate : speedTable()) {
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
        onBusy(reply, length);
        return LinkOk;
    }
    noteProgress();
    report(MasterProgress::prSpeed, 0);
    m_state = stHandleMgmtGetBaudRate;
    return blmMgmtGetBaudRate();
}

int BLMaster::handleMgmtGetBaudRate(const u8 *reply, uint length)
{
    qCDebug(lcMaster, "handleMgmtGetBaudRate(%p, %u)", static_cast<const void *>(reply), length);
    if (length < 8 || !blCheckError(reply, 0, 2) || reply[3] != 0)
        return LinkRefused;
    m_pendingBaudRate = chooseBaudRate(getU32(reply + 4), m_allowedRates - m_failedRates);
    // After a fall-back this upload goes on at the rate that worked.
    if (m_fellBack && m_port)
        m_pendingBaudRate = m_port->baudrate();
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
    m_rateBefore = m_port ? m_port->baudrate() : m_savedBaudRate;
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
    m_failureReason.clear();
    m_fellBack = false;
    m_reconnectPending = false;
    m_busyTimer.stop();
    m_busyWaiting = false;
    m_progressTime = tickNow();
    m_busyPauseMs = 0;
    m_busyReported = 0;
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

void BLMaster::fail(MasterError code, const QString &reason)
{
    m_failureReason = reason;
    fail(code);
}

void BLMaster::fail(MasterError code)
{
    m_awaitingReply = false;
    m_busyTimer.stop();
    m_busyWaiting = false;
    m_reconnectPending = false;
    if (m_failureReason.isEmpty())
        m_failureReason = QStringLiteral("in %1").arg(phaseName());
    restoreBaseRate();
    if (m_socket && !m_restorePending) {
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
        fail(
            MasterError::ConnectionLost,
            QStringLiteral("the connection was gone when the %1 request was due").arg(phaseName()));
        return;
    }
    const u8 b0 = replyByte(reply, len, 0), b1 = replyByte(reply, len, 1),
             b2 = replyByte(reply, len, 2);
    DebugLogger::log(lcMaster(), DebugLogger::Warning,
                     QStringLiteral("BLM: L4 slave error %1 %2 %3")
                         .arg(b0, 2, 16, QChar('0'))
                         .arg(b1, 2, 16, QChar('0'))
                         .arg(b2, 2, 16, QChar('0')));
    if (b0 == 0x02) {
        // An error reply of the board: its code says what it refused.
        fail(replyError(reply, len),
             QStringLiteral("the board answered the %1 request with an error").arg(phaseName()));
        return;
    }
    // Anything else is no error the board reported: say what came back instead.
    const u8 function = m_state == stMgmtInfoWait ? 0x01 : 0x00;
    QString what;
    if (len < 3)
        what = QStringLiteral("%1 bytes").arg(len);
    else if (b0 != 0x01)
        what = QStringLiteral("type %1, expected 1").arg(b0);
    else if (m_state == stMgmtInfoWait && b1 != 0x00)
        what = QStringLiteral("interface %1, expected 0").arg(b1);
    else if (m_state == stMgmtInfoWait && b2 != function)
        what = QStringLiteral("function %1, expected %2").arg(b2).arg(function);
    else
        what = QStringLiteral("%1 bytes").arg(len);
    fail(MasterError::UnexpectedReply,
         QStringLiteral("unexpected reply to %1 (%2)").arg(phaseName(), what));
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
    if (m_reconnectPending)
        return; // the connection this came on is being replaced
    if (!reply) {
        if (m_state == stConnect) {
            if (m_scanRate) {
                DebugLogger::log(lcMaster(), DebugLogger::Info,
                                 QStringLiteral("BLMaster: board answers at %1").arg(m_scanRate));
                m_scanAllowed = false;
                emit rateScan(std::exchange(m_scanRate, 0), true);
            }
            sendFirstRequest();
        }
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
    // A board the rate scan found away from the base rate goes back there at the end, as
    // one whose rate this upload changed.
    m_speedChanged = m_port && m_savedBaudRate != 0 && m_port->baudrate() != m_savedBaudRate;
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
        fallBack(QStringLiteral("unexpected reply %1 %2 %3")
                     .arg(replyByte(reply, len, 0), 2, 16, QChar('0'))
                     .arg(replyByte(reply, len, 1), 2, 16, QChar('0'))
                     .arg(replyByte(reply, len, 2), 2, 16, QChar('0')));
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
        fail(MasterError::SlotNotAvailable,
             QStringLiteral("unreadable reply to slot information (%1 bytes, expected 32)")
                 .arg(len));
        return;
    }
    const qint64 dataSize = qMax<qint64>(0, qint64(m_image.size()) - m_position);
    if (qint64(m_slotInfo.slotSize) < dataSize) {
        DebugLogger::log(lcMaster(), DebugLogger::Warning,
                         QStringLiteral("BLMaster: flash slot too small (slotSize=%1, dataSize=%2)")
                             .arg(m_slotInfo.slotSize)
                             .arg(dataSize));
        fail(MasterError::SlotTooSmall,
             QStringLiteral("the slot holds %1 bytes, the image needs %2")
                 .arg(m_slotInfo.slotSize)
                 .arg(dataSize));
        return;
    }
    m_slot = m_slotInfo.slot & 0xFFFF;
    noteProgress();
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
        fail(MasterError::EraseFailed,
             QStringLiteral("malformed reply to erase (%1 bytes: %2, expected 01 %3 04 and a "
                            "status)")
                 .arg(len)
                 .arg(QString::fromLatin1(
                     QByteArray(reinterpret_cast<const char *>(reply), int(qMin(len, 8u)))
                         .toHex(' ')))
                 .arg(m_interface, 2, 16, QChar('0')));
        return;
    }
    switch (reply[3]) {
    case SectorErased: {
        noteProgress();
        ++m_eraseCount;
        // A slot description without whole sectors gives no measure; stay at 0 until done.
        const u32 sectors = m_slotInfo.sectorSize ? m_slotInfo.slotSize / m_slotInfo.sectorSize : 0;
        report(MasterProgress::prErase, sectors ? int(qint64(m_eraseCount) * 100 / sectors) : 0);
        checkResult(blmFlashErase(u16(m_slot), u16(m_eraseCount)), reply, len);
        break;
    }
    case Busy:
        onBusy(reply, len);
        break;
    case SlotErased:
        noteProgress();
        report(MasterProgress::prErase, 100);
        report(MasterProgress::prUploadStart, 0);
        m_offset = 0;
        m_state = stCryptWriteWait;
        checkResult(sendNextChunk(), reply, len);
        break;
    default:
        fail(MasterError::EraseProtocol,
             QStringLiteral("unknown erase status %1 (expected 0, 1 or 2)").arg(reply[3]));
        break;
    }
}

void BLMaster::noteProgress()
{
    m_progressTime = tickNow();
    m_busyPauseMs = 0;
    m_busyReported = 0;
}

void BLMaster::onBusy(const u8 *reply, uint len)
{
    Q_UNUSED(reply)
    Q_UNUSED(len)
    const bool erasing = m_state == stCryptEraseWait;
    const int bound = erasing ? m_eraseStallMs : m_infoStallMs;
    const u32 now = tickNow();
    const u32 waited = now - m_progressTime;
    if (tickElapsed(now, m_progressTime, u32(bound))) {
        const QString phase
            = erasing ? QStringLiteral("erase") : QStringLiteral("node information");
        DebugLogger::log(
            lcMaster(), DebugLogger::Warning,
            QStringLiteral("BLM: busy for %1 ms during %2; giving up").arg(waited).arg(phase));
        fail(MasterError::BoardBusy,
             QStringLiteral("the board kept reporting busy during %1 (%2 s without progress)")
                 .arg(phase)
                 .arg((bound + 999) / 1000));
        return;
    }
    // Whoever watches sees the wait, about once a second.
    const int seconds = int(waited / 1000);
    if (seconds > m_busyReported) {
        m_busyReported = seconds;
        report(MasterProgress::prBusy, seconds);
    }
    m_busyPauseMs = m_busyPauseMs ? qMin(m_busyPauseMs * 2, MaxBusyPauseMs) : FirstBusyPauseMs;
    // The timer wakes a live run on time; the link's tick (checkReplyDeadline) ends the pause
    // by the tick source too, which is what a driven clock moves.
    m_busyWaiting = true;
    m_busyStart = now;
    m_busyTimer.start(m_busyPauseMs);
}

void BLMaster::repeatBusyRequest()
{
    if (!m_busyWaiting || !m_socket)
        return;
    m_busyWaiting = false;
    m_busyTimer.stop();
    if (m_state == stMgmtInfoWait)
        checkResult(blmMgmtGetInfo(), nullptr, 0);
    else if (m_state == stCryptEraseWait)
        checkResult(blmFlashErase(u16(m_slot), u16(m_eraseCount)), nullptr, 0);
}

bool BLMaster::fallBack(const QString &why)
{
    if (m_state != stHandleMgmtConfirmBaudRate || !m_socket)
        return false;
    const int failed = m_pendingBaudRate;
    const int kept = m_rateBefore ? m_rateBefore : m_savedBaudRate;
    m_failedRates.insert(failed);
    m_fellBack = true;
    m_speedChanged = false;
    m_awaitingReply = false;
    setPortRate(kept);
    DebugLogger::log(lcMaster(), DebugLogger::Warning,
                     QStringLiteral("Changing rate to %1... failed, staying at %2 (%3)")
                         .arg(failed)
                         .arg(kept)
                         .arg(why));
    emit rateFallback(failed, kept);
    // The board either never left the old rate or goes back to it without a confirmation;
    // either way a new connection at the old rate goes on from the start, at the link's next
    // tick (not from inside the socket's own signal).
    m_state = stConnect;
    m_reconnectPending = true;
    return true;
}

void BLMaster::reconnect()
{
    m_reconnectPending = false;
    if (!m_socket || m_state != stConnect)
        return;
    m_socket->abortConnection();
    const u8 route = 0x00;
    m_socket->openConnection(&route, 1);
    report(MasterProgress::prConnecting, 0);
}

void BLMaster::restoreBaseRate()
{
    if (m_restorePending || !m_speedChanged || !m_socket || !m_port || m_savedBaudRate == 0
        || m_port->baudrate() == m_savedBaudRate || m_socket->state() != BLSocket::SocketConnected)
        return;
    m_speedChanged = false;
    // Whatever the upload awaited no longer reaches it: only the steps of the return.
    disconnect(m_socket, nullptr, this, nullptr);
    m_awaitingReply = false;
    m_busyTimer.stop();
    m_busyWaiting = false;
    m_restorePending = true;
    m_restoreSent = false;
    connect(m_socket, &BLSocket::trxReady, this, [this](const u8 *reply, uint len) {
        if (!m_restoreSent)
            sendRestore(); // the socket's turn, or the answer to the request still in flight
        else if (reply && len > 0)
            endRestore(true);
    });
    connect(m_socket, &BLSocket::timeout, this, [this] { endRestore(false); });
    connect(m_socket, &BLSocket::disconnected, this, [this] { endRestore(false); });
    m_restoreStart = tickNow();
    // With a request in flight the socket refuses; the request goes after its answer.
    sendRestore();
}

void BLMaster::sendRestore()
{
    QByteArray r = bytes({ 0x00, 0x00, 0x03, 0x00, 0x00 });
    putBigEndian<u32>(r, u32(m_savedBaudRate));
    if (m_socket
        && m_socket->send(reinterpret_cast<const u8 *>(r.constData()), uint(r.size())) == LinkOk)
        m_restoreSent = true;
}

void BLMaster::endRestore(bool answered)
{
    if (!m_restorePending)
        return;
    m_restorePending = false;
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    if (answered)
        DebugLogger::log(lcMaster(), DebugLogger::Info,
                         QStringLiteral("BLM: board back at %1").arg(m_savedBaudRate));
    else
        DebugLogger::log(lcMaster(), DebugLogger::Warning,
                         QStringLiteral("BLM: the board did not answer the return to %1 within "
                                        "%2 ms; it may still run at the negotiated rate")
                             .arg(m_savedBaudRate)
                             .arg(int(RestoreWaitMs)));
    setPortRate(m_savedBaudRate);
    if (m_socket)
        m_socket->closeConnection();
    emit restoreEnded();
}

void BLMaster::waitForRestore()
{
    if (!m_restorePending)
        return;
    // The link's ticks end the wait by the tick source; the timer is the backstop.
    QEventLoop loop;
    connect(this, &BLMaster::restoreEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(RestoreWaitMs + 500, &loop, &QEventLoop::quit);
    if (m_restorePending)
        loop.exec();
    endRestore(false);
}

void BLMaster::onWriteReply(const u8 *reply, uint len)
{
    // A node that reports a failed write must not end in a success.
    if (reply[0] == 0x02) {
        fail(replyError(reply, len),
             QStringLiteral("the board refused the write at offset %1").arg(m_offset));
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
    // The port is back at the base rate already or never left the negotiated one: no
    // second attempt at the restore.
    m_speedChanged = false;
    fail(MasterError::RateNotConfirmed,
         QStringLiteral("rate change to %1 not confirmed").arg(m_savedBaudRate));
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
        fail(replyError(reply, len), QStringLiteral("the board refused to finalize the image"));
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
    if (fallBack(QStringLiteral("no answer at the new rate")))
        return;
    if (m_state == stConnect && scanNextRate())
        return;
    m_busyTimer.stop();
    m_busyWaiting = false;
    m_reconnectPending = false;
    m_failureReason = QStringLiteral("no reply to %1").arg(phaseName());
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

bool BLMaster::scanNextRate()
{
    if (!m_scanAllowed || !m_socket || !m_port)
        return false;
    const QList<int> rates = speedTable();
    const int base = m_savedBaudRate ? m_savedBaudRate : 115200;
    do
        ++m_scanIndex;
    while (m_scanIndex < rates.size() && rates.at(m_scanIndex) == base);
    if (m_scanIndex >= rates.size()) {
        // Nowhere: the board is not at a rate of ours. The reset prompt follows, as before.
        DebugLogger::log(lcMaster(), DebugLogger::Info,
                         QStringLiteral("BLMaster: no answer at any rate of the speed table"));
        m_scanAllowed = false;
        m_scanIndex = -1;
        m_scanRate = 0;
        setPortRate(base);
        return false;
    }
    m_scanRate = rates.at(m_scanIndex);
    DebugLogger::log(lcMaster(), DebugLogger::Info,
                     QStringLiteral("BLMaster: no answer to connect, trying %1").arg(m_scanRate));
    emit rateScan(m_scanRate, false);
    setPortRate(m_scanRate);
    m_socket->abortConnection();
    const u8 route = 0x00;
    // Two connect requests a rate: a board there answers the first.
    m_socket->openConnection(&route, 1, 2);
    return true;
}

void BLMaster::endWithTimeout()
{
    m_awaitingReply = false;
    if (fallBack(QStringLiteral("no answer at the new rate")))
        return;
    m_busyTimer.stop();
    m_busyWaiting = false;
    m_reconnectPending = false;
    m_failureReason = QStringLiteral("no reply to %1").arg(phaseName());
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
    if (m_reconnectPending) {
        reconnect();
        return;
    }
    if (m_restorePending && tickElapsed(tickNow(), m_restoreStart, RestoreWaitMs)) {
        endRestore(false);
        return;
    }
    if (m_busyWaiting && tickElapsed(tickNow(), m_busyStart, u32(m_busyPauseMs))) {
        repeatBusyRequest();
        return;
    }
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
    m_busyTimer.stop();
    m_busyWaiting = false;
    m_reconnectPending = false;
    m_failureReason.clear(); // the code's own text says it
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
        if (fallBack(QStringLiteral("the connection ended at the new rate")))
            return;
        // The board ended the connection early (a DISC leaves our socket connected): close it.
        fail(MasterError::ConnectionLost,
             QStringLiteral("the board ended the connection during %1").arg(phaseName()));
        return;
    }
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    report(MasterProgress::prDone, 0);
}
