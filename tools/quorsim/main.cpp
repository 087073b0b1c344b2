// SPDX-License-Identifier: Apache-2.0
// quorsim: a virtual board on a pseudo-terminal. It prints the device path (and links it with
// --link), then plays a board's bootloader (or, with --mcu, the MCU's boot ROM first) until it
// gets SIGINT or SIGTERM. SIGUSR1 swaps the board: a fresh one, with nothing flashed, takes
// the old one's place behind the same device, as on a fixture whose adapter stays plugged in.
// With --state the board keeps its flash and slots in a folder: SIGUSR1 then turns the same
// board off and on, and so does starting quorsim again on that folder.

#include "boardstate.h"
#include "bootsim.h"
#include "buildversion.h"
#include "mcusim.h"
#include "ptyspeed.h"
#include "simdevice.h"
#include "toolhelp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_swap = 0;

void onSignal(int)
{
    g_stop = 1;
}

void onSwap(int)
{
    g_swap = 1;
}

qint64 nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The board's end of the line: its UART rate, mirrored into the pty's termios, and the rate
// the host's side runs at. Both ends share one termios, so the host's rate is seen only when
// it changes it: a board that switches assumes the host follows (it agreed to the rate), and
// any later change by the host is the host's own rate.
class PtyLine : public LineInfo
{
public:
    explicit PtyLine(int slaveFd)
        : m_fd(slaveFd)
    {
    }
    int baud() const override { return m_baud; }
    void setBaud(int baud) override
    {
        m_baud = baud;
        m_host = baud;
        setTtySpeed(m_fd, baud);
        m_seen = ttySpeed(m_fd);
    }
    int hostBaud()
    {
        const int now = ttySpeed(m_fd);
        if (now > 0 && now != m_seen) {
            m_seen = now;
            m_host = now;
        }
        return m_host;
    }
    // 8N1: ten bit times per byte.
    qint64 byteNs() const { return qint64(10) * 1000000000 / qMax(1, m_baud); }

    // Bytes sent at `from` baud as a UART at `to` baud reads them: framing errors, a byte
    // read as several (a faster reader) or several as one (a slower one). Never a byte that
    // starts a frame or answers a sync, so that noise does not pass for a message.
    static QByteArray garble(const QByteArray &in, int from, int to)
    {
        if (in.isEmpty() || from == to || from <= 0 || to <= 0)
            return in;
        const int n = qMax(1, int(qint64(in.size()) * to / from));
        QByteArray out(n, '\0');
        for (int i = 0; i < n; ++i) {
            quint8 v
                = quint8(0x80 | ((quint8(in[int(qint64(i) * in.size() / n)]) ^ (i * 0x3B)) & 0x7F));
            if (v == 0xFF || v == 0xE8)
                v = 0xFE;
            out[i] = char(v);
        }
        return out;
    }

private:
    int m_fd;
    int m_baud = 115200;
    int m_host = 115200;
    int m_seen = 0;
};

struct FaultSide
{
    double drop = 0, corrupt = 0, dup = 0;
    qint64 bytes = 0, dropped = 0, corrupted = 0, duplicated = 0;
    bool active() const { return drop > 0 || corrupt > 0 || dup > 0; }
};

class Faults
{
public:
    explicit Faults(quint32 seed)
        : m_rng(seed)
    {
    }
    FaultSide rx, tx;

    QByteArray apply(FaultSide &side, const QByteArray &in)
    {
        side.bytes += in.size();
        if (!side.active())
            return in;
        QByteArray out;
        out.reserve(in.size() + 8);
        for (char c : in) {
            if (chance(side.drop)) {
                ++side.dropped;
                continue;
            }
            if (chance(side.corrupt)) {
                c = char(quint8(c) ^ quint8(1 + m_rng() % 255));
                ++side.corrupted;
            }
            out.append(c);
            if (chance(side.dup)) {
                out.append(c);
                ++side.duplicated;
            }
        }
        return out;
    }

    QJsonObject stats() const
    {
        auto one = [](const FaultSide &s) {
            return QJsonObject { { "bytes", s.bytes },
                                 { "dropped", s.dropped },
                                 { "corrupted", s.corrupted },
                                 { "duplicated", s.duplicated } };
        };
        return QJsonObject { { "fromTool", one(rx) }, { "toTool", one(tx) } };
    }

private:
    bool chance(double p) { return p > 0 && m_dist(m_rng) < p; }
    std::mt19937 m_rng;
    std::uniform_real_distribution<double> m_dist { 0.0, 1.0 };
};

struct Timed
{
    qint64 due;
    QByteArray bytes;
};

class Host : public QObject
{
public:
    Host(int master, PtyLine *line, Faults *faults, bool pace, qint64 latencyNs)
        : m_master(master)
        , m_line(line)
        , m_faults(faults)
        , m_pace(pace)
        , m_latencyNs(latencyNs)
    {
    }

    void addDevice(SimDevice *d)
    {
        d->powerOn(m_outDir);
        m_devices.append(d);
        m_wire.append(Wire());
        const int index = m_devices.size() - 1;
        QObject::connect(d, &SimDevice::transmit, this, [this, index](const QByteArray &b) {
            m_wire[index].fromBoard += b.size();
            m_wire[index].ns += b.size() * m_line->byteNs();
            noteWire(b.size());
            send(b);
        });
        QObject::connect(d, &SimDevice::finished, this, [this, d] { handOver(d); });
        if (m_devices.size() == 1)
            d->activate();
    }
    void setBootSim(BootSim *b)
    {
        b->setHostStats([this] { return m_faults->stats(); });
    }
    // The board's own files in the output folder: a new board starts without any, so
    // that no file tells of what an earlier board received.
    void clearOut()
    {
        if (m_outDir.isEmpty())
            return;
        QDir out(m_outDir);
        for (const QString &name : out.entryList(
                 { "mcu-flash.bin", "slot*.bin", "report.json", "mcu-report.json", "host.json" },
                 QDir::Files | QDir::System | QDir::Hidden))
            out.remove(name);
    }

    // Makes the devices of a fresh board (SIGUSR1).
    std::function<void()> makeBoard;

    int run()
    {
        char buf[4096];
        while (!g_stop) {
            if (g_swap) {
                g_swap = 0;
                swapBoard();
            }
            qint64 now = nowNs();
            while (!m_rx.isEmpty() && m_rx.first().due <= now) {
                // The board answers from the moment the last byte arrived, not from when
                // this loop got round to it.
                m_arrived = m_rx.first().due;
                deliver(m_rx.takeFirst().bytes);
                m_arrived = 0;
            }
            if (!m_held.isEmpty() && m_heldSince + m_latencyNs <= now)
                releaseHeld(m_heldSince + m_latencyNs);
            while (!m_tx.isEmpty() && m_tx.first().due <= now)
                m_out.append(m_tx.takeFirst().bytes);
            flushOut();

            qint64 wait = 10000000; // keeps Qt timers of the devices running
            if (!m_rx.isEmpty())
                wait = qMin(wait, m_rx.first().due - now);
            if (!m_tx.isEmpty())
                wait = qMin(wait, m_tx.first().due - now);
            if (!m_held.isEmpty())
                wait = qMin(wait, m_heldSince + m_latencyNs - now);
            wait = qMax<qint64>(0, wait);
            // While pacing a busy line, poll without sleeping: a sleeping process wakes tens
            // of microseconds late, which at 2.7 Mbaud is a good part of a short frame. Only
            // while a deadline is near: waiting for the tool still sleeps (spinning then would
            // take a core from the tool on a small machine and slow its answer down).
            // Sleep until shortly before the deadline, then poll.
            const bool spin = m_pace && wait < SpinNs;
            if (spin)
                wait = 0;
            else if (m_pace && (!m_rx.isEmpty() || !m_tx.isEmpty() || !m_held.isEmpty()))
                wait -= SpinNs;
            pollfd pfd { m_master, short(POLLIN | (m_out.isEmpty() ? 0 : POLLOUT)), 0 };
            timespec ts { time_t(wait / 1000000000), long(wait % 1000000000) };
            const int n = ppoll(&pfd, 1, &ts, nullptr);
            if (n > 0 && (pfd.revents & POLLIN)) {
                const ssize_t got = ::read(m_master, buf, sizeof buf);
                if (got > 0) {
                    const qint64 readAt = nowNs();
                    if (m_trace)
                        std::fprintf(stderr, "%lld read %d\n", readAt / 1000, int(got));
                    if (m_boardLast) {
                        m_wire[m_active].turnaround.append(readAt - m_boardLast);
                        m_boardLast = 0;
                    }
                    received(QByteArray(buf, int(got)));
                }
            }
            if (!spin || now - m_lastEvents > 1000000) {
                QCoreApplication::processEvents();
                m_lastEvents = now;
            }
        }
        for (SimDevice *d : qAsConst(m_devices))
            d->writeReport(m_outDir);
        writeHostReport();
        return 0;
    }

    QString m_outDir;

private:
    SimDevice *active() const { return m_devices.value(m_active); }

    // The board is taken off and another put in its place: whatever was on its way is lost,
    // and the new board starts as a board fresh from the power-up, nothing flashed (with
    // --state: the same board, as its power comes back).
    void swapBoard()
    {
        qDeleteAll(m_devices);
        m_devices.clear();
        m_wire.clear();
        m_active = 0;
        m_rx.clear();
        m_tx.clear();
        m_held.clear();
        m_out.clear();
        m_boardLast = 0;
        clearOut();
        m_line->setBaud(115200);
        if (makeBoard)
            makeBoard();
        std::fprintf(stderr, "quorsim: board swapped\n");
    }

    void handOver(SimDevice *d)
    {
        if (d == active() && m_active + 1 < m_devices.size()) {
            ++m_active;
            ++m_wire[m_active].activations;
            active()->activate();
        }
    }
    // Bytes each device exchanged and the time they took on the wire at the rates in force.
    void writeHostReport() const
    {
        if (m_outDir.isEmpty())
            return;
        QJsonArray devices;
        for (int i = 0; i < m_devices.size(); ++i) {
            const QString cls = QString::fromLatin1(m_devices[i]->metaObject()->className());
            QVector<qint64> t = m_wire[i].turnaround;
            std::sort(t.begin(), t.end());
            auto quantileUs = [&t](double q) {
                return t.isEmpty() ? 0.0 : t[qMin(t.size() - 1, int(q * t.size()))] / 1e3;
            };
            devices.append(
                QJsonObject { { "name",
                                cls == QLatin1String("McuSim") ? QStringLiteral("mcu")
                                                               : QStringLiteral("bootloader") },
                              { "bytesToBoard", m_wire[i].toBoard },
                              { "bytesFromBoard", m_wire[i].fromBoard },
                              { "wireSeconds", m_wire[i].ns / 1e9 },
                              { "handOvers", m_wire[i].activations },
                              { "turnaround",
                                QJsonObject { { "samples", t.size() },
                                              { "medianUs", quantileUs(0.5) },
                                              { "p99Us", quantileUs(0.99) } } } });
        }
        QDir().mkpath(m_outDir);
        QJsonArray timeline = m_wireTimeline;
        timeline.append(QJsonArray { nowNs() / 1e6, m_wireNs / 1e9 });
        QFile f(QDir(m_outDir).filePath(QStringLiteral("host.json")));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QJsonDocument(QJsonObject { { "devices", devices },
                                                { "wireTimeline", timeline },
                                                { "rate", m_line->baud() },
                                                { "garbledToBoard", m_garbledToBoard },
                                                { "garbledToTool", m_garbledToTool } })
                        .toJson(QJsonDocument::Compact));
    }

    // The tool moved on to the bootloader, or back to the boot ROM: the device the bytes
    // are meant for takes the line, unless the one talking is in the middle of something.
    void switchFor(const QByteArray &bytes)
    {
        SimDevice *cur = active();
        if (!cur || cur->busy())
            return;
        int to = -1;
        if (m_active + 1 < m_devices.size() && m_devices[m_active + 1]->claims(bytes))
            to = m_active + 1;
        else if (m_active > 0 && m_devices[m_active - 1]->claims(bytes))
            to = m_active - 1;
        if (to < 0)
            return;
        if (m_trace)
            std::fprintf(stderr, "%lld hand over %d -> %d\n", nowNs() / 1000, m_active, to);
        m_active = to;
        ++m_wire[to].activations;
        active()->activate();
    }

    void received(const QByteArray &raw)
    {
        const QByteArray bytes = m_faults->apply(m_faults->rx, raw);
        if (bytes.isEmpty())
            return;
        if (!m_pace) {
            deliver(bytes);
            return;
        }
        // The batch is there when its last byte would have crossed the cable.
        m_rxBusy = qMax(m_rxBusy, nowNs()) + bytes.size() * m_line->byteNs();
        m_rx.append({ m_rxBusy, bytes });
    }

    void deliver(const QByteArray &bytes)
    {
        if (m_trace)
            std::fprintf(stderr, "%lld deliver %d\n", nowNs() / 1000, int(bytes.size()));
        switchFor(bytes);
        if (SimDevice *d = active()) {
            m_wire[m_active].toBoard += bytes.size();
            m_wire[m_active].ns += bytes.size() * m_line->byteNs();
            noteWire(bytes.size());
            d->receive(d->resetBy(bytes) ? bytes : atOtherRate(bytes, true));
        }
    }

    // What arrives at the other end when the host's rate is not the board's.
    QByteArray atOtherRate(const QByteArray &bytes, bool toBoard)
    {
        const int host = m_line->hostBaud();
        const int board = m_line->baud();
        if (host == board || bytes.isEmpty())
            return bytes;
        (toBoard ? m_garbledToBoard : m_garbledToTool) += bytes.size();
        if (m_trace)
            std::fprintf(stderr, "%lld rate mismatch: board %d host %d\n", nowNs() / 1000, board,
                         host);
        return toBoard ? PtyLine::garble(bytes, host, board) : PtyLine::garble(bytes, board, host);
    }

    void send(const QByteArray &raw)
    {
        const QByteArray bytes = atOtherRate(m_faults->apply(m_faults->tx, raw), false);
        if (!m_pace && m_latencyNs == 0) {
            m_out.append(bytes);
            flushOut();
            return;
        }
        const qint64 byteNs = m_pace ? m_line->byteNs() : 0;
        if (m_latencyNs == 0) {
            // Small pieces, so that the tool sees a long answer arrive as it would.
            for (int i = 0; i < bytes.size(); i += 32) {
                const QByteArray piece = bytes.mid(i, 32);
                m_txBusy = qMax(m_txBusy, m_arrived ? m_arrived : nowNs()) + piece.size() * byteNs;
                m_tx.append({ m_txBusy, piece });
            }
            return;
        }
        // The adapter's chip: each byte joins its buffer when it has crossed the cable; the
        // buffer goes to the host when it holds a full packet, or when the latency timer,
        // started by the first byte held, runs out.
        qint64 due = qMax(m_txBusy, m_arrived ? m_arrived : nowNs());
        for (char c : bytes) {
            due += byteNs;
            if (!m_held.isEmpty() && due > m_heldSince + m_latencyNs)
                releaseHeld(m_heldSince + m_latencyNs);
            if (m_held.isEmpty())
                m_heldSince = due;
            m_held.append(c);
            if (m_held.size() == AdapterPacket)
                releaseHeld(due);
        }
        m_txBusy = due;
    }

    // The wire time of all devices so far against the clock, so that a tool's phases can
    // be set against the wire time they took.
    void noteWire(int bytes)
    {
        m_wireNs += bytes * m_line->byteNs();
        const qint64 now = nowNs();
        if (now - m_lastWireNote < 2000000)
            return;
        m_lastWireNote = now;
        m_wireTimeline.append(QJsonArray { now / 1e6, m_wireNs / 1e9 });
    }

    void releaseHeld(qint64 due)
    {
        m_tx.append({ due, m_held });
        m_held.clear();
    }

    void flushOut()
    {
        while (!m_out.isEmpty()) {
            const qint64 writeAt = nowNs();
            const ssize_t n = ::write(m_master, m_out.constData(), size_t(m_out.size()));
            if (m_trace)
                std::fprintf(stderr, "%lld write %d\n", nowNs() / 1000, int(n));
            if (n <= 0)
                return; // full: poll says when to go on
            m_out.remove(0, int(n));
            // The board has said all it had to say for now: the tool's turn starts.
            if (m_out.isEmpty() && m_tx.isEmpty() && m_held.isEmpty())
                m_boardLast = writeAt;
        }
    }

    int m_master;
    PtyLine *m_line;
    Faults *m_faults;
    bool m_pace;
    struct Wire
    {
        qint64 ns = 0;
        qint64 toBoard = 0;
        qint64 fromBoard = 0;
        int activations = 0;
        QVector<qint64> turnaround; // ns from the board's last byte to the tool's next
    };
    QList<SimDevice *> m_devices;
    QVector<Wire> m_wire;
    int m_active = 0;
    QList<Timed> m_rx, m_tx;
    qint64 m_rxBusy = 0, m_txBusy = 0;
    QByteArray m_out;
    bool m_trace = qEnvironmentVariableIsSet("QUORSIM_TRACE");
    static const qint64 SpinNs = 300000;
    static const int AdapterPacket = 62; // a 64-byte USB packet less two status bytes
    qint64 m_latencyNs;
    QByteArray m_held; // in the adapter, not yet passed on to the host
    qint64 m_heldSince = 0;
    qint64 m_boardLast = 0; // when the board's last byte went out, 0 once the tool answered
    qint64 m_wireNs = 0;
    qint64 m_lastWireNote = 0;
    QJsonArray m_wireTimeline; // [monotonic clock ms, wire seconds so far]
    qint64 m_lastEvents = 0;
    qint64 m_arrived = 0; // due time of the bytes being delivered
    qint64 m_garbledToBoard = 0, m_garbledToTool = 0; // bytes sent at the wrong rate
};

bool parseSlot(const QString &text, BootSim::Slot *slot)
{
    const QStringList f = text.split(':');
    if (f.size() != 4)
        return false;
    bool ok[4];
    slot->number = f[0].toUInt(&ok[0], 0);
    slot->type = f[1].toUInt(&ok[1], 0);
    slot->slotSize = f[2].toUInt(&ok[2], 0);
    slot->sectorSize = f[3].toUInt(&ok[3], 0);
    return ok[0] && ok[1] && ok[2] && ok[3];
}

// One key a line: key id (decimal or 0x...) and 32 hex digits.
bool readKeys(const QString &path, QMap<u32, QByteArray> *keys)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList p = line.split(QRegExp("\\s+"));
        bool ok = false;
        const u32 id = p.value(0).toUInt(&ok, 0);
        const QByteArray key = QByteArray::fromHex(p.value(1).toLatin1());
        if (!ok || key.size() != 16)
            return false;
        keys->insert(id, key);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("quorsim");
    QCoreApplication::setApplicationVersion(BuildVersion::text());

    QCommandLineParser parser;
    parser.setApplicationDescription("A virtual board on a pseudo-terminal.\n"
                                     "Exit status: 0 success; 1 the pseudo-terminal or its link "
                                     "could not be made; 2 bad usage.");
    const ToolHelp::Common common = ToolHelp::addCommon(parser);
    const QList<QCommandLineOption> options = {
        { "link", "Make a symlink PATH to the device.", "PATH" },
        { "out",
          "Write the decoded images and report.json to DIR. The board's files there are "
          "removed first: each board starts with none.",
          "DIR" },
        { "state",
          "Keep the board's flash and slots in DIR, written as each page or frame lands; "
          "started again on DIR, quorsim is the same board after power-on.",
          "DIR" },
        { "keys", "Key file: key id and 32 hex digits a line.", "FILE" },
        { "slot", "Flash slot NUMBER:TYPE:SIZE:SECTOR (repeatable).", "SPEC" },
        { "info-busy", "Answer node information with status 1 N times first.", "N", "0" },
        { "max-baud", "Highest rate the node offers.", "RATE", "2764800" },
        { "no-confirm", "Do not implement the rate confirmation (answer 02 02 00)." },
        { "small-chunks", "Take 128-byte chunks only." },
        { "erase-busy", "Answer each erase step with status 2 once first." },
        { "erase-busy-always", "Answer every erase request with status 2 (busy), for ever." },
        { "erase-steps", "Erase requests per slot (default: one per sector).", "N", "0" },
        { "erase-fault", "Answer erase requests wrongly: wrong-form or bad-status.", "KIND" },
        { "silent-after", "Go silent after N requests.", "N" },
        { "silent-once", "Go silent after N requests, until the next connect request.", "N" },
        { "refuse-connect", "Reject the connect request." },
        { "quiet-after", "Acknowledge requests after N but never answer them (link stays up).",
          "N" },
        { "empty-reply-after", "Answer requests after N with an empty data frame.", "N" },
        { "bad-ns-after", "Send replies after N with an N(S) outside the window.", "N" },
        { "bad-nr-after", "Send replies after N with an N(R) that acknowledges nothing.", "N" },
        { "ignore-disc", "Leave disconnect requests unanswered." },
        { "refuse-rate", "Refuse every rate change (answer 02 03 00)." },
        { "rr-only", "Answer every frame, the connect request too, with RR." },
        { "slow-request", "Answer request N (1: the first) only at the second poll after it.",
          "N" },
        { "pace", "Let every byte take its wire time at the rate in force." },
        { "latency",
          "Model a USB serial adapter's latency timer of MS milliseconds: bytes from the board "
          "are held in the adapter until MS have passed since the first of them arrived, or "
          "until 62 of them have collected (one USB packet), and then reach the tool together. "
          "0 (the default) passes each byte on as it arrives.",
          "MS", "0" },
        { "seed", "Seed of the fault injection.", "N", "1" },
        { "rx-drop", "Probability of dropping a byte from the tool.", "P", "0" },
        { "rx-corrupt", "Probability of corrupting a byte from the tool.", "P", "0" },
        { "rx-dup", "Probability of duplicating a byte from the tool.", "P", "0" },
        { "tx-drop", "Probability of dropping a byte to the tool.", "P", "0" },
        { "tx-corrupt", "Probability of corrupting a byte to the tool.", "P", "0" },
        { "tx-dup", "Probability of duplicating a byte to the tool.", "P", "0" },
        { "mcu", "Play this MCU's boot ROM first (467, 465, 272, 273, 355, 662).", "TYPE" },
    };
    parser.addOptions(options);
    addMcuSimOptions(parser);
    QTextStream err(stderr);
    if (!parser.parse(app.arguments())) {
        err << "quorsim: " << parser.errorText() << "\n";
        return 2;
    }
    if (ToolHelp::answer(parser, common, QStringLiteral("quorsim")))
        return 0;
    // -v: every write to the pseudo-terminal on standard error.
    if (parser.isSet(common.verbose))
        qputenv("QUORSIM_TRACE", "1");

    BootSim::Options bo;
    for (const QString &s : parser.values("slot")) {
        BootSim::Slot slot;
        if (!parseSlot(s, &slot)) {
            err << "quorsim: bad --slot " << s << "\n";
            return 2;
        }
        bo.slotTable.append(slot);
    }
    if (bo.slotTable.isEmpty())
        bo.slotTable.append({ 1, 0, 0x400000, 0x10000 });
    if (parser.isSet("keys") && !readKeys(parser.value("keys"), &bo.keys)) {
        err << "quorsim: cannot read key file " << parser.value("keys") << "\n";
        return 2;
    }
    bo.outDir = parser.value("out");
    bo.infoBusy = parser.value("info-busy").toInt();
    bo.maxBaud = parser.value("max-baud").toUInt();
    bo.confirmSupported = !parser.isSet("no-confirm");
    bo.largeChunks = !parser.isSet("small-chunks");
    bo.eraseBusy = parser.isSet("erase-busy");
    bo.eraseBusyAlways = parser.isSet("erase-busy-always");
    bo.eraseSteps = parser.value("erase-steps").toInt();
    if (parser.value("erase-fault") == "wrong-form")
        bo.eraseFault = BootSim::EraseWrongForm;
    else if (parser.value("erase-fault") == "bad-status")
        bo.eraseFault = BootSim::EraseBadStatus;
    bo.silentAfter = parser.isSet("silent-after") ? parser.value("silent-after").toInt() : -1;
    bo.silentOnce = parser.isSet("silent-once") ? parser.value("silent-once").toInt() : -1;
    bo.refuseConnect = parser.isSet("refuse-connect");
    auto count = [&parser](const char *name) {
        return parser.isSet(name) ? parser.value(name).toInt() : -1;
    };
    bo.quietAfter = count("quiet-after");
    bo.emptyReplyAfter = count("empty-reply-after");
    bo.badNsAfter = count("bad-ns-after");
    bo.badNrAfter = count("bad-nr-after");
    bo.ignoreDisc = parser.isSet("ignore-disc");
    bo.refuseRate = parser.isSet("refuse-rate");
    bo.rrOnly = parser.isSet("rr-only");
    bo.slowRequest = count("slow-request");

    Faults faults(parser.value("seed").toUInt());
    faults.rx = { parser.value("rx-drop").toDouble(), parser.value("rx-corrupt").toDouble(),
                  parser.value("rx-dup").toDouble() };
    faults.tx = { parser.value("tx-drop").toDouble(), parser.value("tx-corrupt").toDouble(),
                  parser.value("tx-dup").toDouble() };

    // The pty pair. We keep the slave open too: for its termios, and so that the master
    // does not see a hang-up between two openings by the tool.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        err << "quorsim: no pseudo-terminal: " << strerror(errno) << "\n";
        return 1;
    }
    const QString device = QString::fromLocal8Bit(ptsname(master));
    const int slave = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        err << "quorsim: cannot open " << device << "\n";
        return 1;
    }
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t); // no echo of the board's bytes back to the board
    tcsetattr(slave, TCSANOW, &t);
    PtyLine line(slave);
    line.setBaud(115200);

    const QString link = parser.value("link");
    if (!link.isEmpty()) {
        QFile::remove(link);
        if (::symlink(device.toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0) {
            err << "quorsim: cannot link " << link << ": " << strerror(errno) << "\n";
            return 1;
        }
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGUSR1, onSwap);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); // pacing needs microseconds, not 50 of them
    if (parser.isSet("pace")) {
        // A cable does not wait for the scheduler: ask for prompt wake-ups where allowed.
        sched_param sp {};
        sp.sched_priority = 1;
        if (sched_setscheduler(0, SCHED_FIFO, &sp) != 0)
            err << "quorsim: no real-time scheduling (" << strerror(errno)
                << "); pacing may run late on a busy machine\n";
        err.flush();
    }

    bool latencyOk = false;
    const double latencyMs = parser.value("latency").toDouble(&latencyOk);
    if (!latencyOk || latencyMs < 0 || latencyMs > 255) {
        err << "quorsim: --latency must be 0 to 255 ms\n";
        return 2;
    }
    Host host(master, &line, &faults, parser.isSet("pace"), qint64(latencyMs * 1e6));
    host.m_outDir = bo.outDir;
    if (parser.isSet("mcu")) {
        SimDevice *mcu = createMcuSim(parser.value("mcu"), parser, &line, nullptr);
        if (!mcu) {
            err << "quorsim: unknown --mcu " << parser.value("mcu") << "\n";
            return 2;
        }
        delete mcu;
    }
    std::unique_ptr<BoardState> state;
    const QString stateDir = parser.value("state");
    QString stateError;
    auto openState = [&] {
        if (stateDir.isEmpty())
            return true;
        state.reset(new BoardState);
        bo.state = state.get();
        return state->open(stateDir, &stateError);
    };
    if (!openState()) {
        err << "quorsim: --state: " << stateError << "\n";
        return 1;
    }
    host.clearOut();
    bool firstBoard = true;
    host.makeBoard = [&] {
        // A board that remembers comes back with its power: the same files, read afresh.
        if (!firstBoard && !openState())
            err << "quorsim: --state: " << stateError << "\n" << Qt::flush;
        firstBoard = false;
        if (parser.isSet("mcu")) {
            auto *mcu
                = qobject_cast<McuSim *>(createMcuSim(parser.value("mcu"), parser, &line, &host));
            if (state)
                mcu->attachState(state.get());
            host.addDevice(mcu);
        }
        auto *boot = new BootSim(bo, &line, &host);
        host.setBootSim(boot);
        host.addDevice(boot);
    };
    host.makeBoard();

    std::printf("quorsim: device %s\n", device.toLocal8Bit().constData());
    std::fflush(stdout);

    const int rc = host.run();
    if (!link.isEmpty())
        QFile::remove(link);
    ::close(slave);
    ::close(master);
    return rc;
}
