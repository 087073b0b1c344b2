// SPDX-License-Identifier: Apache-2.0
#include "boardjob.h"
#include "historyverb.h"

#include "blcodes.h"
#include "blmaster.h"
#include "boardlink.h"
#include "buildversion.h"
#include "exitcodes.h"
#include "fr30flasher.h"
#include "mcuprogress.h"
#include "probesession.h"
#include "serialfilter.h"
#include "serialport.h"
#include "verbs.h"

#include "appversion.h"
#include "boardcatalogue.h"
#include "runrecorder.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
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

// Every field of each event, as the README's table lists them: present on every object, null
// where it has no value.
const QMap<QString, QStringList> &eventFields()
{
    static const QMap<QString, QStringList> fields {
        { "start", { "board", "run_id" } },
        { "phase", { "phase", "image", "bytes" } },
        { "progress", { "phase", "image", "stage", "step", "percent" } },
        { "rate", { "phase", "image", "baud", "baud_asked", "text" } },
        { "reset-wait", { "phase", "image", "step", "try", "confirm" } },
        { "result", { "ok", "exit", "board", "phases", "code", "title", "text", "run_id" } },
    };
    return fields;
}

// The stable name of an engine step for the JSON events: its source and the name of its code
// in the engine's table, lowercase with hyphens ("master" and prUploadStart:
// "master-upload-start"). Empty for a code without a name.
QString stageName(const QString &source, int code)
{
    const char *name = nullptr;
    if (source == QLatin1String("loader"))
        name = McuCodes::loaderProgressName(code);
    else if (source == QLatin1String("flasher"))
        name = McuCodes::flasherProgressName(code);
    else if (source == QLatin1String("master"))
        // A run shows the reserved code as upload progress; so does its stage.
        name = MasterCodes::progressName(MasterProgress(code) == MasterProgress::prReserved
                                             ? int(MasterProgress::prUpload)
                                             : code);
    if (!name)
        return QString();
    QString camel = QLatin1String(name);
    if (source == QLatin1String("master") && camel.startsWith(QLatin1String("pr")))
        camel.remove(0, 2);
    QString stage = source;
    for (const QChar c : qAsConst(camel)) {
        if (c.isUpper())
            stage += QLatin1Char('-');
        stage += c.toLower();
    }
    return stage;
}

} // namespace

QString rateText(int asked, int baud)
{
    return asked == baud
        ? QStringLiteral("Changing rate to %1... changed").arg(asked)
        : QStringLiteral("Changing rate to %1... failed, staying at %2").arg(asked).arg(baud);
}

BoardJob::BoardJob(const QString &port, const JobSetup &setup)
    : m_portName(port)
    , m_setup(setup)
{
    // A child, so that moveToThread takes the timer along into the job's thread.
    m_poll.setParent(this);
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, &BoardJob::pollLine);
}

BoardJob::~BoardJob()
{
    shutDown();
}

void BoardJob::shutDown()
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

void BoardJob::begin()
{
    // Made here, in the job's thread, so that their timers and notifiers run in it.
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
        attachHistory(run, m_setup.recorder, m_portName, m_setup.containerPath,
                      m_setup.firmwareVersion, m_setup.firmwareCode, m_setup.containerSha256,
                      m_setup.containerSize);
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
        // The run's id from its first event on: the record event of the same run carries it.
        emitEvent({ { "event", "start" }, { "board", m_boards + 1 }, { "run_id", runId } });
    });
    connect(run, &FlashRun::stateChanged, this, &BoardJob::onState);
    connect(run, &FlashRun::result, this, &BoardJob::onResult);
    // Resets that the boot ROM never answers: the terminal learns the likely cause.
    connect(run, &FlashRun::hint, this, [this](const QString &text) {
        if (!m_running)
            return;
        flushProgress();
        emitEvent({ { "event", "reset-wait" },
                    { "step", text },
                    { "try", m_run->tries() },
                    { "confirm", false } });
    });
    connect(run, &FlashRun::progressEvent, this, [this](const QString &source, int code, int, int) {
        if (source == QLatin1String("loader") && LoaderProgress(code) == LoaderProgress::Uploading)
            m_answered = true;
        setStage(stageName(source, code));
    });
    // After the run's own handlers, so that the port rate read here is the one in force.
    connect(m_master.get(), &BLMaster::progress, this, &BoardJob::onMasterProgress);
    connect(m_master.get(), &BLMaster::rateFallback, this, [this](int failed, int kept) {
        if (!m_running)
            return;
        // Told with the rate the upload goes on at, when it reaches the slot information.
        m_rateAsked = failed;
        m_baud = kept;
    });
    // A board that a stopped run left at a negotiated rate is looked for at each rate of the
    // speed table before a reset is asked for: the terminal is told when the search begins
    // and where the board was found.
    connect(m_master.get(), &BLMaster::rateScan, this, [this](int rate, bool answered) {
        if (!m_running)
            return;
        if (!answered && std::exchange(m_scanTold, true))
            return;
        flushProgress();
        emitEvent({ { "event", "rate" },
                    { "baud", rate },
                    { "text",
                      answered ? QStringLiteral("the bootloader answered at %1 baud, where an "
                                                "earlier run had left it")
                                     .arg(rate)
                               : QStringLiteral("no answer from the bootloader at %1 baud: "
                                                "trying the rates of the speed table")
                                     .arg(m_filter->port->baudrate()) } });
    });
    connect(m_flasher.get(), &FR30Flasher::progress, this, [this](int progress, int) {
        if (FlasherProgress(progress) == FlasherProgress::Programming && m_phase == "mcu"
            && m_baud == 0) {
            m_baud = m_filter->port->baudrate();
            emitEvent({ { "event", "rate" }, { "baud", m_baud } });
        }
    });

    if (!m_filter->port->open(m_portName, 115200, 8, 0, 0)) {
        if (m_setup.continuous && !m_interrupted) {
            m_gone = true;
            waitForNextBoard(PollMs);
        } else {
            portFailure();
        }
        return;
    }
    startRun();
}

void BoardJob::portFailure()
{
    const QString title = tr_("quorvane Flash Tool - Error");
    const QString text = Verbs::portFailureText(m_portName, m_filter->port->holder());
    QJsonObject o = Verbs::failureEvent(m_portName, CliExit::Port, "port-unavailable", title, text);
    if (m_setup.recorder) {
        // A run that could not begin is on record too, without phases.
        RunRecord r = RunRecord::begin(BuildVersion::text());
        r.ended = r.started;
        r.port = m_portName;
        r.boardId = m_setup.boardId;
        r.boardName = getBoard(m_setup.boardId).name;
        r.containerFile = QFileInfo(m_setup.containerPath).fileName();
        r.containerSize = m_setup.containerSize;
        r.containerSha256 = m_setup.containerSha256;
        r.firmwareVersion = m_setup.firmwareVersion;
        r.firmwareCode = m_setup.firmwareCode;
        r.result = QStringLiteral("failed");
        r.failureCode = QStringLiteral("port-unavailable");
        r.failureText = title + QStringLiteral(": ") + text;
        m_setup.recorder->record(r);
        o.insert(QStringLiteral("run_id"), r.runId);
    }
    m_worst = CliExit::worse(m_worst, CliExit::Port);
    ++m_failed;
    o.insert(QStringLiteral("board"), ++m_boards);
    emitEvent(o);
    done();
}

void BoardJob::startRun()
{
    m_phase.clear();
    m_image = 0;
    m_step.clear();
    m_stage.clear();
    m_percent = -1;
    m_baud = m_rateAsked = 0;
    m_writing = false;
    m_answered = false;
    m_bytes = 0;
    m_phases = QJsonArray();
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
    // The start event comes from the run itself, once its journal is on the disk.
    m_run->start();
}

void BoardJob::emitEvent(QJsonObject o)
{
    o.insert(QStringLiteral("v"), 1);
    o.insert(QStringLiteral("port"), m_portName);
    const QString kind = o.value(QStringLiteral("event")).toString();
    if (kind != QLatin1String("start") && kind != QLatin1String("result") && !m_phase.isEmpty()) {
        if (!o.contains(QStringLiteral("phase")))
            o.insert(QStringLiteral("phase"), m_phase);
        if (m_phase == QLatin1String("slot") && !o.contains(QStringLiteral("image")))
            o.insert(QStringLiteral("image"), m_image);
    }
    if (kind == QLatin1String("progress")) {
        o.insert(QStringLiteral("stage"), m_stage.isEmpty() ? QJsonValue() : QJsonValue(m_stage));
        o.insert(QStringLiteral("step"), m_step);
        o.insert(QStringLiteral("percent"), qMax(0, m_percent));
    }
    if (!o.contains(QStringLiteral("elapsed_ms")))
        o.insert(QStringLiteral("elapsed_ms"), m_runClock.isValid() ? m_runClock.elapsed() : 0);
    for (const QString &field : eventFields().value(kind)) {
        if (!o.contains(field))
            o.insert(field, QJsonValue());
    }
    emit event(o);
}

void BoardJob::onPercent(int value, bool mcu)
{
    if (!m_running || (mcu != (m_phase == QLatin1String("mcu"))) || value == m_percent)
        return;
    m_percent = value;
    markProgress();
}

void BoardJob::markProgress()
{
    // A step and its percent usually change together: one event for both.
    if (m_progressDirty)
        return;
    m_progressDirty = true;
    QTimer::singleShot(0, this, &BoardJob::flushProgress);
}

void BoardJob::setStage(const QString &stage)
{
    if (!m_running || stage.isEmpty() || stage == m_stage)
        return;
    // Told at once, not coalesced: each stage gets its own event at the time it begins. The
    // engine has already given the stage's step and percent.
    m_stage = stage;
    m_progressDirty = true;
    flushProgress();
}

void BoardJob::flushProgress()
{
    if (!m_progressDirty)
        return;
    m_progressDirty = false;
    // Between phases there is nothing to show; the next phase starts with its own step.
    if (m_running && !m_phase.isEmpty())
        emitEvent({ { "event", "progress" } });
}

void BoardJob::beginPhase(const QString &phase, int image)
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
    if (phase == QLatin1String("mcu")) {
        m_bytes = 0;
        for (const QByteArray &sector : qAsConst(m_setup.sectors))
            m_bytes += sector.size();
    } else {
        m_bytes = m_setup.images.value(image - 1).size();
    }
    m_phaseClock.start();
    emitEvent({ { "event", "phase" }, { "bytes", m_bytes } });
}

void BoardJob::closePhase()
{
    flushProgress();
    if (m_phase.isEmpty())
        return;
    // The phase's own time: a wait for a person's reset is not part of it.
    const qint64 waited = m_waitedMs + (m_waitClock.isValid() ? m_waitClock.elapsed() : 0);
    QJsonObject p { { "phase", m_phase },
                    { "image",
                      m_phase == QLatin1String("slot") ? QJsonValue(m_image) : QJsonValue() },
                    { "bytes", m_bytes },
                    { "elapsed_ms", qMax<qint64>(0, m_phaseClock.elapsed() - waited) },
                    { "baud", m_baud },
                    { "baud_asked", m_rateAsked != 0 ? QJsonValue(m_rateAsked) : QJsonValue() } };
    m_phases.append(p);
    m_phase.clear();
}

void BoardJob::onState(int state)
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
        beginPhase(QStringLiteral("mcu"), 0);
        break;
    case SlotUpload: {
        const int image = m_run->imgPos() + 1;
        if (image <= m_setup.images.size()
            && (m_phase != QLatin1String("slot") || m_image != image))
            beginPhase(QStringLiteral("slot"), image);
        break;
    }
    case WaitReset:
        flushProgress();
        emitEvent({ { "event", "reset-wait" },
                    { "step", m_run->resetPrompt() },
                    { "try", m_run->tries() },
                    { "confirm", m_setup.confirmResets } });
        break;
    case Completed:
    case Failed:
        // After the engine's callback that ended the run has returned.
        QTimer::singleShot(0, this, &BoardJob::endBoard);
        break;
    default:
        break;
    }
}

void BoardJob::onResult(FlashRun::Outcome outcome, int code, const QString &text)
{
    m_outcome = outcome;
    m_code = code;
    m_text = text;
}

void BoardJob::onMasterProgress(int progress, int value)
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
    case MasterProgress::prSlotInfo:
        m_answered = true;
        m_baud = m_filter->port->baudrate();
        emitEvent(
            { { "event", "rate" },
              { "baud", m_baud },
              { "baud_asked", m_rateAsked != 0 ? QJsonValue(m_rateAsked) : QJsonValue() },
              { "text",
                m_rateAsked != 0 ? QJsonValue(rateText(m_rateAsked, m_baud)) : QJsonValue() } });
        break;
    case MasterProgress::prUploadStart:
        m_writing = true;
        break;
    case MasterProgress::prDone:
        if (m_phase == QLatin1String("slot"))
            closePhase();
        break;
    default:
        break;
    }
}

void BoardJob::endBoard()
{
    if (!m_running)
        return;
    flushProgress();
    m_running = false;
    const bool ok = m_outcome == FlashRun::Outcome::Completed;
    if (ok)
        closePhase();
    else
        m_phase.clear(); // an unfinished phase has no rate to tell
    m_run->finish();
    // What the link counted, among the trace lines (-v, --log).
    qInfo("Board link on %s: %s", qPrintable(m_portName), qPrintable(m_link->stats().summary()));
    CliExit::Failure f = CliExit::ofRun(m_outcome, m_code, m_writing);
    if (m_outcome == FlashRun::Outcome::Aborted && m_interruptExit == CliExit::HungUp)
        f = { CliExit::HungUp, "hung-up" };
    else if (m_outcome == FlashRun::Outcome::Aborted)
        f = { CliExit::Interrupted, "interrupted" };

    // Continuous mode: a run that never heard a board found none on the line (it stayed
    // silent, or its port went away while it was tried); it is no board of the count, and
    // the job goes on waiting.
    if (m_setup.continuous && !m_interrupted && !ok && !m_answered
        && (f.exit == CliExit::Silent || m_outcome == FlashRun::Outcome::PortFailed)) {
        emitEvent({ { "event", "reset-wait" },
                    { "step", tr_("Waiting for the next board") },
                    { "confirm", false } });
        m_gone = true;
        waitForNextBoard(PollMs);
        return;
    }

    const int nl = m_text.indexOf(QLatin1Char('\n'));
    QJsonObject o { { "event", "result" },  { "ok", ok },
                    { "exit", f.exit },     { "elapsed_ms", m_runClock.elapsed() },
                    { "phases", m_phases }, { "run_id", m_run->record().runId } };
    if (!ok && f.exit == CliExit::HungUp) {
        o.insert(QStringLiteral("code"), QLatin1String(f.code));
        o.insert(QStringLiteral("title"), tr_("Abort"));
        o.insert(QStringLiteral("text"), QStringLiteral("the terminal or session was closed"));
    } else if (!ok) {
        o.insert(QStringLiteral("code"), QLatin1String(f.code));
        o.insert(QStringLiteral("title"), nl < 0 ? m_text : m_text.left(nl));
        o.insert(QStringLiteral("text"),
                 nl < 0
                     ? QString()
                     : m_text.mid(nl + 1).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed());
    }
    ++m_boards;
    if (ok)
        ++m_ok;
    else
        ++m_failed;
    m_worst = CliExit::worse(m_worst, f.exit);
    o.insert(QStringLiteral("board"), m_boards);
    emitEvent(o);

    if (m_setup.continuous && !m_interrupted
        && (m_setup.maxBoards == 0 || m_boards < m_setup.maxBoards)) {
        m_gone = false;
        // The first look at once, while the finished board is surely still on the line: what
        // it answers now tells it from the next one.
        waitForNextBoard(0);
        return;
    }
    done();
}

void BoardJob::waitForNextBoard(int firstMs)
{
    // The last board leaves the line (its port goes away or its bootloader stops answering),
    // or another board answers in its place; then the next one is flashed as soon as its
    // port is there, its reset caught by the run.
    if (m_filter)
        m_filter->port->close();
    m_poll.start(firstMs);
}

void BoardJob::pollLine()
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
    connect(m_probe, &ProbeSession::finished, this, &BoardJob::onProbed);
    m_probe->start();
}

void BoardJob::boardGone()
{
    if (m_gone)
        return;
    m_gone = true;
    emitEvent({ { "event", "reset-wait" },
                { "step", tr_("Board removed, waiting for the next board") },
                { "confirm", false } });
}

void BoardJob::onProbed()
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

void BoardJob::newBoard()
{
    m_gone = true;
    emitEvent({ { "event", "reset-wait" },
                { "step", tr_("Another board, waiting for its reset") },
                { "confirm", false } });
    m_poll.start(0);
}

void BoardJob::interrupt(int exitCode, int sig)
{
    if (m_interrupted || m_finished)
        return;
    m_interrupted = true;
    m_interruptExit = exitCode;
    if (m_running) {
        if (m_run->state() != Failed && m_run->state() != Completed) {
            // The record names the ending the JSON result gives.
            if (exitCode == CliExit::HungUp) {
                m_run->setAbortCode(QStringLiteral("hung-up"));
                m_run->setStopCause(FlashRun::StopCause::HungUp);
            } else if (sig == SIGTERM) {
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

void BoardJob::confirmReset()
{
    if (m_run)
        m_run->confirmReset();
}

void BoardJob::done()
{
    if (m_finished)
        return;
    m_finished = true;
    m_poll.stop();
    if (m_filter)
        m_filter->port->close();
    emit finished(m_interrupted ? CliExit::worse(m_worst, m_interruptExit) : m_worst, m_ok,
                  m_failed);
}
