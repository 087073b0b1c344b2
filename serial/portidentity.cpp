// SPDX-License-Identifier: Apache-2.0
#include "portidentity.h"

#include "serialport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The path a name stands for, links and ".." resolved as far as they exist.
QString resolved(const QString &portName)
{
    const QString path = SerialPort::devicePath(portName);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

} // namespace

PortIdentity PortIdentity::of(const QString &portName)
{
    PortIdentity id;
    id.node = QFileInfo(SerialPort::devicePath(portName)).canonicalFilePath();
    if (id.node.isEmpty())
        return id;
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(id.node).constData(), &st) != 0)
        return id;
    id.rdev = quint64(st.st_rdev);
    id.inode = quint64(st.st_ino);
    id.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
    id.present = true;
#ifdef Q_OS_LINUX
    // A tty of a USB adapter: its device folder, then up to the USB device, the folder with
    // a bus path of its own, which holds the serial number.
    const QString device
        = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(QFileInfo(id.node).fileName()))
              .canonicalFilePath();
    id.busPath = device;
    QString dir = device;
    for (int up = 0; up < 5 && dir.startsWith(QLatin1String("/sys/")); ++up) {
        QFile devpath(dir + QStringLiteral("/devpath"));
        if (devpath.open(QIODevice::ReadOnly)) {
            QFile bus(dir + QStringLiteral("/busnum"));
            const QString busnum = bus.open(QIODevice::ReadOnly)
                ? QString::fromLatin1(bus.read(16)).trimmed()
                : QString();
            id.place = busnum + QLatin1Char('-') + QString::fromLatin1(devpath.read(64)).trimmed();
            QFile serial(dir + QStringLiteral("/serial"));
            if (serial.open(QIODevice::ReadOnly))
                id.serial = QString::fromLatin1(serial.read(256)).trimmed();
            break;
        }
        dir = QFileInfo(dir).path();
    }
#endif
    return id;
}

bool PortIdentity::sameDevice(const PortIdentity &o) const
{
    return present && o.present && node == o.node && rdev == o.rdev && inode == o.inode
        && changedNs == o.changedNs && busPath == o.busPath && serial == o.serial;
}

bool PortIdentity::sameNode(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (resolved(a) == resolved(b))
        return true;
    // Two nodes of one device (a copy made by mknod, a bind mount): the same device number.
    const PortIdentity ia = of(a), ib = of(b);
    return ia.present && ib.present && ia.rdev != 0 && ia.rdev == ib.rdev;
}

QString PortIdentity::adapter() const
{
    return serial.isEmpty() ? place : serial;
}
