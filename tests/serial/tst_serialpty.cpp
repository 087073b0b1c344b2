// SPDX-License-Identifier: Apache-2.0
// SerialPort on its real backend over a pseudo-terminal pair.
#include "logcapture.h"
#include "ptyhelper.h"
#include "serialport.h"

#include <QSocketNotifier>
#include <QtTest>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TstSerialPty : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void bulkBothWays_data();
    void bulkBothWays();
    void burstTakenInOneTurn();
    void rates_data();
    void rates();
    void rtsOnPtyFails();
    void hangUpClosesPort();
    void clearOnRealDevice();
    void missingDevice();
    void deniedDevice();

private:
    PtyPair m_pty;
    SerialPort *m_port = nullptr;
};

void TstSerialPty::init()
{
    QVERIFY(m_pty.open());
    m_port = new SerialPort;
}

void TstSerialPty::cleanup()
{
    delete m_port;
    m_port = nullptr;
    m_pty.close();
}

static QByteArray pattern(int size, int seed)
{
    QByteArray data(size, 0);
    quint32 x = quint32(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

void TstSerialPty::bulkBothWays_data()
{
    QTest::addColumn<bool>("bytewise");
    QTest::newRow("write/read") << false;
    QTest::newRow("putChar/getChar") << true;
}

// Both directions at once, with the device refusing bytes now and then (full pty
// buffers). A refused byte always has a write outstanding, whose completion raises
// readyWrite.
void TstSerialPty::bulkBothWays()
{
    QFETCH(bool, bytewise);
    const int size = 64 * 1024;
    const QByteArray out = pattern(size, 1); // SerialPort -> master
    const QByteArray in = pattern(size, 2); // master -> SerialPort
    QVERIFY(m_port->open(m_pty.slavePath, 115200, 8, 0, 0));

    QByteArray got, masterGot;
    int sent = 0, masterSent = 0;
    auto push = [&] {
        if (bytewise) {
            while (sent < size && m_port->putChar(u8(out[sent])))
                ++sent;
            return;
        }
        for (int n = -1; sent < size && n != 0;) {
            n = m_port->write(out.constData() + sent, qMin(4096, size - sent));
            sent += n;
        }
    };
    connect(m_port, &SerialPort::readyWrite, this, push);
    connect(m_port, &SerialPort::readyRead, this, [&](SerialPort *p) {
        if (bytewise) {
            for (int c; (c = p->getChar()) >= 0;)
                got.append(char(c));
            return;
        }
        char buf[700];
        for (int n; (n = p->read(buf, int(sizeof buf))) > 0;)
            got.append(buf, n);
    });

    QSocketNotifier readable(m_pty.master, QSocketNotifier::Read);
    QSocketNotifier writable(m_pty.master, QSocketNotifier::Write);
    connect(&readable, &QSocketNotifier::activated, this, [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_pty.master, buf, sizeof buf)) > 0)
            masterGot.append(buf, int(n));
    });
    connect(&writable, &QSocketNotifier::activated, this, [&] {
        const ssize_t n = ::write(m_pty.master, in.constData() + masterSent,
                                  size_t(qMin(4096, size - masterSent)));
        if (n > 0)
            masterSent += int(n);
        if (masterSent == size)
            writable.setEnabled(false);
    });

    push();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= size && masterGot.size() >= size, 30000);
    QVERIFY(got == in);
    QVERIFY(masterGot == out);
    QVERIFY(m_port->isOpen());
}

// What the device already holds when a read completes is taken in the same turn, as far
// as the consumer makes room: one readyRead for a burst three times the ring.
void TstSerialPty::burstTakenInOneTurn()
{
    QVERIFY(m_port->open(m_pty.slavePath, 115200, 8, 0, 0));
    QByteArray got;
    int calls = 0;
    connect(m_port, &SerialPort::readyRead, this, [&](SerialPort *p) {
        ++calls;
        char buf[512];
        for (int n; (n = p->read(buf, int(sizeof buf))) > 0;)
            got.append(buf, n);
    });
    const QByteArray in = pattern(3000, 7);
    QCOMPARE(::write(m_pty.master, in.constData(), size_t(in.size())), ssize_t(in.size()));
    // Wait without running the event loop until the line discipline holds it all.
    int queued = 0;
    for (int i = 0; i < 2000 && queued < in.size(); ++i) {
        if (::ioctl(m_pty.slave, TIOCINQ, &queued) != 0)
            break;
        if (queued < in.size())
            ::usleep(1000);
    }
    QCOMPARE(queued, in.size());
    QTRY_COMPARE(calls, 1);
    QCOMPARE(got, in);
}

void TstSerialPty::rates_data()
{
    QTest::addColumn<int>("rate");
    for (int r :
         { 9600, 115200, 128000, 230400, 460800, 500000, 921600, 1382400, 1843200, 2764800 })
        QTest::newRow(qPrintable(QString::number(r))) << r;
}

// A pty takes any speed: the rate must arrive in the kernel's line settings exactly,
// including those without a B constant.
void TstSerialPty::rates()
{
    QFETCH(int, rate);
    QVERIFY(m_port->open(m_pty.slavePath, 9600, 8, 0, 0));
    LogCapture log;
    QVERIFY2(m_port->configure(rate, 8, SerialBackend::NoParity, SerialBackend::OneStop),
             qPrintable(log.lines.join('\n')));
    QCOMPARE(m_port->baudrate(), rate);
    QCOMPARE(m_pty.slaveSpeed(), rate);
    QVERIFY(!log.contains("could not"));

    // The line still carries bytes after the change.
    QVERIFY(m_port->write("ok") == 2);
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 char buf[16];
                                 const ssize_t n = ::read(m_pty.master, buf, sizeof buf);
                                 if (n > 0)
                                     got.append(buf, int(n));
                                 return got == "ok";
                             }()),
                             5000);
}

void TstSerialPty::rtsOnPtyFails()
{
    QVERIFY(m_port->open(m_pty.slavePath, 115200, 8, 0, 0));
    LogCapture log;
    QVERIFY(!m_port->setRTS(true));
    QVERIFY(!m_port->setRTS(false));
    // One plain note per device, however often a run pulses the line.
    QCOMPARE(log.lines.filter("has no RTS line").size(), 1);
    QVERIFY2(log.contains(QString("has no RTS line to switch (%1").arg(ENOTTY)),
             qPrintable(log.lines.join('\n')));
    QVERIFY(m_port->isOpen());
    // Line settings without modem lines still work afterwards.
    QVERIFY(m_port->configure(9600, 8, SerialBackend::NoParity, SerialBackend::OneStop));
}

// The far end going away (a USB adapter pulled out) fails the outstanding read.
void TstSerialPty::hangUpClosesPort()
{
    QVERIFY(m_port->open(m_pty.slavePath, 115200, 8, 0, 0));
    int errors = 0;
    bool openInSlot = true;
    connect(m_port, &SerialPort::portError, this, [&] {
        ++errors;
        openInSlot = m_port->isOpen();
    });
    LogCapture log;
    ::close(m_pty.master);
    m_pty.master = -1;
    QTRY_COMPARE_WITH_TIMEOUT(errors, 1, 5000);
    QVERIFY(!openInSlot);
    QVERIFY(log.lines.contains("port read error"));
    QCOMPARE(log.count("port closed"), 1);
    QVERIFY(!m_port->putChar('x'));
}

// clear() (every attach) drops what has been received, also beyond a full ring, but bytes
// already handed to the device still go out, with no stale completion afterwards.
// The device takes the 600 bytes at once here; a write still outstanding would be dropped.
void TstSerialPty::clearOnRealDevice()
{
    QVERIFY(m_port->open(m_pty.slavePath, 115200, 8, 0, 0));
    QSignalSpy ready(m_port, &SerialPort::readyRead);
    const QByteArray in = pattern(3000, 5);
    QCOMPARE(::write(m_pty.master, in.constData(), size_t(in.size())), ssize_t(in.size()));
    QTRY_COMPARE(ready.count(), 1);
    QTest::qWait(50); // the rest reaches the device's buffer behind the full ring

    const QByteArray out = pattern(600, 6);
    QCOMPARE(m_port->write(out), 600);
    LogCapture log;
    m_port->clear();
    QCOMPARE(m_port->getChar(), -1);
    QCOMPARE(m_port->write("xyz"), 3);
    QCOMPARE(::write(m_pty.master, "new", 3), ssize_t(3));
    QByteArray got;
    QTRY_VERIFY(([&] {
        for (int c; (c = m_port->getChar()) >= 0;)
            got.append(char(c));
        return got.size() >= 3;
    }()));
    QCOMPARE(got, QByteArray("new"));

    QByteArray masterGot;
    QTRY_VERIFY(([&] {
        char buf[1024];
        const ssize_t n = ::read(m_pty.master, buf, sizeof buf);
        if (n > 0)
            masterGot.append(buf, int(n));
        return masterGot.size() >= 603;
    }()));
    QTest::qWait(20);
    QCOMPARE(masterGot, out + "xyz");
    QVERIFY(!log.contains("FIFO"));
    QVERIFY(m_port->isOpen());
}

void TstSerialPty::missingDevice()
{
    LogCapture log;
    QVERIFY(!m_port->open("ttyQuorNone", 115200, 8, 0, 0));
    QVERIFY(!m_port->isOpen());
    QCOMPARE(log.lines.value(0), QString("port open ttyQuorNone @ 115200"));
    QVERIFY2(log.contains(QString("port could not open /dev/ttyQuorNone: %1 (").arg(ENOENT)),
             qPrintable(log.lines.join('\n')));
}

// The user is told the system's reason (not in the dialout group, typically).
void TstSerialPty::deniedDevice()
{
    QVERIFY(::fchmod(m_pty.slave, 0) == 0);
    const QString want = QString("port could not open %1: %2 (Permission denied)")
                             .arg(m_pty.slavePath)
                             .arg(EACCES);
    if (::geteuid() != 0) {
        LogCapture log;
        QVERIFY(!m_port->open(m_pty.slavePath, 115200, 8, 0, 0));
        QVERIFY2(log.lines.contains(want), qPrintable(log.lines.join('\n')));
        return;
    }
    // root opens anything: try it as nobody in a child.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        int rc = 3;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            LogCapture log;
            const bool opened = m_port->open(m_pty.slavePath, 115200, 8, 0, 0);
            rc = !opened && log.lines.contains(want) ? 0 : 1;
        }
        ::_exit(rc);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(TstSerialPty)
#include "tst_serialpty.moc"
