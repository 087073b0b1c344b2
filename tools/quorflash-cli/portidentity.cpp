/*
 * Resolves a port name to its device node and snapshots what identifies it: device number, inode,
 * ctime and, for a USB tty, its sysfs device folder and serial number. sameDevice compares two
 * snapshots field by field, so a node made again under the same name differs at least in its
 * ctime.
 */
#include "portidentity.h"

#include "serialport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

PortIdentity PortIdentity::of(const QString &portName)
{
    PortIdentity id;
    id.node = QFileInfo(SerialPort::devicePath(portName)).canonicalFilePath();
    struct stat st;
    // A name with no node, or a failed stat, leaves present false and every other field empty or
    // zero.
    if (id.node.isEmpty() || ::stat(QFile::encodeName(id.node).constData(), &st) != 0)
        return id;
    id.present = true;
    id.rdev = quint64(st.st_rdev);
    id.inode = quint64(st.st_ino);
    // Seconds and nanoseconds joined, e.g. 5 s and 20 ns give 5000000020.
    id.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    // A tty of a USB adapter: its device folder, and the serial number a few levels up.
    const QString device
        = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(QFileInfo(id.node).fileName()))
              .canonicalFilePath();
    if (!device.isEmpty()) {
        id.busPath = device;
        QDir dir(device);
        // Climbs at most four parent folders and stops at the first one whose serial file reads
        // non-empty.
        for (int up = 0; up < 4 && id.serial.isEmpty() && dir.cdUp(); ++up) {
            QFile f(dir.filePath(QStringLiteral("serial")));
            if (f.open(QIODevice::ReadOnly))
                id.serial = QString::fromLatin1(f.read(256)).trimmed();
        }
    }
    return id;
}

bool PortIdentity::sameDevice(const PortIdentity &o) const
{
    // Two absent ports never count as the same device.
    return present && o.present && node == o.node && rdev == o.rdev && inode == o.inode
        && changedNs == o.changedNs && busPath == o.busPath && serial == o.serial;
}
