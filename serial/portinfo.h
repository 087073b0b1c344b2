// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QString>

// One serial port present on the machine.
struct PortInfo
{
    QString portName; // what SerialPort::open takes: ttyUSB0, or a full path for virtual ports
    QString location; // device path, /dev/ttyUSB0
    QString friendlyName; // description for the port list
    QString enumerator; // bus the port hangs on: usb, pci, platform, pnp, virtual...

    bool operator==(const PortInfo &o) const
    {
        return portName == o.portName && location == o.location && friendlyName == o.friendlyName
            && enumerator == o.enumerator;
    }
    bool operator!=(const PortInfo &o) const { return !(*this == o); }
};
