// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtEndian>

#include <cstring>

// Splits a client's byte stream into log frames (level, length, UTF-8 text), whatever the
// size of the pieces it arrives in. Widget-free, so any byte sequence can be fed to it.
class LogDecoder
{
public:
    // Longest text accepted; a longer (or negative) length ends the connection.
    static constexpr int MaxTextLength = 1 << 20;

    struct Line
    {
        int level;
        QString text;
    };

    // Decodes the bytes, appending each completed frame to lines. Returns false once the
    // stream has given a length that cannot be accepted; nothing is decoded after that.
    bool feed(const char *data, qint64 size, QVector<Line> &lines);

    // As feed(), but hands each completed frame's undecoded text to sink(level, bytes, size);
    // the bytes are valid only during the call. A text that lies whole in data is passed
    // from there without a copy.
    template<typename Sink> bool feedRaw(const char *data, qint64 size, Sink &&sink);

    bool failed() const { return m_failed; }
    qint32 badLength() const { return m_badLength; }
    // True while a frame has been started but not completed.
    bool midFrame() const { return m_state != Level || m_have > 0; }
    // Memory held for a text that has not been completed yet.
    qint64 heldBytes() const { return m_text.capacity(); }
    // Forgets everything and refuses further input (the connection is being dropped).
    void discard()
    {
        m_text = QByteArray();
        m_failed = true;
    }

private:
    enum State { Level, Length, Text };

    State m_state = Level;
    int m_level = 0;
    int m_needed = 4; // bytes still missing of the current field
    int m_have = 0; // bytes of a header field collected so far
    char m_field[4] = {};
    QByteArray m_text;
    bool m_failed = false;
    qint32 m_badLength = 0;
};

template<typename Sink> bool LogDecoder::feedRaw(const char *data, qint64 size, Sink &&sink)
{
    if (m_failed)
        return false;
    const char *end = data + size;
    while (data < end) {
        const qint64 take = qMin<qint64>(m_needed, end - data);
        if (m_state == Text) {
            if (m_text.isEmpty() && take == m_needed) {
                // The whole text is here.
                sink(m_level, data, m_needed);
                data += take;
                m_state = Level;
                m_needed = 4;
                continue;
            }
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
                sink(m_level, data, 0);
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
            sink(m_level, m_text.constData(), m_text.size());
            m_text.clear();
            m_state = Level;
            m_needed = 4;
            break;
        }
    }
    return true;
}
