#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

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

    bool failed() const { return m_failed; }
    qint32 badLength() const { return m_badLength; }
    // True while a frame has been started but not completed.
    bool midFrame() const { return m_state != Level || m_have > 0; }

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
