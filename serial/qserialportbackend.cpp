#include "qserialportbackend.h"

#include "debuglogger.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

QSerialPortBackend::QSerialPortBackend(QObject *parent)
    : SerialBackend(parent)
    , m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &QSerialPortBackend::onReadyRead);
    connect(m_port, &QSerialPort::bytesWritten, this, &QSerialPortBackend::onBytesWritten);
    connect(m_port, &QSerialPort::errorOccurred, this, &QSerialPortBackend::onError);
}

QSerialPortBackend::~QSerialPortBackend()
{
    close();
}

// QSerialPort keeps the system's text but not its code; errno still holds it right after
// the failing call.
void QSerialPortBackend::takeError(int fallbackCode)
{
    const int code = errno ? errno : fallbackCode;
    setError(code, m_port->errorString());
    m_port->clearError();
}

bool QSerialPortBackend::open(const QString &path)
{
    close();
    m_path = path;
    m_port->setPortName(path);
    m_port->clearError();
    errno = 0;
    if (!m_port->open(QIODevice::ReadWrite)) {
        int fallback = EIO;
        switch (m_port->error()) {
        case QSerialPort::DeviceNotFoundError:
            fallback = ENOENT;
            break;
        case QSerialPort::PermissionError:
            fallback = EACCES;
            break;
        default:
            break;
        }
        takeError(fallback);
        return false;
    }
    m_failed = false;
    m_readPending = false;
    m_writePending = false;
    m_readShort = false;
    m_writeShort = false;
#ifdef Q_OS_LINUX
    int lines = 0;
    m_modemLines = ::ioctl(int(m_port->handle()), TIOCMGET, &lines) == 0;
#else
    m_modemLines = true;
#endif
    setLowLatency();
    m_direct = takeOverDescriptor();
    return true;
}

// QSerialPort reads into its own buffer whenever its read notifier fires, so that one is
// switched off; QSerialPort only switches it on again from its read calls and
// setReadBufferSize, which are not used here. Should its internals differ (no such
// notifier), the transfers stay with QSerialPort.
bool QSerialPortBackend::takeOverDescriptor()
{
#ifdef Q_OS_LINUX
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
#else
    return false;
#endif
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

// Bytes read (> 0), 0 when the device holds none, -1 on failure (error set).
int QSerialPortBackend::readNow(char *buffer, int maxSize)
{
#ifdef Q_OS_LINUX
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
#else
    Q_UNUSED(buffer)
    Q_UNUSED(maxSize)
    return -1;
#endif
}

// Bytes taken (> 0), 0 when the device has no room, -1 on failure (error set).
int QSerialPortBackend::writeNow(const char *data, int size)
{
#ifdef Q_OS_LINUX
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
#else
    Q_UNUSED(data)
    Q_UNUSED(size)
    return -1;
#endif
}

// A read that finds nothing although the descriptor was reported readable: either the
// device went away (end of file) or the report was stale.
bool QSerialPortBackend::hungUp() const
{
#ifdef Q_OS_LINUX
    pollfd p = { m_fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

// USB serial adapters hold received bytes for up to 16 ms unless told otherwise, which
// would cost every acknowledged round trip that much.
void QSerialPortBackend::setLowLatency()
{
#ifdef Q_OS_LINUX
    const int fd = int(m_port->handle());
    struct serial_struct ss;
    std::memset(&ss, 0, sizeof ss);
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(fd, TIOCSSERIAL, &ss) == 0)
            return;
    }
    const int code = errno;
    DebugLogger::log(DebugLogger::Debug,
                     QStringLiteral("port low latency not available on %1: %2 (%3)")
                         .arg(m_path)
                         .arg(code)
                         .arg(QString::fromLocal8Bit(std::strerror(code))));
#endif
}

void QSerialPortBackend::close()
{
    dropNotifiers();
    m_readPending = false;
    m_writePending = false;
    m_writeDiscard = 0;
    m_readBuffer = nullptr;
    if (m_port->isOpen())
        m_port->close();
}

bool QSerialPortBackend::isOpen() const
{
    return m_port->isOpen();
}

bool QSerialPortBackend::lineSettings(LineSettings *s)
{
    if (!m_port->isOpen()) {
        setError(EBADF, QString::fromLocal8Bit(std::strerror(EBADF)));
        return false;
    }
    s->baudrate = m_port->baudRate();
    s->dataBits = m_port->dataBits();
    switch (m_port->parity()) {
    case QSerialPort::OddParity:
        s->parity = OddParity;
        break;
    case QSerialPort::EvenParity:
        s->parity = EvenParity;
        break;
    default:
        s->parity = NoParity;
        break;
    }
    switch (m_port->stopBits()) {
    case QSerialPort::OneAndHalfStop:
        s->stopBits = OneAndHalfStop;
        break;
    case QSerialPort::TwoStop:
        s->stopBits = TwoStop;
        break;
    default:
        s->stopBits = OneStop;
        break;
    }
    s->flowControl = m_port->flowControl() != QSerialPort::NoFlowControl;
    s->dtr = m_dtr;
    s->rts = m_rts;
    return true;
}

bool QSerialPortBackend::setLineSettings(const LineSettings &s)
{
    if (!m_port->isOpen()) {
        setError(EBADF, QString::fromLocal8Bit(std::strerror(EBADF)));
        return false;
    }
    // Rates without a B constant (128000, 1382400, ...) go through termios2 in QSerialPort.
    errno = 0;
    if (!m_port->setBaudRate(s.baudrate)) {
        takeError(EINVAL);
        return false;
    }

    errno = 0;
    if (!m_port->setDataBits(QSerialPort::DataBits(s.dataBits))) {
        takeError(EINVAL);
        return false;
    }
    static const QSerialPort::Parity parities[]
        = { QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity };
    errno = 0;
    if (!m_port->setParity(parities[s.parity])) {
        takeError(EINVAL);
        return false;
    }
    static const QSerialPort::StopBits stops[]
        = { QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop };
    errno = 0;
    if (!m_port->setStopBits(stops[s.stopBits])) {
        takeError(EINVAL);
        return false;
    }
    if (!s.flowControl && m_port->flowControl() != QSerialPort::NoFlowControl) {
        errno = 0;
        if (!m_port->setFlowControl(QSerialPort::NoFlowControl)) {
            takeError(EINVAL);
            return false;
        }
    }
    m_dtr = s.dtr;
    m_rts = s.rts;
    // A pseudo-terminal has no modem lines; its line settings hold without them.
    if (m_modemLines) {
        errno = 0;
        if (!m_port->setDataTerminalReady(s.dtr)) {
            takeError(EIO);
            return false;
        }
        if (m_port->flowControl() != QSerialPort::HardwareControl) {
            errno = 0;
            if (!m_port->setRequestToSend(s.rts)) {
                takeError(EIO);
                return false;
            }
        }
    }
    return true;
}

void QSerialPortBackend::clearLineErrors()
{
    m_port->clearError();
}

bool QSerialPortBackend::setRts(bool on)
{
    if (!m_port->isOpen()) {
        setError(EBADF, QString::fromLocal8Bit(std::strerror(EBADF)));
        return false;
    }
#ifdef Q_OS_LINUX
    // Straight to the driver: QSerialPort would refuse while it believes flow control is on,
    // and its own failure text does not carry the code.
    const int bit = TIOCM_RTS;
    if (::ioctl(int(m_port->handle()), on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
        const int code = errno;
        setError(code, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    m_rts = on;
    return true;
#else
    errno = 0;
    if (!m_port->setRequestToSend(on)) {
        takeError(EIO);
        return false;
    }
    m_rts = on;
    return true;
#endif
}

SerialBackend::Io QSerialPortBackend::startRead(char *buffer, int maxSize, int *done)
{
    if (m_failed || !m_port->isOpen())
        return IoFailed;
    if (m_direct) {
        // A one-byte read is what a byte-wise consumer starts on a full ring; left to the
        // notifier, the consumer empties the ring first and the next read takes a burst,
        // rather than one system call per byte.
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
    if (m_port->bytesAvailable() > 0) {
        const qint64 n = m_port->read(buffer, maxSize);
        if (n < 0) {
            takeError(EIO);
            return IoFailed;
        }
        if (n > 0) {
            *done = int(n);
            return IoDone;
        }
    }
    m_readBuffer = buffer;
    m_readMax = maxSize;
    m_readPending = true;
    return IoPending;
}

SerialBackend::Io QSerialPortBackend::startWrite(const char *data, int size, int *done)
{
    if (m_failed || !m_port->isOpen())
        return IoFailed;
    if (m_direct) {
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
    const qint64 n = m_port->write(data, size);
    if (n != size) {
        takeError(EIO);
        return IoFailed;
    }
    m_writeSize = size;
    m_writeLeft = size;
    m_writePending = true;
    return IoPending;
}

void QSerialPortBackend::cancelIo()
{
    m_readPending = false;
    m_readBuffer = nullptr;
    if (m_direct) {
        // Nothing of an outstanding write has reached the device yet: it is simply dropped.
        m_writePending = false;
        m_writeData = nullptr;
        m_readShort = false;
        m_writeShort = false;
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
#ifdef Q_OS_LINUX
        ::tcflush(m_fd, TCIFLUSH);
#endif
        return;
    }
    // Bytes handed to QSerialPort cannot be taken back without flushing the kernel's
    // output queue too, which holds writes already reported complete; they go out, and
    // their completion is swallowed.
    if (m_writePending) {
        m_writeDiscard += m_writeLeft;
        m_writePending = false;
    }
    if (m_port->isOpen())
        m_port->clear(QSerialPort::Input);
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

void QSerialPortBackend::onReadyRead()
{
    if (!m_readPending)
        return;
    const qint64 n = m_port->read(m_readBuffer, m_readMax);
    if (n == 0)
        return;
    m_readPending = false;
    m_readBuffer = nullptr;
    if (n < 0) {
        takeError(EIO);
        emit readFailed();
        return;
    }
    emit readCompleted(int(n));
}

void QSerialPortBackend::onBytesWritten(qint64 bytes)
{
    const qint64 stale = qMin(bytes, m_writeDiscard);
    m_writeDiscard -= stale;
    bytes -= stale;
    if (!m_writePending || bytes == 0)
        return;
    m_writeLeft -= bytes;
    if (m_writeLeft > 0)
        return;
    m_writePending = false;
    emit writeCompleted(m_writeSize);
}

void QSerialPortBackend::onError(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError
        && error != QSerialPort::ResourceError)
        return;
    // Nothing more will arrive; whichever transfer is outstanding fails, later ones at once.
    m_failed = true;
    setError(EIO, m_port->errorString());
    if (m_readPending) {
        m_readPending = false;
        emit readFailed();
    } else if (m_writePending) {
        m_writePending = false;
        emit writeFailed();
    }
}
