// SPDX-License-Identifier: Apache-2.0
#include "mcurig.h"

#include <QtTest>

// A minimal engine: states 0..9 only record that they ran; everything else is the base's.
class ProbeProto : public SerialProto
{
public:
    // All three continuation states lie in 0..9, so reaching any of them is recorded in visits
    // rather than handled by the base.
    enum { stOk = 1, stFail = 2, stAfterWait = 3 };
    using SerialProto::enter;
    using SerialProto::flush;
    using SerialProto::pop;
    using SerialProto::receive;
    using SerialProto::sleep;
    using SerialProto::startTimer;

    // States whose timeout ran inside the probe's range, in order.
    QList<int> visits;

    explicit ProbeProto(SerialFilter *filter)
        : SerialProto(filter)
    {
    }

    // Does nothing while no port is attached. A state in 0..9 is recorded and its timer stopped so
    // it fires only once; every other state, such as receiving, flushing or sleeping, goes to the
    // base engine.
    void timeout() override
    {
        if (!m_port)
            return;
        if (m_state >= 0 && m_state < 10) {
            visits.append(m_state);
            m_timer->stop();
            return;
        }
        SerialProto::timeout();
    }
};

class TstSerialProto : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receiveCompletes_data();
    void receiveCompletes();
    void flushDiscardsAndWarns();
    void sleepLogsAndReturns();
    void timeoutBeforeStartStopsTimer();
    void stackUnderflowStops();
    void unknownStateRestartsAtZero();

private:
    SerialFilter m_filter;
    FakeSerialBackend *m_fake = nullptr;
    ProbeProto *m_proto = nullptr;
    TimerDriver *m_driver = nullptr;
};

// Each test function gets a fresh fake line, engine and timer driver.
void TstSerialProto::init()
{
    m_fake = installFakeLine(&m_filter);
    m_proto = new ProbeProto(&m_filter);
    m_driver = new TimerDriver(m_proto);
}

// Tears down in reverse of init: the engine is detached from the filter, then the driver built on
// it is deleted, then the engine itself.
void TstSerialProto::cleanup()
{
    m_filter.detach(m_proto);
    delete m_driver;
    delete m_proto;
}

void TstSerialProto::receiveCompletes_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<QByteArray>("early");
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<bool>("expire");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("endState");
    QTest::addColumn<QByteArray>("collected");
    QTest::addColumn<QByteArray>("leftover");

    // A byte already waiting completes the receive inside receive(), before any timer.
    QTest::newRow("waiting byte") << true << QByteArray("A") << QByteArrayList() << false << 1
                                  << int(ProbeProto::stOk) << QByteArray("A") << QByteArray();
    // The last needed byte completes it; the surplus stays queued for the next receive.
    QTest::newRow("pieces with surplus")
        << true << QByteArray() << QByteArrayList { "a", "bcd" } << false << 3
        << int(ProbeProto::stOk) << QByteArray("abc") << QByteArray("d");
    // Bytes that arrived unannounced are taken by the timeout, which then counts as success.
    QTest::newRow("late bytes, taken at the timeout")
        << false << QByteArray() << QByteArrayList { "xy" } << true << 2 << int(ProbeProto::stOk)
        << QByteArray("xy") << QByteArray();
    // Too few bytes in time: the failure continuation, with the bytes kept in the buffer.
    QTest::newRow("too few bytes") << true << QByteArray() << QByteArrayList { "ab" } << true << 3
                                   << int(ProbeProto::stFail) << QByteArray("ab") << QByteArray();
}

// Starts a receive of count bytes with a 66 ms timeout, feeds the row's pieces while checking that
// the engine is still receiving with that timeout pending, then either expires the timer or lets
// pending events settle.
void TstSerialProto::receiveCompletes()
{
    QFETCH(bool, attached);
    QFETCH(QByteArray, early);
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, expire);
    QFETCH(int, count);
    QFETCH(int, endState);
    QFETCH(QByteArray, collected);
    QFETCH(QByteArray, leftover);

    if (attached)
        m_filter.attach(m_proto);
    if (!early.isEmpty())
        m_fake->inject(early);

    m_proto->receive(count, ProbeProto::stOk, 66, ProbeProto::stFail);
    for (const QByteArray &piece : pieces) {
        QCOMPARE(m_proto->state(), int(SerialProto::stReceiving));
        QCOMPARE(m_driver->waiting(), 66);
        m_fake->inject(piece);
    }
    if (expire)
        m_driver->expire();
    else
        m_driver->settle();

    // Exactly one continuation must run, success or failure, never both.
    QCOMPARE(m_proto->visits, QList<int> { endState });
    QCOMPARE(m_proto->buffer(), collected);
    // The state that receive pushed is popped on every ending, so nothing is left on the stack.
    QCOMPARE(m_proto->stackDepth(), 0);
    QByteArray rest;
    // Whatever the receive did not take is still on the port; getChar returns a negative value
    // once it is empty.
    for (int c; (c = m_filter.port->getChar()) >= 0;)
        rest.append(char(c));
    QCOMPARE(rest, leftover);
}

void TstSerialProto::flushDiscardsAndWarns()
{
    m_filter.attach(m_proto);
    m_fake->inject("ab");
    m_proto->receive(2, ProbeProto::stOk, 66, ProbeProto::stFail);
    // The first receive leaves "ab" in the buffer, which the flush must not touch.
    m_driver->settle();
    m_proto->enter(20); // a state of no one: the base stays out of the way until the flush
    m_proto->visits.clear();

    m_fake->inject("old"); // waiting when the flush starts: dropped without a word
    LogCapture log;
    m_proto->flush(100, ProbeProto::stAfterWait);
    QCOMPARE(m_driver->waiting(), 100);
    QCOMPARE(log.lines(), QStringList { "SerialProto: flush(100) 20 => 3" });

    m_fake->inject("xyz");
    // Each byte dropped during the flush logs one line that shows the kept buffer, so three bytes
    // give three identical lines.
    QCOMPARE(log.count("SerialProto::dataAvail@stFlush = [6162]"), 3);
    QCOMPARE(m_proto->buffer(), QByteArray("ab"));
    QCOMPARE(m_filter.port->getChar(), -1);

    // The flush ends only on its timeout, which continues at stAfterWait.
    m_driver->expire();
    QCOMPARE(m_proto->visits, QList<int> { ProbeProto::stAfterWait });
}

void TstSerialProto::sleepLogsAndReturns()
{
    m_filter.attach(m_proto);
    // Settling records state 0, so visits must show 0 before stAfterWait.
    m_proto->enter(0);
    m_driver->settle();
    LogCapture log;
    m_proto->sleep(10, ProbeProto::stAfterWait);
    QCOMPARE(log.lines(), QStringList { "SerialProto: sleep(10) 0 => 3" });
    QCOMPARE(m_proto->state(), int(SerialProto::stSleeping));
    QCOMPARE(m_driver->waiting(), 10);
    m_fake->inject("k"); // not read while sleeping
    m_driver->expire();
    QCOMPARE(m_proto->visits, (QList<int> { 0, ProbeProto::stAfterWait }));
    QCOMPARE(m_filter.port->getChar(), int('k'));
}

// With no attach the engine stays in stNotStarted, and a timeout then logs nothing and leaves no
// timer waiting.
void TstSerialProto::timeoutBeforeStartStopsTimer()
{
    LogCapture log;
    m_proto->startTimer(50);
    m_proto->timeout();
    QCOMPARE(m_driver->waiting(), -1);
    QCOMPARE(m_proto->state(), int(SerialProto::stNotStarted));
    QVERIFY(log.lines().isEmpty());
}

// Popping an empty state stack logs the underflow, stops the engine and cancels its timer.
void TstSerialProto::stackUnderflowStops()
{
    LogCapture log;
    m_proto->enter(0);
    m_proto->pop(true);
    QVERIFY(log.has("spro state stack underflow"));
    QCOMPARE(m_proto->state(), int(SerialProto::stStopped));
    QCOMPARE(m_driver->waiting(), -1);
}

// 50 is outside the probe's range, so the base handles it: it logs the error and re-enters state
// 0, which the probe records.
void TstSerialProto::unknownStateRestartsAtZero()
{
    LogCapture log;
    m_proto->enter(50);
    m_driver->settle();
    QVERIFY(log.has("spro state machine error"));
    QCOMPARE(m_proto->visits, QList<int> { 0 });
}

QTEST_GUILESS_MAIN(TstSerialProto)
#include "tst_serialproto.moc"
