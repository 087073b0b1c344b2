// SPDX-License-Identifier: Apache-2.0
#include "linkfixture.h"
#include "logcategories.h"

#include <QPointer>
#include <QSignalSpy>

// Frame layer and connection layer against hand-built bytes.
class TestFrameLayer : public QObject
{
    Q_OBJECT

private:
    // A socket with route 0x00 connected through a UA from the board.
    BLSocket *connectedSocket(LinkFixture &f)
    {
        f.link->attach(0, nullptr);
        BLSocket *s = f.link->createSocket();
        const u8 route = 0x00;
        s->openConnection(&route, 1);
        f.written();
        f.inject(wireFrame(QByteArray::fromHex("0173")));
        return s;
    }

private slots:
    // The debug lines checked here are off unless asked for.
    void initTestCase() { LogCategories::enableAllDebug(); }
    void crcCheckValue() { QCOMPARE(refCrc("123456789"), quint16(0x29B1)); }

    // The link's record of one connect, one request sent again after 300 ms without an
    // answer, stray bytes and a frame that fails its check.
    void statisticsCountWhatHappened()
    {
        LinkFixture f;
        BLSocket *s = connectedSocket(f); // SNRM out, UA in
        const u8 req[] = { 0x00, 0x00, 0x01 };
        QCOMPARE(s->send(req, 3), 0);
        QCOMPARE(f.written(), wireFrame(QByteArray::fromHex("0110000001")));
        f.advance(301);
        QCOMPARE(f.written(), wireFrame(QByteArray::fromHex("0110000001")));
        f.inject(QByteArray("garbage") + wireFrame(QByteArray::fromHex("0130") + "ab", true));
        const LinkStats &st = f.link->stats();
        QCOMPARE(st.framesSent, quint64(3));
        QCOMPARE(st.framesReceived, quint64(1));
        QCOMPARE(st.framesRepeated, quint64(1));
        QCOMPARE(st.framesDamaged, quint64(1));
        QCOMPARE(st.strayBytes, quint64(7));
    }

    void connectAndFirstRequestBytes()
    {
        LinkFixture f;
        QVERIFY(f.link->attach(0, nullptr));
        BLSocket *s = f.link->createSocket();
        connect(s, &BLSocket::trxReady, s, [s](const u8 *, uint len) {
            if (len == 0) {
                const u8 req[] = { 0x00, 0x00, 0x01 };
                s->send(req, 3);
            }
        });
        const u8 route = 0x00;
        QCOMPARE(s->openConnection(&route, 1), 0);
        // Worked out by hand: preamble, SOF, route 01 (last), SNRM 93, CRC 9DE4, EOF.
        QCOMPARE(f.written().toHex(), QByteArray("0000000101939de40002"));
        QSignalSpy connected(s, &BLSocket::connected);
        f.inject(QByteArray::fromHex("0000000101"
                                     "7360ca0002"));
        QCOMPARE(connected.count(), 1);
        // I frame N(S)=0 N(R)=0 P: 10; data 00 00 01 escaped as 00 FF 00 FF 01; CRC B0DB.
        QCOMPARE(f.written().toHex(), QByteArray("00000001011000ff00ff01b0db0002"));
    }

    void delivery_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("lengths"); // data lengths delivered, in order

        const QByteArray i0 = QByteArray::fromHex("0110"); // route, I frame N(S)=0
        const QByteArray i1 = QByteArray::fromHex("0112"); // N(S)=1
        QTest::newRow("control only, length 0") << wireFrame(i0) << QList<int> { 0 };
        QTest::newRow("route and CRC only: dropped")
            << wireFrame(QByteArray::fromHex("01")) << QList<int> {};
        QTest::newRow("zero data bytes escaped")
            << wireFrame(i0 + QByteArray::fromHex("000100")) << QList<int> { 3 };
        QTest::newRow("bad CRC dropped") << wireFrame(i0 + "ab", true) << QList<int> {};
        QByteArray aborted = wireFrame(i0 + "abc");
        aborted.insert(7, QByteArray::fromHex("0005"));
        QTest::newRow("00 05 abandons") << aborted << QList<int> {};
        // Extra escapes before an escaped zero keep the escape pending.
        QByteArray filler = wireFrame(i0 + QByteArray::fromHex("006263"));
        filler.insert(6, QByteArray::fromHex("0000"));
        QTest::newRow("00 00 is filler") << filler << QList<int> { 3 };
        QTest::newRow("stray bytes outside frames")
            << QByteArray("garbage") + wireFrame(i0 + "x") << QList<int> { 1 };
        // A start of frame cuts the first frame short; it is complete, so both arrive.
        QByteArray first = wireFrame(i0 + "ab");
        first.chop(2);
        QTest::newRow("SOF inside a frame") << first + wireFrame(i1 + "cde") << QList<int> { 2, 3 };
        QTest::newRow("damaged then good")
            << wireFrame(i0 + "ab", true) + wireFrame(i0 + "cd") << QList<int> { 2 };
        QTest::newRow("invalid route byte type 3")
            << wireFrame(QByteArray::fromHex("0310") + "x") << QList<int> {};
        QByteArray tooLong(257, 'z');
        QTest::newRow("content above 256 bytes") << wireFrame(i0 + tooLong) << QList<int> {};
        QTest::newRow("256 bytes of content")
            << wireFrame(i0 + QByteArray(252, 'z')) << QList<int> { 252 };
    }
    void delivery()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, lengths);
        LinkFixture f;
        BLSocket *s = connectedSocket(f);
        QList<int> got;
        connect(s, &BLSocket::trxReady, s, [&got](const u8 *d, uint len) {
            if (d)
                got.append(int(len));
        });
        f.inject(bytes);
        QCOMPARE(got, lengths);
    }

    void nineRouteBytesBlockUntil100ms()
    {
        LinkFixture f;
        BLSocket *s = connectedSocket(f);
        int got = 0;
        connect(s, &BLSocket::trxReady, s, [&got](const u8 *d, uint) { got += d ? 1 : 0; });
        // Eight passed hops and a ninth, last, route byte.
        f.inject(wireFrame(QByteArray(8, char(0x02)) + QByteArray::fromHex("0110")));
        f.clock.advance(50);
        f.inject(wireFrame(QByteArray::fromHex("0110") + "a"));
        QCOMPARE(got, 0);
        f.clock.advance(50);
        f.inject(wireFrame(QByteArray::fromHex("0110") + "a"));
        QCOMPARE(got, 1);
    }

    void frameTimesOutAfter100ms_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::newRow("plain") << quint32(1000);
        QTest::newRow("across the wrap") << quint32(0xFFFFFFFFu - 120);
    }
    void frameTimesOutAfter100ms()
    {
        QFETCH(quint32, start);
        LinkFixture f(start);
        BLSocket *s = connectedSocket(f);
        int got = 0;
        connect(s, &BLSocket::trxReady, s, [&got](const u8 *d, uint) { got += d ? 1 : 0; });
        const QByteArray frame = wireFrame(QByteArray::fromHex("0110") + "abc");
        f.inject(frame.left(6));
        f.clock.advance(100);
        f.inject(frame.mid(6));
        QCOMPARE(got, 0);
        // Just inside the limit it still counts.
        f.inject(frame.left(6));
        f.clock.advance(99);
        f.inject(frame.mid(6));
        QCOMPARE(got, 1);
    }

    void forwarding()
    {
        LinkFixture f;
        f.link->attach(0, nullptr);
        f.link->attach(1, nullptr);
        f.written();
        // Hop (port 0 field) then last byte naming port 1.
        const QByteArray content = QByteArray::fromHex("000510aa");
        f.inject(wireFrame(content));
        // Route rewritten (02: passed, came in on port 0), new CRC 958B over 02 05 10 AA.
        QCOMPARE(f.written().toHex(), QByteArray("00ee0001020510aa958b0002"));
        f.inject(wireFrame(content, true));
        QCOMPARE(f.written().toHex(), QByteArray("00ee0001020510aa6a740002"));
    }

    // A flood that cannot be routed writes its line once, then one count a second at most.
    void unroutableFlood_data()
    {
        QTest::addColumn<bool>("missingPort"); // else: a serial port no link port uses
        QTest::addColumn<QString>("line");
        QTest::newRow("frames for a missing port")
            << true << QString("<0> could not find port 3 to forward to");
        QTest::newRow("bytes from an unused serial port")
            << false << QString("dataAvail() port not found");
    }
    void unroutableFlood()
    {
        QFETCH(bool, missingPort);
        QFETCH(QString, line);
        LinkFixture f;
        if (missingPort)
            f.link->attach(0, nullptr);
        f.written();
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &m) { lines.append(m); });
        // 3000 in 3 s, one every millisecond; then the line falls quiet.
        for (int i = 0; i < 3000; ++i) {
            if (missingPort)
                f.inject(wireFrame(QByteArray::fromHex("000d10aa")));
            else
                f.link->dataAvail(f.filter.port);
            f.clock.advance(1);
        }
        f.advance(1000);
        qInstallMessageHandler(previous);
        QCOMPARE(f.written(), QByteArray()); // nothing forwarded
        const QString counted = line + " (%1 times in the last second)";
        QCOMPARE(lines.filter(line),
                 (QStringList { line, counted.arg(1000), counted.arg(1000), counted.arg(999) }));
    }

    // --- connection layer

    void connectRetries_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::newRow("plain") << quint32(1000);
        QTest::newRow("across the wrap") << quint32(0xFFFFFFFFu - 1500);
        QTest::newRow("just below the wrap") << quint32(0xFFFFFFFFu - 250);
    }
    void connectRetries()
    {
        QFETCH(quint32, start);
        LinkFixture f(start);
        f.link->attach(0, nullptr);
        BLSocket *s = f.link->createSocket();
        QSignalSpy timeout(s, &BLSocket::timeout);
        const u8 route = 0x00;
        s->openConnection(&route, 1);
        const QByteArray snrm = QByteArray::fromHex("0000000101939de40002");
        QList<quint32> sentAt { 0 };
        QCOMPARE(f.written(), snrm);
        for (u32 t = 100; t <= 6000 && timeout.isEmpty(); t += 100) {
            f.advance(100);
            const QByteArray w = f.written();
            if (!w.isEmpty()) {
                QCOMPARE(w, snrm);
                sentAt.append(t);
            }
        }
        QCOMPARE(sentAt.size(), 11);
        for (int i = 1; i < sentAt.size(); ++i)
            QCOMPARE(sentAt[i] - sentAt[i - 1], quint32(400)); // first tick past 300 ms
        QCOMPARE(timeout.count(), 1);
        QCOMPARE(s->state(), int(BLSocket::SocketIdle));
    }

    // Whichever signal ends a socket's work, its receiver may delete the socket (a failed run
    // releases the master): nothing may touch it afterwards. The sanitizer run catches a slip.
    void receiverDeletesSocket_data()
    {
        QTest::addColumn<int>("signal"); // 0 timeout, 1 disconnected, 2 trxReady
        QTest::addColumn<int>("how");
        QTest::newRow("timeout: 11 unanswered transmissions") << 0 << 0;
        QTest::newRow("timeout: FRMR") << 0 << 1;
        QTest::newRow("timeout: N(S) outside the window") << 0 << 2;
        QTest::newRow("disconnected: DM") << 1 << 3;
        QTest::newRow("disconnected: the peer's DISC") << 1 << 4;
        QTest::newRow("disconnected: UA to our DISC") << 1 << 5;
        QTest::newRow("disconnected: closed while connecting") << 1 << 6;
        QTest::newRow("trxReady: a reply") << 2 << 7;
        QTest::newRow("trxReady: the invitation to send") << 2 << 8;
    }
    void receiverDeletesSocket()
    {
        QFETCH(int, signal);
        QFETCH(int, how);
        LinkFixture f;
        f.link->attach(0, nullptr);
        QPointer<BLSocket> s = f.link->createSocket();
        auto release = [&f, &s] {
            if (s)
                f.link->deleteSocket(s);
        };
        auto arm = [&] {
            if (signal == 0)
                connect(s, &BLSocket::timeout, release);
            if (signal == 1)
                connect(s, &BLSocket::disconnected, release);
            if (signal == 2)
                connect(s, &BLSocket::trxReady, release);
        };
        // Armed before the connection is up only where that is the point of the row.
        if (how == 6 || how == 8)
            arm();
        const u8 route = 0x00;
        s->openConnection(&route, 1);
        if (how != 6)
            f.inject(wireFrame(QByteArray::fromHex("0173")));
        if (how != 6 && how != 8)
            arm();
        f.written();
        const u8 request[] = { 0x00, 0x00, 0x01 };
        switch (how) {
        case 0:
            s->send(request, 3);
            for (int i = 0; i < 60 && s; ++i)
                f.advance(100);
            break;
        case 1:
            f.inject(wireFrame(QByteArray::fromHex("0197")));
            break;
        case 2:
            f.inject(wireFrame(QByteArray::fromHex("0116") + "abc")); // N(S) 3, V(R) 0
            break;
        case 3:
            f.inject(wireFrame(QByteArray::fromHex("011f")));
            break;
        case 4:
            f.inject(wireFrame(QByteArray::fromHex("0153")));
            break;
        case 5:
            s->closeConnection();
            f.inject(wireFrame(QByteArray::fromHex("0173")));
            break;
        case 6:
            s->closeConnection();
            break;
        case 7:
            s->send(request, 3);
            f.inject(wireFrame(QByteArray::fromHex("0130") + "abc")); // N(S) 0, N(R) 1
            break;
        case 8:
            break; // the UA above invited the first request
        }
        f.advance(100);
        QVERIFY(s.isNull());
        QVERIFY(f.link->sockets().isEmpty());
    }

    void sendLimits()
    {
        LinkFixture f;
        BLSocket *s = connectedSocket(f);
        QByteArray big(257, 'x');
        const u8 *d = reinterpret_cast<const u8 *>(big.constData());
        QCOMPARE(s->send(d, 257), -1);
        QCOMPARE(s->send(d, 256), 0);
        QCOMPARE(s->send(d, 1), -1); // in flight
        // The board acknowledges with RR N(R)=1 (final): the buffer is free again.
        f.inject(wireFrame(QByteArray::fromHex("0131")));
        f.written();
        QCOMPARE(s->send(d, 1), 0);
    }

    void duplicateAcknowledgedNotPassedUp()
    {
        LinkFixture f;
        BLSocket *s = connectedSocket(f);
        int got = 0;
        connect(s, &BLSocket::trxReady, s, [&got](const u8 *d, uint) { got += d ? 1 : 0; });
        const QByteArray frame = wireFrame(QByteArray::fromHex("0110") + "abc");
        f.inject(frame);
        // Acknowledged with RR N(R)=1, poll.
        QCOMPARE(f.written(), wireFrame(QByteArray::fromHex("0131")));
        f.inject(frame);
        QCOMPARE(f.written(), wireFrame(QByteArray::fromHex("0131")));
        QCOMPARE(got, 1);
    }

    void closeSendsDiscAndUaEnds()
    {
        LinkFixture f;
        BLSocket *s = connectedSocket(f);
        QSignalSpy disc(s, &BLSocket::disconnected);
        QCOMPARE(s->closeConnection(), 0);
        QCOMPARE(f.written(), wireFrame(QByteArray::fromHex("0153")));
        f.inject(wireFrame(QByteArray::fromHex("0173")));
        QCOMPARE(disc.count(), 1);
        QCOMPARE(s->state(), int(BLSocket::SocketIdle));
        QCOMPARE(s->closeConnection(), -1);
    }

    void peerDiscLeavesConnected()
    {
        LinkFixture f;
        BLSocket *s = connectedSocket(f);
        QSignalSpy disc(s, &BLSocket::disconnected);
        f.written();
        f.inject(wireFrame(QByteArray::fromHex("0153")));
        QCOMPARE(disc.count(), 1);
        QCOMPARE(s->state(), int(BLSocket::SocketConnected));
        QCOMPARE(f.written(), QByteArray()); // no UA reaches the wire
    }

    void idlePollAfter3000ms()
    {
        LinkFixture f(0xFFFFFFFFu - 1000);
        connectedSocket(f);
        f.written();
        for (int i = 0; i < 30; ++i)
            f.advance(100);
        QCOMPARE(f.written(), QByteArray()); // 3000 ms exactly: not yet
        f.advance(100);
        QCOMPARE(f.written(), wireFrame(QByteArray::fromHex("0111")));
    }
};

QTEST_GUILESS_MAIN(TestFrameLayer)
#include "tst_framelayer.moc"
