// SPDX-License-Identifier: Apache-2.0
#include "serialfilter.h"

#include "logcategories.h"
#include "serialport.h"

#include <QtDebug>

SerialFilter::SerialFilter()
    : port(new SerialPort)
{
    qCDebug(lcSerial, "serial filter created (port = %p)", static_cast<void *>(port));
}

SerialFilter::~SerialFilter()
{
    // The port's connections go with it; a consumer may already be gone.
    delete port;
}

void SerialFilter::attach(QObject *consumer)
{
    qCDebug(lcSerial, "filt attach %p", static_cast<void *>(consumer));
    // The previous consumer is let go in every case, also for a null one, so that
    // nobody keeps receiving the port's signals unseen.
    if (m_consumer)
        QObject::disconnect(port, nullptr, m_consumer, nullptr);
    m_consumer = consumer;
    if (consumer) {
        QObject::connect(port, SIGNAL(readyRead(SerialPort *)), consumer,
                         SLOT(dataAvail(SerialPort *)));
        QObject::connect(port, SIGNAL(portError()), consumer, SLOT(portError()));
    }
    port->clear();
}

void SerialFilter::detach(QObject *consumer)
{
    if (consumer && consumer == m_consumer) {
        qCDebug(lcSerial, "filt detach %p", static_cast<void *>(consumer));
        QObject::disconnect(port, nullptr, m_consumer, nullptr);
        m_consumer = nullptr;
        return;
    }
    qCDebug(lcSerial, "filt detach %p was not attached", static_cast<void *>(consumer));
}
