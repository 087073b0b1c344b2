// SPDX-License-Identifier: Apache-2.0
#include "lineportnames.h"

#include "portidentity.h"
#include "serialport.h"

#include <QCoreApplication>
#include <QFileInfo>

// Each pair of names is tried once, the later index first, so the clash reported is the one whose
// second name comes earliest: for ["a", "b", "a"] it is 0 and 2. Either out-pointer may be null.
bool LinePortNames::findClash(const QStringList &ports, int *first, int *second)
{
    for (int b = 1; b < ports.size(); ++b) {
        for (int a = 0; a < b; ++a) {
            if (ports.at(a) == ports.at(b) || PortIdentity::sameNode(ports.at(a), ports.at(b))) {
                if (first)
                    *first = a;
                if (second)
                    *second = b;
                return true;
            }
        }
    }
    return false;
}

QString LinePortNames::shortened(const QString &port, int room)
{
    if (room <= 0)
        return QString();
    if (port.size() <= room)
        return port;
    // With no '/' in the name, lastIndexOf gives -1 and the whole name is kept. A name ending in
    // '/' has an empty last part, so the whole name is cut instead. For "/dev/ttyUSB12" with room
    // 8 the result is "ttyUSB12", and with room 5 it is "ttyU…".
    QString own = port.mid(port.lastIndexOf(QLatin1Char('/')) + 1);
    if (own.isEmpty())
        own = port;
    if (own.size() <= room)
        return own;
    // The start of the device's own name tells it from its neighbours ("ttyUSB12").
    return own.left(room - 1) + QChar(0x2026);
}

QString LinePortNames::unavailableText(const QString &port, const QString &holder)
{
    if (!QFileInfo::exists(SerialPort::devicePath(port)))
        return QStringLiteral("The serial port %1 does not exist.").arg(port);
    QString text = QCoreApplication::translate("QuorFlash",
                                               "The serial port %1 could not be opened.\n"
                                               "Please make sure that no other program blocks "
                                               "the device.")
                       .arg(port);
    if (!holder.isEmpty())
        text += QLatin1Char('\n')
            + QCoreApplication::translate("QuorFlash", "%1 is in use by %2.").arg(port, holder);
    // The texts hold line breaks, and these become spaces so the result stays on one line.
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}
