// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "blsocket.h"
#include "boardlink.h"
#include "fakeserialbackend.h"
#include "serialfilter.h"
#include "serialport.h"
#include "ticksource.h"

#include <QByteArray>
#include <QMetaObject>
#include <QtTest>

// Bit-by-bit CRC-16/CCITT-FALSE, independent of the table in the library.
inline quint16 refCrc(const QByteArray &d)
{
    quint16 c = 0xFFFF;
    for (char ch : d) {
        c ^= quint16(quint8(ch) << 8);
        for (int i = 0; i < 8; ++i)
            c = (c & 0x8000) ? quint16((c << 1) ^ 0x1021) : quint16(c << 1);
    }
    return c;
}

inline QByteArray escaped(const QByteArray &content)
{
    QByteArray w;
    for (char c : content) {
        w.append(c);
        if (c == 0)
            w.append(char(0xFF));
    }
    return w;
}

// A whole frame as a board would send it; badCrc spoils the check.
inline QByteArray wireFrame(const QByteArray &content, bool badCrc = false)
{
    QByteArray c = content;
    quint16 crc = refCrc(content);
    if (badCrc)
        crc ^= 0x0100;
    c.append(char(crc >> 8)).append(char(crc));
    return QByteArray::fromHex("00000001") + escaped(c) + QByteArray::fromHex("0002");
}

// The frame layer on a serial port with a fake line and a driven clock.
struct LinkFixture
{
    ManualTickSource clock;
    SerialFilter filter;
    FakeSerialBackend *fake;
    BoardLink *link;

    explicit LinkFixture(u32 start = 1000)
        : clock(start)
    {
        TickSource::install(&clock);
        fake = new FakeSerialBackend;
        filter.port->setBackend(fake);
        filter.port->open("ttyFAKE", 115200, 8, 0, 0);
        link = new BoardLink(&filter);
    }
    ~LinkFixture()
    {
        delete link;
        filter.port->setBackend(nullptr);
        TickSource::install(nullptr);
    }
    void tick() { QMetaObject::invokeMethod(link, "tick"); }
    void advance(u32 ms)
    {
        clock.advance(ms);
        tick();
    }
    void inject(const QByteArray &b) { fake->inject(b); }
    QByteArray written() { return fake->takeWritten(); }
};
