// SPDX-License-Identifier: Apache-2.0
#include "debuglogger.h"
#include "logcategories.h"
#include "serialport.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

namespace {

// The port list is refreshed on a timer; the same trouble is reported only once.
void logOnce(int level, const QString &msg)
{
    static QSet<QString> seen;
    if (seen.contains(msg))
        return;
    seen.insert(msg);
    DebugLogger::log(lcSerial(), level, msg);
}

QString subsystemOf(const QString &dir)
{
    return QFileInfo(QFileInfo(dir + QStringLiteral("/subsystem")).symLinkTarget()).fileName();
}

// The bus a tty hangs on, from sysfs: the first subsystem above the tty that is not a
// serial layer of its own (usb-serial sits on usb, serial-base on platform or pnp).
QString busOf(const QString &portName)
{
    const QString link = QStringLiteral("/sys/class/tty/%1/device").arg(portName);
    QString dir = QFileInfo(link).canonicalFilePath();
    if (dir.isEmpty())
        return QString();
    static const QStringList layers = { QStringLiteral("usb-serial"), QStringLiteral("serial-base"),
                                        QStringLiteral("tty"), QStringLiteral("serial") };
    for (int depth = 0; depth < 8 && dir.startsWith(QLatin1String("/sys/devices/")); ++depth) {
        const QString sub = subsystemOf(dir);
        if (!sub.isEmpty() && !layers.contains(sub))
            return sub;
        dir = QFileInfo(dir).path();
    }
    return QString();
}

} // namespace

QList<PortInfo> SerialPort::enumeratePorts()
{
    QList<PortInfo> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        PortInfo p;
        p.portName = info.portName();
        p.location = info.systemLocation();
        p.friendlyName = info.description();
        p.enumerator = busOf(info.portName());
        if (p.enumerator.isEmpty())
            logOnce(DebugLogger::Error,
                    QStringLiteral("port could not find the bus of %1").arg(p.portName));
        ports.append(p);
    }

    // Pseudo-terminals (the virtual board) are not devices the system lists; they are
    // named in QUORFLASH_PORTS and opened by their full path.
    const QString extra = QString::fromLocal8Bit(qgetenv("QUORFLASH_PORTS"));
    for (const QString &path : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QFileInfo::exists(path)) {
            logOnce(DebugLogger::Debug,
                    QStringLiteral("port %1 from QUORFLASH_PORTS not present").arg(path));
            continue;
        }
        bool listed = false;
        for (const PortInfo &p : qAsConst(ports))
            listed = listed || p.location == path;
        if (listed)
            continue;
        PortInfo p;
        p.portName = path;
        p.location = path;
        p.friendlyName = QStringLiteral("Virtual serial port");
        p.enumerator = QStringLiteral("virtual");
        ports.append(p);
    }
    return ports;
}
