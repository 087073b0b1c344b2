/*
 * Runs the generic waits of a timer-driven protocol machine: sleeping, flushing input and
 * receiving a fixed number of bytes. Each wait ends by popping a (success, failure) pair off the
 * continuation stack and re-arming the single timer at zero, so the chosen state runs on the next
 * event-loop pass. Incoming bytes arrive through dataAvail, and timeout also polls the port, so a
 * receive can complete whether or not a signal arrived. The port is taken from the filter at
 * construction and is not deleted here.
 */
#include "serialproto.h"

#include "debuglogger.h"
#include "logcategories.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QDebug>
#include <QTimer>

SerialProto::SerialProto(SerialFilter *filter, QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_filter(filter)
    , m_port(filter ? filter->port : nullptr)
{
    // Every state change goes through this one timer: enter, pop and the waits all re-arm it, so
    // no state's work runs inside another state's call.
    connect(m_timer, &QTimer::timeout, this, &SerialProto::timeout);
}

SerialProto::~SerialProto()
{
    qCDebug(lcMcu, "~serial protocol");
    m_port = nullptr;
}

void SerialProto::startTimer(int ms)
{
    m_timer->start(ms);
}

void SerialProto::enter(int state)
{
    m_state = state;
    // A zero delay puts the state's work into timeout rather than running it inside the caller.
    startTimer(0);
}

void SerialProto::stop()
{
    m_state = stStopped;
    m_timer->stop();
}

void SerialProto::push(int success, int failure)
{
    m_stack.append(qMakePair(success, failure));
}

void SerialProto::pop(bool ok)
{
    if (m_stack.isEmpty()) {
        // No continuation to take: the machine cannot go on, so it stops.
        qCDebug(lcMcu, "spro state stack underflow");
        stop();
        return;
    }
    const QPair<int, int> next = m_stack.takeLast();
    // Only receive uses the failure half; sleep and flush push stNever there because they always
    // pop true.
    m_state = ok ? next.first : next.second;
    startTimer(0);
}

void SerialProto::sleep(int ms, int next)
{
    DebugLogger::log(
        lcMcu(), DebugLogger::Trace,
        QStringLiteral("SerialProto: sleep(%1) %2 => %3").arg(ms).arg(m_state).arg(next));
    push(next, stNever);
    m_state = stSleeping;
    startTimer(ms);
}

void SerialProto::flush(int ms, int next)
{
    DebugLogger::log(
        lcMcu(), DebugLogger::Trace,
        QStringLiteral("SerialProto: flush(%1) %2 => %3").arg(ms).arg(m_state).arg(next));
    push(next, stNever);
    m_state = stFlush;
    startTimer(ms);
    if (m_port) {
        // Drains what is already queued at once; bytes that arrive during the wait are drained by
        // dataAvail, and when the timer fires the machine goes on to next.
        while (m_port->getChar() >= 0) { }
    }
}

void SerialProto::receive(int count, int next, int timeoutMs, int failure)
{
    push(next, failure);
    m_buffer.clear();
    m_timedOut = false;
    m_state = stReceiving;
    m_expected = count;
    startTimer(timeoutMs);
    // A count of zero or less completes at once with an empty buffer.
    if (m_expected <= 0) {
        pop(true);
        return;
    }
    // Example: receive(4, S, 300, F) with two bytes waiting takes those two and waits. Two more
    // within 300 ms pop to S; otherwise timeout pops to F, and the buffer still holds the two
    // bytes.
    if (m_port)
        takeWaiting(m_port);
}

// Moves waiting bytes into the receive buffer; completes the receive when enough are there.
bool SerialProto::takeWaiting(SerialPort *from)
{
    // Reads no more than m_expected bytes; any extra bytes stay queued in the port for the next
    // receive.
    while (m_buffer.size() < m_expected) {
        const int c = from->getChar();
        if (c < 0)
            break;
        m_buffer.append(char(c));
    }
    if (m_buffer.size() >= m_expected) {
        pop(true);
        return true;
    }
    return false;
}

void SerialProto::dataAvail(SerialPort *sender)
{
    if (!sender)
        return;
    if (m_state == stReceiving) {
        takeWaiting(sender);
    } else if (m_state == stFlush) {
        while (sender->getChar() >= 0) {
            DebugLogger::log(lcMcu(), DebugLogger::Warning,
                             QStringLiteral("SerialProto::dataAvail@stFlush = [%1]")
                                 .arg(QString::fromLatin1(m_buffer.toHex())));
        }
    }
}

void SerialProto::portError()
{
    qCDebug(lcMcu, "spro portError()");
}

void SerialProto::timeout()
{
    // Without a port no wait can end, because nothing else here pops.
    if (!m_port)
        return;
    const int before = m_state;
    // Polls the port first, so bytes that came in without a dataAvail call are taken before a
    // receive is judged late; if they complete it, pop has already chosen the next state.
    dataAvail(m_port);
    if (before == stReceiving && m_state != stReceiving)
        return;

    switch (m_state) {
    case stNotStarted:
        m_timer->stop();
        break;
    case stSleeping:
    case stFlush:
        pop(true);
        break;
    case stReceiving:
        m_timedOut = true;
        pop(false);
        break;
    // In this base class, subclass states and stStopped land here; it logs and restarts the
    // machine at state 0.
    default:
        qCDebug(lcMcu, "spro state machine error");
        m_state = 0;
        startTimer(0);
        break;
    }
}
