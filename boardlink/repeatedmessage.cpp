// SPDX-License-Identifier: Apache-2.0
#include "repeatedmessage.h"

#include "logcategories.h"
#include "ticksource.h"

#include <QtDebug>

// The first report is written at once; later ones are only counted until the interval since the
// last written line has run out.
void RepeatedMessage::report(u32 now, const QByteArray &text)
{
    m_text = text;
    ++m_pending;
    if (!m_written || tickElapsed(now, m_lastWritten, Interval - 1))
        write(now);
}

void RepeatedMessage::tick(u32 now)
{
    if (m_pending && tickElapsed(now, m_lastWritten, Interval - 1))
        write(now);
}

void RepeatedMessage::write(u32 now)
{
    if (m_pending == 1)
        qCDebug(lcLink, "%s", m_text.constData());
    else
        qCDebug(lcLink, "%s (%d times in the last second)", m_text.constData(), m_pending);
    // Clearing the count makes the next summary cover only the repeats since this line.
    m_pending = 0;
    m_written = true;
    m_lastWritten = now;
}
