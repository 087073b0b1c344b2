// SPDX-License-Identifier: Apache-2.0
#include "portkeeper.h"

#include "debuglogger.h"
#include "logcategories.h"
#include "portidentity.h"
#include "serialport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The device number and inode of a node: a node made anew under the same path differs.
quint64 nodeId(const QString &path)
{
    const PortIdentity id = PortIdentity::of(path);
    if (!id.present)
        return 0;
    // Off Unix there is no device number: that it is there is all that is known.
    const quint64 n = (id.rdev << 32) ^ id.inode;
    return n != 0 ? n : 1;
}

} // namespace

PortKeeper::PortKeeper(SerialPort *port, QObject *parent)
    : QObject(parent)
    , m_port(port)
{
    m_poll.setInterval(250);
    connect(&m_poll, &QTimer::timeout, this, &PortKeeper::check);
}

PortKeeper::Adapter PortKeeper::adapterOf(const QString &portName)
{
    const PortIdentity id = PortIdentity::of(portName);
    return { id.serial, id.place };
}

void PortKeeper::watch(const QString &portName)
{
    m_name = portName;
    m_node = SerialPort::devicePath(portName);
    m_nodeId = nodeId(m_node);
    m_adapter = adapterOf(portName);
    m_baudrate = m_port->baudrate() > 0 ? m_port->baudrate() : 115200;
    m_told = !m_port->isOpen();
    m_poll.start();
}

void PortKeeper::stop()
{
    m_poll.stop();
    m_name.clear();
}

bool PortKeeper::present(const QString &portName) const
{
    return QFileInfo::exists(SerialPort::devicePath(portName));
}

// The name the port is back under, or empty.
QString PortKeeper::returned() const
{
    if (present(m_name))
        return m_name;
    if (m_adapter.serial.isEmpty() && m_adapter.place.isEmpty())
        return QString();
#ifdef Q_OS_LINUX
    const QStringList ttys
        = QDir(QStringLiteral("/sys/class/tty")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tty : ttys) {
        const Adapter a = adapterOf(tty);
        const bool same = (!m_adapter.serial.isEmpty() && a.serial == m_adapter.serial)
            || (m_adapter.serial.isEmpty() && !m_adapter.place.isEmpty()
                && a.place == m_adapter.place);
        if (same && present(tty))
            return tty;
    }
#endif
    return QString();
}

void PortKeeper::check()
{
    if (m_name.isEmpty())
        return;
    if (m_port->isOpen()) {
        m_baudrate = m_port->baudrate() > 0 ? m_port->baudrate() : m_baudrate;
        // Open, but on a device that is gone or was made anew, or under a name that no longer
        // leads to it (a link removed with its board): what it reads is nothing.
        const quint64 now = nodeId(m_node);
        if (now != 0 && now == m_nodeId && SerialPort::devicePath(m_name) == m_node)
            return;
        DebugLogger::log(lcApp(), DebugLogger::Warning,
                         QStringLiteral("QFT: port %1 went away").arg(m_name));
        m_port->close();
    }
    if (!m_told) {
        m_told = true;
        emit lost();
    }
    const QString name = returned();
    if (name.isEmpty())
        return;
    if (!m_port->open(name, m_baudrate, 8, 0, 0))
        return; // not ready yet (a node the system still sets up): the next look tries again
    DebugLogger::log(lcApp(), DebugLogger::Info,
                     QStringLiteral("QFT: port %1 open again as %2").arg(m_name, name));
    m_node = SerialPort::devicePath(name);
    m_nodeId = nodeId(m_node);
    m_told = false;
    emit back(name);
}
