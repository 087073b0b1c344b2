// SPDX-License-Identifier: Apache-2.0
#include "flashrun.h"

#include "blcodes.h"
#include "blmaster.h"
#include "debuglogger.h"
#include "flasherprograms.h"
#include "fr30flasher.h"
#include "logcategories.h"
#include "mb91f272loader.h"
#include "mb91f465loader.h"
#include "mb91f467loader.h"
#include "mcuprogress.h"
#include "runjournal.h"
#include "runtext.h"
#include "runtracker.h"
#include "serialfilter.h"
#include "serialport.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QUuid>

namespace {

// The texts belong to the main window's translation context, wherever the run is shown.
QString tr_(const char *text)
{
    return QCoreApplication::translate("QuorFlash", text);
}

// A text that may end on record: English there, translated on the screen.
RunText rt_(const char *text)
{
    return RunText::source(text);
}

} // namespace

FlashRun::FlashRun(SerialFilter *filter, BLMaster *master, FR30Flasher *flasher, QObject *owner)
    : QObject(owner)
    , m_master(master)
    , m_frFlasher(flasher)
    , m_owner(owner ? owner : this)
    , m_filter(filter)
    , m_port(filter->port)
    , m_boards(boardCatalogue())
    , m_tracker(new RunTracker(this, master, flasher, filter->port))
{
    // First of all the result's receivers, so that the record is complete before any view
    // hears of the end.
    connect(m_tracker, &RunTracker::recorded, this, &FlashRun::runRecorded);
    // After the tracker's own handlers: the journal gets the record as it stands then.
    connect(this, &FlashRun::stateChanged, this, &FlashRun::journalStep);
    connect(this, &FlashRun::progressEvent, this, &FlashRun::journalStep);
    connect(this, &FlashRun::runRecorded, this, [this](const RunRecord &r) {
        // The run's own end, kept until the record is stored.
        if (m_journal && m_journal->isOpen())
            m_journal->update(r, m_where.english());
    });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &FlashRun::onDeadline);
    m_portWaitLimit.setSingleShot(true);
    connect(&m_portWaitLimit, &QTimer::timeout, this, &FlashRun::onPortWaitOver);
}

FlashRun::~FlashRun()
{
    // An ended run's record went to the recorder, which stores or spools it before the
    // program ends: its journal is not needed. One still going keeps its journal.
    if (m_journal && (m_state == Completed || m_state == Failed || m_state == Idle))
        m_journal->end();
}

void FlashRun::setJournal(const QString &destination, const QString &dir)
{
    m_journalDestination = destination;
    m_journal = std::make_unique<RunJournal>(dir.isEmpty() ? RunJournal::defaultDir() : dir);
}

void FlashRun::recordStored(const QString &runId)
{
    if (m_journal && m_journal->isOpen() && record().runId == runId
        && (m_state == Completed || m_state == Failed || m_state == Idle))
        m_journal->end();
}

void FlashRun::journalStep()
{
    if (!m_journal || !m_journal->isOpen())
        return;
    // Written when the step or the phase changes, not at each percent; the MCU's pages, which
    // may be thousands, at most twice a second.
    if (m_where.english() == m_journalStep && m_state == m_journalState)
        return;
    if (m_state == m_journalState && m_state == McuFlash && m_journalClock.isValid()
        && m_journalClock.elapsed() < 500)
        return;
    m_journalClock.start();
    m_journalStep = m_where.english();
    m_journalState = m_state;
    if (!m_journal->update(record(), m_where.english()))
        qCWarning(lcRun, "run journal: %s", qPrintable(m_journal->error()));
}

void FlashRun::connectEngines()
{
    connect(m_frFlasher, &FR30Flasher::progress, this, &FlashRun::flasherProgress);
    connect(m_master, &BLMaster::progress, this, &FlashRun::boardlinkProgress);
    connect(m_master, &BLMaster::rateScan, this, [this](int rate, bool answered) {
        // A board left at a negotiated rate by a run that died: looked for before a reset.
        emit status(answered ? tr_("The bootloader answers at %1 baud.").arg(rate)
                             : tr_("No answer from the bootloader: trying %1 baud...").arg(rate));
    });
}

void FlashRun::setFirmware(const QMap<u32, QByteArray> &sectors, const QByteArray &ramFlasher,
                           const QList<QByteArray> &images)
{
    m_sectors = sectors;
    m_ramFlasher = ramFlasher;
    m_images = images;
}

QString FlashRun::firmwareLine(const QString &boardName, int verMajor, int verMinor,
                               const QString &code, int sectorCount, int require)
{
    QString line = tr_("%1 v%2.%3 %4 [%5 Sectors]")
                       .arg(boardName)
                       .arg(uint(u8(verMajor)))
                       .arg(uint(u8(verMinor)), 2, 16, QLatin1Char('0'))
                       .arg(code)
                       .arg(sectorCount);
    if (require != 0)
        line += tr_(" requires Flash Tool >= v%1.0").arg(require);
    return line;
}

int FlashRun::suggestedTimeLimit(int resets) const
{
    // 8N1: ten bits a byte. The flasher program goes at the boot ROM's 9600 baud; the MCU
    // pages and the slot images at 115200, where a board that refuses every faster rate stays.
    qint64 mcuBytes = 0;
    if (hasMcuPhase()) {
        for (const QByteArray &sector : m_sectors)
            mcuBytes += sector.size();
    }
    qint64 imageBytes = 0;
    for (const QByteArray &image : m_images)
        imageBytes += image.size();
    const double wire = (hasMcuPhase() ? m_ramFlasher.size() * 10.0 / 9600 : 0.0)
        + (mcuBytes + imageBytes) * 10.0 / 115200;
    // Four times the wire time covers escaped bytes, replies and repeated frames; the fixed
    // part covers connecting, erasing, the pauses between images and each reset.
    const qint64 seconds
        = 120 + qint64(qMax(0, resets)) * 30 + qint64(m_images.size()) * 10 + qint64(4 * wire);
    return int(qMin<qint64>(seconds, 24 * 3600));
}

void FlashRun::setRecordSource(const QString &portName, const QString &containerPath,
                               const QString &firmwareVersion, const QString &firmwareCode,
                               const QString &containerSha256, qint64 containerSize)
{
    m_tracker->setSource(portName, containerPath, firmwareVersion, firmwareCode, containerSha256,
                         containerSize);
}

const RunRecord &FlashRun::record() const
{
    return m_tracker->record();
}

void FlashRun::start()
{
    ++m_runNumber;
    m_resetPending = false;
    m_imgPos = 0;
    m_tries = 0;
    m_where.clear();
    m_abortCode.clear();
    m_stopCause = StopCause::User;
    // Rates that failed on this port are left out for the rest of this run, not the next.
    if (m_master) {
        m_master->forgetFailedRates();
        m_master->allowRateScan();
    }
    takeBoardRecord();
    m_tracker->begin();
    if (m_journal) {
        m_journalStep.clear();
        m_journalState = -1;
        if (!m_journal->begin(record(), m_journalDestination))
            qCWarning(lcRun, "run journal: %s", qPrintable(m_journal->error()));
    }
    emit begun(record().runId);
    if (m_timeLimitMs > 0)
        m_deadline.start(m_timeLimitMs);
    else
        m_deadline.stop();
    setState(hasMcuPhase() ? McuFlash : SlotUpload);
}

void FlashRun::takeBoardRecord()
{
    // Always the container's board: a slot-only run must not prompt with the record of an
    // earlier run's board. An id the catalogue lacks gives the empty record.
    m_cpu = getBoard(m_boards, m_boardId);
}

// The smaller MCUs enter their boot ROM by a jumper, the others by a reset.
static bool bootsByJumper(int cpuType)
{
    return cpuType == 272 || cpuType == 273 || cpuType == 355 || cpuType == 662;
}

QString FlashRun::resetPrompt() const
{
    return bootsByJumper(m_cpu.cpuType) ? tr_("Please remove MCU-Reset-Jumper!")
                                        : tr_("Please perform MCU-Reset!");
}

QString FlashRun::retryPrompt() const
{
    return bootsByJumper(m_cpu.cpuType) ? tr_("Please attach MCU Flash-Jumper!")
                                        : tr_("Please perform MCU-Reset!");
}

QString FlashRun::mismatchHint() const
{
    // Where the run listens on a port of the user's choice, the port may be the wrong one too.
    if (!m_followPort.isEmpty())
        return tr_("No answer from an %1 boot ROM on %3 after %2 resets: is this the right "
                   "board, and is it on this port?")
            .arg(m_cpu.mcuName.isEmpty() ? tr_("MCU") : m_cpu.mcuName)
            .arg(m_tries)
            .arg(m_followPort);
    return tr_("No answer from an %1 boot ROM after %2 resets: is this the right board?")
        .arg(m_cpu.mcuName.isEmpty() ? tr_("MCU") : m_cpu.mcuName)
        .arg(m_tries);
}

RunText FlashRun::imageWhere(const RunText &step) const
{
    return rt_("%1 (slot image %2 of %3)").arg(step).arg(m_imgPos + 1).arg(m_images.size());
}

RunText FlashRun::flasherPageWhere() const
{
    if (!m_frFlasher)
        return rt_("programming the MCU flash");
    const int page = qMin(m_frFlasher->pagesSent() + 1, m_frFlasher->pageTotal());
    if (m_frFlasher->pageAddress() < 0)
        return rt_("programming MCU page %1 of %2").arg(page).arg(m_frFlasher->pageTotal());
    return rt_("programming MCU page %1 of %2 (0x%3)")
        .arg(page)
        .arg(m_frFlasher->pageTotal())
        .arg(
            QStringLiteral("%1").arg(quint64(m_frFlasher->pageAddress()), 8, 16, QLatin1Char('0')));
}

QString FlashRun::engineName(Engine engine)
{
    switch (engine) {
    case Engine::Loader:
        return QStringLiteral("loader");
    case Engine::Flasher:
        return QStringLiteral("flasher");
    case Engine::Master:
        return QStringLiteral("master");
    }
    return QString();
}

QString FlashRun::stateName(int state)
{
    static const char *const names[]
        = { "Idle", "McuFlash", "WaitReset", "SlotUpload", "Failed", "Completed" };
    return state >= 0 && state <= Completed ? QString::fromLatin1(names[state])
                                            : QString::number(state);
}

void FlashRun::failRun(const QString &title, const QString &text)
{
    setState(Failed, title + QLatin1Char('\n') + text);
}

void FlashRun::fail(Outcome outcome, const RunText &title, const RunText &text, int code)
{
    m_failure = outcome;
    m_failureCode = code;
    m_failEnglish = title.english() + QLatin1Char('\n') + text.english();
    failRun(title.shown(), text.shown());
}

bool FlashRun::reportError(const QString &text)
{
    failRun(tr_("Error!"), text);
    return false;
}

void FlashRun::setState(State state)
{
    setState(state, QString());
}

void FlashRun::setState(State state, QString err)
{
    qCDebug(lcRun, "bup: setState %d slot %d", int(state), m_imgPos);
    m_state = state;
    switch (state) {
    case Idle:
        setReady();
        break;
    case McuFlash:
        emit job(tr_("Upload MCU Firmware"));
        emit status(tr_("Try to reset MCU"));
        emit mcuValue(0);
        emit slotValue(0);
        m_tries = 0;
        m_bootRomAnswered = false;
        m_hinted = false;
        m_where = rt_("waiting for the MCU boot ROM");
        emit stateChanged(state);
        startMCU();
        return;
    case WaitReset:
        m_where = imageWhere(rt_("waiting for a reset"));
        emit prompt(resetPrompt());
        emit stateChanged(state);
        if (m_confirmReset) {
            m_resetPending = true;
            emit resetRequested(resetPrompt());
        } else {
            scheduleTick();
        }
        return;
    case SlotUpload:
        emit stateChanged(state);
        if (m_imgPos < m_images.size()) {
            qCDebug(lcRun, "m_imgPos: %i", m_imgPos);
            emit slotsTitle(tr_("Slot Images %1/%2").arg(m_imgPos + 1).arg(m_images.size()));
            emit slotValue(0);
            m_where = imageWhere(rt_("connecting to the bootloader"));
            attachBL();
            masterUpload(m_images.at(m_imgPos));
        } else {
            detachBL();
            setState(Completed);
        }
        return;
    case Failed: {
        // Whatever tick is still pending belongs to the run that just ended.
        ++m_runNumber;
        m_deadline.stop();
        m_portWait = false;
        m_portWaitLimit.stop();
        m_resetPending = false;
        const Outcome outcome = m_failure;
        const int code = m_failureCode;
        m_failure = Outcome::Error;
        m_failureCode = 0;
        // A text given from outside (reportError) is on record as it was given.
        m_englishEnd = m_failEnglish.isEmpty() ? err : m_failEnglish;
        m_failEnglish.clear();
        emit result(outcome, code, err);
        setReady();
        break;
    }
    case Completed:
        ++m_runNumber;
        m_deadline.stop();
        emit job(tr_("Operation completed"));
        m_englishEnd = QStringLiteral("Successfully flashed!\n");
        emit result(Outcome::Completed, 0, tr_("Successfully flashed!\n"));
        setReady();
        detachBL();
        emit stateChanged(state);
        emit completed();
        return;
    default:
        break;
    }
    emit stateChanged(state);
}

void FlashRun::startMCU()
{
    takeBoardRecord();
    m_image.init(m_cpu.flashStart, m_cpu.flashEnd, 512);
    // Before the first byte goes out: the pages written must be the container's sectors,
    // all of them and nothing else.
    if (!m_image.fill(m_sectors)) {
        fail(Outcome::FirmwareError, rt_("Firmware error"),
             rt_("Firmware file is not compatible."));
        return;
    }
    const QString mismatch = m_image.mismatch(m_sectors);
    if (!mismatch.isEmpty()) {
        qCDebug(lcRun, "bup: firmware does not fit the flash image: %s", qPrintable(mismatch));
        fail(Outcome::FirmwareError, rt_("Firmware error"),
             rt_("Firmware file is not compatible.") + RunText::same(QStringLiteral("\n"))
                 + RunText::english(mismatch));
        return;
    }
    dropLoader();
    m_loader = createLoader(m_cpu, m_owner);
    if (!m_loader)
        return; // no boot ROM path for this MCU: the run waits for the user's abort
    connect(m_loader, &FR30Loader::progress, this, &FlashRun::loaderProgress);
    m_loader->attach();
    m_loader->start();
}

void FlashRun::scheduleTick()
{
    const int run = m_runNumber;
    // Precise: a coarse timer may end the board's 2 s pause up to 100 ms early.
    QTimer::singleShot(m_tickMs, Qt::PreciseTimer, this, [this, run] {
        if (run == m_runNumber)
            onTick();
        else
            qCDebug(lcRun, "bup: stale tick of run %d dropped", run);
    });
}

void FlashRun::confirmReset()
{
    if (!m_resetPending)
        return;
    m_resetPending = false;
    scheduleTick();
}

void FlashRun::onTick()
{
    qCDebug(lcRun, "bup: onTick %d", int(m_state));
    if (m_state == WaitReset || m_state == SlotUpload)
        setState(SlotUpload);
}

void FlashRun::attachBL()
{
    if (!m_blAttached) {
        m_blAttached = true;
        masterAttach();
    }
}

void FlashRun::detachBL()
{
    if (m_blAttached) {
        m_blAttached = false;
        masterClose();
        masterDetach();
    }
}

void FlashRun::setReady()
{
    if (m_loader)
        m_loader->detach();
    flasherDetach();
}

void FlashRun::dropLoader()
{
    if (!m_loader)
        return;
    m_loader->detach();
    disconnect(m_loader, nullptr, this, nullptr);
    m_loader->deleteLater();
    m_loader = nullptr;
}

void FlashRun::finish()
{
    DebugLogger::log(lcRun(), DebugLogger::Debug, QStringLiteral("QFT: finito"));
    emit finishing();
    dropLoader();
    flasherDetach();
    detachBL();
}

void FlashRun::loaderProgress(int progress)
{
    if (m_portWait)
        return; // the engines' last words about the port that went
    if (LoaderProgress(progress) == LoaderProgress::PortFailed && !m_followPort.isEmpty()) {
        portLost();
        return;
    }
    switch (LoaderProgress(progress)) {
    case LoaderProgress::ResetBegins:
        if (m_resetLimit >= 0 && m_tries > m_resetLimit) {
            giveUpResets();
            return;
        }
        if (!m_bootRomAnswered && !m_hinted && m_tries >= MismatchTries) {
            // Several resets and not one answer: the unlimited retries go on, but the user
            // learns the likely cause.
            m_hinted = true;
            emit hint(mismatchHint());
        }
        if (m_tries >= 1)
            emit prompt(m_hinted ? retryPrompt() + QLatin1Char('\n') + mismatchHint()
                                 : retryPrompt());
        ++m_tries;
        m_where = rt_("waiting for the MCU boot ROM (try %1)").arg(m_tries);
        emit job(tr_("Resetting MCU (try %1)...").arg(m_tries));
        break;
    case LoaderProgress::Catching:
        // Nothing of the firmware has gone to the board yet: the bar stays where it is.
        emit job(tr_("Resetting MCU (try %1)...").arg(m_tries));
        break;
    case LoaderProgress::Uploading:
        m_bootRomAnswered = true;
        m_where = rt_("uploading the flasher program");
        emit job(tr_("Uploading flasher image..."));
        emit status(tr_("MCU firmware upload..."));
        break;
    case LoaderProgress::FlasherRunning:
        m_where = rt_("starting the MCU flasher program");
        emit job(tr_("Flasher application running"));
        if (m_loader)
            m_loader->detach();
        flasherAttach(&m_image);
        break;
    case LoaderProgress::PortFailed:
        emit job(tr_("Serial port failed"));
        fail(Outcome::PortFailed, rt_("Serial port failed"),
             rt_("The serial port reported a fatal error while %1.").arg(m_where));
        break;
    default:
        return;
    }
    emit progressEvent(Engine::Loader, progress, 0, 0);
}

void FlashRun::flasherProgress(int progress, int value)
{
    if (m_portWait)
        return;
    if (FlasherProgress(progress) == FlasherProgress::PortFailed && !m_followPort.isEmpty()) {
        portLost();
        return;
    }
    switch (FlasherProgress(progress)) {
    case FlasherProgress::Greeting:
        m_where = rt_("greeting the MCU flasher program");
        emit job(tr_("Greeting"));
        emit mcuValue(0);
        break;
    case FlasherProgress::Erasing:
        m_where = rt_("erasing the MCU flash");
        emit job(tr_("Erasing flash"));
        emit mcuValue(0);
        break;
    case FlasherProgress::BlankCheck:
        m_where = rt_("checking that the MCU flash is blank");
        emit job(tr_("Blank check"));
        emit mcuValue(0);
        break;
    case FlasherProgress::Programming:
        m_where = flasherPageWhere();
        emit job(tr_("Flashing data"));
        emit mcuValue(value);
        break;
    case FlasherProgress::Complete:
        emit job(tr_("Flash process complete"));
        emit mcuValue(100);
        // The MCU leaves the flasher program and starts its bootloader on this pulse.
        setRts(false);
        QThread::msleep(ulong(qMax(0, m_rtsPulseMs)));
        setRts(true);
        m_tries = 0;
        emit progressEvent(Engine::Flasher, progress, value, 0);
        setState(SlotUpload);
        return;
    case FlasherProgress::Failed: {
        // The bar keeps the pages that were programmed.
        emit job(tr_("Flasher failed"));
        const bool silent = value == int(FlasherFailure::NoAnswer);
        // The flasher's own reason names the step and the page; without one, where the run was.
        const RunText reason
            = RunText::english(m_frFlasher ? m_frFlasher->failureReason() : QString());
        const RunText text = reason.isEmpty()
            ? (silent ? rt_("The MCU went silent while %1.") : rt_("The MCU refused while %1."))
                  .arg(m_where)
            : (silent ? rt_("The MCU went silent: %1.") : rt_("The MCU refused: %1.")).arg(reason);
        // A flasher program that went silent is a board that did not answer, not a page the
        // board turned down.
        fail(silent ? Outcome::NoAnswer : Outcome::FlasherFailed, rt_("Flashing failed"), text);
        break;
    }
    case FlasherProgress::PortFailed:
        emit job(tr_("Serial port failed"));
        fail(Outcome::PortFailed, rt_("Serial port failed"),
             rt_("The serial port reported a fatal error while %1.").arg(m_where));
        break;
    default:
        return;
    }
    emit progressEvent(Engine::Flasher, progress, value, 0);
}

void FlashRun::boardlinkProgress(int progress, int value)
{
    if (m_portWait)
        return;
    if (MasterProgress(progress) == MasterProgress::prPortError && !m_followPort.isEmpty()
        && (m_state == WaitReset || m_state == SlotUpload)) {
        portLost();
        return;
    }
    const int image = m_imgPos + 1;
    switch (MasterProgress(progress)) {
    case MasterProgress::prConnecting:
        m_where = imageWhere(rt_("connecting to the bootloader"));
        if (m_tries < 1)
            emit job(tr_("MCU Connecting..."));
        else
            emit job(tr_("MCU Reset wait... try(%1)").arg(m_tries));
        emit slotValue(0);
        break;
    case MasterProgress::prSlotInfo:
        emit status(tr_("Slot Image %1/%2 Upload...").arg(m_imgPos + 1).arg(m_images.size()));
        emit slotsTitle(tr_("Slot Images %1/%2").arg(m_imgPos + 1).arg(m_images.size()));
        emit job(tr_("Reading flash slot information..."));
        m_where = imageWhere(rt_("reading the slot information"));
        break;
    case MasterProgress::prErase:
        m_where = imageWhere(rt_("erasing the slot"));
        emit job(tr_("Erasing flash"));
        emit slotValue(value);
        break;
    case MasterProgress::prUploadStart:
        m_where = imageWhere(rt_("uploading"));
        emit job(tr_("Uploading flash image"));
        emit slotValue(0);
        break;
    case MasterProgress::prUpload:
    case MasterProgress::prReserved:
        emit slotValue(value);
        break;
    case MasterProgress::prVerify:
        m_where = imageWhere(rt_("verifying"));
        emit job(tr_("Verifying flash image"));
        emit slotValue(0);
        break;
    case MasterProgress::prBusy:
        emit job(tr_("Board busy, waiting (%1 s)...").arg(value));
        break;
    case MasterProgress::prDone:
        qCDebug(lcRun, "BLM: prDone\n");
        if (m_state != SlotUpload) {
            // A run that ended (failed or aborted) is not picked up again by a late upload,
            // nor shown as going on.
            detachBL();
            return;
        }
        emit job(tr_("Upload completed"));
        emit slotValue(100);
        ++m_imgPos;
        // The pause before the next image is a step of its own: what fails in it fails
        // after this image, which the board holds.
        m_where = rt_("pausing after slot image %1 of %2").arg(m_imgPos).arg(m_images.size());
        m_state = SlotUpload;
        scheduleTick();
        break;
    case MasterProgress::prFailed:
        qCDebug(lcRun, "bup: failed state %d reset %d err %d", int(m_state), m_tries, value);
        ++m_tries;
        if (m_state != SlotUpload) {
            // The run already ended (an abort closes the connection: ConnectionLost; a port
            // error leaves the socket to give up: Timeout). Neither may bring the run back,
            // nor be shown as the run's failure.
            detachBL();
            return;
        }
        if (MasterError(value) == MasterError::Timeout
            || MasterError(value) == MasterError::ConnectionLost) {
            // The bootloader did not answer, or it ended the connection (a board that restarted
            // behind the open port): the user resets the MCU and the image goes again.
            emit progressEvent(Engine::Master, progress, value, image);
            if (m_resetLimit >= 0 && m_tries > m_resetLimit)
                giveUpResets(masterFailureReason());
            else
                setState(WaitReset);
            return;
        }
        {
            const RunText title = rt_("Update failed (Error: %1)").arg(value);
            emit job(title.shown());
            QString english = masterErrorString(value);
            const QString reason = masterFailureReason();
            if (!reason.isEmpty()) {
                if (english.endsWith(QLatin1Char('.')))
                    english.chop(1);
                english += QStringLiteral(": ") + reason;
            }
            const RunText text = RunText::english(english);
            // A lost connection is the board going silent; every other code is its refusal.
            const RunText how = MasterError(value) == MasterError::ConnectionLost
                ? rt_("The board went silent while %1: %2")
                : rt_("The board refused while %1: %2");
            fail(Outcome::UploadFailed, title, how.arg(m_where, text), value);
        }
        break;
    case MasterProgress::prPortError: {
        emit job(tr_("Serial port failed"));
        RunText text = rt_("The serial port reported a fatal error while %1.").arg(m_where);
        if (m_state == SlotUpload && m_imgPos >= m_images.size() && !m_images.isEmpty())
            text += RunText::same(QStringLiteral(" "))
                + rt_("Every slot image was written and verified before: the board holds them "
                      "all.");
        fail(Outcome::PortFailed, rt_("Serial port failed"), text);
        break;
    }
    default:
        return;
    }
    emit progressEvent(Engine::Master, progress, value, image);
}

void FlashRun::onBdoneClicked()
{
    m_imgPos = 0;
    m_tries = 0;
    if (m_state == Idle || m_state == Failed || m_state == Completed) {
        finish();
        return;
    }
    const RunText where = m_where;
    // Only a person cancels; a signal from a supervisor or a closed terminal says so.
    RunText text;
    if (m_stopCause == StopCause::Terminated)
        text = where.isEmpty()
            ? rt_("The flash process was stopped by SIGTERM.")
            : rt_("The flash process was stopped by SIGTERM while %1.").arg(where);
    else if (m_stopCause == StopCause::HungUp || m_abortCode == QLatin1String("hung-up"))
        text = where.isEmpty()
            ? rt_("The flash process was stopped: the terminal hung up.")
            : rt_("The flash process was stopped: the terminal hung up while %1.").arg(where);
    else
        text = where.isEmpty()
            ? rt_("The flash process was cancelled by the user.")
            : rt_("The flash process was cancelled by the user while %1.").arg(where);
    stopRun(Outcome::Aborted, rt_("Aborted"), text);
    // The reason stays on screen until the user closes the dialog.
    emit job(tr_("Run aborted"));
}

void FlashRun::stopRun(Outcome outcome, const RunText &title, const RunText &text)
{
    const State was = m_state;
    // A connection that is still being set up reports its close at once as a lost
    // connection (-3); it must find the run already ended.
    m_state = Failed;
    if (m_blAttached)
        detachBL();
    else if (was >= WaitReset)
        masterClose();
    fail(outcome, title, text);
}

void FlashRun::giveUpResets(const QString &lastSilence)
{
    // Called from an engine's progress signal: the engine ends its step first, then the run
    // tears it down from the event loop.
    const int run = m_runNumber;
    QTimer::singleShot(0, this, [this, run, lastSilence] {
        if (run != m_runNumber || m_state == Failed || m_state == Completed)
            return;
        RunText reason;
        if (m_resetLimit == 0)
            reason = rt_("board did not answer");
        else if (m_resetLimit == 1)
            reason = rt_("board did not answer after 1 reset");
        else
            reason = rt_("board did not answer after %1 resets").arg(m_resetLimit);
        // Which request went unanswered tells a dead board from one that stops at a step.
        if (!lastSilence.isEmpty())
            reason = rt_("%1 (%2)").arg(reason, RunText::english(lastSilence));
        qCDebug(lcRun, "bup: giving up after %d resets", m_resetLimit);
        stopRun(Outcome::RetryLimit, rt_("Retry limit reached"), reason);
    });
}

void FlashRun::setFollowPort(const QString &portName, int waitLimitMs)
{
    m_followPort = portName;
    m_portWaitLimit.setInterval(qMax(0, waitLimitMs));
}

void FlashRun::portLost()
{
    if (m_followPort.isEmpty() || m_portWait
        || (m_state != McuFlash && m_state != WaitReset && m_state != SlotUpload))
        return;
    // Set first: the engines torn down below report their end, which belongs to the port.
    m_portWait = true;
    ++m_runNumber; // a pending tick would resume on the port that went
    m_resetPending = false;
    dropLoader();
    flasherDetach();
    detachBL();
    DebugLogger::log(
        lcRun(), DebugLogger::Warning,
        QStringLiteral("QFT: port %1 went away in state %2").arg(m_followPort, stateName(m_state)));
    m_where = rt_("waiting for the port %1 to come back").arg(m_followPort);
    emit job(tr_("The port %1 went away").arg(m_followPort));
    emit prompt(tr_("The port %1 went away. Waiting for it to come back...\n"
                    "Reconnect the board and its adapter, or press Abort.")
                    .arg(m_followPort));
    emit portWaiting(m_followPort);
    if (m_portWaitLimit.interval() > 0)
        m_portWaitLimit.start();
}

void FlashRun::portBack()
{
    if (!m_portWait)
        return;
    m_portWait = false;
    m_portWaitLimit.stop();
    DebugLogger::log(lcRun(), DebugLogger::Info,
                     QStringLiteral("QFT: port %1 is back").arg(m_followPort));
    emit job(tr_("The port %1 is back").arg(m_followPort));
    // The board behind it has most likely restarted: the MCU phase begins again from the
    // boot ROM, a slot image after a reset.
    if (m_state == McuFlash)
        setState(McuFlash);
    else
        setState(WaitReset);
}

void FlashRun::onPortWaitOver()
{
    if (!m_portWait)
        return;
    const int seconds = (m_portWaitLimit.interval() + 999) / 1000;
    m_portWait = false;
    stopRun(Outcome::PortFailed, rt_("Serial port failed"),
            rt_("The port %1 went away and did not come back within %2 s.")
                .arg(m_followPort)
                .arg(seconds));
}

void FlashRun::onDeadline()
{
    if (m_state == Idle || m_state == Failed || m_state == Completed)
        return;
    qCDebug(lcRun, "bup: time limit of %d ms reached in state %d", m_timeLimitMs, int(m_state));
    stopRun(Outcome::TimeLimit, rt_("Time limit reached"),
            rt_("run did not end within %1 s").arg((m_timeLimitMs + 999) / 1000));
}

// ---- engines ----------------------------------------------------------------------------

void FlashRun::masterAttach()
{
    m_master->attach();
}

void FlashRun::masterDetach()
{
    m_master->detach();
}

void FlashRun::masterClose()
{
    m_master->closeConnection();
}

void FlashRun::masterUpload(const QByteArray &image)
{
    m_master->startEncryptedUpload(image);
}

QString FlashRun::masterErrorString(int code) const
{
    return MasterCodes::errorText(code, false);
}

QString FlashRun::masterFailureReason() const
{
    return m_master ? m_master->failureReason() : QString();
}

FR30Loader *FlashRun::createLoader(const BoardInfo &cpu, QObject *parent)
{
    switch (cpu.cpuType) {
    case 467:
        return new MB91F467Loader(m_filter, FlasherPrograms::forBoard(cpu), parent);
    case 465:
        return new MB91F465Loader(m_filter, FlasherPrograms::forBoard(cpu), parent);
    case 272:
    case 273:
    case 355:
    case 662:
        return new MB91F272Loader(m_filter, cpu, parent);
    default:
        return nullptr;
    }
}

void FlashRun::flasherAttach(FlashImage *image)
{
    m_frFlasher->attach(image);
}

void FlashRun::flasherDetach()
{
    m_frFlasher->detach();
}

void FlashRun::setRts(bool on)
{
    m_port->setRTS(on);
}
