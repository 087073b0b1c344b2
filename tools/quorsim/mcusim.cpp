// SPDX-License-Identifier: Apache-2.0
#include "mcusim.h"

#include "boardstate.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>
#include <QtEndian>

#include <csignal>

namespace {

constexpr int PageSize = 512;
// A pause this long inside a command means the tool gave up on it (and reset the MCU).
constexpr int StaleMs = 100;
// After programming, this much silence means the tool has let the MCU restart into its
// new firmware: the board's next program (the bootloader) takes over the line.
constexpr int HandOverIdleMs = 800;
// A page is programmed in this many parts, each a timer tick apart, when the flash outlives
// the process: a kill in between leaves the page torn, part new and part as it was.
constexpr int ProgramParts = 4;

struct McuType
{
    int mcu;
    quint32 ramAddress;
    quint32 flashStart;
    quint32 flashEnd;
};

// RAM address for the flasher program and the flash range of the boards carrying each MCU.
const McuType mcuTypes[] = {
    { 467, 0x30000, 0x40000, 0x14FFFF }, { 465, 0x30000, 0x80000, 0x14FFFF },
    { 272, 0x3E000, 0xC0000, 0xFFFFF },  { 273, 0x3E000, 0x80000, 0xFFFFF },
    { 355, 0x3E400, 0x80000, 0xFFFFF },  { 662, 0x34000, 0x80000, 0xFFFFF },
};

QString hex32(quint32 v)
{
    return QStringLiteral("0x%1").arg(v, 0, 16);
}

} // namespace

void addMcuSimOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        { "mcu-boot-after", "The MCU enters its boot ROM after N sync bytes (0: at once).", "N",
          "0" },
        { "mcu-sync-from", "Answer the sync byte only from the Nth attempt on.", "N", "1" },
        { "mcu-wrong-sync", "Answer the first N sync bytes with a wrong byte.", "N", "0" },
        { "mcu-corrupt-program", "Garble program byte N of the first upload.", "N" },
        { "mcu-page-nak", "Refuse the data of page command N (1-based).", "N", "0" },
        { "mcu-page-silent", "Leave page command N (1-based) unanswered.", "N", "0" },
        { "mcu-vanish-at", "Let the port vanish at sync:N, upload or page:N.", "WHERE" },
        { "mcu-cut-in-page",
          "Lose power (quorsim is killed) halfway through programming page command N.", "N", "0" },
    });
}

SimDevice *createMcuSim(const QString &mcu, const QCommandLineParser &parser, LineInfo *line,
                        QObject *parent)
{
    McuSim::Options o;
    o.bootAfter = parser.value("mcu-boot-after").toInt();
    o.syncFrom = qMax(1, parser.value("mcu-sync-from").toInt());
    o.wrongSync = parser.value("mcu-wrong-sync").toInt();
    o.corruptByte
        = parser.isSet("mcu-corrupt-program") ? parser.value("mcu-corrupt-program").toInt() : -1;
    o.nakPage = parser.value("mcu-page-nak").toInt();
    o.silentPage = parser.value("mcu-page-silent").toInt();
    o.vanishAt = parser.value("mcu-vanish-at");
    o.cutInPage = parser.value("mcu-cut-in-page").toInt();
    auto *sim = new McuSim(mcu.toInt(), o, line, parent);
    if (!sim->isValid()) {
        delete sim;
        return nullptr;
    }
    return sim;
}

McuSim::McuSim(int mcu, const Options &options, LineInfo *line, QObject *parent)
    : SimDevice(line, parent)
    , m_mcu(mcu)
    , m_opt(options)
{
    for (const McuType &t : mcuTypes) {
        if (t.mcu != mcu)
            continue;
        m_ramAddress = t.ramAddress;
        m_flashStart = t.flashStart;
        m_flashEnd = t.flashEnd;
        if (mcu == 467 || mcu == 465) {
            m_dialect = Fujitsu467;
            m_syncByte = 0x56;
            m_syncAnswer = 0x46;
        } else {
            m_dialect = Fujitsu272;
            m_syncByte = 0x18;
            m_syncAnswer = 0x11;
        }
    }
    if (m_dialect == None)
        return;
    // The flash holds an older firmware until it is erased.
    m_flash = QByteArray(int(m_flashEnd + 1 - m_flashStart), char(0x5A));
    m_phase = (m_opt.bootAfter > 0) ? InApplication : WaitSync;
    m_handOver = new QTimer(this);
    m_handOver->setSingleShot(true);
    m_handOver->setInterval(HandOverIdleMs);
    connect(m_handOver, &QTimer::timeout, this, [this] {
        if (m_phase == FlasherIdle && m_pagesWritten > 0)
            emit finished();
    });
    m_lastByte.start();
}

void McuSim::attachState(BoardState *state)
{
    m_state = state;
    m_flash = state->loadMcu(m_flash.size(), char(0x5A));
}

void McuSim::powerOn(const QString &outDir)
{
    if (m_state)
        writeReport(outDir);
}

void McuSim::activate()
{
    if (m_wasActive && m_phase != Vanished) {
        // Back from the bootloader: the tool reset the board into its boot ROM.
        ++m_resets;
        m_programLoaded = false;
        m_phase = WaitSync;
    }
    m_wasActive = true;
    line()->setBaud(9600);
}

bool McuSim::busy() const
{
    switch (m_phase) {
    case SubCommand:
    case UploadHeader:
    case UploadData:
    case RunAddress:
    case Frame:
    case FlasherAddress:
    case FlasherPage:
        return true;
    default:
        return false;
    }
}

bool McuSim::claims(const QByteArray &bytes) const
{
    // Nothing but sync bytes: a loader looking for the boot ROM.
    if (bytes.isEmpty() || m_phase == Vanished)
        return false;
    for (char c : bytes) {
        if (quint8(c) != m_syncByte)
            return false;
    }
    return true;
}

quint16 McuSim::crcXmodem(const QByteArray &data)
{
    quint16 crc = 0;
    for (char c : data) {
        crc ^= quint16(quint8(c)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

void McuSim::send(const QByteArray &bytes)
{
    emit transmit(bytes);
}

void McuSim::later(int ms, char answer)
{
    QTimer::singleShot(ms, this, [this, answer] {
        if (m_phase != Vanished)
            send(answer);
    });
}

bool McuSim::vanishHere(const QString &kind, int n) const
{
    if (m_opt.vanishAt.isEmpty())
        return false;
    if (kind == QLatin1String("upload"))
        return m_opt.vanishAt == kind;
    return m_opt.vanishAt == QStringLiteral("%1:%2").arg(kind).arg(n);
}

// The board loses power or the cable is pulled: the program ends, and with it the pty.
void McuSim::vanish(const QString &where)
{
    m_phase = Vanished;
    m_vanished = where;
    std::raise(SIGTERM);
}

void McuSim::receive(const QByteArray &bytes)
{
    // With wire pacing a batch arrives when its last byte is in; the line was quiet only
    // for the time before its first byte.
    const qint64 wireMs = qint64(bytes.size()) * 10000 / qMax(1, line()->baud());
    if (m_lastByte.elapsed() - wireMs >= StaleMs) {
        // The tool stopped in the middle of a command: it has given up and starts over.
        switch (m_phase) {
        case SubCommand:
        case UploadHeader:
        case UploadData:
        case RunAddress:
        case Frame:
            m_phase = Command;
            break;
        case FlasherAddress:
        case FlasherPage:
            m_phase = FlasherIdle;
            break;
        default:
            break;
        }
    }
    m_lastByte.restart();
    for (char c : bytes) {
        if (m_phase == Vanished)
            return;
        byte(quint8(c));
    }
    if (m_phase == FlasherIdle && m_pagesWritten > 0)
        m_handOver->start();
}

void McuSim::byte(quint8 b)
{
    if (m_phase >= FlasherIdle)
        flasherByte(b);
    else
        bootByte(b);
}

void McuSim::syncByte()
{
    ++m_syncsSeen;
    if (vanishHere(QStringLiteral("sync"), m_syncsSeen)) {
        vanish(QStringLiteral("sync %1").arg(m_syncsSeen));
        return;
    }
    if (m_phase == InApplication) {
        if (m_syncsSeen < m_opt.bootAfter)
            return;
        m_phase = WaitSync; // the reset: from the next sync byte on the boot ROM listens
        return;
    }
    if (m_syncsSeen - m_opt.bootAfter < m_opt.syncFrom)
        return;
    if (m_wrongSyncsSent < m_opt.wrongSync) {
        ++m_wrongSyncsSent;
        send(char(m_syncAnswer + 1));
        return;
    }
    ++m_syncsAnswered;
    send(char(m_syncAnswer));
    m_phase = Command;
}

void McuSim::bootByte(quint8 b)
{
    switch (m_phase) {
    case InApplication:
    case WaitSync:
        if (b == m_syncByte)
            syncByte();
        return;
    case Command:
        if (b == m_syncByte) {
            syncByte();
            return;
        }
        if (m_dialect == Fujitsu467) {
            if (b == 0x01) {
                send(char(0xF1));
                m_phase = SubCommand;
            }
            return; // anything else: the ROM waits for a command it knows
        }
        m_collect = QByteArray(1, char(b));
        m_phase = Frame;
        return;
    case SubCommand:
        m_collect.clear();
        if (b == 0x03) {
            send(char(0x83));
            m_phase = UploadHeader;
        } else if (b == 0x04) {
            send(char(0x84));
            m_phase = RunAddress;
        } else {
            m_phase = Command;
        }
        return;
    case UploadHeader:
        m_collect.append(char(b));
        if (m_collect.size() == 6) {
            m_uploadAddress = qFromLittleEndian<quint32>(m_collect.constData());
            m_need = qFromLittleEndian<quint16>(m_collect.constData() + 4);
            m_collect.clear();
            m_phase = UploadData;
            if (m_need == 0)
                uploadDone();
        }
        return;
    case UploadData:
        if (m_collect.isEmpty() && vanishHere(QStringLiteral("upload"), 0)) {
            vanish(QStringLiteral("upload"));
            return;
        }
        m_collect.append(char(b));
        if (m_collect.size() == m_need)
            uploadDone();
        return;
    case RunAddress:
        m_collect.append(char(b));
        if (m_collect.size() == 4) {
            m_phase = Command;
            runProgram(qFromLittleEndian<quint32>(m_collect.constData()));
        }
        return;
    case Frame:
        m_collect.append(char(b));
        if (m_collect.size() == 10)
            frameDone();
        return;
    default:
        return;
    }
}

// Program bytes are all in. The 467 ROM answers the 16-bit sum of what it got; the 272 ROM
// got one more byte, the sum modulo 256, and answers 0x01 when it matches.
void McuSim::uploadDone()
{
    ++m_uploads;
    QByteArray program = m_collect;
    m_collect.clear();
    quint8 checksum = 0;
    if (m_dialect == Fujitsu272) {
        checksum = quint8(program.at(program.size() - 1));
        program.chop(1);
    }
    if (!m_corrupted && m_opt.corruptByte >= 0 && m_opt.corruptByte < program.size()) {
        program[m_opt.corruptByte] = char(program[m_opt.corruptByte] ^ 0x10);
        m_corrupted = true;
        m_faults.append(QStringLiteral("program byte %1 garbled").arg(m_opt.corruptByte));
    }
    quint32 sum = 0;
    for (char c : program)
        sum += quint8(c);

    QJsonObject entry { { "address", hex32(m_uploadAddress) }, { "length", program.size() } };
    m_phase = Command;
    if (m_dialect == Fujitsu467) {
        entry.insert("sum", hex32(sum & 0xFFFF));
        char answer[2];
        qToLittleEndian(quint16(sum), answer);
        send(QByteArray(answer, 2));
        m_programLoaded = true;
    } else {
        const bool ok = quint8(sum) == checksum;
        entry.insert("checksumOk", ok);
        // The wire table knows only the good answer; a refusal is any other byte.
        send(char(ok ? 0x01 : 0x00));
        m_programLoaded = ok;
    }
    m_uploadLog.append(entry);
}

void McuSim::frameDone()
{
    const QByteArray f = m_collect;
    m_collect.clear();
    m_phase = Command;
    quint8 sum = 0;
    for (int i = 0; i < 9; ++i)
        sum = quint8(sum + quint8(f[i]));
    if (sum != quint8(f[9])) {
        m_faults.append(
            QStringLiteral("frame with a bad checksum: %1").arg(QString::fromLatin1(f.toHex())));
        send(char(0x00));
        return;
    }
    const quint8 command = quint8(f[0]);
    const quint32 address = qFromBigEndian<quint32>(f.constData() + 1);
    const quint32 length = qFromBigEndian<quint32>(f.constData() + 5);
    if (command == 0x00) {
        // Upload: the program must fit the RAM area this MCU gives the flasher.
        if (address != m_ramAddress || length == 0 || length > 0x2000) {
            m_faults.append(QStringLiteral("upload refused: address %1 length %2")
                                .arg(hex32(address))
                                .arg(length));
            send(char(0x00));
            return;
        }
        m_uploadAddress = address;
        m_need = int(length) + 1;
        m_phase = UploadData;
        send(char(0x01));
    } else if (command == 0x40) {
        runProgram(m_uploadAddress);
    } else {
        m_faults.append(
            QStringLiteral("unknown command frame %1").arg(QString::fromLatin1(f.toHex())));
        send(char(0x00));
    }
}

void McuSim::runProgram(quint32 address)
{
    m_runs.append(hex32(address));
    if (!m_programLoaded || address != m_uploadAddress)
        return; // nothing there to run: the MCU stays mute
    // The flasher program greets with "1" (still at the boot ROM's rate) and then
    // talks at 115200 baud.
    send('1');
    line()->setBaud(115200);
    m_phase = FlasherIdle;
}

void McuSim::flasherByte(quint8 b)
{
    switch (m_phase) {
    case FlasherIdle:
        if (b == 0xE8) {
            ++m_greetings;
            send('1');
        } else if (b == 0x38 || b == 0x48 || b == 0x08) {
            m_flasherCommand = b;
            m_collect.clear();
            m_phase = FlasherAddress;
        } else if (b == m_syncByte) {
            // The tool reset the MCU and looks for the boot ROM again.
            ++m_resets;
            m_programLoaded = false;
            line()->setBaud(9600);
            m_phase = WaitSync;
            syncByte();
        }
        return;
    case FlasherAddress:
        m_collect.append(char(b));
        if (m_collect.size() == 3) {
            m_phase = FlasherIdle;
            flasherCommand();
        }
        return;
    case FlasherPage:
        m_collect.append(char(b));
        if (m_collect.size() == PageSize + 2) {
            m_phase = FlasherIdle;
            pageDone();
        }
        return;
    default:
        return;
    }
}

void McuSim::flasherCommand()
{
    // A 24-bit address, least significant byte first.
    const quint32 address
        = qFromLittleEndian<quint32>(m_collect.leftJustified(4, '\0').constData());
    m_collect.clear();
    switch (m_flasherCommand) {
    case 0x38: // erase the whole flash
        ++m_erases;
        send('0');
        m_flash.fill(char(0xFF));
        if (m_state)
            m_state->eraseMcu(m_flash.size());
        later(20, '1');
        break;
    case 0x48: { // blank check
        ++m_blankChecks;
        send('0');
        const bool blank = m_flash.count(char(0xFF)) == m_flash.size();
        if (!blank)
            ++m_blankFailures;
        later(10, blank ? '1' : 'E');
        break;
    }
    case 0x08: // page
        ++m_pageCommands;
        if (vanishHere(QStringLiteral("page"), m_pageCommands)) {
            vanish(QStringLiteral("page %1").arg(m_pageCommands));
            return;
        }
        if (m_pageCommands == m_opt.silentPage) {
            m_faults.append(QStringLiteral("page command %1 left unanswered").arg(m_pageCommands));
            return;
        }
        if (address < m_flashStart || address > m_flashEnd
            || (address - m_flashStart) % PageSize != 0) {
            ++m_badPageAddresses;
            send('E');
            return;
        }
        m_pageAddress = address;
        m_phase = FlasherPage;
        send(QByteArrayLiteral("01"));
        break;
    default:
        break;
    }
}

void McuSim::pageDone()
{
    const QByteArray data = m_collect.left(PageSize);
    const quint16 crc = qFromBigEndian<quint16>(m_collect.constData() + PageSize);
    m_collect.clear();
    if (m_pageCommands == m_opt.nakPage) {
        m_faults.append(QStringLiteral("page command %1 refused").arg(m_pageCommands));
        send(QByteArrayLiteral("0E"));
        return;
    }
    if (crcXmodem(data) != crc) {
        ++m_crcErrors;
        send(QByteArrayLiteral("0E"));
        return;
    }
    if (!m_state) {
        programPart(data, 0);
        ++m_pagesWritten;
        send(QByteArrayLiteral("01"));
        return;
    }
    // The page is taken; programming it takes a while, and the flash holds each part as it
    // is done.
    m_programming = data;
    send('0');
    programStep(0);
}

// Flash cells can only go from 1 to 0 without an erase.
void McuSim::programPart(const QByteArray &part, int at)
{
    const int offset = int(m_pageAddress - m_flashStart) + at;
    const int n = qMin(part.size(), m_flash.size() - offset);
    if (n <= 0)
        return;
    char *cell = m_flash.data() + offset;
    for (int i = 0; i < n; ++i)
        cell[i] = char(quint8(cell[i]) & quint8(part[i]));
    if (m_state)
        m_state->writeMcu(offset, QByteArray(cell, n));
}

void McuSim::programStep(int done)
{
    if (m_opt.cutInPage > 0 && m_pageCommands == m_opt.cutInPage && done == PageSize / 2) {
        std::raise(SIGKILL);
        return;
    }
    if (done >= PageSize) {
        ++m_pagesWritten;
        send('1');
        return;
    }
    const int part = PageSize / ProgramParts;
    programPart(m_programming.mid(done, part), done);
    QTimer::singleShot(1, this, [this, done, part] {
        if (m_phase != Vanished)
            programStep(done + part);
    });
}

void McuSim::writeReport(const QString &outDir)
{
    if (outDir.isEmpty())
        return;
    QDir().mkpath(outDir);
    QSaveFile dump(QDir(outDir).filePath(QStringLiteral("mcu-flash.bin")));
    if (dump.open(QIODevice::WriteOnly) && dump.write(m_flash) == m_flash.size())
        dump.commit();

    static const char *const phaseNames[]
        = { "application",   "wait-sync",       "command",      "sub-command",
            "upload-header", "upload-data",     "run-address",  "frame",
            "flasher",       "flasher-address", "flasher-page", "vanished" };
    QJsonObject r {
        { "mcu", m_mcu },
        { "ramAddress", hex32(m_ramAddress) },
        { "flashStart", hex32(m_flashStart) },
        { "flashEnd", hex32(m_flashEnd) },
        { "phase", QString::fromLatin1(phaseNames[m_phase]) },
        { "syncsSeen", m_syncsSeen },
        { "syncsAnswered", m_syncsAnswered },
        { "wrongSyncsSent", m_wrongSyncsSent },
        { "uploads", m_uploadLog },
        { "runs", m_runs },
        { "greetings", m_greetings },
        { "erases", m_erases },
        { "blankChecks", m_blankChecks },
        { "blankFailures", m_blankFailures },
        { "pageCommands", m_pageCommands },
        { "pagesWritten", m_pagesWritten },
        { "crcErrors", m_crcErrors },
        { "badPageAddresses", m_badPageAddresses },
        { "resets", m_resets },
        { "faults", m_faults },
        { "vanished", m_vanished },
        { "flashSha256",
          QString::fromLatin1(
              QCryptographicHash::hash(m_flash, QCryptographicHash::Sha256).toHex()) },
    };
    QSaveFile f(QDir(outDir).filePath(QStringLiteral("mcu-report.json")));
    if (f.open(QIODevice::WriteOnly))
        f.write(QJsonDocument(r).toJson());
    f.commit();
}
