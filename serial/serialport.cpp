// SPDX-License-Identifier: Apache-2.0
#include "serialport.h"

#include "debuglogger.h"
#include "logcategories.h"
#include "qserialportbackend.h"
#include "serialbackend.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cstring>

// A null backend is replaced by a QSerialPortBackend in setBackend, which also makes the port the
// backend's parent.
SerialPort::SerialPort(SerialBackend *backend, QObject *parent)
    : QObject(parent)
{
    setBackend(backend);
}

SerialPort::~SerialPort()
{
    // Does nothing unless open. The backend, a child of this object, is deleted with it
    // afterwards.
    close();
    DebugLogger::log(lcSerial(), DebugLogger::Trace, QStringLiteral("~serialport"));
}

void SerialPort::setBackend(SerialBackend *backend)
{
    // The old backend is closed under both queue locks before it is deleted. Its outstanding
    // transfers are not carried over, so both pending flags start cleared for the new one.
    close();
    m_readPending = false;
    m_writePending = false;
    delete m_backend;
    m_backend = backend ? backend : new QSerialPortBackend;
    // The four completion and failure signals reach the handlers below. By the backend's contract
    // they never fire from inside startRead, startWrite or cancelIo, so those handlers never meet
    // a queue lock this thread already holds.
    m_backend->setParent(this);
    connect(m_backend, &SerialBackend::readCompleted, this, &SerialPort::rxEvent);
    connect(m_backend, &SerialBackend::writeCompleted, this, &SerialPort::txEvent);
    connect(m_backend, &SerialBackend::readFailed, this, &SerialPort::rxFailed);
    connect(m_backend, &SerialBackend::writeFailed, this, &SerialPort::txFailed);
}

QString SerialPort::devicePath(const QString &name)
{
    // Device names keep their case here; only a plain name is looked up below /dev, a
    // relative path ("./links/board") from the working folder.
    QString path;
    // For example "ttyUSB0" becomes "/dev/ttyUSB0", "links/board" is resolved against the working
    // folder, and "/dev/ttyS0" is kept. The canonical path is empty for a path that does not
    // exist, and then the built path is returned.
    if (QDir::isAbsolutePath(name))
        path = name;
    else if (name.contains(QLatin1Char('/')))
        path = QDir::current().absoluteFilePath(name);
    else
        path = QStringLiteral("/dev/") + name;
    // The device itself, so that two names of it (a symlink, "..") are one device to the
    // locks; a path that does not exist stays as given and fails to open.
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

// Gives "code (text)", or just the code when the backend set no text; the code is printed
// unsigned.
static QString systemError(const SerialBackend *backend)
{
    const QString text = backend->errorString();
    if (text.isEmpty())
        return QString::number(uint(backend->errorCode()));
    return QStringLiteral("%1 (%2)").arg(uint(backend->errorCode())).arg(text);
}

bool SerialPort::open(const QString &name, int baudrate, int dataBits, int parity, int stopBits)
{
    // Any previous device is closed and both rings emptied. clear() on a closed port skips
    // cancelIo, and its rxPump returns at once.
    close();
    clear();
    DebugLogger::log(lcSerial(), DebugLogger::Info,
                     QStringLiteral("port open %1 @ %2").arg(name).arg(baudrate));

    const QString path = devicePath(name);
    if (!m_backend->open(path)) {
        DebugLogger::log(
            lcSerial(), DebugLogger::Error,
            QStringLiteral("port could not open %1: %2").arg(path, systemError(m_backend)));
        return false;
    }
    // Set before configure, which refuses a closed port.
    m_open = true;
    m_path = path;

    // resetLines switches DTR, RTS and flow control off. Parity and stop bits outside the enums
    // keep the device's value and are only logged.
    if (!configure(baudrate, dataBits, SerialBackend::Parity(parity),
                   SerialBackend::StopBits(stopBits), true)) {
        close();
        return false;
    }

    // The first read is started straight away so the ring fills from the device before anyone
    // asks. rxPump needs the receive lock held.
    bool ok;
    {
        QMutexLocker lock(&m_rxLock);
        ok = rxPump();
    }
    if (!ok) {
        ioFailure(QStringLiteral("port read error"));
        return false;
    }
    // Bytes taken at once through IoDone get no readCompleted, so readyRead is raised here. The
    // result is m_open because a slot on readyRead or portError may have closed the port.
    if (m_open && m_rxCount > 0 && !m_rxSignalled) {
        m_rxSignalled = true;
        emit readyRead(this);
    }
    return m_open;
}

void SerialPort::close()
{
    if (!m_open)
        return;
    // Cleared before the locks are taken. Taking both locks waits for any queue operation in
    // progress before the backend closes. The rings and pending flags are left as they are; open()
    // clears them.
    m_open = false;
    DebugLogger::log(lcSerial(), DebugLogger::Info, QStringLiteral("port closed"));
    QMutexLocker rx(&m_rxLock);
    QMutexLocker tx(&m_txLock);
    m_backend->close();
}

bool SerialPort::configure(int baudrate, int dataBits, SerialBackend::Parity parity,
                           SerialBackend::StopBits stopBits, bool resetLines)
{
    if (!m_open)
        return false;
    DebugLogger::log(lcSerial(), DebugLogger::Debug,
                     QStringLiteral("SerialPort::configure(baudrate=%1)").arg(baudrate));

    // Starts from the device's current settings, so flow control survives when resetLines is
    // false, and so do parity or stop bits that were out of range.
    SerialBackend::LineSettings s;
    if (!m_backend->lineSettings(&s)) {
        DebugLogger::log(
            lcSerial(), DebugLogger::Error,
            QStringLiteral("port could not get state: %1").arg(systemError(m_backend)));
        return false;
    }
    s.baudrate = baudrate;
    if (resetLines) {
        m_dtr = 0;
        m_rts = 0;
        s.flowControl = false;
    }
    // m_dtr and m_rts are the remembered line states, reapplied on every configure.
    s.dtr = m_dtr;
    s.rts = m_rts;
    s.dataBits = dataBits;

    switch (parity) {
    case SerialBackend::NoParity:
    case SerialBackend::OddParity:
    case SerialBackend::EvenParity:
        s.parity = parity;
        break;
    default:
        DebugLogger::log(lcSerial(), DebugLogger::Warning,
                         QStringLiteral("port unknown parity mode"));
        break;
    }
    switch (stopBits) {
    case SerialBackend::OneStop:
    case SerialBackend::OneAndHalfStop:
    case SerialBackend::TwoStop:
        s.stopBits = stopBits;
        break;
    default:
        DebugLogger::log(lcSerial(), DebugLogger::Warning,
                         QStringLiteral("port unknown number of stop bits"));
        break;
    }

    if (!m_backend->setLineSettings(s)) {
        DebugLogger::log(
            lcSerial(), DebugLogger::Error,
            QStringLiteral("port could not set state: %1").arg(systemError(m_backend)));
        return false;
    }
    // Recorded only once the device accepted the settings.
    m_baudrate = baudrate;
    m_backend->clearLineErrors();
    return true;
}

bool SerialPort::setRTS(bool state)
{
    if (!m_open)
        return false;
    DebugLogger::log(lcSerial(), DebugLogger::Debug,
                     QStringLiteral("SerialPort::setRTS(state=%1)").arg(state ? 1 : 0));
    // Remembered even when switching fails, so the next configure reapplies it.
    m_rts = state ? 1 : 0;
    if (!m_backend->setRts(state)) {
        // A device without the line (a pseudo-terminal, some adapters) is no fault of the run:
        // told once per device, as a plain note.
        static QMutex notedLock;
        // Shared by every SerialPort and keyed by device path. Each failed call still returns
        // false, but only the first per path is logged.
        static QSet<QString> noted;
        bool first;
        {
            QMutexLocker lock(&notedLock);
            first = !noted.contains(m_path);
            if (first)
                noted.insert(m_path);
        }
        if (first)
            DebugLogger::log(lcSerial(), DebugLogger::Info,
                             QStringLiteral("port %1 has no RTS line to switch (%2)")
                                 .arg(m_path, systemError(m_backend)));
        return false;
    }
    return true;
}

int SerialPort::getChar()
{
    QMutexLocker lock(&m_rxLock);
    if (!m_open)
        return -1;
    // Cleared on every call, including one on an empty ring, so the next arrival raises readyRead
    // again. The result is -1 both when closed and when empty.
    m_rxSignalled = false;
    if (m_rxCount == 0)
        return -1;
    const int c = m_rxBuf[m_rxRead];
    m_rxCount--;
    m_rxRead = (m_rxRead + 1) % QueueSize;
    // The freed slot lets rxPump start another read if none is outstanding.
    const bool ok = rxPump();
    lock.unlock();
    // A failed read closes the port; that must not happen with the queue lock held.
    if (!ok)
        ioFailure(QStringLiteral("port read error"));
    return c;
}

int SerialPort::read(char *dst, int max)
{
    QMutexLocker lock(&m_rxLock);
    if (!m_open)
        return -1;
    m_rxSignalled = false;
    // A negative max reads nothing. For example, with m_rxRead at QueueSize-3 and n = 5, first = 3
    // bytes come from the end and 2 from the start, and m_rxRead becomes 2.
    const int n = qMin(qMax(max, 0), m_rxCount);
    if (n == 0)
        return 0;
    const int first = qMin(n, QueueSize - m_rxRead);
    std::memcpy(dst, m_rxBuf + m_rxRead, size_t(first));
    std::memcpy(dst + first, m_rxBuf, size_t(n - first));
    m_rxCount -= n;
    m_rxRead = (m_rxRead + n) % QueueSize;
    // An empty ring with no read outstanding starts over at its beginning, so that the
    // next read gets all of it in one piece.
    if (m_rxCount == 0 && !m_readPending)
        m_rxRead = m_rxWrite = 0;
    // The reset above waits for no read to be outstanding because a pending read fills the buffer
    // at the old m_rxWrite, and rxEvent advances from there.
    const bool ok = rxPump();
    lock.unlock();
    if (!ok)
        ioFailure(QStringLiteral("port read error"));
    return n;
}

bool SerialPort::putChar(u8 byte)
{
    QMutexLocker lock(&m_txLock);
    if (!m_open)
        return false;
    // Cleared so that readyWrite follows the next completed write.
    m_txSignalled = false;
    // False when closed or full. True once the byte is queued, even if the pump then fails, in
    // which case ioFailure closes the port and emits portError.
    if (m_txCount == QueueSize)
        return false;
    m_txBuf[m_txWrite] = byte;
    m_txCount++;
    m_txWrite = (m_txWrite + 1) % QueueSize;
    const bool ok = txPump();
    lock.unlock();
    if (!ok)
        ioFailure(QStringLiteral("port write error"));
    return true;
}

int SerialPort::write(const QByteArray &data)
{
    return write(data.constData(), int(data.size()));
}

int SerialPort::write(const char *data, int size)
{
    QMutexLocker lock(&m_txLock);
    // The result is the number of bytes queued: 0 when closed, and possibly fewer than size when
    // the ring stays full behind an outstanding write.
    if (!m_open || size <= 0)
        return 0;
    m_txSignalled = false;
    // As putChar byte by byte: the device may take the ring's contents at once, making
    // room for more, so only a full ring with a write outstanding refuses bytes. Then
    // readyWrite follows when that write completes.
    int queued = 0;
    bool ok = true;
    while (ok && queued < size) {
        // Likewise an empty ring with no write outstanding starts over at its beginning.
        if (m_txCount == 0 && !m_writePending)
            m_txRead = m_txWrite = 0;
        // This is 0 only when the ring is full and the last txPump left a write outstanding.
        const int n = qMin(size - queued, QueueSize - m_txCount);
        if (n == 0)
            break;
        // The copy is split at the ring's end, just as in read().
        const int first = qMin(n, QueueSize - m_txWrite);
        std::memcpy(m_txBuf + m_txWrite, data + queued, size_t(first));
        std::memcpy(m_txBuf, data + queued + first, size_t(n - first));
        m_txCount += n;
        m_txWrite = (m_txWrite + n) % QueueSize;
        queued += n;
        ok = txPump();
    }
    lock.unlock();
    if (!ok)
        ioFailure(QStringLiteral("port write error"));
    return queued;
}

void SerialPort::clear()
{
    bool ok;
    {
        QMutexLocker lock(&m_rxLock);
        m_rxWrite = 0;
        m_rxRead = 0;
        m_rxCount = 0;
        m_rxSignalled = false;
        // A write still outstanding would complete into the emptied transmit ring, so
        // both directions are cancelled, along with what the device has buffered.
        if (m_open)
            m_backend->cancelIo();
        m_readPending = false;
        m_writePending = false;
        // Reading restarts at once on an open port, so data arriving after the clear is collected.
        ok = rxPump();
    }
    {
        QMutexLocker lock(&m_txLock);
        m_txWrite = 0;
        m_txRead = 0;
        m_txCount = 0;
        m_txSignalled = false;
    }
    if (!ok)
        ioFailure(QStringLiteral("port read error"));
}

// Both pumps run with their queue lock held and never close the port themselves;
// false means the backend refused the transfer.
bool SerialPort::rxPump()
{
    // A completion still outstanding will land at m_rxWrite, so no second read is started.
    if (!m_open || m_readPending)
        return true;
    while (m_rxCount < QueueSize) {
        // Only the free space up to the ring's end is offered. For example, an empty ring with
        // m_rxWrite at QueueSize-10 offers 10 bytes, then wraps to 0 and offers the rest on the
        // next pass. Each IoDone moves at least one byte, so the loop ends with the ring full or a
        // read outstanding.
        const int len = qMin(QueueSize - m_rxCount, QueueSize - m_rxWrite);
        int done = 0;
        switch (m_backend->startRead(reinterpret_cast<char *>(m_rxBuf + m_rxWrite), len, &done)) {
        case SerialBackend::IoDone:
            m_rxWrite = (m_rxWrite + done) % QueueSize;
            m_rxCount += done;
            break;
        case SerialBackend::IoPending:
            m_readPending = true;
            return true;
        case SerialBackend::IoFailed:
            return false;
        }
    }
    return true;
}

bool SerialPort::txPump()
{
    if (!m_open || m_writePending)
        return true;
    while (m_txCount > 0) {
        // Only the contiguous part up to the ring's end is offered. A short write leaves the rest
        // for the next pass.
        const int len = qMin(m_txCount, QueueSize - m_txRead);
        int done = 0;
        switch (
            m_backend->startWrite(reinterpret_cast<const char *>(m_txBuf + m_txRead), len, &done)) {
        case SerialBackend::IoDone:
            m_txRead = (m_txRead + done) % QueueSize;
            m_txCount -= done;
            break;
        case SerialBackend::IoPending:
            m_writePending = true;
            return true;
        case SerialBackend::IoFailed:
            return false;
        }
    }
    return true;
}

void SerialPort::ioFailure(const QString &text)
{
    // Must run without a queue lock held, because close() takes both locks.
    DebugLogger::log(lcSerial(), DebugLogger::Error, text);
    close();
    emit portError();
}

void SerialPort::rxEvent(int count)
{
    QMutexLocker lock(&m_rxLock);
    // A completion arriving after close or clear is ignored, since clear resets the pending flag.
    if (!m_open || !m_readPending)
        return;
    m_rxWrite = (m_rxWrite + count) % QueueSize;
    m_rxCount += count;
    if (m_rxCount > QueueSize)
        DebugLogger::log(lcSerial(), DebugLogger::Error, QStringLiteral("port RX FIFO overflow"));
    m_readPending = false;
    bool ok = true;
    // A full ring starts no read. The next getChar or read restarts it.
    if (m_rxCount < QueueSize)
        ok = rxPump();
    lock.unlock();
    if (!ok) {
        ioFailure(QStringLiteral("port read error"));
        return;
    }
    // readyRead is raised once until the consumer reads again.
    if (!m_rxSignalled) {
        m_rxSignalled = true;
        emit readyRead(this);
    }
}

void SerialPort::txEvent(int count)
{
    QMutexLocker lock(&m_txLock);
    if (!m_open || !m_writePending)
        return;
    m_txRead = (m_txRead + count) % QueueSize;
    m_txCount -= count;
    // Like the overflow above, an underflow is only logged.
    if (m_txCount < 0)
        DebugLogger::log(lcSerial(), DebugLogger::Error, QStringLiteral("port TX FIFO underflow"));
    m_writePending = false;
    bool ok = true;
    if (m_txCount > 0)
        ok = txPump();
    lock.unlock();
    if (!ok) {
        ioFailure(QStringLiteral("port write error"));
        return;
    }
    // readyWrite is raised after a completed write unless already raised since the last putChar or
    // write.
    if (!m_txSignalled) {
        m_txSignalled = true;
        emit readyWrite();
    }
}

void SerialPort::rxFailed()
{
    if (!m_open)
        return;
    // The failed read is no longer outstanding before the port is closed and portError is emitted.
    m_readPending = false;
    ioFailure(QStringLiteral("port read error"));
}

void SerialPort::txFailed()
{
    if (!m_open)
        return;
    // The failed write is no longer outstanding before the port is closed and portError is
    // emitted.
    m_writePending = false;
    ioFailure(QStringLiteral("port write error"));
}
