#pragma once

// A pseudo-terminal between the tool and the virtual board that passes the bytes on and, when
// asked, does to them what a bad cable, a stuck board or a board that restarts does. It knows
// the wire format only as far as a fault needs it (frames, escaping, the CRC), written here
// from the format's tables; it shares no code with the tool's engines. Runs on the test's
// event loop.

#include "ptyspeed.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <fcntl.h>
#include <functional>
#include <random>
#include <termios.h>
#include <unistd.h>

class PtyRelay : public QObject
{
public:
    enum Fault {
        Pass,
        // The board confirms a new rate but its line stays at 115200: whatever the tool sends
        // at another rate is lost.
        HoldRate,
        // A board at a negotiated rate (above 115200) hears the tool only at that rate: one
        // left there by the last run hears nothing at 115200.
        StrictRate,
        // At the tool's Nth frame the board restarts: a fresh virtual board behind the port.
        Restart,
        // The first reply to the node information request comes back with function 2.
        SwapFunction,
        // Random bytes to the tool for a while, from the tool's first byte on.
        Noise,
    };

    explicit PtyRelay(Fault fault, int param = 0)
        : m_fault(fault)
        , m_param(param)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const QString path = QString::fromLocal8Bit(::ptsname(m_master));
        // Held open: for the tool's line settings, and so that no hang-up is seen between the
        // tool's opens.
        m_slave = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (m_slave < 0)
            return;
        makeRaw(m_slave);
        m_path = path;
        m_toolNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
        connect(m_toolNotifier, &QSocketNotifier::activated, this, [this] { fromTool(); });
        m_noiseTimer.setInterval(15);
        connect(&m_noiseTimer, &QTimer::timeout, this, [this] { sendNoise(); });
    }
    ~PtyRelay() override
    {
        closeBoard();
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }

    QString path() const { return m_path; }
    // Where the relay's own board side is: the virtual board's device.
    bool connectBoard(const QString &device)
    {
        closeBoard();
        m_board = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_board < 0)
            return false;
        m_boardNotifier = new QSocketNotifier(m_board, QSocketNotifier::Read, this);
        connect(m_boardNotifier, &QSocketNotifier::activated, this, [this] { fromBoard(); });
        return true;
    }
    // Restart: stops the board and starts a fresh one, returning its device.
    void setRestarter(std::function<QString()> restart) { m_restart = std::move(restart); }

    int framesFromTool() const { return m_toolFrames.frames; }
    int swapped() const { return m_swapped; }
    int restarts() const { return m_restarts; }
    int droppedFromTool() const { return m_dropped; }
    qint64 noiseBytes() const { return m_noiseSent; }

    // CRC-16, polynomial 0x1021, initial 0xFFFF, no final XOR, most significant bit first.
    static quint16 crc16(const QByteArray &bytes)
    {
        quint16 crc = 0xFFFF;
        for (char c : bytes) {
            crc ^= quint16(quint8(c)) << 8;
            for (int i = 0; i < 8; ++i)
                crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        }
        return crc;
    }

private:
    // Cuts a byte stream into frames: 00 01 starts one, 00 02 ends it, 00 FF is a data 0x00,
    // 00 00 keeps the escape pending. Bytes outside frames are handed on as they come.
    struct Deframer
    {
        bool inFrame = false, escape = false;
        QByteArray pending, raw, content;
        int frames = 0;

        // Feeds bytes; out gets what goes on now, onFrame(prefix, content, raw) a whole frame.
        template<typename F> void feed(const QByteArray &in, QByteArray *out, F onFrame)
        {
            for (char ch : in) {
                const quint8 b = quint8(ch);
                if (!inFrame) {
                    pending.append(ch);
                    if (escape && b == 0x01) {
                        inFrame = true;
                        escape = false;
                        raw = pending;
                        pending.clear();
                        content.clear();
                        ++frames;
                        continue;
                    }
                    if (b == 0x00) {
                        escape = true;
                    } else {
                        escape = false;
                        out->append(pending);
                        pending.clear();
                    }
                    continue;
                }
                raw.append(ch);
                if (escape) {
                    escape = b == 0x00;
                    if (b == 0x02) {
                        inFrame = false;
                        out->append(onFrame(raw.left(raw.indexOf(char(0x01)) + 1), content, raw));
                    } else if (b == 0xFF) {
                        content.append(char(0));
                    } else if (b != 0x00) {
                        inFrame = false;
                        out->append(raw);
                    }
                } else if (b == 0x00) {
                    escape = true;
                } else {
                    content.append(ch);
                }
            }
        }
    };

    static void makeRaw(int fd)
    {
        termios t;
        if (::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
    }

    void closeBoard()
    {
        delete m_boardNotifier;
        m_boardNotifier = nullptr;
        if (m_board >= 0)
            ::close(m_board);
        m_board = -1;
    }

    static QByteArray readAll(int fd)
    {
        QByteArray all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            all.append(buf, int(n));
        return all;
    }
    static void writeAll(int fd, const QByteArray &bytes)
    {
        qint64 done = 0;
        int spins = 0;
        while (fd >= 0 && done < bytes.size() && spins < 1000) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                ++spins, ::usleep(200);
        }
    }

    void fromTool()
    {
        const QByteArray in = readAll(m_master);
        if (in.isEmpty())
            return;
        if (m_fault == Noise && !m_noiseStarted) {
            m_noiseStarted = true;
            m_noiseLeft = m_param / 15;
            m_noiseTimer.start();
        }
        // Counted only: the tool's bytes go on as they came (boot-ROM bytes are no frames).
        QByteArray counted;
        m_toolFrames.feed(
            in, &counted,
            [](const QByteArray &, const QByteArray &, const QByteArray &raw) { return raw; });
        const bool restartNow
            = m_fault == Restart && m_restarts == 0 && m_toolFrames.frames >= m_param;
        const QByteArray out = in;
        if (restartNow && m_restart) {
            ++m_restarts;
            closeBoard();
            const QString device = m_restart();
            if (!device.isEmpty())
                connectBoard(device);
            return; // the bytes went to the board that is gone
        }
        const bool rateOk = m_fault == HoldRate ? ttySpeed(m_slave) == 115200
            : m_fault == StrictRate
            ? ttySpeed(m_board) <= 115200 || ttySpeed(m_slave) == ttySpeed(m_board)
            : true;
        if (!rateOk) {
            m_dropped += out.size();
            return;
        }
        writeAll(m_board, out);
    }

    void fromBoard()
    {
        const QByteArray in = readAll(m_board);
        if (in.isEmpty())
            return;
        if (m_fault != SwapFunction) {
            writeAll(m_master, in);
            return;
        }
        QByteArray out;
        m_boardFrames.feed(
            in, &out,
            [this](const QByteArray &prefix, const QByteArray &content, const QByteArray &raw) {
                return swapFunction(prefix, content, raw);
            });
        writeAll(m_master, out);
    }

    QByteArray swapFunction(const QByteArray &prefix, const QByteArray &content,
                            const QByteArray &raw)
    {
        if (m_swapped > 0 || content.size() < 4)
            return raw;
        int route = 0;
        while (route < content.size() && route < 8 && (quint8(content[route]) & 3) != 1)
            ++route;
        const int data = route + 2; // the last route byte, then the control byte
        if (data + 3 > content.size() - 2 || content[data] != 0x01 || content[data + 1] != 0x00
            || content[data + 2] != 0x01)
            return raw;
        QByteArray body = content.left(content.size() - 2);
        body[data + 2] = 0x02;
        ++m_swapped;
        const quint16 crc = crc16(body);
        body.append(char(crc >> 8));
        body.append(char(crc & 0xFF));
        QByteArray frame = prefix;
        for (char c : body) {
            frame.append(c);
            if (c == 0)
                frame.append(char(0xFF));
        }
        frame.append(char(0x00));
        frame.append(char(0x02));
        return frame;
    }

    void sendNoise()
    {
        if (m_noiseLeft-- <= 0) {
            m_noiseTimer.stop();
            return;
        }
        QByteArray bytes;
        for (int i = 0; i < 3; ++i)
            bytes.append(char(0x80 | (m_rng() & 0x7F)));
        m_noiseSent += bytes.size();
        writeAll(m_master, bytes);
    }

    Fault m_fault;
    int m_param;
    int m_master = -1, m_slave = -1, m_board = -1;
    QString m_path;
    QSocketNotifier *m_toolNotifier = nullptr;
    QSocketNotifier *m_boardNotifier = nullptr;
    std::function<QString()> m_restart;
    Deframer m_toolFrames, m_boardFrames;
    int m_swapped = 0, m_restarts = 0;
    qint64 m_dropped = 0, m_noiseSent = 0;
    bool m_noiseStarted = false;
    int m_noiseLeft = 0;
    QTimer m_noiseTimer;
    std::mt19937 m_rng { 24 };
};
