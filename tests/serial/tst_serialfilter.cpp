// Port sharing: the process-wide filter hands the port to the consumer attached last.
#include "fakeserialbackend.h"
#include "logcapture.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QtTest>

class Consumer : public QObject
{
    Q_OBJECT
public:
    bool reading = true;
    int calls = 0;
    int errors = 0;
    QByteArray got;

public slots:
    void dataAvail(SerialPort *port)
    {
        ++calls;
        if (!reading)
            return;
        for (int c; (c = port->getChar()) >= 0;)
            got.append(char(c));
    }
    void portError() { ++errors; }
};

static QString ptr(const void *p)
{
    return QString::asprintf("%p", p);
}

class TstSerialFilter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void createdAtStart();
    void attachMovesPort();
    void attachTwiceDeliversOnce();
    void detachStranger();
    void detachAndNullAttach();

private:
    FakeSerialBackend *m_fake = nullptr;
};

void TstSerialFilter::init()
{
    m_fake = new FakeSerialBackend;
    serialFilter->port->setBackend(m_fake);
    QVERIFY(serialFilter->port->open("ttyFAKE", 115200, 8, 0, 0));
}

void TstSerialFilter::cleanup()
{
    serialFilter->attach(nullptr);
    serialFilter->port->close();
}

void TstSerialFilter::createdAtStart()
{
    QVERIFY(serialFilter);
    QVERIFY(serialFilter->port);
    QVERIFY(!serialFilter->port->parent());
}

void TstSerialFilter::attachMovesPort()
{
    Consumer a, b;
    a.reading = false;
    LogCapture log;
    serialFilter->attach(&a);
    QCOMPARE(log.lines, QStringList { "filt attach " + ptr(&a) });
    m_fake->inject("old");
    QCOMPARE(a.calls, 1);

    // A left "old" unread; B never sees it, and A hears nothing more.
    serialFilter->attach(&b);
    QCOMPARE(serialFilter->attached(), &b);
    m_fake->inject("new");
    QCOMPARE(b.got, QByteArray("new"));
    QCOMPARE(a.calls, 1);
    m_fake->failRead();
    QCOMPARE(b.errors, 1);
    QCOMPARE(a.errors, 0);
}

void TstSerialFilter::attachTwiceDeliversOnce()
{
    Consumer a;
    serialFilter->attach(&a);
    serialFilter->attach(&a);
    m_fake->inject("x");
    QCOMPARE(a.calls, 1);
    QCOMPARE(a.got, QByteArray("x"));
    m_fake->inject("y");
    QCOMPARE(a.calls, 2);
}

void TstSerialFilter::detachStranger()
{
    Consumer a, b;
    serialFilter->attach(&b);
    LogCapture log;
    serialFilter->detach(&a);
    serialFilter->detach(nullptr);
    QCOMPARE(log.lines,
             (QStringList { "filt detach " + ptr(&a) + " was not attached",
                            "filt detach " + ptr(nullptr) + " was not attached" }));
    QCOMPARE(serialFilter->attached(), &b);
    m_fake->inject("z");
    QCOMPARE(b.got, QByteArray("z"));
}

void TstSerialFilter::detachAndNullAttach()
{
    Consumer a;
    serialFilter->attach(&a);
    a.reading = false;
    m_fake->inject("kept");
    LogCapture log;
    serialFilter->detach(&a);
    QCOMPARE(log.lines, QStringList { "filt detach " + ptr(&a) });
    QVERIFY(!serialFilter->attached());
    // detach leaves the queue alone.
    QCOMPARE(serialFilter->port->getChar(), int('k'));
    m_fake->inject("more");
    QCOMPARE(a.calls, 1);

    // attach(nullptr) lets the previous consumer go too.
    Consumer b;
    serialFilter->attach(&b);
    serialFilter->attach(nullptr);
    m_fake->inject("gone");
    QCOMPARE(b.calls, 0);
    QCOMPARE(serialFilter->port->getChar(), int('g'));
}

QTEST_GUILESS_MAIN(TstSerialFilter)
#include "tst_serialfilter.moc"
