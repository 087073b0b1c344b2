// SPDX-License-Identifier: Apache-2.0
#include "qserialportbackend.h"

#include <QFile>

#include <cerrno>
#include <cstring>

// The QSerialPort path and what both paths share; the descriptor path is in
// qserialportbackend_linux.cpp.

QSerialPortBackend::QSerialPortBackend(QObject *parent)
    : SerialBackend(parent)
    , m_port(new QSerialPort(this))
{
    // readyRead and bytesWritten finish the transfers that startRead and startWrite leave pending;
    // errorOccurred fails them.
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
    // Example: when the system refused the open with EACCES, EACCES is reported even if
    // QSerialPort's own error kind was generic; when errno is 0, the caller's fallback code is
    // used.
    const int code = errno ? errno : fallbackCode;
    setError(code, m_port->errorString());
    // Clearing keeps this failure from showing up again in the next error() check.
    m_port->clearError();
}

bool QSerialPortBackend::open(const QString &path)
{
    // Opening again first closes, so the pending transfers and notifiers of the previous device
    // are dropped.
    close();
    m_path = path;
    QString openAs;
    if (!passLockFile(&openAs))
        return false;
    m_port->setPortName(openAs);
    m_port->clearError();
    // Reset so that takeError only picks up an errno left by this open.
    errno = 0;
    const bool opened = m_port->open(QIODevice::ReadWrite);
    if (openAs != path)
        QFile::remove(openAs); // the name is only for QSerialPort's lock file
    if (!opened) {
        // When errno stays 0, QSerialPort's error kind picks the code: ENOENT for a missing
        // device, EACCES for a refused one, EIO for anything else.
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
    // The device lock is taken after the open; if it fails, the port is closed again, so a false
    // return never leaves the port open.
    if (!lockDevice()) {
        m_port->close();
        return false;
    }
    // Clears the flags of the previous session, including a failure set by onError, so startRead
    // and startWrite do not fail at once on the new device.
    m_failed = false;
    m_readPending = false;
    m_writePending = false;
    m_readShort = false;
    m_writeShort = false;
    // Probed once per open; setLineSettings skips DTR and RTS when the device has no modem lines.
    m_modemLines = probeModemLines();
    setLowLatency();
    // When the descriptor is taken over, startRead, startWrite and cancelIo use the descriptor
    // path instead of QSerialPort's buffers.
    m_direct = takeOverDescriptor();
    return true;
}

void QSerialPortBackend::close()
{
    dropNotifiers();
    m_readPending = false;
    m_writePending = false;
    // Any bytes still to be discarded belong to the closed session, so the count starts again from
    // zero.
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
    // Parity kinds other than odd and even are reported as NoParity; stop bits other than 1.5 and
    // 2 are reported as one.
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
    // Hardware and software flow control both read as true.
    s->flowControl = m_port->flowControl() != QSerialPort::NoFlowControl;
    // DTR and RTS are the values last set here, not levels read back from the lines.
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
    // Settings are applied one at a time, and the first failure returns false; the settings before
    // it stay in effect.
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
    // s.parity indexes this table, so it must be 0, 1 or 2, in the order none, odd, even; the same
    // holds for s.stopBits and the table below.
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
    // Flow control is only ever switched off here; asking for it leaves the current mode
    // unchanged.
    if (!s.flowControl && m_port->flowControl() != QSerialPort::NoFlowControl) {
        errno = 0;
        if (!m_port->setFlowControl(QSerialPort::NoFlowControl)) {
            takeError(EINVAL);
            return false;
        }
    }
    // Stored before the modem-line check, so lineSettings reports the requested levels even on a
    // device without modem lines.
    m_dtr = s.dtr;
    m_rts = s.rts;
    // A pseudo-terminal has no modem lines; its line settings hold without them.
    if (m_modemLines) {
        errno = 0;
        if (!m_port->setDataTerminalReady(s.dtr)) {
            takeError(EIO);
            return false;
        }
        // Under hardware flow control the driver drives RTS itself, so it is not set here.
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
    if (!switchRts(on))
        return false;
    // The cached level changes only when switchRts succeeds.
    m_rts = on;
    return true;
}

SerialBackend::Io QSerialPortBackend::startRead(char *buffer, int maxSize, int *done)
{
    if (m_failed || !m_port->isOpen())
        return IoFailed;
    if (m_direct)
        return startDirectRead(buffer, maxSize, done);
    // Bytes that are already buffered complete the read at once; a read that returns zero bytes
    // falls through to waiting.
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
    // The caller's buffer is kept by pointer and filled in onReadyRead, so it must stay valid
    // until readCompleted, readFailed or cancelIo.
    m_readBuffer = buffer;
    m_readMax = maxSize;
    m_readPending = true;
    return IoPending;
}

SerialBackend::Io QSerialPortBackend::startWrite(const char *data, int size, int *done)
{
    if (m_failed || !m_port->isOpen())
        return IoFailed;
    if (m_direct)
        return startDirectWrite(data, size, done);
    const qint64 n = m_port->write(data, size);
    // Anything short of QSerialPort taking the whole block counts as failure.
    if (n != size) {
        takeError(EIO);
        return IoFailed;
    }
    // The write stays pending until the bytesWritten counts add up to size; for example, a size of
    // 10 completes after reports of 4 and then 6.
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
        cancelDirectIo();
        return;
    }
    // Bytes handed to QSerialPort cannot be taken back without flushing the kernel's
    // output queue too, which holds writes already reported complete; they go out, and
    // their completion is swallowed.
    if (m_writePending) {
        // Example: cancelling with 6 bytes unsent sets the discard count to 6, and the next 6
        // bytes that bytesWritten reports are dropped before anything counts toward a new write.
        m_writeDiscard += m_writeLeft;
        m_writePending = false;
    }
    // Unread input is dropped so that a later read sees only new bytes.
    if (m_port->isOpen())
        m_port->clear(QSerialPort::Input);
}

void QSerialPortBackend::onReadyRead()
{
    if (!m_readPending)
        return;
    const qint64 n = m_port->read(m_readBuffer, m_readMax);
    // An empty read leaves the request pending until the next readyRead.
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
    // Example: with 6 bytes to discard and a new 5-byte write, bytesWritten(8) drops 6 and leaves
    // 3 to go; bytesWritten(3) then emits writeCompleted(5).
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
    // Other error kinds leave the pending transfers and m_failed untouched.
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
