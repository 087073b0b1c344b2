// SPDX-License-Identifier: Apache-2.0
#pragma once

// Shared fixture of the MCU protocol tests: a filter's port on a fake line, the
// engine's timer under the test's control, and the log lines collected.

#include "fakeserialbackend.h"
#include "logcategories.h"
#include "serialfilter.h"
#include "serialport.h"
#include "serialproto.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>

// Every qDebug/DebugLogger line of the process, while one LogCapture lives.
class LogCapture
{
public:
    LogCapture()
    {
        LogCategories::enableAllDebug();
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }
    const QStringList &lines() const { return m_lines; }
    int count(const QString &text) const { return m_lines.count(text); }
    bool has(const QString &text) const { return m_lines.contains(text); }
    void clear() { m_lines.clear(); }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        if (s_lines)
            s_lines->append(msg);
    }
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

// Puts a fake line under the filter's port and opens it.
inline FakeSerialBackend *installFakeLine(SerialFilter *filter)
{
    auto *fake = new FakeSerialBackend;
    filter->port->setBackend(fake);
    filter->port->open(QStringLiteral("ttyFAKE"), 115200, 8, 0, 0);
    return fake;
}

// Runs an engine's timer by hand: the timer keeps its interval and active state, but its
// expiry is the test's call. settle() runs the steps that are due at once (interval 0);
// expire() lets the pending wait run out.
class TimerDriver
{
public:
    explicit TimerDriver(SerialProto *proto)
        : m_proto(proto)
        , m_timer(proto->findChild<QTimer *>())
    {
        QObject::disconnect(m_timer, nullptr, proto, nullptr);
    }
    void settle(int maxSteps = 10000)
    {
        for (int i = 0; i < maxSteps && m_timer->isActive() && m_timer->interval() == 0; ++i)
            step();
    }
    void expire()
    {
        step();
        settle();
    }
    // The interval of the wait in progress, or -1 when the timer is stopped.
    int waiting() const { return m_timer->isActive() ? m_timer->interval() : -1; }
    // The engine's own states (0 and up) in the order their steps ran.
    const QList<int> &visited() const { return m_visited; }

private:
    void step()
    {
        if (m_proto->state() >= 0)
            m_visited.append(m_proto->state());
        m_proto->timeout();
    }

    SerialProto *m_proto;
    QTimer *m_timer;
    QList<int> m_visited;
};

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}
