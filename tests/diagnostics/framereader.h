// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtEndian>

// Collects log frames (level, text) from the console end of the socket, worked out from the
// frame layout, not from the client's encoder.
struct FrameReader
{
    QByteArray buffer;
    QList<QPair<int, QByteArray>> frames;

    void feed(const QByteArray &bytes)
    {
        buffer.append(bytes);
        while (buffer.size() >= 8) {
            const int level = qFromLittleEndian<qint32>(buffer.constData());
            const int len = qFromLittleEndian<qint32>(buffer.constData() + 4);
            if (buffer.size() < 8 + len)
                break;
            frames.append({ level, buffer.mid(8, len) });
            buffer.remove(0, 8 + len);
        }
    }
};
