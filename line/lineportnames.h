// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// The names of a line's ports: two names of one device, and a name shortened to a width.
class LinePortNames
{
public:
    // The first pair of names in ports that stand for the same device (the same name twice,
    // a link and its device, a path through ".."): their indexes, first < second. False
    // when every name is a port of its own.
    static bool findClash(const QStringList &ports, int *first, int *second);
    // The name in at most `room` characters: whole when it fits, else the device's own name
    // (the path's last part), cut with an ellipsis when even that is too long.
    static QString shortened(const QString &port, int room);
    // Why a port could not be opened, in one line: one that is not there says so, instead of
    // blaming another program; holder names the process that has it, when known.
    static QString unavailableText(const QString &port, const QString &holder = QString());
};
