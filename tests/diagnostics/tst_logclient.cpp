// SPDX-License-Identifier: Apache-2.0
// The log client against consoles that do not play along: one whose connection queue is
// full (stopped or hung), and one that accepts but does not read.
#include "debuglogger.h"
#include "framereader.h"
#include "logcategories.h"
#include "logframe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

sockaddr_un consoleAddress()
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(LogFrame::localServerName());
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return addr;
}

// A console at the socket level, so the test decides when it accepts and reads.
class RawConsole
{
public:
    ~RawConsole()
    {
        for (int fd : m_clients)
            ::close(fd);
        if (m_fd >= 0) {
            ::close(m_fd);
            QFile::remove(LogFrame::localServerName());
        }
    }

    bool listen(int backlog)
    {
        QFile::remove(LogFrame::localServerName());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = consoleAddress();
        return m_fd >= 0
            && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0
            && ::listen(m_fd, backlog) == 0;
    }

    // Connects until the kernel refuses: the queue is full, as under a console that stopped
    // accepting. Returns the errno of the refusal.
    int fillQueue()
    {
        const sockaddr_un addr = consoleAddress();
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
                const int err = errno;
                ::close(fd);
                return err;
            }
            m_clients.push_back(fd);
        }
        return 0;
    }

    // Takes every waiting connection off the queue; returns the last one, or -1.
    int acceptAll()
    {
        int last = -1;
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return last;
            m_clients.push_back(fd);
            last = fd;
        }
    }

    static QByteArray readSome(int fd)
    {
        QByteArray bytes(256 * 1024, Qt::Uninitialized);
        const ssize_t n = ::recv(fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT);
        return n > 0 ? bytes.left(int(n)) : QByteArray();
    }

private:
    int m_fd = -1;
    std::vector<int> m_clients;
};

qint64 cpuMs()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return (qint64(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000
        + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

} // namespace

class TstLogClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void hungConsoleCostsNothing();
    void stalledConsoleBoundsTheQueue();

private:
    // One message, with the time spent on it (the log call and its delivery) added up.
    void logTimed(const QString &msg, qint64 *spentNs);

    QTemporaryDir m_runtime;
};

void TstLogClient::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
}

void TstLogClient::cleanup()
{
    delete DebugLogger::instance();
}

void TstLogClient::logTimed(const QString &msg, qint64 *spentNs)
{
    QElapsedTimer t;
    t.start();
    DebugLogger::log(lcApp(), DebugLogger::Debug, msg);
    QCoreApplication::sendPostedEvents(); // the queued send runs here
    *spentNs += t.nsecsElapsed();
}

void TstLogClient::hungConsoleCostsNothing()
{
    RawConsole console;
    QVERIFY(console.listen(0));
    QCOMPARE(console.fillQueue(), EAGAIN);

    const qint64 cpuBefore = cpuMs();
    QElapsedTimer wall;
    wall.start();
    qint64 spentNs = 0;
    {
        QElapsedTimer t;
        t.start();
        DebugLogger::create();
        spentNs += t.nsecsElapsed();
    }
    QVERIFY(!DebugLogger::instance()->isConnected());

    // Ten messages over 6 s: the first one 5 s after the start tries again and finds the
    // queue still full.
    qint64 retryAt = -1;
    for (int i = 1; i <= 10; ++i) {
        QTest::qWait(600);
        const qint64 now = wall.elapsed();
        if (retryAt < 0 && now >= 5000)
            retryAt = now;
        logTimed(QStringLiteral("message %1").arg(i), &spentNs);
        QVERIFY(!DebugLogger::instance()->isConnected());
    }
    QVERIFY(retryAt >= 0);
    // Generous bounds for a shared machine; a client that waits 100 ms per message, or spins
    // on connect(), is far beyond them.
    QVERIFY2(spentNs < 500 * 1000000LL, qPrintable(QString::number(spentNs / 1000000)));
    const qint64 cpu = cpuMs() - cpuBefore;
    QVERIFY2(cpu < 1500,
             qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu).arg(wall.elapsed())));

    // The console catches up. The failed retry started a new back-off, so the client tries
    // again only 5 s after it, and then its first frame is the greeting.
    QVERIFY(console.acceptAll() >= 0);
    logTimed(QStringLiteral("still backing off"), &spentNs);
    QVERIFY(!DebugLogger::instance()->isConnected());
    QCOMPARE(console.acceptAll(), -1);

    QTest::qWait(int(qMax<qint64>(0, retryAt + 5200 - wall.elapsed())));
    logTimed(QStringLiteral("back"), &spentNs);
    QVERIFY(DebugLogger::instance()->isConnected());
    const int fd = console.acceptAll();
    QVERIFY(fd >= 0);
    FrameReader reader;
    QTRY_VERIFY_WITH_TIMEOUT((reader.feed(RawConsole::readSome(fd)), reader.frames.size() >= 2),
                             5000);
    QCOMPARE(reader.frames.size(), 2);
    QVERIFY(reader.frames[0].second.mid(15).startsWith("Applikation: "));
    QCOMPARE(reader.frames[1].second.mid(15), QByteArray("back"));
}

void TstLogClient::stalledConsoleBoundsTheQueue()
{
    RawConsole console;
    QVERIFY(console.listen(4));
    DebugLogger::create();
    DebugLogger *logger = DebugLogger::instance();
    QVERIFY(logger->isConnected()); // taken into the queue at once, no wait
    const int fd = console.acceptAll();
    QVERIFY(fd >= 0);

    // 8 MiB of messages that nobody reads.
    const int total = 4000;
    const QString filler(2000, QLatin1Char('x'));
    qint64 highest = 0;
    for (int i = 0; i < total; ++i) {
        DebugLogger::log(lcApp(), DebugLogger::Debug, QStringLiteral("m%1 ").arg(i) + filler);
        if (i % 100 == 99) {
            QCoreApplication::processEvents();
            highest = qMax(highest, logger->queuedBytes());
        }
    }
    QCoreApplication::processEvents();
    QVERIFY2(highest <= DebugLogger::MaxQueuedBytes, qPrintable(QString::number(highest)));
    QVERIFY(highest > DebugLogger::MaxQueuedBytes / 2); // the bound was reached

    // The console reads again: the rest of the queue, then one line with the count.
    FrameReader reader;
    const auto droppedLine = [&] {
        for (const auto &f : reader.frames)
            if (f.second.contains("dropped"))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT((reader.feed(RawConsole::readSome(fd)), droppedLine()), 20000);
    DebugLogger::log(lcApp(), DebugLogger::Info, QStringLiteral("after"));
    QTRY_VERIFY_WITH_TIMEOUT(
        (reader.feed(RawConsole::readSome(fd)), reader.frames.last().second.endsWith("] after")),
        5000);

    QVERIFY(reader.frames[0].second.mid(15).startsWith("Applikation: "));
    int next = 0; // the kept messages are the first ones, in order, none missing
    int i = 1;
    for (; i < reader.frames.size() && reader.frames[i].second.mid(15).startsWith("m"); ++i, ++next)
        QVERIFY(
            reader.frames[i].second.mid(15).startsWith(QStringLiteral("m%1 ").arg(next).toUtf8()));
    QVERIFY(next > 0 && next < total);
    QCOMPARE(i, reader.frames.size() - 2);
    QCOMPARE(reader.frames[i].first, int(DebugLogger::Warning));
    QCOMPARE(
        QString::fromUtf8(reader.frames[i].second.mid(15)),
        QStringLiteral("%1 log messages dropped: the console did not read them").arg(total - next));
    QCOMPARE(reader.frames[i + 1].first, int(DebugLogger::Info));
}

QTEST_GUILESS_MAIN(TstLogClient)
#include "tst_logclient.moc"
