// SPDX-License-Identifier: Apache-2.0
// Log console under load: 4 clients each send 450,000 frames of 80 characters over the pipe
// as fast as they can. Measured side by side: the console's window showing every line, and
// the same frames merely read and decoded; seven passes of each, taking turns, the best of
// each counting (the display console's pace depends much on how fast this machine hands out
// fresh memory, which varies from pass to pass). The clients prepare their frames and connect
// first, and all start together when the console's clock starts. Each console runs in its own
// process so its peak memory is its own.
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

#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Clients = 4;
constexpr int TextLength = 80;
constexpr int Passes = 7;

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
    // Parsed by hand: the check runs inside the timed part of the decode-only console, and
    // must cost next to nothing beside the decoding it is held against.
    void see(const QString &text)
    {
        const QChar *p = text.constData(), *end = p + text.size();
        if (p == end || *p != QLatin1Char('c'))
            return; // the console's own lines
        auto number = [&](int *value) {
            int v = 0, digits = 0;
            while (++p < end && p->isDigit() && digits < 9) {
                v = v * 10 + (p->unicode() - '0');
                ++digits;
            }
            *value = v;
            return digits > 0 && p < end && *p == QLatin1Char(' ');
        };
        int client = -1, seq = -1;
        if (!number(&client) || !number(&seq) || client >= Clients || seq != next[client]
            || text.size() != TextLength)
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
    // Connected and ready: wait for the start.
    std::printf("connected\n");
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 3;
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

// The harness's start signal on standard input: the console's clock starts with it.
void onStart(QElapsedTimer *clock)
{
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier, clock]() {
        char buf[16];
        if (::read(STDIN_FILENO, buf, sizeof buf) < 0)
            std::perror("bench_logscope: start signal");
        if (!clock->isValid()) {
            clock->start();
            g_cpuAtStart = cpuMs();
        }
        notifier->setEnabled(false);
    });
}

// cpu is the console's CPU time when its clock stopped: the order check of the display
// console, after the clock, is not part of it.
void report(const char *mode, qint64 lines, qint64 ms, qint64 cpu, bool ok, qint64 heldBytes = 0)
{
    std::printf("%s lines=%lld ms=%lld cpums=%lld peakKiB=%ld heldKiB=%lld ok=%d\n", mode, lines,
                ms, cpu - g_cpuAtStart, peakKiB(), heldBytes / 1024, ok ? 1 : 0);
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
    onStart(&clock);
    qint64 total = 0;
    OrderCheck order;
    QVector<LogDecoder::Line> lines;
    QObject::connect(&server, &QLocalServer::newConnection, [&]() {
        while (QLocalSocket *s = server.nextPendingConnection()) {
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
                    report("decode", total, clock.elapsed(), cpuMs(), order.complete(frames));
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
    onStart(&clock);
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
        if (model->rowCount() < expected) {
            static QElapsedTimer progress;
            if (qEnvironmentVariableIsSet("BENCH_PROGRESS")
                && (!progress.isValid() || progress.elapsed() > 1000)) {
                progress.start();
                std::fprintf(stderr, "  %d lines, %lld ms CPU, %lld KiB held\n", model->rowCount(),
                             cpuMs() - g_cpuAtStart, model->memoryUsed() / 1024);
            }
        }
    });
    // The end is seen as the last rows arrive, not at the next tick.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&]() {
        if (model->rowCount() < expected)
            return;
        const qint64 ms = clock.elapsed();
        const qint64 cpu = cpuMs();
        OrderCheck order;
        for (int row = 0; row < model->rowCount(); ++row)
            order.see(model->text(row));
        std::fprintf(stderr,
                     "  display console holds %d lines in %lld KiB; longest timer gap %lld ms\n",
                     model->rowCount(), model->memoryUsed() / 1024, longestGap);
        report("display", model->rowCount() - 1 - 2 * Clients, ms, cpu, order.complete(frames),
               model->memoryUsed());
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
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 { QStringLiteral("--client"), QString::number(c), QString::number(frames) });
        clients << p;
    }
    for (QProcess *p : qAsConst(clients)) {
        while (!p->canReadLine() && p->waitForReadyRead(60000)) { }
        p->readLine();
    }
    console.write("go\n");
    console.waitForBytesWritten(5000);
    for (QProcess *p : qAsConst(clients)) {
        p->write("go\n");
        p->waitForBytesWritten(5000);
    }
    // A console that never sees all its lines (a lost line, a fault) must not hang the run.
    const bool done = console.waitForFinished(180000);
    if (!done) {
        console.kill();
        console.waitForFinished(5000);
    }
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

// CPU time to touch bytes of fresh memory once: what holding that many bytes costs at least,
// whatever the console does with them.
double freshMemoryMs(qint64 bytes)
{
    if (bytes <= 0)
        return 0;
    void *p
        = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return 0;
    madvise(p, size_t(bytes), MADV_HUGEPAGE);
    timespec a, b;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    std::memset(p, 1, size_t(bytes));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    munmap(p, size_t(bytes));
    return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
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
    // 1.8 million lines: long enough for steady figures, and under the window's line cap so
    // that every line stays.
    const int frames = args.isEmpty() ? 450000 : args.value(0).toInt();
    const qint64 maxFrames = (LogLineModel::DefaultMaxLines - 1 - 2 * Clients) / Clients;
    if (frames <= 0 || frames > maxFrames) {
        std::fprintf(stderr, "bench_logscope: frames per client must be 1 to %lld\n", maxFrames);
        return 2;
    }
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    std::printf("%d clients x %d frames of %d characters, %d passes each\n", Clients, frames,
                TextLength, Passes);
    struct Best
    {
        QByteArray line;
        double rate = 0, cpuRate = 0, worstRate = 1e30;
        bool ok = true;
        void see(const QByteArray &l)
        {
            const double r = field(l, "lines") * 1000.0 / qMax<qint64>(1, field(l, "ms"));
            const double c = field(l, "lines") * 1000.0 / qMax<qint64>(1, field(l, "cpums"));
            ok = ok && field(l, "ok") == 1;
            worstRate = qMin(worstRate, r);
            cpuRate = qMax(cpuRate, c);
            if (r > rate) {
                rate = r;
                line = l;
            }
        }
    } decode, display;
    for (int pass = 0; pass < Passes; ++pass) {
        const QByteArray d = runPass(QStringLiteral("decode"), frames);
        std::printf("  %s\n", d.constData());
        decode.see(d);
        const QByteArray s = runPass(QStringLiteral("display"), frames);
        std::printf("  %s\n", s.constData());
        display.see(s);
    }
    const qint64 lines = qint64(Clients) * frames;
    const double heldPerLine = field(display.line, "heldKiB") * 1024.0 / qMax<qint64>(1, lines);
    const double peakPerLine = field(display.line, "peakKiB") * 1024.0 / qMax<qint64>(1, lines);
    const double freshMs = freshMemoryMs(field(display.line, "heldKiB") * 1024);
    std::printf("decode only:  %10.0f lines/s best (worst %.0f), %10.0f per CPU second, peak %ld "
                "KiB\n",
                decode.rate, decode.worstRate, decode.cpuRate, long(field(decode.line, "peakKiB")));
    std::printf("display:      %10.0f lines/s best (worst %.0f), %10.0f per CPU second, peak %ld "
                "KiB\n",
                display.rate, display.worstRate, display.cpuRate,
                long(field(display.line, "peakKiB")));
    std::printf("memory per line: %.1f bytes held by the window, %.1f bytes of peak RSS; touching "
                "that much fresh memory takes %.0f ms here\n",
                heldPerLine, peakPerLine, freshMs);
    const bool ok = decode.ok && display.ok;
    std::printf("display/decode ratio: %.3f wall, %.3f CPU (target >= 0.80); all lines in order: "
                "%s\n",
                display.rate / qMax(1.0, decode.rate), display.cpuRate / qMax(1.0, decode.cpuRate),
                ok ? "yes" : "NO");
    std::printf("RESULT\tlog console display, %d x %d frames, best of %d (%.0f bytes a line held, "
                "peak %ld MiB)\t%.0f lines/s (worst %.0f)\tdecode only %.0f lines/s (worst %.0f)"
                "\t%.2f\t>= 0.80\n",
                Clients, frames, Passes, heldPerLine, long(field(display.line, "peakKiB") / 1024),
                display.rate, display.worstRate, decode.rate, decode.worstRate,
                display.rate / qMax(1.0, decode.rate));
    std::printf("RESULT\tlog console display per CPU second of the console\t%.0f lines/s\tdecode "
                "only %.0f lines/s (fresh memory for the lines alone: %.0f ms)\t%.2f\t-\n",
                display.cpuRate, decode.cpuRate, freshMs,
                display.cpuRate / qMax(1.0, decode.cpuRate));
    return ok ? 0 : 1;
}
