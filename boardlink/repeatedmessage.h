// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>

// A debug line that a flood of bad frames could repeat thousands of times a second. The
// first one is written at once; repeats are counted and written as one summary line at most
// once a second (by the next repeat after that, or by tick()).
class RepeatedMessage
{
public:
    enum { Interval = 1000 };

    void report(u32 now, const QByteArray &text);
    void tick(u32 now);

private:
    void write(u32 now);

    QByteArray m_text;
    int m_pending = 0;
    bool m_written = false;
    u32 m_lastWritten = 0;
};
