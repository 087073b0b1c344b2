// SPDX-License-Identifier: Apache-2.0
// The port list: system ports from QSerialPortInfo and sysfs, then the virtual ones named
// in QUORFLASH_PORTS.
#include "logcapture.h"
#include "ptyhelper.h"
#include "serialport.h"

#include <QtTest>

class TstEnumeratePorts : public QObject
{
    Q_OBJECT
private slots:
    void virtualPortsFollowSystemPorts();
    void systemPortsHaveBus();
};

// The variable lists a, an empty entry, a missing path and b. The empty entry and the missing path
// must add no port, so the last two entries are a and b, after every system port.
void TstEnumeratePorts::virtualPortsFollowSystemPorts()
{
    PtyPair a, b;
    QVERIFY(a.open() && b.open());
    const QString missing = "/nonexistent/quor-tty";
    qputenv("QUORFLASH_PORTS", (a.slavePath + "::" + missing + ":" + b.slavePath).toLocal8Bit());

    LogCapture log;
    // Two refreshes must give equal lists, and across both the missing path is logged only once.
    const QList<PortInfo> first = SerialPort::enumeratePorts();
    const QList<PortInfo> second = SerialPort::enumeratePorts();
    QCOMPARE(first, second);
    // The missing path is reported once, not on every refresh.
    QCOMPARE(log.lines.filter(missing).size(), 1);

    QVERIFY(first.size() >= 2);
    const PortInfo va = first.at(first.size() - 2);
    const PortInfo vb = first.last();
    QCOMPARE(va.portName, a.slavePath);
    QCOMPARE(va.location, a.slavePath);
    QCOMPARE(va.enumerator, QString("virtual"));
    QVERIFY(!va.friendlyName.isEmpty());
    QCOMPARE(vb.portName, b.slavePath);
    // Every entry before the two virtual ones comes from the system enumerators.
    for (int i = 0; i < first.size() - 2; ++i)
        QVERIFY(first.at(i).enumerator != "virtual");

    // The listed name is what open() takes.
    SerialPort port;
    // A virtual port's name is its full slave path, and open() accepts it as is.
    QVERIFY(port.open(va.portName, 115200, 8, 0, 0));
    qunsetenv("QUORFLASH_PORTS");
}

// With no virtual ports set, each listed port must have a bare device name, a location of /dev/
// plus that name, and an enumerator that is non-empty and lacks "serial". The test skips on a
// machine with no ports.
void TstEnumeratePorts::systemPortsHaveBus()
{
    qunsetenv("QUORFLASH_PORTS");
    const QList<PortInfo> ports = SerialPort::enumeratePorts();
    if (ports.isEmpty())
        QSKIP("no serial port on this machine");
    for (const PortInfo &p : ports) {
        QVERIFY(!p.portName.isEmpty());
        QVERIFY(!p.portName.startsWith('/'));
        QCOMPARE(p.location, "/dev/" + p.portName);
        QVERIFY2(!p.enumerator.isEmpty() && !p.enumerator.contains("serial"),
                 qPrintable(p.enumerator));
    }
}

QTEST_GUILESS_MAIN(TstEnumeratePorts)
#include "tst_enumerateports.moc"
