#pragma once

#include <QString>

// What stands behind a port's name: the device node it resolves to and, for a USB adapter,
// its place on the bus and its serial number. Two boards on the same name are told apart by
// it when the port went away in between, however short the gap: the node is made anew.
struct PortIdentity
{
    bool present = false;
    QString node; // the device node, symlinks resolved
    quint64 rdev = 0, inode = 0;
    qint64 changedNs = 0; // when the node was made (its ctime)
    QString busPath; // USB: the adapter's place on the bus
    QString serial; // USB: the adapter's serial number

    static PortIdentity of(const QString &portName);
    bool sameDevice(const PortIdentity &other) const;
};
