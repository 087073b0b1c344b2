// Log console under load: 4 clients each send 250,000 frames of 80 characters over the pipe
// as fast as they can. Measured twice, side by side: the console's window showing every
// line, and the same frames merely read and decoded. Each console runs in its own process
// so its peak memory is its own.
//
// Usage: bench_logscope [frames per client]
// BENCH_PROGRESS=1 prints the display console's progress; BENCH_HIDDEN=1 keeps its window
// hidden (no painting), to see what storing the lines alone costs.

#include "logdecoder.h"
#include "logframe.h"
#include "loglinemodel.h"
#include "logwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int Clients = 4;
constexpr int TextLength = 80;

long peakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

QByteArray lineText(int client, int seq)
{
    QByteArray t
        = QByteArray("c") + QByteArray::number(client) + ' ' + QByteArray::number(seq) + ' ';
    t.append(QByteArray(TextLength - t.size(), 'a' + char(seq % 26)));
    return t;
}

// Checks that each client's lines came complete and in order.
struct OrderCheck
{
    QVector<int> next = QVector<int>(Clients, 0);
    bool ok = true;
    void see(const QString &text)
    {
        if (!text.startsWith(QLatin1Char('c')))
            return; // the console's own lines
        const int space = text.indexOf(QLatin1Char(' '));
        const int client = text.midRef(1, space - 1).toInt();
        const int seq
            = text.midRef(space + 1, text.indexOf(QLatin1Char(' '), space + 1) - space - 1).toInt();
        if (client < 0 || client >= Clients || seq != next[client] || text.size() != TextLength)
            ok = false;
        else
            ++next[client];
    }
    bool complete(int frames) const
    {
        for (int n : next)
            if (n != frames)
                return false;
        return ok;
    }
};

int runClient(int client, int frames)
{
    QByteArray all;
    all.reserve(frames * (TextLength + LogFrame::HeaderSize));
    for (int i = 0; i < frames; ++i)
        all += LogFrame::encode(i % 6 - 1, lineText(client, i));
    QLocalSocket socket;
    socket.connectToServer(LogFrame::localServerName());
    if (!socket.waitForConnected(5000))
        return 1;
    const int piece = 64 * 1024;
    for (int at = 0; at < all.size(); at += piece) {
        socket.write(all.constData() + at, qMin(piece, all.size() - at));
        while (socket.bytesToWrite() > 4 * piece)
            if (!socket.waitForBytesWritten(30000))
                return 2;
    }
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(30000))
            return 2;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(30000);
    return 0;
}

// CPU time of this process so far; the machine may be shared, so wall time alone misleads.
qint64 cpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000
        + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

qint64 g_cpuAtStart = 0;

void report(const char *mode, qint64 lines, qint64 ms, bool ok)
{
    std::printf("%s lines=%lld ms=%lld cpums=%lld peakKiB=%ld ok=%d\n", mode, lines, ms,
                cpuMs() - g_cpuAtStart, peakKiB(), ok ? 1 : 0);
    std::fflush(stdout);
}

// Reads and decodes only.
int runDecodeConsole(int frames)
{
    QLocalServer server;
    QLocalServer::removeServer(LogFrame::localServerName());
    if (!server.listen(LogFrame::localServerName()))
        return 1;
    QElapsedTimer clock;
    qint64 total = 0;
    OrderCheck order;
    QVector<LogDecoder::Line> lines;
    QObject::connect(&server, &QLocalServer::newConnection, [&]() {
        while (QLocalSocket *s = server.nextPendingConnection()) {
            if (!clock.isValid()) {
                clock.start();
                g_cpuAtStart = cpuMs();
            }
            auto *decoder = new LogDecoder;
            QObject::connect(s, &QObject::destroyed, [decoder]() { delete decoder; });
            QObject::connect(s, &QLocalSocket::readyRead, [&, s, decoder]() {
                char chunk[64 * 1024];
                qint64 n;
                while ((n = s->read(chunk, sizeof chunk)) > 0) {
                    decoder->feed(chunk, n, lines);
                    total += lines.size();
                    for (const auto &l : qAsConst(lines))
                        order.see(l.text);
                    lines.clear();
                }
                if (total == qint64(Clients) * frames) {
                    report("decode", total, clock.elapsed(), order.complete(frames));
                    qApp->quit();
                }
            });
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return qApp->exec();
}

// The console's own window, shown (offscreen), with everything it does per line.
int runDisplayConsole(int frames)
{
    QLocalServer::removeServer(LogFrame::localServerName());
    LogWindow window;
    window.resize(1000, 700);
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN"))
        window.show();
    if (!window.startLocal())
        return 1;
    QElapsedTimer clock;
    const LogLineModel *model = window.lines();
    // Status line, and per client its connection line, its lines and its closing line.
    const int expected = 1 + Clients * (frames + 2);
    QTimer poll;
    poll.setInterval(10);
    // The longest gap between two ticks of the 10 ms timer: how long the window can go
    // without reacting while the clients send.
    QElapsedTimer tick;
    qint64 longestGap = 0;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (tick.isValid() && clock.isValid())
            longestGap = qMax(longestGap, tick.elapsed());
        tick.start();
        if (!clock.isValid() && model->rowCount() > 1) {
            clock.start();
            g_cpuAtStart = cpuMs();
        }
        if (model->rowCount() < expected) {
            static QElapsedTimer progress;
            if (qEnvironmentVariableIsSet("BENCH_PROGRESS")
                && (!progress.isValid() || progress.elapsed() > 1000)) {
                progress.start();
                std::fprintf(stderr, "  %d lines, %lld ms CPU, %lld KiB held\n", model->rowCount(),
                             cpuMs() - g_cpuAtStart, model->memoryUsed() / 1024);
            }
            return;
        }
        const qint64 ms = clock.elapsed();
        OrderCheck order;
        for (int row = 0; row < model->rowCount(); ++row)
            order.see(model->text(row));
        std::fprintf(stderr,
                     "  display console holds %d lines in %lld KiB; longest timer gap %lld ms\n",
                     model->rowCount(), model->memoryUsed() / 1024, longestGap);
        report("display", model->rowCount() - 1 - 2 * Clients, ms, order.complete(frames));
        qApp->quit();
    });
    poll.start();
    std::printf("ready\n");
    std::fflush(stdout);
    return qApp->exec();
}

// Starts one console and its clients; returns the console's report line.
QByteArray runPass(const QString &mode, int frames)
{
    QProcess console;
    console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    console.start(QCoreApplication::applicationFilePath(),
                  { QStringLiteral("--console"), mode, QString::number(frames) });
    if (!console.waitForReadyRead(10000))
        return "console did not start";
    console.readLine();
    QList<QProcess *> clients;
    for (int c = 0; c < Clients; ++c) {
        auto *p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(),
                 { QStringLiteral("--client"), QString::number(c), QString::number(frames) });
        clients << p;
    }
    const bool done = console.waitForFinished(-1);
    for (QProcess *p : clients) {
        p->waitForFinished(30000);
        delete p;
    }
    return done ? console.readAll().trimmed() : QByteArray("console timed out");
}

qint64 field(const QByteArray &line, const char *name)
{
    for (const QByteArray &part : line.split(' '))
        if (part.startsWith(QByteArray(name) + '='))
            return part.mid(int(qstrlen(name)) + 1).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&]() {
        QStringList a;
        for (int i = 1; i < argc; ++i)
            a << QString::fromLocal8Bit(argv[i]);
        return a;
    }();
    if (args.value(0) == QLatin1String("--client")) {
        QCoreApplication app(argc, argv);
        return runClient(args.value(1).toInt(), args.value(2).toInt());
    }
    if (args.value(0) == QLatin1String("--console")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return args.value(1) == QLatin1String("display") ? runDisplayConsole(args.value(2).toInt())
                                                         : runDecodeConsole(args.value(2).toInt());
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const int frames = args.isEmpty() ? 250000 : args.value(0).toInt();
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    std::printf("%d clients x %d frames of %d characters\n", Clients, frames, TextLength);
    const QByteArray decode = runPass(QStringLiteral("decode"), frames);
    std::printf("  %s\n", decode.constData());
    const QByteArray display = runPass(QStringLiteral("display"), frames);
    std::printf("  %s\n", display.constData());

    const double decodeRate
        = field(decode, "lines") * 1000.0 / qMax<qint64>(1, field(decode, "ms"));
    const double displayRate
        = field(display, "lines") * 1000.0 / qMax<qint64>(1, field(display, "ms"));
    const double decodeCpuRate
        = field(decode, "lines") * 1000.0 / qMax<qint64>(1, field(decode, "cpums"));
    const double displayCpuRate
        = field(display, "lines") * 1000.0 / qMax<qint64>(1, field(display, "cpums"));
    std::printf(
        "decode only:  %10.0f lines/s (%10.0f per CPU second of the console), peak %ld KiB\n",
        decodeRate, decodeCpuRate, long(field(decode, "peakKiB")));
    std::printf(
        "display:      %10.0f lines/s (%10.0f per CPU second of the console), peak %ld KiB\n",
        displayRate, displayCpuRate, long(field(display, "peakKiB")));
    std::printf(
        "display/decode ratio: %.3f wall, %.3f CPU (target >= 0.50); all lines in order: %s\n",
        displayRate / qMax(1.0, decodeRate), displayCpuRate / qMax(1.0, decodeCpuRate),
        field(decode, "ok") == 1 && field(display, "ok") == 1 ? "yes" : "NO");
    std::printf("RESULT\tlog console display, %d x %d frames (peak %ld MiB)\t%.0f lines/s\tdecode only %.0f lines/s\t%.2f\t>= 0.50\n",
                Clients, frames, long(field(display, "peakKiB") / 1024), displayRate, decodeRate,
                displayRate / qMax(1.0, decodeRate));
    return field(display, "ok") == 1 ? 0 : 1;
}
