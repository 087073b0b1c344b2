// SPDX-License-Identifier: Apache-2.0
#include "lineport.h"

#include "blcodes.h"
#include "blmaster.h"
#include "boardlink.h"
#include "fr30flasher.h"
#include "lineportnames.h"
#include "mcuprogress.h"
#include "probesession.h"
#include "runfailure.h"
#include "serialfilter.h"
#include "serialport.h"

#include "appversion.h"
#include "boardcatalogue.h"
#include "runrecorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <utility>

namespace {

QString tr_(const char *text)
{
    return QCoreApplication::translate("QuorFlash", text);
}

// Continuous mode: how often the line is looked at while waiting for the next board, and
// how long a probe waits for the last board's bootloader.
constexpr int PollMs = 500;
constexpr int ProbeMs = 2000;

// The stable name of an engine step: its engine and the name of its code in the engine's
// table, lowercase with hyphens (master and prUploadStart: "master-upload-start"). Empty for
// a code without a name.
QString stageName(FlashRun::Engine engine, int code)
{
    const char *name = nullptr;
    switch (engine) {
    case FlashRun::Engine::Loader:
        name = McuCodes::loaderProgressName(code);
        break;
    case FlashRun::Engine::Flasher:
        name = McuCodes::flasherProgressName(code);
        break;
    case FlashRun::Engine::Master:
        // A run shows the reserved code as upload progress; so does its stage.
        name = MasterCodes::progressName(MasterProgress(code) == MasterProgress::prReserved
                                             ? int(MasterProgress::prUpload)
                                             : code);
        break;
    }
    if (!name)
        return QString();
    QString camel = QLatin1String(name);
    if (engine == FlashRun::Engine::Master && camel.startsWith(QLatin1String("pr")))
        camel.remove(0, 2);
    QString stage = FlashRun::engineName(engine);
    for (const QChar c : qAsConst(camel)) {
        if (c.isUpper())
            stage += QLatin1Char('-');
        stage += c.toLower();
    }
    return stage;
}

// Every run of this FlashRun goes to the recorder, which may live in another thread.
void attachHistory(FlashRun *run, const LineSetup &setup, const QString &portName)
{
    run->setRecordSource(portName, setup.containerPath, setup.firmwareVersion, setup.firmwareCode,
                         setup.containerSha256, setup.containerSize);
    RunRecorder *recorder = setup.recorder;
    QObject::connect(run, &FlashRun::runRecorded, recorder, &RunRecorder::record);
    run->setJournal(recorder->where());
    QPointer<FlashRun> target(run);
    QObject::connect(
        recorder, &RunRecorder::stored, run,
        [target](const QString &runId, bool) {
            if (target)
                target->recordStored(runId);
        },
        Qt::QueuedConnection);
}

} // namespace

LinePort::LinePort(const QString &port, const LineSetup &setup)
    : m_portName(port)
    , m_setup(setup)
{
    // A child, so that moveToThread takes the timer along into the port's thread.
    m_poll.setParent(this);
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, &LinePort::pollLine);
}

LinePort::~LinePort()
{
    shutDown();
}

void LinePort::shutDown()
{
    m_poll.stop();
    delete m_probe;
    m_probe = nullptr;
    if (m_run)
        m_run->finish();
    m_run.reset();
    m_flasher.reset();
    m_master.reset();
    m_link.reset();
    if (m_filter)
        m_filter->port->close();
    m_filter.reset();
}

void LinePort::begin()
{
    // Made here, in the port's thread, so that their timers and notifiers run in it.
    m_filter.reset(new SerialFilter);
    m_link.reset(new BoardLink(m_filter.get()));
    m_master.reset(new BLMaster(m_link.get()));
    m_master->setAllowedRates(m_setup.allowedRates);
    m_master->setStallBounds(m_setup.eraseStallMs, m_setup.infoStallMs);
    m_flasher.reset(new FR30Flasher(m_filter.get()));
    m_run.reset(new FlashRun(m_filter.get(), m_master.get(), m_flasher.get()));
    FlashRun *run = m_run.get();
    run->connectEngines();
    if (m_setup.recorder)
        attachHistory(run, m_setup, m_portName);
    run->setBoard(m_setup.boardId);
    run->setFirmware(m_setup.sectors, m_setup.ramFlasher, m_setup.images);
    run->setResetLimit(m_setup.resetLimit);
    int limit = m_setup.timeLimitSec;
    if (limit == 0 && m_setup.resetLimit >= 0)
        limit = run->suggestedTimeLimit(m_setup.resetLimit);
    run->setTimeLimit(limit * 1000);
    if (m_setup.tickMs >= 0)
        run->setTickDelay(m_setup.tickMs);
    if (m_setup.rtsMs >= 0)
        run->setRtsPulse(m_setup.rtsMs);
    run->setResetConfirmation(m_setup.confirmResets);

    connect(run, &FlashRun::job, this, [this](const QString &text) {
        const QString step = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
        // After an abort the run shows the window's idle text: no step of this run.
        if (!m_running || step == m_step
            || (m_run->state() == Failed && m_outcome == FlashRun::Outcome::Aborted))
            return;
        m_step = step;
        markProgress();
    });
    connect(run, &FlashRun::mcuValue, this, [this](int v) { onPercent(v, true); });
    connect(run, &FlashRun::slotValue, this, [this](int v) { onPercent(v, false); });
    connect(run, &FlashRun::begun, this, [this](const QString &runId) {
        // The run's id from its first event on: the record of the same run carries it.
        LineEvent e = made(LineEvent::Kind::Started);
        e.board = m_boards + 1;
        e.runId = runId;
        emitEvent(e);
    });
    connect(run, &FlashRun::stateChanged, this, &LinePort::onState);
    connect(run, &FlashRun::result, this, &LinePort::onResult);
    // Resets that the boot ROM never answers: the face learns the likely cause.
    connect(run, &FlashRun::hint, this, [this](const QString &text) {
        if (!m_running)
            return;
        flushProgress();
        prompt(LinePrompt::Kind::Hint, text, m_run->tries());
    });
    connect(run, &FlashRun::progressEvent, this,
            [this](FlashRun::Engine engine, int code, int, int) {
                if (engine == FlashRun::Engine::Loader
                    && LoaderProgress(code) == LoaderProgress::Uploading)
                    m_answered = true;
                setStage(stageName(engine, code));
            });
    // After the run's own handlers, so that the port rate read here is the one in force.
    connect(m_master.get(), &BLMaster::progress, this, &LinePort::onMasterProgress);
    connect(m_master.get(), &BLMaster::rateFallback, this, [this](int failed, int kept) {
        if (!m_running)
            return;
        // Told with the rate the upload goes on at, when it reaches the slot information.
        m_rateAsked = failed;
        m_baud = kept;
    });
    // A board that a stopped run left at a negotiated rate is looked for at each rate of the
    // speed table before a reset is asked for: the face is told when the search begins and
    // where the board was found.
    connect(m_master.get(), &BLMaster::rateScan, this, [this](int rate, bool answered) {
        if (!m_running)
            return;
        if (!answered && std::exchange(m_scanTold, true))
            return;
        flushProgress();
        LineEvent e = made(LineEvent::Kind::Rate);
        e.rate.baud = rate;
        e.rate.text = answered ? QStringLiteral("the bootloader answered at %1 baud, where an "
                                                "earlier run had left it")
                                     .arg(rate)
                               : QStringLiteral("no answer from the bootloader at %1 baud: "
                                                "trying the rates of the speed table")
                                     .arg(m_filter->port->baudrate());
        emitEvent(e);
    });
    connect(m_flasher.get(), &FR30Flasher::progress, this, [this](int progress, int) {
        if (FlasherProgress(progress) == FlasherProgress::Programming && m_phase == LinePhase::Mcu
            && m_baud == 0) {
            m_baud = m_filter->port->baudrate();
            LineEvent e = made(LineEvent::Kind::Rate);
            e.rate.baud = m_baud;
            emitEvent(e);
        }
    });

    if (!m_filter->port->open(m_portName, 115200, 8, 0, 0)) {
        if (m_setup.continuous && !m_interrupted) {
            m_gone = true;
            setState(LinePortState::WaitingForBoard);
            waitForNextBoard(PollMs);
        } else {
            portFailure();
        }
        return;
    }
    startRun();
}

void LinePort::portFailure()
{
    LineBoardResult r;
    r.outcome = LineBoardResult::Outcome::PortUnavailable;
    r.runOutcome = FlashRun::Outcome::PortFailed;
    r.exit = RunFailure::Port;
    r.code = QStringLiteral("port-unavailable");
    r.title = tr_("quorvane Flash Tool - Error");
    r.text = LinePortNames::unavailableText(m_portName, m_filter->port->holder());
    if (m_setup.recorder) {
        // A run that could not begin is on record too, without phases.
        RunRecord rec = RunRecord::begin(QStringLiteral(QUORFLASH_VERSION));
        rec.ended = rec.started;
        rec.port = m_portName;
        rec.boardId = m_setup.boardId;
        rec.boardName = getBoard(m_setup.boardId).name;
        rec.containerFile = QFileInfo(m_setup.containerPath).fileName();
        rec.containerSize = m_setup.containerSize;
        rec.containerSha256 = m_setup.containerSha256;
        rec.firmwareVersion = m_setup.firmwareVersion;
        rec.firmwareCode = m_setup.firmwareCode;
        rec.result = QStringLiteral("failed");
        rec.failureCode = r.code;
        rec.failureText = r.title + QStringLiteral(": ") + r.text;
        QMetaObject::invokeMethod(
            m_setup.recorder, [recorder = m_setup.recorder, rec] { recorder->record(rec); },
            Qt::QueuedConnection);
        r.runId = rec.runId;
    }
    m_worst = qMax(m_worst, int(RunFailure::Port));
    ++m_failed;
    // No run began: no board of this port's count.
    LineEvent e = made(LineEvent::Kind::Result);
    e.result = r;
    emitEvent(e);
    done();
}

void LinePort::startRun()
{
    m_phase = LinePhase::None;
    m_image = 0;
    m_step.clear();
    m_stage.clear();
    m_percent = -1;
    m_mcuPercent = m_slotPercent = 0;
    m_baud = m_rateAsked = 0;
    m_writing = false;
    m_answered = false;
    m_bytes = 0;
    m_phases.clear();
    m_outcome = FlashRun::Outcome::Error;
    m_code = 0;
    m_text.clear();
    m_progressDirty = false;
    m_waitClock.invalidate();
    m_waitedMs = 0;
    m_fingerprinted = false;
    m_fingerprint.clear();
    m_identity = PortIdentity::of(m_portName);
    m_running = true;
    m_scanTold = false;
    m_runClock.start();
    setState(LinePortState::Running);
    // The start event comes from the run itself, once its journal is on the disk.
    m_run->start();
}

LineEvent LinePort::made(LineEvent::Kind kind) const
{
    LineEvent e;
    e.kind = kind;
    e.port = m_portName;
    e.elapsedMs = m_runClock.isValid() ? m_runClock.elapsed() : 0;
    e.state = m_state;
    // The start and the end of a board belong to no phase.
    if (kind != LineEvent::Kind::Started && kind != LineEvent::Kind::Result) {
        e.phase = m_phase;
        e.image = m_phase == LinePhase::Slot ? m_image : 0;
    }
    return e;
}

void LinePort::emitEvent(LineEvent e)
{
    emit event(e);
}

void LinePort::setState(LinePortState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emitEvent(made(LineEvent::Kind::State));
}

void LinePort::prompt(LinePrompt::Kind kind, const QString &text, int attempt, bool confirm)
{
    switch (kind) {
    case LinePrompt::Kind::ResetMcu:
        setState(LinePortState::ResetMcu);
        break;
    case LinePrompt::Kind::NextBoard:
    case LinePrompt::Kind::BoardRemoved:
    case LinePrompt::Kind::AnotherBoard:
        setState(LinePortState::WaitingForBoard);
        break;
    case LinePrompt::Kind::Hint:
        break;
    }
    LineEvent e = made(LineEvent::Kind::Prompt);
    e.prompt.kind = kind;
    e.prompt.text = text;
    e.prompt.attempt = attempt;
    e.prompt.confirm = confirm;
    emitEvent(e);
}

void LinePort::onPercent(int value, bool mcu)
{
    if (!m_running)
        return;
    // Both are kept for the view, whichever phase the port is in.
    if (mcu)
        m_mcuPercent = value;
    else
        m_slotPercent = value;
    if (mcu != (m_phase == LinePhase::Mcu) || value == m_percent)
        return;
    m_percent = value;
    markProgress();
}

void LinePort::markProgress()
{
    // A step and its percent usually change together: one event for both.
    if (m_progressDirty)
        return;
    m_progressDirty = true;
    QTimer::singleShot(0, this, &LinePort::flushProgress);
}

void LinePort::setStage(const QString &stage)
{
    if (!m_running || stage.isEmpty() || stage == m_stage)
        return;
    // Told at once, not coalesced: each stage gets its own event at the time it begins. The
    // engine has already given the stage's step and percent.
    m_stage = stage;
    m_progressDirty = true;
    flushProgress();
}

void LinePort::flushProgress()
{
    if (!m_progressDirty)
        return;
    m_progressDirty = false;
    // Between phases there is nothing to show; the next phase starts with its own step.
    if (!m_running || m_phase == LinePhase::None)
        return;
    if (m_state == LinePortState::ResetMcu)
        setState(LinePortState::Running);
    LineEvent e = made(LineEvent::Kind::Progress);
    e.step.phase = e.progress.phase = m_phase;
    e.step.image = e.progress.image = e.image;
    e.step.stage = m_stage;
    e.step.text = m_step;
    e.progress.percent = qMax(0, m_percent);
    e.progress.mcuPercent = m_mcuPercent;
    e.progress.slotPercent = m_slotPercent;
    e.progress.elapsedMs = e.elapsedMs;
    const qint64 waited = m_waitedMs + (m_waitClock.isValid() ? m_waitClock.elapsed() : 0);
    const qint64 ms = m_phaseClock.isValid() ? m_phaseClock.elapsed() - waited : 0;
    if (ms > 0)
        e.progress.bytesPerSecond = m_bytes * qBound(0, m_percent, 100) / 100.0 * 1000.0 / ms;
    emitEvent(e);
}

void LinePort::beginPhase(LinePhase phase, int image)
{
    closePhase();
    m_phase = phase;
    m_image = image;
    m_percent = -1;
    m_baud = m_rateAsked = 0;
    m_writing = false;
    m_waitedMs = 0;
    if (m_waitClock.isValid())
        m_waitClock.start();
    if (phase == LinePhase::Mcu) {
        m_bytes = 0;
        for (const QByteArray &sector : qAsConst(m_setup.sectors))
            m_bytes += sector.size();
    } else {
        m_bytes = m_setup.images.value(image - 1).size();
        m_slotPercent = 0;
        if (!m_setup.sectors.isEmpty())
            m_mcuPercent = 100;
    }
    m_phaseClock.start();
    if (m_state == LinePortState::ResetMcu)
        setState(LinePortState::Running);
    LineEvent e = made(LineEvent::Kind::Phase);
    e.phaseStart.phase = phase;
    e.phaseStart.image = e.image;
    e.phaseStart.bytes = m_bytes;
    emitEvent(e);
}

void LinePort::closePhase()
{
    flushProgress();
    if (m_phase == LinePhase::None)
        return;
    // The phase's own time: a wait for a person's reset is not part of it.
    const qint64 waited = m_waitedMs + (m_waitClock.isValid() ? m_waitClock.elapsed() : 0);
    LinePhaseResult p;
    p.phase = m_phase;
    p.image = m_phase == LinePhase::Slot ? m_image : 0;
    p.bytes = m_bytes;
    p.elapsedMs = qMax<qint64>(0, m_phaseClock.elapsed() - waited);
    p.baud = m_baud;
    p.asked = m_rateAsked;
    m_phases.append(p);
    m_phase = LinePhase::None;
}

void LinePort::onState(State state)
{
    if (!m_running)
        return;
    if (state == WaitReset && !m_waitClock.isValid()) {
        m_waitClock.start();
    } else if (state != WaitReset && m_waitClock.isValid()) {
        m_waitedMs += m_waitClock.elapsed();
        m_waitClock.invalidate();
    }
    switch (state) {
    case McuFlash:
        beginPhase(LinePhase::Mcu, 0);
        break;
    case SlotUpload: {
        const int image = m_run->imgPos() + 1;
        if (image <= m_setup.images.size() && (m_phase != LinePhase::Slot || m_image != image))
            beginPhase(LinePhase::Slot, image);
        else if (m_state == LinePortState::ResetMcu)
            setState(LinePortState::Running);
        break;
    }
    case WaitReset:
        flushProgress();
        prompt(LinePrompt::Kind::ResetMcu, m_run->resetPrompt(), m_run->tries(),
               m_setup.confirmResets);
        break;
    case Completed:
    case Failed:
        // After the engine's callback that ended the run has returned.
        QTimer::singleShot(0, this, &LinePort::endBoard);
        break;
    default:
        break;
    }
}

void LinePort::onResult(FlashRun::Outcome outcome, int code, const QString &text)
{
    m_outcome = outcome;
    m_code = code;
    m_text = text;
}

void LinePort::onMasterProgress(int progress, int value)
{
    if (!m_running || !m_filter)
        return;
    switch (MasterProgress(progress)) {
    case MasterProgress::prSpeed:
        m_answered = true;
        // The master has switched the port to the rate it asked the board for.
        if (value == 66)
            m_rateAsked = m_filter->port->baudrate();
        break;
    case MasterProgress::prSlotInfo: {
        m_answered = true;
        m_baud = m_filter->port->baudrate();
        LineEvent e = made(LineEvent::Kind::Rate);
        e.rate.baud = m_baud;
        e.rate.asked = m_rateAsked;
        if (m_rateAsked != 0)
            e.rate.text = lineRateText(m_rateAsked, m_baud);
        emitEvent(e);
        break;
    }
    case MasterProgress::prUploadStart:
        m_writing = true;
        break;
    case MasterProgress::prDone:
        if (m_phase == LinePhase::Slot)
            closePhase();
        break;
    default:
        break;
    }
}

void LinePort::endBoard()
{
    if (!m_running)
        return;
    flushProgress();
    m_running = false;
    const bool ok = m_outcome == FlashRun::Outcome::Completed;
    if (ok)
        closePhase();
    else
        m_phase = LinePhase::None; // an unfinished phase has no rate to tell
    m_run->finish();
    // What the link counted, among the trace lines (-v, --log).
    qInfo("Board link on %s: %s", qPrintable(m_portName), qPrintable(m_link->stats().summary()));
    RunFailure::Failure f = RunFailure::of(m_outcome, m_code, m_writing);
    const bool stopped = m_outcome == FlashRun::Outcome::Aborted;
    if (stopped && m_interruptExit == RunFailure::HungUp)
        f = { RunFailure::HungUp, "hung-up" };
    else if (stopped)
        f = { RunFailure::Interrupted, "interrupted" };

    // Continuous mode: a run that never heard a board found none on the line (it stayed
    // silent, or its port went away while it was tried); it is no board of the count, and
    // the port goes on waiting.
    if (m_setup.continuous && !m_interrupted && !ok && !m_answered
        && (f.exit == RunFailure::Silent || m_outcome == FlashRun::Outcome::PortFailed)) {
        prompt(LinePrompt::Kind::NextBoard, tr_("Waiting for the next board"));
        m_gone = true;
        waitForNextBoard(PollMs);
        return;
    }

    LineBoardResult r;
    r.outcome = ok
        ? LineBoardResult::Outcome::Completed
        : (stopped ? LineBoardResult::Outcome::Stopped : LineBoardResult::Outcome::Failed);
    r.runOutcome = m_outcome;
    r.exit = f.exit;
    r.code = QLatin1String(f.code);
    r.durationMs = m_runClock.elapsed();
    r.runId = m_run->record().runId;
    r.phases = m_phases;
    const int nl = m_text.indexOf(QLatin1Char('\n'));
    if (!ok && f.exit == RunFailure::HungUp) {
        r.title = tr_("Abort");
        r.text = QStringLiteral("the terminal or session was closed");
    } else if (!ok) {
        r.title = nl < 0 ? m_text : m_text.left(nl);
        r.text = nl < 0 ? QString()
                        : m_text.mid(nl + 1).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
    }
    ++m_boards;
    if (ok)
        ++m_ok;
    else
        ++m_failed;
    m_worst = qMax(m_worst, f.exit);
    r.board = m_boards;
    LineEvent e = made(LineEvent::Kind::Result);
    e.result = r;
    emitEvent(e);

    if (m_setup.continuous && !m_interrupted
        && (m_setup.maxBoards == 0 || m_boards < m_setup.maxBoards)) {
        m_gone = false;
        setState(LinePortState::RemoveBoard);
        // The first look at once, while the finished board is surely still on the line: what
        // it answers now tells it from the next one.
        waitForNextBoard(0);
        return;
    }
    done();
}

void LinePort::waitForNextBoard(int firstMs)
{
    // The last board leaves the line (its port goes away or its bootloader stops answering),
    // or another board answers in its place; then the next one is flashed as soon as its
    // port is there, its reset caught by the run.
    if (m_filter)
        m_filter->port->close();
    m_poll.start(firstMs);
}

void LinePort::pollLine()
{
    if (m_interrupted) {
        done();
        return;
    }
    if (!m_gone && !PortIdentity::of(m_portName).sameDevice(m_identity)) {
        // Another device behind the name (made anew, another adapter): another board.
        boardGone();
    }
    if (!m_filter->port->open(m_portName, 115200, 8, 0, 0)) {
        boardGone();
        m_poll.start(PollMs);
        return;
    }
    if (m_gone) {
        startRun();
        return;
    }
    m_probe = new ProbeSession(m_link.get(), ProbeMs, this);
    // The last image's slot: a finished board reports what was just written there.
    if (!m_setup.images.isEmpty())
        m_probe->setSlotQuery(m_setup.images.last());
    connect(m_probe, &ProbeSession::finished, this, &LinePort::onProbed);
    m_probe->start();
}

void LinePort::boardGone()
{
    if (m_gone)
        return;
    m_gone = true;
    prompt(LinePrompt::Kind::BoardRemoved, tr_("Board removed, waiting for the next board"));
}

void LinePort::onProbed()
{
    if (!m_probe)
        return;
    const bool answered = m_probe->result() != ProbeSession::Silent;
    const QByteArray fingerprint = m_probe->fingerprint();
    m_probe->deleteLater();
    m_probe = nullptr;
    m_filter->port->close();
    if (!answered) {
        boardGone();
    } else if (!m_fingerprinted) {
        m_fingerprint = fingerprint;
        m_fingerprinted = true;
    } else if (fingerprint != m_fingerprint) {
        // It answers, but not as the board that was just flashed: it was swapped, faster
        // than a look at the line.
        newBoard();
        return;
    }
    m_poll.start(PollMs);
}

void LinePort::newBoard()
{
    m_gone = true;
    prompt(LinePrompt::Kind::AnotherBoard, tr_("Another board, waiting for its reset"));
    m_poll.start(0);
}

void LinePort::stop(LineStop cause)
{
    if (m_interrupted || m_finished)
        return;
    m_interrupted = true;
    m_interruptExit = cause == LineStop::HungUp ? RunFailure::HungUp : RunFailure::Interrupted;
    if (m_running) {
        if (m_run->state() != Failed && m_run->state() != Completed) {
            // The record names the ending the result gives.
            if (cause == LineStop::HungUp) {
                m_run->setAbortCode(QStringLiteral("hung-up"));
                m_run->setStopCause(FlashRun::StopCause::HungUp);
            } else if (cause == LineStop::Terminated) {
                m_run->setStopCause(FlashRun::StopCause::Terminated);
            }
            m_run->onBdoneClicked();
        }
        return;
    }
    if (m_probe) {
        // Its end may already be on its way: it must not reach onProbed.
        disconnect(m_probe, nullptr, this, nullptr);
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    m_poll.stop();
    done();
}

void LinePort::confirmReset()
{
    if (m_run)
        m_run->confirmReset();
}

void LinePort::done()
{
    if (m_finished)
        return;
    m_finished = true;
    m_poll.stop();
    if (m_filter)
        m_filter->port->close();
    setState(LinePortState::Stopped);
    emit finished(m_interrupted ? qMax(m_worst, m_interruptExit) : m_worst, m_ok, m_failed);
}
