// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// What the frame layer has counted since it was made. Damaged frames are those that failed
// their check or broke off (an invalid control byte, too long); repeats are the connection
// layer's frames sent again because no answer came.
struct LinkStats
{
    quint64 framesSent = 0;
    quint64 framesReceived = 0;
    quint64 framesRepeated = 0;
    quint64 framesDamaged = 0;
    quint64 strayBytes = 0;

    LinkStats since(const LinkStats &before) const
    {
        LinkStats d;
        d.framesSent = framesSent - before.framesSent;
        d.framesReceived = framesReceived - before.framesReceived;
        d.framesRepeated = framesRepeated - before.framesRepeated;
        d.framesDamaged = framesDamaged - before.framesDamaged;
        d.strayBytes = strayBytes - before.strayBytes;
        return d;
    }

    QString summary() const
    {
        return QStringLiteral("frames sent %1, received %2, repeated %3, damaged %4; "
                              "stray bytes %5")
            .arg(framesSent)
            .arg(framesReceived)
            .arg(framesRepeated)
            .arg(framesDamaged)
            .arg(strayBytes);
    }
};
