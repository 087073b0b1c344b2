// SPDX-License-Identifier: Apache-2.0
// Port sharing: the filter hands its port to the consumer attached last.
#include "fakeserialbackend.h"
#include "logcapture.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QPointer>
#include <QtTest>

// Test double for a filter consumer: it counts slot calls and errors and keeps every byte it
// drains. Setting reading to false leaves bytes queued in the port, so a test can see where unread
// data ends up.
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
        // Reads until getChar reports a negative value, which these tests treat as an empty queue.
        for (int c; (c = port->getChar()) >= 0;)
            got.append(char(c));
    }
    void portError() { ++errors; }
};

// Formats a pointer with %p, the same way the expected log lines print it, so strings such as
// "filt attach " + ptr(&a) match the captured output.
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
    void ownsItsPort();
    void attachMovesPort();
    void attachTwiceDeliversOnce();
    void detachStranger();
    void detachAndNullAttach();

private:
    SerialFilter *m_filter = nullptr;
    FakeSerialBackend *m_fake = nullptr;
};

void TstSerialFilter::init()
{
    // Each test gets a new filter whose port runs on the fake backend and is opened before any
    // consumer is attached.
    m_filter = new SerialFilter;
    m_fake = new FakeSerialBackend;
    m_filter->port->setBackend(m_fake);
    QVERIFY(m_filter->port->open("ttyFAKE", 115200, 8, 0, 0));
}

void TstSerialFilter::cleanup()
{
    delete m_filter;
    m_filter = nullptr;
}

void TstSerialFilter::ownsItsPort()
{
    LogCapture log;
    auto *filter = new SerialFilter;
    // The QPointer becomes null when the SerialPort is destroyed, so the test can see the port go
    // away without touching a dangling pointer.
    QPointer<SerialPort> port = filter->port;
    QVERIFY(port);
    // The port has no QObject parent, yet the check below shows that deleting the filter destroys
    // it.
    QVERIFY(!port->parent());
    QCOMPARE(log.lines, QStringList { "serial filter created (port = " + ptr(port) + ")" });
    // The port lives exactly as long as its filter.
    delete filter;
    QVERIFY(!port);
}

void TstSerialFilter::attachMovesPort()
{
    Consumer a, b;
    // A does not read, so "old" stays queued in the port when B takes over.
    a.reading = false;
    LogCapture log;
    m_filter->attach(&a);
    QCOMPARE(log.lines, QStringList { "filt attach " + ptr(&a) });
    m_fake->inject("old");
    QCOMPARE(a.calls, 1);

    // A left "old" unread; B never sees it, and A hears nothing more.
    m_filter->attach(&b);
    QCOMPARE(m_filter->attached(), &b);
    m_fake->inject("new");
    QCOMPARE(b.got, QByteArray("new"));
    QCOMPARE(a.calls, 1);
    // A failed read raises portError, and only the consumer attached now hears it.
    m_fake->failRead();
    QCOMPARE(b.errors, 1);
    QCOMPARE(a.errors, 0);
}

void TstSerialFilter::attachTwiceDeliversOnce()
{
    Consumer a;
    m_filter->attach(&a);
    // Attaching the same consumer a second time must not connect it twice: one inject gives
    // exactly one call.
    m_filter->attach(&a);
    m_fake->inject("x");
    QCOMPARE(a.calls, 1);
    QCOMPARE(a.got, QByteArray("x"));
    m_fake->inject("y");
    QCOMPARE(a.calls, 2);
}

void TstSerialFilter::detachStranger()
{
    Consumer a, b;
    m_filter->attach(&b);
    LogCapture log;
    // Detaching a consumer that is not attached, or nullptr, only logs a note; the current
    // attachment and its delivery stay as they are.
    m_filter->detach(&a);
    m_filter->detach(nullptr);
    QCOMPARE(log.lines,
             (QStringList { "filt detach " + ptr(&a) + " was not attached",
                            "filt detach " + ptr(nullptr) + " was not attached" }));
    QCOMPARE(m_filter->attached(), &b);
    m_fake->inject("z");
    QCOMPARE(b.got, QByteArray("z"));
}

void TstSerialFilter::detachAndNullAttach()
{
    Consumer a;
    m_filter->attach(&a);
    // Reading is switched off after attaching, so the "kept" bytes stay in the port for the
    // getChar below.
    a.reading = false;
    m_fake->inject("kept");
    LogCapture log;
    m_filter->detach(&a);
    QCOMPARE(log.lines, QStringList { "filt detach " + ptr(&a) });
    QVERIFY(!m_filter->attached());
    // detach leaves the queue alone.
    QCOMPARE(m_filter->port->getChar(), int('k'));
    m_fake->inject("more");
    // The count stays at 1: once detached, the "more" bytes raise no call on a.
    QCOMPARE(a.calls, 1);

    // attach(nullptr) lets the previous consumer go too.
    Consumer b;
    m_filter->attach(&b);
    m_filter->attach(nullptr);
    m_fake->inject("gone");
    QCOMPARE(b.calls, 0);
    // Nothing consumed "gone", so the port still holds it from its first byte on.
    QCOMPARE(m_filter->port->getChar(), int('g'));
}

QTEST_GUILESS_MAIN(TstSerialFilter)
#include "tst_serialfilter.moc"
