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

// Plain non-blocking read()/write() between the two ends, poll() in between, at most
// chunk bytes per call.
double plainRun(Pty &pty, const QByteArray &data, bool toMaster, int chunk)
{
    const int from = toMaster ? pty.slave : pty.master;
    const int to = toMaster ? pty.master : pty.slave;
    QByteArray got(data.size(), 0);
    int sent = 0, recvd = 0;
    char buf[65536];
    QElapsedTimer t;
    t.start();
    while (recvd < data.size()) {
        pollfd fds[2] = { { from, short(sent < data.size() ? POLLOUT : 0), 0 }, { to, POLLIN, 0 } };
        ::poll(fds, 2, 1000);
        if (sent < data.size() && (fds[0].revents & POLLOUT)) {
            const ssize_t n
                = ::write(from, data.constData() + sent, size_t(qMin(chunk, data.size() - sent)));
            if (n > 0)
                sent += int(n);
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(to, buf, size_t(chunk));
            if (n > 0) {
                memcpy(got.data() + recvd, buf, size_t(n));
                recvd += int(n);
            }
        }
    }
    const double secs = t.nsecsElapsed() / 1e9;
    if (got != data)
        std::fprintf(stderr, "plain: data mismatch\n");
    return data.size() / secs / 1e6;
}

// SerialPort on one end (the slave, as the tool opens a device), the master on a notifier.
double portRun(Pty &pty, const QByteArray &data, bool toMaster)
{
    SerialPort port;
    if (!port.open(QString::fromLocal8Bit(pty.path), 2764800, 8, 0, 0)) {
        std::fprintf(stderr, "cannot open %s\n", pty.path.constData());
        std::exit(1);
    }
    QByteArray got;
    got.reserve(data.size());
    int sent = 0;
    QEventLoop loop;
    QSocketNotifier readable(pty.master, QSocketNotifier::Read);
    QSocketNotifier writable(pty.master, QSocketNotifier::Write);
    QElapsedTimer t;

    if (toMaster) {
        writable.setEnabled(false);
        auto push = [&] {
            const u8 *p = reinterpret_cast<const u8 *>(data.constData());
            while (sent < data.size() && port.putChar(p[sent]))
                ++sent;
        };
        QObject::connect(&port, &SerialPort::readyWrite, push);
        QObject::connect(&readable, &QSocketNotifier::activated, [&] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(pty.master, buf, sizeof buf)) > 0)
                got.append(buf, int(n));
            if (got.size() >= data.size())
                loop.quit();
        });
        t.start();
        push();
    } else {
        readable.setEnabled(false);
        QObject::connect(&port, &SerialPort::readyRead, [&](SerialPort *p) {
            for (int c; (c = p->getChar()) >= 0;)
                got.append(char(c));
            if (got.size() >= data.size())
                loop.quit();
        });
        QObject::connect(&writable, &QSocketNotifier::activated, [&] {
            const ssize_t n = ::write(pty.master, data.constData() + sent,
                                      size_t(qMin(65536, data.size() - sent)));
            if (n > 0)
                sent += int(n);
            if (sent >= data.size())
                writable.setEnabled(false);
        });
        t.start();
    }
    loop.exec();
    const double secs = t.nsecsElapsed() / 1e9;
    if (got != data)
        std::fprintf(stderr, "SerialPort: data mismatch\n");
    return data.size() / secs / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int size = (argc > 1 ? std::atoi(argv[1]) : 4) * 1024 * 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QByteArray data = pattern(size);

    // plain: 64 KiB calls, what the pty can do; plain/1K: calls of at most 1024 bytes, the
    // size of the port's rings, so one transfer per ring's worth as in SerialPort.
    std::printf("pty throughput, %d MiB per run, best of %d (MB/s)\n", size >> 20, rounds);
    std::printf("%-24s %9s %9s %11s %11s %11s\n", "direction", "plain", "plain/1K", "SerialPort",
                "port/plain", "port/plain1K");
    for (bool toMaster : { true, false }) {
        double plain = 0, plain1k = 0, port = 0;
        for (int r = 0; r < rounds; ++r) {
            Pty a, b, c;
            raw(a.slave);
            raw(b.slave);
            plain = qMax(plain, plainRun(a, data, toMaster, 65536));
            plain1k = qMax(plain1k, plainRun(b, data, toMaster, 1024));
            port = qMax(port, portRun(c, data, toMaster));
        }
        std::printf("%-24s %9.1f %9.1f %11.1f %11.2f %11.2f\n",
                    toMaster ? "send (port -> line)" : "receive (line -> port)", plain, plain1k,
                    port, port / plain, port / plain1k);
    }
    // The fastest line rate of the tool, 2764800 baud at 10 bits a byte.
    std::printf("line rate at 2764800 baud: %.3f MB/s\n", 2764800 / 10 / 1e6);
    return 0;
}
