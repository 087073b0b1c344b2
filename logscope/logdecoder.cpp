#include "logdecoder.h"

#include <QtEndian>

#include <cstring>

bool LogDecoder::feed(const char *data, qint64 size, QVector<Line> &lines)
{
    if (m_failed)
        return false;
    const char *end = data + size;
    while (data < end) {
        const qint64 take = qMin<qint64>(m_needed, end - data);
        if (m_state == Text) {
            m_text.append(data, int(take));
        } else {
            std::memcpy(m_field + m_have, data, size_t(take));
            m_have += int(take);
        }
        data += take;
        m_needed -= int(take);
        if (m_needed > 0)
            break;

        switch (m_state) {
        case Level:
            m_level = qFromLittleEndian<qint32>(m_field);
            m_state = Length;
            m_needed = 4;
            m_have = 0;
            break;
        case Length: {
            const qint32 length = qFromLittleEndian<qint32>(m_field);
            m_have = 0;
            if (length < 0 || length > MaxTextLength) {
                m_failed = true;
                m_badLength = length;
                return false;
            }
            if (length == 0) {
                // Nothing to wait for: an empty line.
                lines.append({ m_level, QString() });
                m_state = Level;
                m_needed = 4;
            } else {
                m_state = Text;
                m_needed = length;
                m_text.clear();
            }
            break;
        }
        case Text:
            // With the size given, zero bytes count like any other.
            lines.append({ m_level, QString::fromUtf8(m_text.constData(), m_text.size()) });
            m_text.clear();
            m_state = Level;
            m_needed = 4;
            break;
        }
    }
    return true;
}
