// SPDX-License-Identifier: Apache-2.0
#include "qserialportbackend.h"

#include <cerrno>

// Systems other than Linux: no descriptor path, every transfer goes through QSerialPort.

bool QSerialPortBackend::probeModemLines()
{
    return true;
}

void QSerialPortBackend::setLowLatency() { }

bool QSerialPortBackend::lockDevice()
{
    return true;
}

bool QSerialPortBackend::passLockFile(QString *openAs)
{
    *openAs = m_path;
    return true;
}

bool QSerialPortBackend::takeOverDescriptor()
{
    return false;
}

void QSerialPortBackend::dropNotifiers()
{
    m_direct = false;
}

bool QSerialPortBackend::switchRts(bool on)
{
    errno = 0;
    if (!m_port->setRequestToSend(on)) {
        takeError(EIO);
        return false;
    }
    return true;
}

// The descriptor path is never taken here (m_direct stays false).
SerialBackend::Io QSerialPortBackend::startDirectRead(char *, int, int *)
{
    return IoFailed;
}

SerialBackend::Io QSerialPortBackend::startDirectWrite(const char *, int, int *)
{
    return IoFailed;
}

void QSerialPortBackend::cancelDirectIo() { }

void QSerialPortBackend::onReadable() { }

void QSerialPortBackend::onWritable() { }
