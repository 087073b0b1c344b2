// SPDX-License-Identifier: Apache-2.0
#include "qserialportbackend.h"

#include "debuglogger.h"
#include "logcategories.h"
#include "portlock.h"
#include "runtimedir.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// The Linux part of QSerialPortBackend: QSerialPort opens the device and sets up the line,
// the transfers run straight on its descriptor.

bool QSerialPortBackend::probeModemLines()
{
    int lines = 0;
    return ::ioctl(int(m_port->handle()), TIOCMGET, &lines) == 0;
}

// QSerialPort's lock file and TIOCEXCL are named after, or bypassed by, what the caller
// gives (a second name of the device, root); a lock on the device's own inode is not.
bool QSerialPortBackend::lockDevice()
{
    const int fd = int(m_port->handle());
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    const int code = errno;
    if (code == EWOULDBLOCK) {
        const PortLock::Holder holder = PortLock::flockHolder(m_path);
        if (holder.isValid())
            setError(EBUSY, QStringLiteral("%1 is in use by %2").arg(m_path, holder.describe()),
                     holder.describe());
        else
            setError(EBUSY, QStringLiteral("%1 is in use by another program").arg(m_path));
    } else {
        setError(code, QString::fromLocal8Bit(std::strerror(code)));
    }
    return false;
}

// An empty lock file, or one naming a process that is gone, would make QSerialPort refuse
// the port for ever. A stale one is removed; one that may not be removed (another user's in
// the shared lock folder) is passed by opening the device through a link of a name no one
// can foresee, so QSerialPort takes its lock under that name. The flock in lockDevice()
// remains what keeps two programs off one device.
bool QSerialPortBackend::passLockFile(QString *openAs)
{
    *openAs = m_path;
    const QString lockFile = PortLock::lockFilePath(m_path);
    PortLock::Holder holder;
    switch (PortLock::inspect(lockFile, &holder)) {
    case PortLock::Free:
        return true;
    case PortLock::Held:
        setError(EBUSY, QStringLiteral("%1 is in use by %2").arg(m_path, holder.describe()),
                 holder.describe());
        return false;
    case PortLock::Stale:
        break;
    }
    if (::unlink(QFile::encodeName(lockFile).constData()) == 0 || errno == ENOENT) {
        DebugLogger::log(lcSerial(), DebugLogger::Info,
                         QStringLiteral("port removed the stale lock file %1").arg(lockFile));
        return true;
    }
    const int code = errno;
    const QString runtime = RuntimeDir::path();
    if (!runtime.isEmpty()) {
        const QString link = QDir(runtime).filePath(QStringLiteral("port-%1").arg(
            QString::fromLatin1(QUuid::createUuid().toRfc4122().toHex())));
        if (::symlink(QFile::encodeName(m_path).constData(), QFile::encodeName(link).constData())
            == 0) {
            DebugLogger::log(lcSerial(), DebugLogger::Info,
                             QStringLiteral("port passes the stale lock file %1 (%2)")
                                 .arg(lockFile, QString::fromLocal8Bit(std::strerror(code))));
            *openAs = link;
            return true;
        }
    }
    setError(code,
             QStringLiteral("%1 is locked by the stale lock file %2, which cannot be removed (%3)")
                 .arg(m_path, lockFile, QString::fromLocal8Bit(std::strerror(code))));
    return false;
}

// USB serial adapters hold received bytes for up to 16 ms unless told otherwise, which
// would cost every acknowledged round trip that much.
void QSerialPortBackend::setLowLatency()
{
    const int fd = int(m_port->handle());
    struct serial_struct ss;
    std::memset(&ss, 0, sizeof ss);
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &ss) == 0)
            return;
    }
    const int code = errno;
    DebugLogger::log(lcSerial(), DebugLogger::Debug,
                     QStringLiteral("port low latency not available on %1: %2 (%3)")
                         .arg(m_path)
                         .arg(code)
                         .arg(QString::fromLocal8Bit(std::strerror(code))));
}

// QSerialPort reads into its own buffer whenever its read notifier fires, so that one is
// switched off; QSerialPort only switches it on again from its read calls and
// setReadBufferSize, which are not used here. Should its internals differ (no such
// notifier), the transfers stay with QSerialPort.
bool QSerialPortBackend::takeOverDescriptor()
{
    const int fd = int(m_port->handle());
    bool found = false;
    for (QSocketNotifier *n : m_port->findChildren<QSocketNotifier *>()) {
        if (n->socket() == fd && n->type() == QSocketNotifier::Read) {
            n->setEnabled(false);
            found = true;
        }
    }
    if (!found)
        return false;
    m_fd = fd;
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &QSerialPortBackend::onReadable);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &QSerialPortBackend::onWritable);
    return true;
}

// close() may run inside a notifier's own activation (a failed transfer closes the port),
// so the notifiers are only switched off here and deleted later.
void QSerialPortBackend::dropNotifiers()
{
    for (QSocketNotifier *n : { m_readNotifier, m_writeNotifier }) {
        if (n) {
            n->setEnabled(false);
            n->disconnect(this);
            n->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_direct = false;
    m_fd = -1;
}

// Straight to the driver: QSerialPort would refuse while it believes flow control is on, and
// its own failure text does not carry the code.
bool QSerialPortBackend::switchRts(bool on)
{
    const int bit = TIOCM_RTS;
    if (::ioctl(int(m_port->handle()), on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
        const int code = errno;
        setError(code, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    return true;
}

SerialBackend::Io QSerialPortBackend::startDirectRead(char *buffer, int maxSize, int *done)
{
    // A one-byte read is what a byte-wise consumer starts on a full ring; left to the
    // notifier, the consumer empties the ring first and the next read takes a burst, rather
    // than one system call per byte.
    if (maxSize > 1 && !m_readShort) {
        const int n = readNow(buffer, maxSize);
        if (n < 0)
            return IoFailed;
        if (n > 0) {
            m_readShort = n < maxSize;
            *done = n;
            return IoDone;
        }
    }
    m_readShort = false;
    m_readBuffer = buffer;
    m_readMax = maxSize;
    m_readPending = true;
    if (!m_readNotifier->isEnabled())
        m_readNotifier->setEnabled(true);
    return IoPending;
}

SerialBackend::Io QSerialPortBackend::startDirectWrite(const char *data, int size, int *done)
{
    // Likewise a byte-wise producer's first byte waits one turn for the rest to gather.
    if (size > 1 && !m_writeShort) {
        const int n = writeNow(data, size);
        if (n < 0)
            return IoFailed;
        if (n > 0) {
            m_writeShort = n < size;
            *done = n;
            return IoDone;
        }
    }
    m_writeShort = false;
    m_writeData = data;
    m_writeSize = size;
    m_writePending = true;
    if (!m_writeNotifier->isEnabled())
        m_writeNotifier->setEnabled(true);
    return IoPending;
}

// Nothing of an outstanding write has reached the device yet: it is simply dropped.
void QSerialPortBackend::cancelDirectIo()
{
    m_writePending = false;
    m_writeData = nullptr;
    m_readShort = false;
    m_writeShort = false;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::tcflush(m_fd, TCIFLUSH);
}

// Bytes read (> 0), 0 when the device holds none, -1 on failure (error set).
int QSerialPortBackend::readNow(char *buffer, int maxSize)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size_t(maxSize));
        if (n >= 0)
            return int(n); // 0: nothing there (the line is set up to return at once)
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        const int code = errno;
        setError(code, QString::fromLocal8Bit(std::strerror(code)));
        return -1;
    }
}

// Bytes taken (> 0), 0 when the device has no room, -1 on failure (error set).
int QSerialPortBackend::writeNow(const char *data, int size)
{
    for (;;) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        const int code = errno;
        setError(code, QString::fromLocal8Bit(std::strerror(code)));
        return -1;
    }
}

// A read that finds nothing although the descriptor was reported readable: either the
// device went away (end of file) or the report was stale.
bool QSerialPortBackend::hungUp() const
{
    pollfd p = { m_fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The notifiers stay on from one outstanding transfer to the next (switching one costs the
// event loop a wake-up) and go off once nothing is outstanding, as the descriptor would
// keep reporting.
void QSerialPortBackend::onReadable()
{
    QSocketNotifier *notifier = m_readNotifier;
    if (!notifier)
        return;
    if (!m_readPending) {
        notifier->setEnabled(false);
        return;
    }
    int n = readNow(m_readBuffer, m_readMax);
    if (n == 0) {
        if (!hungUp())
            return;
        setError(EIO, QString::fromLocal8Bit(std::strerror(EIO)));
        n = -1;
    }
    m_readPending = false;
    m_readBuffer = nullptr;
    if (n < 0) {
        m_failed = true;
        notifier->setEnabled(false);
        emit readFailed();
        return;
    }
    m_readShort = n < m_readMax;
    emit readCompleted(n);
    if (notifier == m_readNotifier && !m_readPending)
        notifier->setEnabled(false);
}

void QSerialPortBackend::onWritable()
{
    QSocketNotifier *notifier = m_writeNotifier;
    if (!notifier)
        return;
    if (!m_writePending) {
        notifier->setEnabled(false);
        return;
    }
    const int n = writeNow(m_writeData, m_writeSize);
    if (n == 0)
        return;
    m_writePending = false;
    m_writeData = nullptr;
    if (n < 0) {
        m_failed = true;
        notifier->setEnabled(false);
        emit writeFailed();
        return;
    }
    m_writeShort = n < m_writeSize;
    emit writeCompleted(n);
    if (notifier == m_writeNotifier && !m_writePending)
        notifier->setEnabled(false);
}
