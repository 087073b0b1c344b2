// SPDX-License-Identifier: Apache-2.0
#pragma once

// quorsim plays a board on a pseudo-terminal. The host (main.cpp) owns the pty, the command
// line, fault injection and wire pacing; what the board says is up to one SimDevice at a time.
//
// Contract for a device:
//  - receive(bytes): bytes the tool sent, after fault injection and pacing (each batch arrives
//    when its last byte would have left the cable). Called from the host's loop, never nested.
//  - emit transmit(bytes) for everything the board sends. The host queues it, injects faults
//    and paces it at the rate in force when the bytes were queued; never write to the pty.
//  - line(): the board side of the line. baud() is the rate the board's UART runs at now;
//    setBaud(r) switches it (bytes queued before the call still go out at the old rate, as a
//    UART drains its FIFO before a rate switch). The host mirrors it into the pty's termios.
//    The pty carries no modem lines: RTS/DTR of the tool cannot be seen.
//  - writeReport(outDir): write the device's own files (JSON etc.) into outDir; the host calls
//    it when the program ends (a device may also write earlier on its own, e.g. at finalize).
//  - powerOn(): called once the board is made; a device that remembers (quorsim --state)
//    writes what it holds into the output folder there, so that it is true before any run.
//  - busy()/claims(bytes): see below; they let one board hand the line back and forth
//    between its devices as the tool moves between boot ROM and bootloader.
//  - emit finished() when the device's part is over and the board would hand over to its next
//    program (for example the MCU boot ROM after the flasher run). The host then activates the
//    next device in its list with activate(); a device must not assume it lives alone.
//  - Timers: the host runs the Qt event loop often (at least every 10 ms), so QTimer works.
//
// The MCU side lives in mcusim.h/.cpp, which declares:
//   void addMcuSimOptions(QCommandLineParser &parser);   // its own options; may add none
//   SimDevice *createMcuSim(const QString &mcu, const QCommandLineParser &parser,
//                           LineInfo *line, QObject *parent);  // mcu: "467", "465", ...
// The host adds and parses "--mcu <type>" itself and calls createMcuSim after parsing; a
// null result means "unknown type" and the host exits with an error.

#include <QByteArray>
#include <QObject>
#include <QString>

class LineInfo
{
public:
    virtual ~LineInfo() = default;
    virtual int baud() const = 0;
    virtual void setBaud(int baud) = 0;
};

class SimDevice : public QObject
{
    Q_OBJECT
public:
    explicit SimDevice(LineInfo *line, QObject *parent = nullptr)
        : QObject(parent)
        , m_line(line)
    {
    }

    virtual void receive(const QByteArray &bytes) = 0;
    virtual void writeReport(const QString &outDir) { Q_UNUSED(outDir) }
    // The board has just got power (the host calls it once per device, after making it).
    virtual void powerOn(const QString &outDir) { Q_UNUSED(outDir) }
    // Called when the host makes this device the one that talks on the line.
    virtual void activate() { }
    // In the middle of something (a command, a frame): the line is not handed over now.
    virtual bool busy() const { return false; }
    // These bytes, arriving while another device talks, are meant for this one: the tool
    // has moved on (bootloader frames after the flasher) or gone back (boot-ROM sync bytes
    // after a reset). The host then makes this device the active one and delivers them here.
    virtual bool claims(const QByteArray &bytes) const
    {
        Q_UNUSED(bytes)
        return false;
    }

    // These bytes, arriving at this device while it talks, say that the tool reset the board
    // (a reset line the pty cannot carry): they reach the device whatever the line's rate.
    virtual bool resetBy(const QByteArray &bytes) const
    {
        Q_UNUSED(bytes)
        return false;
    }

    LineInfo *line() const { return m_line; }

signals:
    void transmit(const QByteArray &bytes);
    void finished();

private:
    LineInfo *m_line;
};
