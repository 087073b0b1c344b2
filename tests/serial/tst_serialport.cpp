// SPDX-License-Identifier: Apache-2.0
// Queue logic of SerialPort on the fake backend: ring limits, contiguous transfers,
// signal arming, line settings and failure paths.
#include "fakeserialbackend.h"
#include "logcapture.h"
#include "serialport.h"

#include <QSignalSpy>
#include <QtTest>

// Runs SerialPort on FakeSerialBackend, whose auto read, write and complete switches let each test
// choose when a transfer finishes. The tests check the resulting queue sizes, signal counts, fake
// settings and log lines.
class TstSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void openNames_data();
    void openNames();
    void openFailures_data();
    void openFailures();
    void closeTwice();

    void transmitQueueLimit();
    void writesTakeContiguousRegions();
    void writeTakesAllWhileDeviceAccepts();
    void receiveRingFullStopsReading();
    void readTakesQueuedBytes();
    void readyReadOncePerBurst();
    void readyRecoveredWithinSlot();
    void readyWriteArmedByPutChar();

    void rtsKeptUntilOpen();
    void lineSettings_data();
    void lineSettings();
    void rtsFailure();

    void transferFailures_data();
    void transferFailures();
    void clearDropsOutstandingWrite();
    void clearDiscardsReceived();
    void fakeResponderAnswers();

private:
    SerialPort *m_port = nullptr;
    FakeSerialBackend *m_fake = nullptr;
};

void TstSerialPort::init()
{
    m_fake = new FakeSerialBackend;
    // Each test gets a new fake and port. The port is not opened here, so a test can set the
    // fake's switches and errors before calling open.
    m_port = new SerialPort(m_fake);
}

void TstSerialPort::cleanup()
{
    delete m_port;
    m_port = nullptr;
}

void TstSerialPort::openNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    // A bare name gets "/dev/" in front with its case kept; an absolute path passes through
    // unchanged.
    QTest::newRow("plain") << "ttyUSB0"
                           << "/dev/ttyUSB0";
    QTest::newRow("case kept") << "ttyacm1"
                               << "/dev/ttyacm1";
    QTest::newRow("absolute") << "/dev/pts/7"
                              << "/dev/pts/7";
}

void TstSerialPort::openNames()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    LogCapture log;
    // The open arguments are name, rate, data bits and parity and stop codes; the checks below
    // show that codes 0 and 0 select NoParity and OneStop.
    QVERIFY(m_port->open(name, 115200, 8, 0, 0));
    QVERIFY(m_port->isOpen());
    QCOMPARE(m_fake->openedPath(), path);
    QCOMPARE(m_port->baudrate(), 115200);
    QCOMPARE(m_fake->settings().baudrate, 115200);
    QCOMPARE(m_fake->settings().dataBits, 8);
    QCOMPARE(m_fake->settings().parity, SerialBackend::NoParity);
    QCOMPARE(m_fake->settings().stopBits, SerialBackend::OneStop);
    QCOMPARE(log.lines.value(0), QString("port open %1 @ 115200").arg(name));
    QVERIFY(log.lines.contains("SerialPort::configure(baudrate=115200)"));
    // A read is outstanding straight away, over the whole ring.
    QVERIFY(m_fake->readPending());
    // 1024 is the receive ring's size, and all of it is free right after open.
    QCOMPARE(m_fake->pendingReadSize(), 1024);
}

void TstSerialPort::openFailures_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("line");
    // In the "device" row the open call itself fails with errno 13. In the "state" row the open
    // succeeds but reading the line state fails with 22, and the port must still end up closed.
    QTest::newRow("device") << true << "port could not open /dev/ttyS9: 13 (Permission denied)";
    QTest::newRow("state") << false << "port could not get state: 22";
}

void TstSerialPort::openFailures()
{
    QFETCH(bool, openFails);
    QFETCH(QString, line);
    if (openFails)
        m_fake->setOpenError(13, "Permission denied");
    else
        m_fake->setStateError(22);
    LogCapture log;
    QVERIFY(!m_port->open("ttyS9", 9600, 8, 0, 0));
    QVERIFY(!m_port->isOpen());
    QVERIFY(!m_fake->isOpen());
    QVERIFY2(log.lines.contains(line), qPrintable(log.lines.join('\n')));
    // The rate stays 0 because a failed open never records it.
    QCOMPARE(m_port->baudrate(), 0);
}

void TstSerialPort::closeTwice()
{
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    LogCapture log;
    m_port->close();
    m_port->close();
    // The second close finds the port already closed and logs nothing.
    QCOMPARE(log.lines, QStringList { "port closed" });
    QVERIFY(!m_fake->isOpen());
    QCOMPARE(m_port->getChar(), -1);
    QVERIFY(!m_port->putChar(1));
    QCOMPARE(m_port->write("abc"), 0);
    QVERIFY(!m_port->configure(9600, 8, SerialBackend::NoParity, SerialBackend::OneStop));
    QVERIFY(!m_port->setRTS(true));
    QCOMPARE(m_port->baudrate(), 9600); // survives close
}

void TstSerialPort::transmitQueueLimit()
{
    // With automatic writes off, transfers stay pending until completeWrite, so the transmit ring
    // can fill.
    m_fake->setAutoWrite(false);
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    QByteArray data(2000, 0);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    // The ring takes 1024 bytes, so a 2000-byte write accepts only 1024; the return value counts
    // the accepted bytes.
    QCOMPARE(m_port->write(data), 1024);
    QVERIFY(!m_port->putChar(0x55)); // the 1025th
    QCOMPARE(m_port->write(QByteArray()), 0);

    // write() starts one transfer for all it queued; putChar one for its byte.
    QCOMPARE(m_fake->pendingWrite().size(), 1024);
    // Completing the single 1024-byte transfer frees the whole ring. After that each putChar makes
    // its own transfer: 0x55 goes out first, and 0x56 waits until it completes.
    QVERIFY(m_fake->completeWrite());
    QVERIFY(!m_fake->writePending());
    QVERIFY(m_port->putChar(0x55)); // room again
    QVERIFY(m_port->putChar(0x56));
    QCOMPARE(m_fake->pendingWrite(), QByteArray("\x55"));
    QVERIFY(m_fake->completeWrite());
    QCOMPARE(m_fake->pendingWrite(), QByteArray("\x56"));
    QVERIFY(m_fake->completeWrite());
    QVERIFY(!m_fake->writePending());
    QCOMPARE(m_fake->written(), data.left(1024) + "\x55\x56");
}

void TstSerialPort::writesTakeContiguousRegions()
{
    m_fake->setAutoWrite(false);
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    QCOMPARE(m_port->write(QByteArray(1000, 'a')), 1000);
    // Completes every transfer, so the ring is empty with its read index at 1000.
    while (m_fake->completeWrite()) { }
    QCOMPARE(m_fake->written().size(), 1000);

    // Read index now at 1000; putChar's byte goes there, and the 100 bytes from it on
    // wrap around the end of the ring.
    QByteArray data;
    for (int i = 0; i < 100; ++i)
        data.append(char(i));
    QVERIFY(m_port->putChar(u8(data[0])));
    QCOMPARE(m_port->write(data.mid(1)), 99);
    QList<int> sizes;
    while (m_fake->writePending()) {
        sizes.append(m_fake->pendingWrite().size());
        m_fake->completeWrite();
    }
    // Worked trace: the putChar byte at index 1000 is already being sent as a 1-byte transfer. The
    // other 99 bytes fill 1001..1023 (23 bytes), then wrap to 0..75 (76 bytes). Each transfer
    // covers one contiguous region, which gives 1, 23, 76.
    QCOMPARE(sizes, (QList<int> { 1, 23, 76 }));
    QCOMPARE(m_fake->written().mid(1000), data);
}

// A device that takes each transfer at once never fills the ring: write() refuses nothing,
// as putChar byte by byte would not.
void TstSerialPort::writeTakesAllWhileDeviceAccepts()
{
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    // 3000 bytes is almost three times the ring.
    QByteArray data(3000, 0);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 11 + (i >> 8));
    QCOMPARE(m_port->write(data), 3000);
    QCOMPARE(m_fake->written(), data);
    // Each transfer completes at once and frees the ring, so write() keeps queuing: 1024 + 1024 +
    // 952 = 3000 in three transfers.
    QCOMPARE(m_fake->writesStarted(), 3); // a ring's worth per transfer
}

void TstSerialPort::receiveRingFullStopsReading()
{
    // With automatic reads off, injected bytes sit on the fake's line until completeRead.
    m_fake->setAutoRead(false);
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    QSignalSpy ready(m_port, &SerialPort::readyRead);
    QByteArray data(2000, 0);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + 1);
    m_fake->inject(data);
    const int started = m_fake->readsStarted();
    // A single completion fills the 1024-byte ring and leaves 2000 - 1024 = 976 bytes on the line.
    QVERIFY(m_fake->completeRead());
    // Full: no read outstanding and none started.
    QVERIFY(!m_fake->readPending());
    QCOMPARE(m_fake->readsStarted(), started);
    QCOMPARE(m_fake->lineBytes(), 2000 - 1024);
    // readyRead fires once and carries the port itself as its argument.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).value<SerialPort *>(), m_port);

    // The first getChar makes one byte of room and starts a read for exactly that.
    QCOMPARE(m_port->getChar(), int(u8(data[0])));
    QVERIFY(m_fake->readPending());
    QCOMPARE(m_fake->pendingReadSize(), 1);
    // Between them, the two drain loops and the completeRead take the remaining bytes. The final
    // compare shows none were lost or reordered across the full-ring stall.
    m_fake->setAutoRead(true);
    QByteArray got(1, data[0]);
    for (int c; (c = m_port->getChar()) >= 0;)
        got.append(char(c));
    m_fake->completeRead();
    for (int c; (c = m_port->getChar()) >= 0;)
        got.append(char(c));
    QCOMPARE(got, data);
}

void TstSerialPort::readTakesQueuedBytes()
{
    m_fake->setAutoRead(false);
    char buf[2048];
    // On a closed port, read reports -1, not 0.
    QCOMPARE(m_port->read(buf, 10), -1); // closed
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    QSignalSpy ready(m_port, &SerialPort::readyRead);
    QByteArray data(2000, 0);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + (i >> 8));
    m_fake->inject(data);
    QVERIFY(m_fake->completeRead()); // full
    QCOMPARE(ready.count(), 1);

    // Room for 300 makes one read for all of it, not one per byte.
    QCOMPARE(m_port->read(buf, 300), 300);
    QCOMPARE(QByteArray(buf, 300), data.left(300));
    // Taking 300 bytes frees 300 slots, and the new read asks for exactly that many.
    QCOMPARE(m_fake->pendingReadSize(), 300);
    QVERIFY(m_fake->completeRead());
    QCOMPARE(ready.count(), 2); // re-armed by read()

    // 1024 queued from index 300: the take wraps around the ring's end.
    QCOMPARE(m_port->read(buf, int(sizeof buf)), 1024);
    QCOMPARE(QByteArray(buf, 1024), data.mid(300, 1024));
    QCOMPARE(m_port->read(buf, int(sizeof buf)), 0);
    QVERIFY(m_fake->completeRead());
    QCOMPARE(ready.count(), 3);
    // 1324 = 300 + 1024 bytes already taken. The last 676 bytes fit the empty ring and arrived
    // with the final completion.
    QCOMPARE(m_port->read(buf, int(sizeof buf)), 2000 - 1324);
    QCOMPARE(QByteArray(buf, 2000 - 1324), data.mid(1324));
    // A zero-length request returns 0 and takes nothing.
    QCOMPARE(m_port->read(buf, 0), 0);
}

void TstSerialPort::readyReadOncePerBurst()
{
    m_fake->setAutoRead(false);
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    QSignalSpy ready(m_port, &SerialPort::readyRead);
    // Three single-byte completions with no reading in between raise readyRead only once, because
    // the signal is not armed again until the consumer reads.
    for (char c : QByteArray("abc")) {
        m_fake->inject(QByteArray(1, c));
        QVERIFY(m_fake->completeRead());
    }
    QCOMPARE(ready.count(), 1);
    QCOMPARE(m_port->getChar(), int('a'));
    // The getChar above armed the signal again, so "d" raises a second readyRead.
    m_fake->inject("d");
    m_fake->completeRead();
    QCOMPARE(ready.count(), 2);
    QCOMPARE(m_port->getChar(), int('b'));
    QCOMPARE(m_port->getChar(), int('c'));
    QCOMPARE(m_port->getChar(), int('d'));
    QCOMPARE(m_port->getChar(), -1);
    QCOMPARE(m_port->getChar(), -1); // empty: still re-arms
    m_fake->inject("e");
    m_fake->completeRead();
    QCOMPARE(ready.count(), 3);
}

// A consumer that reads inside its slot (as every protocol engine does) sees each byte once.
void TstSerialPort::readyRecoveredWithinSlot()
{
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    QByteArray got;
    int calls = 0;
    // With automatic completion, inject delivers right away, so the counts can be checked without
    // an event loop. The putChar in the slot starts a write while the read completion is still
    // being handled.
    connect(m_port, &SerialPort::readyRead, this, [&](SerialPort *p) {
        ++calls;
        for (int c; (c = p->getChar()) >= 0;)
            got.append(char(c));
        p->putChar('!'); // answering from the slot must not lock up
    });
    m_fake->inject("hello");
    m_fake->inject(" world");
    QCOMPARE(got, QByteArray("hello world"));
    QCOMPARE(calls, 2);
    QCOMPARE(m_fake->written(), QByteArray("!!"));
}

void TstSerialPort::readyWriteArmedByPutChar()
{
    m_fake->setAutoWrite(false);
    QVERIFY(m_port->open("ttyS0", 9600, 8, 0, 0));
    QSignalSpy ready(m_port, &SerialPort::readyWrite);
    m_port->write("ab");
    // Completing the transfer raises readyWrite once. A further completion adds none until putChar
    // arms the signal again.
    m_fake->completeWrite();
    m_fake->completeWrite();
    QCOMPARE(ready.count(), 1);
    m_port->putChar('c');
    m_fake->completeWrite();
    QCOMPARE(ready.count(), 2);
    QCOMPARE(m_fake->written(), QByteArray("abc"));
}

void TstSerialPort::rtsKeptUntilOpen()
{
    QVERIFY(m_port->open("ttyS0", 115200, 8, 0, 0));
    // A fresh open starts with RTS off.
    QVERIFY(!m_fake->settings().rts);
    LogCapture log;
    QVERIFY(m_port->setRTS(true));
    QCOMPARE(log.lines.value(0), QString("SerialPort::setRTS(state=1)"));
    QVERIFY(m_port->configure(9600, 8, SerialBackend::EvenParity, SerialBackend::OneStop));
    // The RTS state set before configure is still on after the line settings change, and DTR stays
    // off.
    QVERIFY(m_fake->settings().rts);
    QVERIFY(!m_fake->settings().dtr);
    QCOMPARE(m_fake->settings().baudrate, 9600);
    QCOMPARE(m_port->baudrate(), 9600);
    // Opening again resets RTS to off.
    QVERIFY(m_port->open("ttyS0", 115200, 8, 0, 0));
    QVERIFY(!m_fake->settings().rts);
    QVERIFY(m_port->setRTS(true));
    QVERIFY(m_port->configure(115200, 8, SerialBackend::NoParity, SerialBackend::OneStop, true));
    QVERIFY(!m_fake->settings().rts);
    QVERIFY(!m_fake->settings().flowControl);
}

void TstSerialPort::lineSettings_data()
{
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("wantParity");
    QTest::addColumn<int>("wantStop");
    QTest::addColumn<QString>("warning");
    // The columns hold the raw parity and stop codes passed in, the enums the fake should end up
    // with, and the warning expected, if any. Codes 1 and 2 map to odd and 1.5 stop bits, and to
    // even and two stop bits.
    QTest::newRow("odd 1.5") << 1 << 1 << int(SerialBackend::OddParity)
                             << int(SerialBackend::OneAndHalfStop) << QString();
    QTest::newRow("even 2") << 2 << 2 << int(SerialBackend::EvenParity)
                            << int(SerialBackend::TwoStop) << QString();
    // Unknown values keep the device's current setting (even, two, from before).
    QTest::newRow("parity 3") << 3 << 0 << int(SerialBackend::EvenParity)
                              << int(SerialBackend::OneStop) << "port unknown parity mode";
    QTest::newRow("stop 3") << 0 << 3 << int(SerialBackend::NoParity) << int(SerialBackend::TwoStop)
                            << "port unknown number of stop bits";
}

void TstSerialPort::lineSettings()
{
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, wantParity);
    QFETCH(int, wantStop);
    QFETCH(QString, warning);
    // The port is opened with parity 2 and stop 2, so even parity with two stop bits is the state
    // that an unknown code keeps.
    QVERIFY(m_port->open("ttyS0", 115200, 8, 2, 2));
    LogCapture log;
    QVERIFY(m_port->configure(57600, 7, SerialBackend::Parity(parity),
                              SerialBackend::StopBits(stopBits)));
    QCOMPARE(int(m_fake->settings().parity), wantParity);
    QCOMPARE(int(m_fake->settings().stopBits), wantStop);
    QCOMPARE(m_fake->settings().dataBits, 7);
    QCOMPARE(m_fake->settings().baudrate, 57600);
    QCOMPARE(m_port->baudrate(), 57600);
    QStringList want { "SerialPort::configure(baudrate=57600)" };
    if (!warning.isEmpty())
        want << warning;
    // The log must be exactly the configure line, plus the warning only when a code was unknown.
    QCOMPARE(log.lines, want);
}

void TstSerialPort::rtsFailure()
{
    // The RTS switch fails with errno 25, but the port stays open: an RTS failure is reported
    // without closing the port, unlike a failed transfer.
    m_fake->setRtsError(25);
    QVERIFY(m_port->open("ttyS0", 115200, 8, 0, 0));
    LogCapture log;
    QVERIFY(!m_port->setRTS(true));
    QVERIFY(log.contains("RTS"));
    QVERIFY(log.contains("25 (Inappropriate ioctl for device)"));
    QVERIFY(m_port->isOpen());

    // A failed set leaves the rate as it was.
    m_fake->setStateError(5);
    // A state error makes configure fail, and the earlier rate of 115200 stays recorded.
    QVERIFY(!m_port->configure(9600, 8, SerialBackend::NoParity, SerialBackend::OneStop));
    QCOMPARE(m_port->baudrate(), 115200);
    QVERIFY(log.lines.contains("port could not get state: 5"));
}

void TstSerialPort::transferFailures_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("line");
    // The rows cover a failure when a transfer completes and a failure when one starts.
    // "readStart" needs a full ring, so that the read is started from inside getChar.
    QTest::newRow("read completion") << "readDone"
                                     << "port read error";
    QTest::newRow("write completion") << "writeDone"
                                      << "port write error";
    QTest::newRow("read start in getChar") << "readStart"
                                           << "port read error";
    QTest::newRow("write start in putChar") << "writeStart"
                                            << "port write error";
}

void TstSerialPort::transferFailures()
{
    QFETCH(QString, how);
    QFETCH(QString, line);
    // With automatic completion off, each failure is triggered at a moment the test chooses.
    m_fake->setAutoComplete(false);
    QVERIFY(m_port->open("ttyS0", 115200, 8, 0, 0));
    QSignalSpy errors(m_port, &SerialPort::portError);
    bool openInSlot = true;
    // Records whether the port was still open when portError was emitted; the test requires it to
    // be closed already.
    connect(m_port, &SerialPort::portError, this, [&] { openInSlot = m_port->isOpen(); });
    LogCapture log;
    if (how == "readDone") {
        m_fake->failRead();
    } else if (how == "writeDone") {
        m_port->putChar(1);
        m_fake->failWrite();
    } else if (how == "readStart") {
        m_fake->inject(QByteArray(1024, 'a'));
        m_fake->completeRead(); // full: the next read starts in getChar
        m_fake->setStartErrors(true, false);
        // getChar still returns the queued byte, even though the read it starts fails.
        QCOMPARE(m_port->getChar(), int('a'));
    } else {
        m_fake->setStartErrors(false, true);
        m_port->putChar(1);
    }
    // Each path must produce exactly one portError, a closed port, the matching error line and
    // "port closed".
    QCOMPARE(errors.count(), 1);
    QVERIFY(!openInSlot);
    QVERIFY(!m_port->isOpen());
    QVERIFY(log.lines.contains(line));
    QVERIFY(log.lines.contains("port closed"));
}

void TstSerialPort::clearDropsOutstandingWrite()
{
    m_fake->setAutoWrite(false);
    QVERIFY(m_port->open("ttyS0", 115200, 8, 0, 0));
    m_fake->inject(QByteArray(1024, 'x'));
    // 1024 bytes fill the ring, so no read is outstanding.
    m_fake->completeRead(); // ring full: no read outstanding
    QVERIFY(!m_fake->readPending());
    m_port->write("abc");
    QVERIFY(m_fake->writePending());
    LogCapture log;
    // clear drops the pending "abc" transfer, discards the received bytes and starts a new read.
    // So "abc" never shows up in written(), and getChar finds nothing.
    m_port->clear();
    QVERIFY(!m_fake->writePending());
    QVERIFY(m_fake->readPending());
    QCOMPARE(m_port->getChar(), -1);
    m_port->write("de");
    QCOMPARE(m_fake->pendingWrite(), QByteArray("de"));
    m_fake->completeWrite();
    QCOMPARE(m_fake->written(), QByteArray("de"));
    // No line mentioning "FIFO" is logged.
    QVERIFY(!log.contains("FIFO"));
}

void TstSerialPort::clearDiscardsReceived()
{
    QVERIFY(m_port->open("ttyS0", 115200, 8, 0, 0));
    // Automatic reads take 1024 bytes into the ring and leave 476 on the line.
    m_fake->inject(QByteArray(1500, 'o')); // ring full, 476 left on the line
    m_port->clear();
    // The next inject yields just "n", so clear dropped the 476 bytes waiting on the line as well
    // as the ring.
    QCOMPARE(m_port->getChar(), -1);
    m_fake->inject("n");
    QCOMPARE(m_port->getChar(), int('n'));
    QCOMPARE(m_port->getChar(), -1);
}

// The fake's device side, as protocol-engine tests use it: answers arrive from the event
// loop, so a consumer may write again from its slot.
void TstSerialPort::fakeResponderAnswers()
{
    QVERIFY(m_port->open("ttyS0", 115200, 8, 0, 0));
    QList<QByteArray> seen;
    // The responder sees each transfer the device gets. For the first two it injects the same
    // bytes wrapped in angle brackets.
    m_fake->setResponder([&](const QByteArray &bytes) {
        seen.append(bytes);
        if (seen.size() < 3)
            m_fake->inject("<" + bytes + ">");
    });
    QByteArray got;
    connect(m_port, &SerialPort::readyRead, this, [&](SerialPort *p) {
        QByteArray chunk;
        for (int c; (c = p->getChar()) >= 0;)
            chunk.append(char(c));
        got += chunk;
        p->write(chunk.toUpper());
    });
    // Both writes happen before the event loop runs, and the test expects the responder to get
    // them together as "ping!".
    m_port->write("ping");
    m_port->write("!");
    // Trace: "ping!" is answered with "<ping!>", and the slot writes "<PING!>". That is answered
    // with "<<PING!>>", which the slot writes back in upper case. That third transfer gets no
    // answer, so got ends as shown.
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen.at(0), QByteArray("ping!"));
    QCOMPARE(seen.at(1), QByteArray("<PING!>"));
    QCOMPARE(got, QByteArray("<ping!><<PING!>>"));
}

QTEST_GUILESS_MAIN(TstSerialPort)
#include "tst_serialport.moc"
