// SPDX-License-Identifier: Apache-2.0
#include "linesession.h"

#include "lineport.h"
#include "runrecorder.h"

#include <QThread>

namespace {

void registerTypes()
{
    // The static's initializer runs once per process, however many sessions are made. The
    // registrations let these types cross the queued connections between the port threads and this
    // one.
    static const bool done = [] {
        qRegisterMetaType<LinePortState>();
        qRegisterMetaType<LineStop>();
        qRegisterMetaType<LineStep>();
        qRegisterMetaType<LineProgress>();
        qRegisterMetaType<LinePhaseStart>();
        qRegisterMetaType<LineRate>();
        qRegisterMetaType<LinePrompt>();
        qRegisterMetaType<LineBoardResult>();
        qRegisterMetaType<LineCounters>();
        qRegisterMetaType<LineEvent>();
        return true;
    }();
    Q_UNUSED(done)
}

} // namespace

LineSession::LineSession(const LineSetup &setup, QObject *parent)
    : QObject(parent)
    , m_setup(setup)
{
    registerTypes();
    if (m_setup.recorder)
        connect(m_setup.recorder, &RunRecorder::stored, this, &LineSession::onStored);
}

LineSession::~LineSession()
{
    for (Port &p : m_ports) {
        if (!p.thread)
            continue;
        LinePort *job = p.job;
        // The board mid-run ends as stopped; its record is made as the run finishes.
        QMetaObject::invokeMethod(
            job, [job] { job->stop(LineStop::User); }, Qt::BlockingQueuedConnection);
        // Both calls block until the slot has run in the port's thread, so the engines are
        // released before quit(). Queued to the same thread, the stop runs before shutDown.
        QMetaObject::invokeMethod(job, &LinePort::shutDown, Qt::BlockingQueuedConnection);
        p.thread->quit();
        if (!p.thread->wait(10000)) {
            // Its engines are released; a thread that does not end is left, not torn down.
            qWarning("Line: the thread of %s did not end", qPrintable(job->port()));
            continue;
        }
        delete p.job;
        delete p.thread;
    }
}

void LineSession::addPort(const QString &port)
{
    // A port is refused once the session has started, because start() has already queued begin()
    // to every port. Only names equal as strings count as the same port here.
    if (m_started || m_ports.contains(port))
        return;
    Port p;
    p.thread = new QThread;
    p.thread->setObjectName(QStringLiteral("line ") + port);
    p.job = new LinePort(port, m_setup);
    // The job now lives in the new thread, so its signals reach onEvent and the finished lambda
    // through queued connections, in this object's thread and in the order they were emitted. The
    // thread runs from here on, but the job does nothing until start() queues begin().
    p.job->moveToThread(p.thread);
    connect(p.job, &LinePort::event, this, &LineSession::onEvent);
    connect(p.job, &LinePort::finished, this, [this, port](int worst, int ok, int failed) {
        onPortFinished(port, worst, ok, failed);
    });
    m_order << port;
    m_ports.insert(port, p);
    p.thread->start();
}

LinePortState LineSession::portState(const QString &port) const
{
    // An unknown port yields a default Port, so its state is Idle.
    return m_ports.value(port).state;
}

LineCounters LineSession::counters() const
{
    LineCounters c = m_counters;
    c.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    return c;
}

int LineSession::boardsMidRun() const
{
    int n = 0;
    for (const Port &p : m_ports) {
        if (!p.finished
            && (p.state == LinePortState::Running || p.state == LinePortState::ResetMcu))
            ++n;
    }
    return n;
}

void LineSession::start()
{
    if (m_started)
        return;
    m_started = true;
    m_clock.start();
    for (const QString &port : qAsConst(m_order))
        QMetaObject::invokeMethod(m_ports[port].job, &LinePort::begin, Qt::QueuedConnection);
    if (m_order.isEmpty())
        emit allFinished(0);
}

void LineSession::stopPort(const QString &port, LineStop cause)
{
    if (!m_ports.contains(port))
        return;
    LinePort *job = m_ports[port].job;
    // Returns at once; the board's end arrives later as a Result event.
    QMetaObject::invokeMethod(
        job, [job, cause] { job->stop(cause); }, Qt::QueuedConnection);
}

void LineSession::stopAll(LineStop cause)
{
    for (const QString &port : qAsConst(m_order))
        stopPort(port, cause);
}

void LineSession::confirmReset(const QString &port)
{
    if (m_ports.contains(port))
        QMetaObject::invokeMethod(m_ports[port].job, &LinePort::confirmReset, Qt::QueuedConnection);
}

void LineSession::onEvent(const LineEvent &e)
{
    if (!m_ports.contains(e.port))
        return;
    Port &p = m_ports[e.port];
    emit event(e);
    switch (e.kind) {
    case LineEvent::Kind::State:
        p.state = e.state;
        emit portStateChanged(e.port, e.state);
        break;
    case LineEvent::Kind::Started:
        p.step = LineStep();
        if (m_setup.recorder && !e.runId.isEmpty())
            m_runPorts.insert(e.runId, e.port);
        emit boardStarted(e.port, e.board, e.runId);
        break;
    case LineEvent::Kind::Phase:
        emit phaseStarted(e.port, e.phaseStart);
        break;
    case LineEvent::Kind::Progress:
        // A step change is emitted only when stage, text, phase or image differ, while progress
        // goes out with every event. Started clears the last step, so a new board's first step is
        // always told.
        if (e.step.stage != p.step.stage || e.step.text != p.step.text
            || e.step.phase != p.step.phase || e.step.image != p.step.image) {
            p.step = e.step;
            emit stepChanged(e.port, e.step);
        }
        emit progress(e.port, e.progress);
        break;
    case LineEvent::Kind::Rate:
        emit rateChanged(e.port, e.rate);
        break;
    case LineEvent::Kind::Prompt:
        emit prompt(e.port, e.prompt);
        break;
    case LineEvent::Kind::Result:
        // A port-unavailable result has board 0, so it counts neither way and sends no
        // countersChanged.
        if (e.result.ok())
            ++m_counters.done;
        else if (e.result.board > 0)
            ++m_counters.failed; // a port that could not be opened is no board
        // Such a result comes without a Started event, so its run id is mapped here for onStored.
        if (m_setup.recorder && !e.result.runId.isEmpty()
            && e.result.outcome == LineBoardResult::Outcome::PortUnavailable)
            m_runPorts.insert(e.result.runId, e.port);
        emit boardResult(e.port, e.result);
        if (e.result.board > 0)
            emit countersChanged(counters());
        break;
    }
}

void LineSession::onPortFinished(const QString &port, int worstExit, int ok, int failed)
{
    Port &p = m_ports[port];
    // A second finished() from one port is ignored, so each port is counted once. allFinished then
    // carries the highest exit: for example, 0, 130 and 1 give 130.
    if (p.finished)
        return;
    p.finished = true;
    p.exit = worstExit;
    ++m_finishedPorts;
    emit portFinished(port, worstExit, ok, failed);
    if (m_finishedPorts < m_order.size())
        return;
    int worst = 0;
    for (const Port &other : qAsConst(m_ports))
        worst = qMax(worst, other.exit);
    emit allFinished(worst);
}

void LineSession::onStored(const QString &runId, bool stored)
{
    // take() drops the mapping, so only the first stored report for a run is passed on. Runs that
    // were never mapped, because there was no recorder or no run id, give nothing.
    const QString port = m_runPorts.take(runId);
    if (!port.isEmpty())
        emit recordWritten(port, runId, stored);
}
