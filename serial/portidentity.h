// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// What stands behind a port's name: the device node it resolves to and, for a USB adapter,
// its place on the bus and its serial number. Two boards on the same name are told apart by
// it when the port went away in between, however short the gap: the node is made anew. Two
// names of one device (a link and its node) resolve to the same node.
struct PortIdentity
{
    bool present = false;
    QString node; // the device node, symlinks resolved
    quint64 rdev = 0, inode = 0;
    qint64 changedNs = 0; // when the node was made (its ctime)
    QString busPath; // USB: the tty's device folder in sysfs
    QString place; // USB: the adapter's place on the bus ("1-1.4"), kept across a replug
    QString serial; // USB: the adapter's serial number

    static PortIdentity of(const QString &portName);
    // The same node, made at the same time, of the same adapter.
    bool sameDevice(const PortIdentity &other) const;
    // The same device through another name (a link, a path with ".."), whether or not it is
    // present now; false for empty names.
    static bool sameNode(const QString &a, const QString &b);
    // The adapter in a few words: its serial number, else its place on the bus (empty for a
    // port without a USB adapter).
    QString adapter() const;
};
