// SPDX-License-Identifier: Apache-2.0
#pragma once

// The MCU side of the virtual board: the serial boot ROM of one Fujitsu FR dialect, then the
// flasher program it starts, writing into an emulated internal flash. Written from the wire
// tables alone; it shares no code with the tool's engines.

#include "simdevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QString>

class BoardState;
class QCommandLineParser;
class QTimer;

void addMcuSimOptions(QCommandLineParser &parser);
SimDevice *createMcuSim(const QString &mcu, const QCommandLineParser &parser, LineInfo *line,
                        QObject *parent);

class McuSim : public SimDevice
{
    Q_OBJECT
public:
    struct Options
    {
        int bootAfter = 0; // sync bytes that pass before the MCU sits in its boot ROM
        int syncFrom = 1; // the first sync attempt that gets an answer
        int wrongSync = 0; // this many sync answers are a wrong byte
        int corruptByte = -1; // index of a program byte garbled on the first upload
        int nakPage = 0; // page command (1-based) whose data is refused
        int silentPage = 0; // page command (1-based) left unanswered
        QString vanishAt; // "sync:N", "upload" or "page:N": the port disappears there
        int cutInPage = 0; // page command (1-based) halfway through which the power goes
    };

    // mcu: 467, 465, 272, 273, 355 or 662; anything else gives an invalid device.
    McuSim(int mcu, const Options &options, LineInfo *line, QObject *parent = nullptr);

    bool isValid() const { return m_dialect != None; }
    void receive(const QByteArray &bytes) override;
    void writeReport(const QString &outDir) override;
    void activate() override;
    void powerOn(const QString &outDir) override;
    // Keeps the flash in `state` from now on, starting with what it holds.
    void attachState(BoardState *state);
    bool busy() const override;
    bool claims(const QByteArray &bytes) const override;
    // Sync bytes while the flasher program runs: the tool has reset the MCU into its boot ROM.
    bool resetBy(const QByteArray &bytes) const override
    {
        return m_phase >= FlasherIdle && m_phase != Vanished && claims(bytes);
    }

    // CRC-16/XMODEM, as the flasher program checks each page.
    static quint16 crcXmodem(const QByteArray &data);

    quint32 flashStart() const { return m_flashStart; }
    const QByteArray &flash() const { return m_flash; }

private:
    enum Dialect { None, Fujitsu467, Fujitsu272 };
    enum Phase {
        // boot ROM
        InApplication, // not yet reset into the boot ROM
        WaitSync,
        Command,
        SubCommand, // 467: after 0x01
        UploadHeader, // 467: address and length
        UploadData,
        RunAddress, // 467: after 0x04
        Frame, // 272: a 10-byte command frame
        // flasher program
        FlasherIdle,
        FlasherAddress, // 3 address bytes of a command
        FlasherPage, // page data and CRC
        Vanished,
    };

    void byte(quint8 b);
    void bootByte(quint8 b);
    void flasherByte(quint8 b);
    void syncByte();
    void frameDone();
    void uploadDone();
    void runProgram(quint32 address);
    void flasherCommand();
    void pageDone();
    void send(const QByteArray &bytes);
    void send(char c) { send(QByteArray(1, c)); }
    void vanish(const QString &where);
    bool vanishHere(const QString &kind, int n) const;
    void later(int ms, char answer);
    void programStep(int done);
    void programPart(const QByteArray &part, int at);

    Dialect m_dialect = None;
    int m_mcu = 0;
    Options m_opt;
    quint8 m_syncByte = 0;
    quint8 m_syncAnswer = 0;
    quint32 m_ramAddress = 0;
    quint32 m_flashStart = 0;
    quint32 m_flashEnd = 0;
    QByteArray m_flash;
    BoardState *m_state = nullptr;
    QByteArray m_programming; // the page being programmed

    Phase m_phase = WaitSync;
    QByteArray m_collect;
    int m_need = 0;
    quint32 m_uploadAddress = 0;
    bool m_programLoaded = false;
    quint8 m_flasherCommand = 0;
    quint32 m_pageAddress = 0;
    QElapsedTimer m_lastByte;
    QTimer *m_handOver = nullptr;
    bool m_wasActive = false;

    // Figures for the report.
    int m_syncsSeen = 0;
    int m_syncsAnswered = 0;
    int m_wrongSyncsSent = 0;
    int m_uploads = 0;
    bool m_corrupted = false;
    QJsonArray m_uploadLog;
    QJsonArray m_runs;
    int m_greetings = 0;
    int m_erases = 0;
    int m_blankChecks = 0;
    int m_blankFailures = 0;
    int m_pageCommands = 0;
    int m_pagesWritten = 0;
    int m_crcErrors = 0;
    int m_badPageAddresses = 0;
    int m_resets = 0;
    QString m_vanished;
    QJsonArray m_faults;
};
