// SPDX-License-Identifier: Apache-2.0
// Throughput of SerialPort over a pseudo-terminal, next to plain read()/write() on the same
// kind of pty in the same run. Prints MB/s for each direction and the ratio.
#include "serialport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Pty
{
    int master = -1;
    int slave = -1;
    QByteArray path;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
        slave = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Pty()
    {
        ::close(slave);
        ::close(master);
    }
};

// What QSerialPort does to the device it opens, for the plain run.
void raw(int fd)
{
    termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
}

QByteArray pattern(int size)
{
    QByteArray d(size, 0);
    for (int i = 0; i < size; ++i)
        d[i] = char(i * 31 + (i >> 8));
    return d;
}

const int FarChunk = 65536;

// Throughput by the wall clock, and per second of this process's CPU time: the latter
// (both ends run in this process) varies far less on a loaded machine.
struct Rate
{
    double wall = 0;
    double cpu = 0;
    void keepBest(const Rate &r)
    {
        wall = qMax(wall, r.wall);
        cpu = qMax(cpu, r.cpu);
    }
};

struct Stopwatch
{
    QElapsedTimer wall;
    timespec cpu0 {};
    void start()
    {
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        wall.start();
    }
    Rate rate(int bytes) const
    {
        const double w = wall.nsecsElapsed() / 1e9;
        timespec cpu1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        const double c = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        return { bytes / w / 1e6, bytes / c / 1e6 };
    }
};

// Plain non-blocking read()/write() between the two ends, poll() in between. The near end
// (where SerialPort sits in the other run) moves at most chunk bytes per call; the far end
// is the same in every run.
Rate plainRun(Pty &pty, const QByteArray &data, bool toMaster, int chunk)
{
    const int from = toMaster ? pty.slave : pty.master;
    const int to = toMaster ? pty.master : pty.slave;
    const int fromChunk = toMaster ? chunk : FarChunk;
    const int toChunk = toMaster ? FarChunk : chunk;
    QByteArray got(data.size(), 0);
    int sent = 0, recvd = 0;
    Stopwatch t;
    t.start();
    while (recvd < data.size()) {
        pollfd fds[2] = { { from, short(sent < data.size() ? POLLOUT : 0), 0 }, { to, POLLIN, 0 } };
        ::poll(fds, 2, 1000);
        if (sent < data.size() && (fds[0].revents & POLLOUT)) {
            const ssize_t n = ::write(from, data.constData() + sent,
                                      size_t(qMin(fromChunk, data.size() - sent)));
            if (n > 0)
                sent += int(n);
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n
                = ::read(to, got.data() + recvd, size_t(qMin(toChunk, data.size() - recvd)));
            if (n > 0)
                recvd += int(n);
        }
    }
    const Rate r = t.rate(data.size());
    if (got != data)
        std::fprintf(stderr, "plain: data mismatch\n");
    return r;
}

// SerialPort on the near end (the slave, as the tool opens a device), the far end (master)
// on notifiers in the same event loop. bytewise: putChar/getChar as the protocol engines
// do; otherwise write()/read() in blocks, as a bulk consumer would.
Rate portRun(Pty &pty, const QByteArray &data, bool toMaster, bool bytewise)
{
    SerialPort port;
    if (!port.open(QString::fromLocal8Bit(pty.path), 2764800, 8, 0, 0)) {
        std::fprintf(stderr, "cannot open %s\n", pty.path.constData());
        std::exit(1);
    }
    QByteArray got(data.size(), 0);
    int sent = 0, recvd = 0;
    QEventLoop loop;
    QSocketNotifier readable(pty.master, QSocketNotifier::Read);
    QSocketNotifier writable(pty.master, QSocketNotifier::Write);
    Stopwatch t;

    if (toMaster) {
        writable.setEnabled(false);
        // Until the port refuses bytes; then a write is outstanding and readyWrite follows.
        auto push = [&] {
            if (bytewise) {
                const u8 *p = reinterpret_cast<const u8 *>(data.constData());
                while (sent < data.size() && port.putChar(p[sent]))
                    ++sent;
                return;
            }
            for (int n = -1; sent < data.size() && n != 0;) {
                n = port.write(data.constData() + sent, qMin(4096, data.size() - sent));
                sent += n;
            }
        };
        QObject::connect(&port, &SerialPort::readyWrite, push);
        QObject::connect(&readable, &QSocketNotifier::activated, [&] {
            ssize_t n;
            while (recvd < data.size()
                   && (n = ::read(pty.master, got.data() + recvd,
                                  size_t(qMin(FarChunk, data.size() - recvd))))
                       > 0)
                recvd += int(n);
            if (recvd >= data.size())
                loop.quit();
        });
        t.start();
        push();
    } else {
        readable.setEnabled(false);
        QObject::connect(&port, &SerialPort::readyRead, [&](SerialPort *p) {
            if (bytewise) {
                for (int c; (c = p->getChar()) >= 0 && recvd < data.size();)
                    got[recvd++] = char(c);
            } else {
                for (int n; (n = p->read(got.data() + recvd, qMin(4096, data.size() - recvd))) > 0;)
                    recvd += n;
            }
            if (recvd >= data.size())
                loop.quit();
        });
        QObject::connect(&writable, &QSocketNotifier::activated, [&] {
            const ssize_t n = ::write(pty.master, data.constData() + sent,
                                      size_t(qMin(FarChunk, data.size() - sent)));
            if (n > 0)
                sent += int(n);
            if (sent >= data.size())
                writable.setEnabled(false);
        });
        t.start();
    }
    loop.exec();
    const Rate r = t.rate(data.size());
    if (got != data)
        std::fprintf(stderr, "SerialPort: data mismatch\n");
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int size = (argc > 1 ? std::atoi(argv[1]) : 4) * 1024 * 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Optional: only "send" or "receive", for profiling one direction.
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    // and only one of plain, plain1K, port, byte (the others print 0).
    const QByteArray variant = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    auto want = [&](const char *v) { return variant.isEmpty() || variant == v; };
    const QByteArray data = pattern(size);

    // plain: 64 KiB calls, what the pty can do; plain1K: calls of at most 1024 bytes, the size
    // of the port's rings, so one system call per ring's worth as in SerialPort: the like-for-
    // like baseline. port: write()/read() in blocks; port/byte: putChar/getChar per byte.
    std::printf("pty throughput, %d MiB per run, best of %d; far end 64 KiB calls\n", size >> 20,
                rounds);
    std::printf("%-23s %-4s %7s %8s %7s %9s %12s %11s %13s\n", "direction", "MB/s", "plain",
                "plain1K", "port", "port/byte", "port/plain1K", "port/plain", "byte/plain1K");
    double worst[2] = { 1e9, 1e9 };
    for (bool toMaster : { true, false }) {
        if (!only.isEmpty() && only != (toMaster ? "send" : "receive"))
            continue;
        Rate plain, plain1k, bulk, bytewise;
        for (int r = 0; r < rounds; ++r) {
            Pty a, b, c, d;
            raw(a.slave);
            raw(b.slave);
            if (want("plain"))
                plain.keepBest(plainRun(a, data, toMaster, 65536));
            if (want("plain1K"))
                plain1k.keepBest(plainRun(b, data, toMaster, 1024));
            if (want("port"))
                bulk.keepBest(portRun(c, data, toMaster, false));
            if (want("byte"))
                bytewise.keepBest(portRun(d, data, toMaster, true));
        }
        std::printf("RESULT\tSerialPort %s, pty\t%.1f MB/s\tplain read/write 1 KiB %.1f MB/s (64 "
                    "KiB %.1f)\t%.2f\t>= 0.80\n",
                    toMaster ? "send" : "receive", bulk.wall, plain1k.wall, plain.wall,
                    bulk.wall / plain1k.wall);
        for (int cpu = 0; cpu < 2; ++cpu) {
            auto v = [cpu](const Rate &r) { return cpu ? r.cpu : r.wall; };
            worst[cpu] = qMin(worst[cpu], v(bulk) / v(plain1k));
            std::printf("%-23s %-4s %7.1f %8.1f %7.1f %9.1f %12.2f %11.2f %13.2f\n",
                        cpu            ? ""
                            : toMaster ? "send (port -> line)"
                                       : "receive (line -> port)",
                        cpu ? "cpu" : "wall", v(plain), v(plain1k), v(bulk), v(bytewise),
                        v(bulk) / v(plain1k), v(bulk) / v(plain), v(bytewise) / v(plain1k));
        }
    }
    // wall: MB per second elapsed; cpu: MB per second of this process's CPU time.
    std::printf("target: port/plain1K >= 0.80 (same 1 KiB transfers as the ring), worst "
                "direction: wall %.2f %s, cpu %.2f %s\n",
                worst[0], worst[0] >= 0.8 ? "met" : "NOT met", worst[1],
                worst[1] >= 0.8 ? "met" : "NOT met");
    // The fastest line rate of the tool, 2764800 baud at 10 bits a byte.
    std::printf("line rate at 2764800 baud: %.3f MB/s\n", 2764800 / 10 / 1e6);
    return 0;
}
