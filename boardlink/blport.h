// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QObject>

class SerialPort;

// One numbered port of the frame layer: the receive state of its link and the packet
// being received on it.
class BLPort : public QObject
{
    Q_OBJECT
public:
    enum LinkState { LinkIdle = 0, LinkStart = 1, LinkFrame = 2, LinkSkip = 3, LinkSending = 4 };
    enum PacketState {
        PacketIdle = 0,
        PacketHeader = 1,
        PacketRoute = 2,
        PacketForward = 3,
        PacketPayload = 4,
        PacketDelivering = 5
    };
    enum { BufferSize = 256, MaxRoute = 8 };

    BLPort(int number, SerialPort *port, u32 now, QObject *parent)
        : QObject(parent)
        , createdTime(now)
        , serialPort(port)
        , portNumber(number)
    {
    }

    int linkState = LinkIdle;
    bool escape = false;
    u32 createdTime = 0;
    u32 linkTime = 0;
    int packetState = PacketIdle;
    u16 count = 0;
    u32 packetTime = 0;
    u8 headerLength = 0;
    u8 buffer[BufferSize] = {};
    u16 rxCrc = 0;
    u16 fwdCrc = 0;
    BLPort *fwdTarget = nullptr;
    SerialPort *serialPort = nullptr;
    int portNumber = 0;
};
