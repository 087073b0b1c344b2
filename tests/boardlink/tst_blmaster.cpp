#include "blmaster.h"
#include "bootsim.h"
#include "imagecodec.h"
#include "linkfixture.h"
#include "logcategories.h"
#include "settings.h"

#include <QSet>

#include <QSignalSpy>

namespace {

const QByteArray testKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");

class FixedLine : public LineInfo
{
public:
    int baud() const override { return m_baud; }
    void setBaud(int b) override { m_baud = b; }
    int m_baud = 115200;
};

typedef QList<QPair<int, int>> Steps;

// The bootloader master on a fake line against quorsim's bootloader, pumped by hand.
struct MasterFixture : LinkFixture
{
    FixedLine line;
    BootSim *board;
    BLMaster master { link };
    Steps steps;
    QByteArray toBoard;
    int silentTicks = 0;

    // rates: the speed switches that are on.
    explicit MasterFixture(const BootSim::Options &o, const QSet<int> &rates = {})
    {
        master.setAllowedRates(rates);
        board = new BootSim(o, &line);
        QObject::connect(board, &SimDevice::transmit, [this](const QByteArray &b) { inject(b); });
        QObject::connect(&master, qOverload<int, int>(&BLMaster::progress), [this](int p, int v) {
            steps.append({ p, v });
        });
        master.attach();
    }
    ~MasterFixture() { delete board; }

    bool ended() const
    {
        return !steps.isEmpty()
            && (steps.last().first == int(MasterProgress::prDone)
                || steps.last().first == int(MasterProgress::prFailed));
    }
    int ends() const
    {
        int n = 0;
        for (const auto &s : steps)
            n += s.first == int(MasterProgress::prDone) || s.first == int(MasterProgress::prFailed);
        return n;
    }
    // Runs the line on the driven clock for up to limitMs, or until the upload ends when
    // untilEnd: every batch of bytes takes its wire time (at least 1 ms), a quiet line lets
    // the clock run on to the next 100 ms tick. Returns the ms that passed.
    u32 pump(u32 limitMs, bool untilEnd)
    {
        const u32 start = clock.now();
        u32 nextTick = start + 100;
        while (!(untilEnd && ended()) && clock.now() - start < limitMs) {
            const QByteArray w = written();
            if (!w.isEmpty()) {
                toBoard += w;
                clock.advance(u32(qMax(1, w.size() * 10000 / line.baud())));
                board->receive(w);
            } else {
                clock.set(nextTick);
            }
            if (clock.now() - nextTick < 0x80000000u) {
                tick();
                nextTick += 100;
            }
        }
        return clock.now() - start;
    }
    // Passes bytes until the upload ends; the clock only moves while the line is quiet.
    void run(const QByteArray &image, int maxTicks = 200)
    {
        master.startEncryptedUpload(image);
        for (int ticks = 0; !ended() && ticks < maxTicks;) {
            const QByteArray w = written();
            if (!w.isEmpty()) {
                toBoard += w;
                board->receive(w);
            } else {
                advance(100);
                ++ticks;
            }
        }
    }
};

BootSim::Options options(u32 slotSize = 0x10000, u32 sector = 0x4000)
{
    BootSim::Options o;
    o.slotTable.append({ 2, 0, slotSize, sector });
    o.keys.insert(5, testKey);
    return o;
}

// A real image (image header + body with slot header), as a firmware file holds it; its body
// is bodySize bytes (a multiple of 16).
QByteArray makeImage(int bodySize, bool crypted = false)
{
    ImageCodec::ImageSpec spec;
    spec.header.crypted = crypted;
    spec.header.keyId = 5;
    spec.slotHeader = true;
    spec.key = testKey;
    QByteArray file(bodySize - ImageCodec::SlotHeaderSize - 1 - (crypted ? 16 : 0), 'f');
    for (int i = 0; i < file.size(); ++i)
        file[i] = char(i * 7);
    QByteArray body;
    ImageCodec::encodeImageBody(spec, file, &body);
    Q_ASSERT(body.size() == bodySize);
    return ImageCodec::encodeImageHeader(spec.header) + body;
}

Steps tail(int value)
{
    return Steps { { int(MasterProgress::prVerify), value } };
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestBLMaster : public QObject
{
    Q_OBJECT

private slots:
    // The debug lines checked here are off unless asked for.
    void initTestCase() { LogCategories::enableAllDebug(); }
    void requestBytes_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("get info") << 0 << QByteArray::fromHex("000001");
        QTest::newRow("get baud rate") << 1 << QByteArray::fromHex("00000200");
        QTest::newRow("set baud rate") << 2 << QByteArray::fromHex("0000030000002a3000");
        QTest::newRow("confirm baud rate") << 3 << QByteArray::fromHex("00000400000001c200");
        QTest::newRow("crypt open") << 4 << QByteArray::fromHex("000300");
        QTest::newRow("erase") << 5 << QByteArray::fromHex("0003040102ffee");
        QTest::newRow("write") << 6
                               << QByteArray::fromHex("0003020a0b0c0d"
                                                      "c0ffee");
        QTest::newRow("finalize") << 7
                                  << QByteArray::fromHex("000303"
                                                         "0102"
                                                         "11223344"
                                                         "55667788");
    }
    void requestBytes()
    {
        QFETCH(int, which);
        QFETCH(QByteArray, payload);
        LinkFixture f;
        BLMaster m(f.link);
        m.attach();
        // The interface byte of the flash requests comes from an upload; start one that
        // never connects, then answer its connect request by hand.
        m.startEncryptedUpload(QByteArray(30, 'x'));
        f.written();
        disconnect(m.socket(), nullptr, &m, nullptr);
        f.inject(wireFrame(QByteArray::fromHex("0173")));
        f.written();
        const u8 data[] = { 0xc0, 0xff, 0xee };
        int r = -9;
        switch (which) {
        case 0:
            r = m.blmMgmtGetInfo();
            break;
        case 1:
            r = m.blmMgmtGetBaudRate();
            break;
        case 2:
            r = m.blmMgmtSetBaudRate(2764800);
            break;
        case 3:
            r = m.blmMgmtConfirmBaudRate(115200);
            break;
        case 4:
            r = m.blmCryptOpen();
            break;
        case 5:
            r = m.blmFlashErase(0x0102, 0xffee);
            break;
        case 6:
            r = m.blmFlashWrite(0x0a0b0c0d, data, 3);
            break;
        case 7:
            r = m.blmFlashFinalize(0x0102, 0x55667788, 0x11223344);
            break;
        }
        QCOMPARE(r, 0);
        QCOMPARE(f.written(), wireFrame(QByteArray::fromHex("0110") + payload));
    }

    void cryptInfoHeaderLength_data()
    {
        QTest::addColumn<bool>("crypted");
        QTest::addColumn<int>("sent");
        QTest::newRow("plain (first byte 0): 22") << false << 22;
        QTest::newRow("crypted (first byte 1): 38") << true << 38;
    }
    void cryptInfoHeaderLength()
    {
        QFETCH(bool, crypted);
        QFETCH(int, sent);
        MasterFixture f(options());
        const QByteArray img = makeImage(112, crypted);
        f.run(img);
        QCOMPARE(f.steps.last(), qMakePair(int(MasterProgress::prDone), 0));
        QVERIFY(f.toBoard.contains(escaped(QByteArray::fromHex("000301") + img.left(sent))));
        // The first write starts at slot offset 0 with the byte after the header.
        QVERIFY(
            f.toBoard.contains(escaped(QByteArray::fromHex("00030200000000") + img.mid(sent, 8))));
    }

    void rateChoice_data()
    {
        QTest::addColumn<quint32>("nodeMax");
        QTest::addColumn<QList<int>>("on");
        QTest::addColumn<int>("chosen");
        QTest::newRow("3000000, 921600+230400")
            << 3000000u << QList<int> { 921600, 230400 } << 921600;
        QTest::newRow("1000000, 1382400 only") << 1000000u << QList<int> { 1382400 } << 115200;
        QTest::newRow("100000, all")
            << 100000u << QList<int>(Settings::speeds, Settings::speeds + 9) << 115200;
        QTest::newRow("exact maximum") << 500000u << QList<int> { 500000, 128000 } << 500000;
    }
    void rateChoice()
    {
        QFETCH(quint32, nodeMax);
        QFETCH(QList<int>, on);
        QFETCH(int, chosen);
        QCOMPARE(BLMaster::chooseBaudRate(nodeMax, QSet<int>(on.begin(), on.end())), chosen);
    }

    void errorStrings()
    {
        BLMaster m(nullptr);
        QCOMPARE(m.errorString(2), QString("Invalid function number."));
        QCOMPARE(m.errorString(0x0107), QString("Unhandled remote error. (7|1)"));
        QCOMPARE(m.errorString(-3), QString("Unknown local error (-3)."));
        QCOMPARE(m.errorString(-2), QString("Communication timeout"));
        QCOMPARE(m.errorString(int(MasterError::ConnectionRejected)),
                 QString("Connection rejected by the board"));
    }

    // A board that answers "busy" for ever: the repeats are paced, the waiting is told, and
    // the upload ends at the phase's stall bound with its own reason.
    void busyEndsAtTheStallBound_data()
    {
        QTest::addColumn<bool>("erase");
        QTest::addColumn<QString>("reason");
        QTest::newRow("erase") << true << "the board kept reporting busy during erase";
        QTest::newRow("node information")
            << false << "the board kept reporting busy during node information";
    }
    void busyEndsAtTheStallBound()
    {
        QFETCH(bool, erase);
        BootSim::Options o = options();
        if (erase)
            o.eraseBusyAlways = true;
        else
            o.infoBusy = 1 << 30;
        MasterFixture f(o);
        f.master.setStallBounds(2000, 2000);
        f.master.startEncryptedUpload(makeImage(112));
        const u32 took = f.pump(20000, true);
        QVERIFY(f.ended());
        QCOMPARE(f.steps.last(),
                 qMakePair(int(MasterProgress::prFailed), int(MasterError::BoardBusy)));
        QVERIFY2(took >= 2000 && took < 3500, qPrintable(QString::number(took)));
        QFETCH(QString, reason);
        QVERIFY2(f.master.failureReason().startsWith(reason), qPrintable(f.master.failureReason()));
        QVERIFY(f.steps.contains(qMakePair(int(MasterProgress::prBusy), 1)));
        // Frames on the wire: a few a second, where unpaced repeats would be thousands.
        const int frames = f.toBoard.count(QByteArray("\x00\x01", 2));
        QVERIFY2(frames < 60, qPrintable(QString::number(frames)));
    }

    void progressSequences_data()
    {
        QTest::addColumn<int>("infoBusy");
        QTest::addColumn<int>("rate"); // switch turned on, 0 none
        QTest::addColumn<bool>("large");
        QTest::addColumn<bool>("eraseBusy");
        QTest::addColumn<int>("body");
        QTest::addColumn<Steps>("expected");

        const Steps erase { { 1, 0 },  { 2, 0 },   { 2, 25 }, { 2, 50 },
                            { 2, 75 }, { 2, 100 }, { 3, 0 } };
        const Steps same { { 0, 0 }, { 8, 0 }, { 8, 33 }, { 8, 100 } };
        const Steps done { { 4, 100 }, { 5, 50 }, { 5, 100 }, { 7, 0 } };
        QTest::newRow("no rate change, large chunks, 224+76")
            << 0 << 0 << true << false << 304 << (same + erase + Steps { { 4, 75 } } + done);
        QTest::newRow("status 1 twice") << 2 << 0 << true << false << 112 << (same + erase + done);
        QTest::newRow("small chunks: 128+128+44")
            << 0 << 0 << false << false << 304
            << (same + erase + Steps { { 4, 46 }, { 4, 85 } } + done);
        QTest::newRow("erase status 2") << 0 << 0 << true << true << 112 << (same + erase + done);
        QTest::newRow("rate change")
            << 0 << 921600 << true << false << 112
            << (Steps { { 0, 0 }, { 8, 0 }, { 8, 33 }, { 8, 66 } } + erase
                + Steps { { 4, 100 }, { 5, 0 }, { 5, 33 }, { 5, 66 }, { 5, 100 }, { 7, 0 } });
    }
    void progressSequences()
    {
        QFETCH(int, infoBusy);
        QFETCH(int, rate);
        QFETCH(bool, large);
        QFETCH(bool, eraseBusy);
        QFETCH(int, body);
        QFETCH(Steps, expected);
        BootSim::Options o = options(0x10000, 0x4000); // four sectors
        o.infoBusy = infoBusy;
        o.largeChunks = large;
        o.eraseBusy = eraseBusy;
        MasterFixture f(o, rate ? QSet<int> { rate } : QSet<int>());
        f.run(makeImage(body));
        QCOMPARE(f.steps, expected);
        int infoRequests = 0; // the k-th request goes out with N(S) = N(R) = k
        for (int k = 0; k < 8; ++k) {
            const char control = char(0x10 | (k << 5) | (k << 1));
            infoRequests += f.toBoard.count(
                wireFrame(QByteArray(1, 0x01) + control + QByteArray::fromHex("000001")));
        }
        QCOMPARE(infoRequests, infoBusy + 1);
        if (rate) {
            QCOMPARE(f.line.baud(), 115200); // restored on the board too
            QCOMPARE(f.filter.port->baudrate(), 115200);
        }
    }

    void writesAndFinalize()
    {
        MasterFixture f(options());
        const QByteArray img = makeImage(304);
        f.run(img);
        QCOMPARE(f.steps.last(), qMakePair(int(MasterProgress::prDone), 0));
        // 224 then 80 bytes from offset 0 and 224, then finalize with the whole size (326).
        QVERIFY(
            f.toBoard.contains(escaped(QByteArray::fromHex("00030200000000") + img.mid(22, 224))));
        QVERIFY(
            f.toBoard.contains(escaped(QByteArray::fromHex("000302000000e0") + img.mid(246, 80))));
        QVERIFY(f.toBoard.contains(escaped(QByteArray::fromHex("000303000200000146"
                                                               "00000000"))));
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("slot too small") << 0 << -5;
        QTest::newRow("slot exactly big enough") << 1 << 0;
        QTest::newRow("erase wrong form") << 2 << -6;
        QTest::newRow("erase bad status") << 3 << -7;
        QTest::newRow("silent board") << 4 << -2;
        QTest::newRow("confirm not implemented") << 5 << 0;
        QTest::newRow("sector size 0") << 6 << 0;
        QTest::newRow("slot smaller than a sector") << 7 << 0;
        // The board cannot decode the image (no key): its error reply must not end in prDone.
        QTest::newRow("finalize refused by the board") << 8 << 6;
        // A refused connect request must end the upload instead of leaving it waiting.
        QTest::newRow("connect refused") << 9 << int(MasterError::ConnectionRejected);
    }
    void failures()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        BootSim::Options o = options(kind == 0 ? 303 : 304, 0x100);
        QSet<int> rates;
        if (kind == 2)
            o.eraseFault = BootSim::EraseWrongForm;
        if (kind == 3)
            o.eraseFault = BootSim::EraseBadStatus;
        if (kind == 4)
            o.silentAfter = 0; // connects, then never answers
        if (kind == 5) {
            o.confirmSupported = false;
            rates = { 460800 };
        }
        if (kind == 6)
            o.slotTable[0].sectorSize = 0;
        if (kind == 7)
            o.slotTable[0].sectorSize = 0x1000;
        if (kind == 6 || kind == 7)
            o.eraseSteps = 3; // the board still erases in steps
        if (kind == 8)
            o.keys.clear();
        if (kind == 9)
            o.refuseConnect = true;
        MasterFixture f(o, rates);
        f.run(makeImage(304, kind == 8));
        QVERIFY(f.ended());
        if (code == 0) {
            QCOMPARE(f.steps.last(), qMakePair(int(MasterProgress::prDone), 0));
        } else {
            QCOMPARE(f.steps.last(), qMakePair(int(MasterProgress::prFailed), code));
            QCOMPARE(f.steps.count(f.steps.last()), 1);
        }
        if (kind == 4) // eleven transmissions of the node-information request
            QCOMPARE(f.toBoard.count(wireFrame(QByteArray::fromHex("0110000001"))), 11);
        if (kind == 6 || kind == 7) { // no measure of progress: 0 until done
            const Steps erase { { 2, 0 }, { 2, 0 }, { 2, 0 }, { 2, 100 } };
            QCOMPARE(f.steps.mid(f.steps.indexOf(qMakePair(2, 0)), 4), erase);
        }
    }

    // A bootloader that misbehaves behind a working link: every upload still ends once, with
    // the code and in the state given, within the time given (driven clock; the socket's
    // repeats go out every fourth 100 ms tick), and leaves the socket free for the next
    // attempt after the user's reset.
    void misbehavingBoard_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("code"); // 1: prDone, else the prFailed value
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("withinMs");
        // Requests of a 304-byte body into four sectors: 1 info, 2 rate, 3 open, 4 slot
        // info, 5-8 erase, 9.. writes.
        QTest::newRow("bootloader quiet from the first write, polls answered")
            << 0 << -2 << int(BLMaster::stCryptWriteWait) << 10500;
        QTest::newRow("empty data frame as the slot information")
            << 1 << -2 << int(BLMaster::stCryptSlotInfoWait) << 10500;
        QTest::newRow("reply N(S) outside the window")
            << 2 << -2 << int(BLMaster::stCryptSlotInfoWait) << 100;
        QTest::newRow("reply N(R) acknowledging nothing: a local end, not the reply's bytes")
            << 3 << -3 << int(BLMaster::stCryptSlotInfoWait) << 100;
        QTest::newRow("disconnect unanswered after finalize: 11 DISC")
            << 4 << 1 << int(BLMaster::stDone) << 4500;
        QTest::newRow("rate change refused: still finalized, no restore")
            << 5 << 1 << int(BLMaster::stDone) << 500;
        QTest::newRow("RR to the connect request: 11 connect requests")
            << 6 << -2 << int(BLMaster::stConnect) << 4500;
        // Not a fault: the deadline must leave room for a step answered after two idle polls.
        QTest::newRow("slow erase answered at the second poll")
            << 7 << 1 << int(BLMaster::stDone) << 7000;
    }
    void misbehavingBoard()
    {
        QFETCH(int, fault);
        QFETCH(int, code);
        QFETCH(int, state);
        QFETCH(int, withinMs);
        BootSim::Options o = options(0x10000, 0x4000);
        QSet<int> rates;
        switch (fault) {
        case 0:
            o.quietAfter = 8;
            break;
        case 1:
            o.emptyReplyAfter = 3;
            break;
        case 2:
            o.badNsAfter = 3;
            break;
        case 3:
            o.badNrAfter = 3;
            break;
        case 4:
            o.ignoreDisc = true;
            break;
        case 5:
            o.refuseRate = true;
            rates = { 921600 };
            break;
        case 6:
            o.rrOnly = true;
            break;
        case 7:
            o.slowRequest = 5;
            break;
        }
        MasterFixture f(o, rates);
        f.master.startEncryptedUpload(makeImage(304));
        const u32 took = f.pump(60000, true);
        QVERIFY2(f.ended(), "the upload never ended");
        QVERIFY2(took <= u32(withinMs), qPrintable(QString::number(took)));
        const auto end = code == 1 ? qMakePair(int(MasterProgress::prDone), 0)
                                   : qMakePair(int(MasterProgress::prFailed), code);
        QCOMPARE(f.steps.last(), end);
        QCOMPARE(f.master.state(), state);
        f.pump(20000, false); // nothing further: no second end, no stray requests
        QCOMPARE(f.ends(), 1);
        QCOMPARE(f.master.socket()->state(), int(BLSocket::SocketIdle));
        QCOMPARE(f.filter.port->baudrate(), 115200);
        if (fault == 5) {
            QVERIFY(f.toBoard.contains(escaped(QByteArray::fromHex("000303"))));
            QVERIFY(!f.toBoard.contains(escaped(QByteArray::fromHex("00000300000001c200"))));
            QCOMPARE(f.steps.mid(f.steps.size() - 3),
                     (Steps { { int(MasterProgress::prVerify), 50 },
                              { int(MasterProgress::prVerify), 100 },
                              { int(MasterProgress::prDone), 0 } }));
        }
    }

    void setRateAnswer_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("baud");
        QTest::newRow("named rate") << QByteArray::fromHex("01000300070800") << 0 << 460800;
        QTest::newRow("another rate") << QByteArray::fromHex("010003000e1000") << -2 << 115200;
        QTest::newRow("error reply") << QByteArray::fromHex("02020000000000") << -2 << 115200;
        QTest::newRow("too short") << QByteArray::fromHex("010003000708") << -2 << 115200;
    }
    void setRateAnswer()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, result);
        QFETCH(int, baud);
        LinkFixture f;
        BLMaster m(f.link);
        m.attach();
        // Connected, so that the confirmation after a good answer is taken.
        const u8 route = 0;
        m.socket()->openConnection(&route, 1);
        f.inject(wireFrame(QByteArray::fromHex("0173")));
        QCOMPARE(m.handleMgmtSetBaudRate(reinterpret_cast<const u8 *>(reply.constData()),
                                         uint(reply.size()), 460800),
                 result);
        QCOMPARE(f.filter.port->baudrate(), baud);
    }

    void confirmAnswers()
    {
        BLMaster m(nullptr);
        const u8 ok[] = { 1, 0, 4 }, notImplemented[] = { 2, 2, 0 }, other[] = { 2, 3, 0 };
        QCOMPARE(m.handleMgmtConfirmBaudRate(ok, 3), 0);
        QTest::ignoreMessage(QtDebugMsg, "confirm baudrate not supported");
        QCOMPARE(m.handleMgmtConfirmBaudRate(notImplemented, 3), 0);
        QCOMPARE(m.handleMgmtConfirmBaudRate(other, 3), -2);
        QCOMPARE(m.handleMgmtConfirmBaudRate(ok, 2), -2);
    }

    // A write reply brings the next write request within the same call: no timer and no turn
    // of the event loop between the board's answer and ours.
    void writeRequestFollowsReplyAtOnce()
    {
        MasterFixture f(options());
        f.master.startEncryptedUpload(makeImage(224 * 8));
        bool writing = false;
        int quietWhileWriting = 0;
        for (int ticks = 0; !f.ended() && ticks < 200;) {
            for (const auto &s : qAsConst(f.steps))
                writing = s.first == int(MasterProgress::prUploadStart)
                    || (writing && s.first == int(MasterProgress::prUpload) && s.second < 100);
            const QByteArray w = f.written();
            if (!w.isEmpty()) {
                f.board->receive(w);
            } else {
                quietWhileWriting += writing;
                f.advance(100);
                ++ticks;
            }
        }
        QCOMPARE(f.steps.last().first, int(MasterProgress::prDone));
        QCOMPARE(quietWhileWriting, 0);
    }

    void noSocketFailsAtOnce()
    {
        BLMaster m(nullptr); // no board link at all
        QSignalSpy spy(&m, SIGNAL(progress(int, int)));
        m.attach();
        m.startEncryptedUpload(QByteArray(40, 'x'));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toInt(), -10000);
    }
};

QTEST_GUILESS_MAIN(TestBLMaster)
#include "tst_blmaster.moc"
