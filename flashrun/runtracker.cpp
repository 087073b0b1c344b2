// SPDX-License-Identifier: Apache-2.0
#include "runtracker.h"

#include "appversion.h"
#include "blcodes.h"
#include "blmaster.h"
#include "buildversion.h"
#include "flashrun.h"
#include "fr30flasher.h"
#include "imagecodec.h"
#include "mcuprogress.h"
#include "runfailure.h"
#include "serialport.h"

#include <QFileInfo>
#include <QSerialPortInfo>

// Parenting to the run deletes the tracker with it; the three connections below feed every
// handler, and each handler does nothing until begin() has set m_active.
RunTracker::RunTracker(FlashRun *run, BLMaster *master, FR30Flasher *flasher, SerialPort *port)
    : QObject(run)
    , m_run(run)
    , m_master(master)
    , m_flasher(flasher)
    , m_port(port)
{
    connect(run, &FlashRun::stateChanged, this, &RunTracker::onState);
    connect(run, &FlashRun::progressEvent, this, &RunTracker::onEvent);
    connect(run, &FlashRun::result, this,
            [this](FlashRun::Outcome o, int code, const QString &text) {
                // The outcome travels as an int because onResult takes one; it is cast back to
                // FlashRun::Outcome there.
                onResult(int(o), code, text);
            });
}

// Only stores the values; they reach a record at the next begin(), so this must be called before
// it for the run it describes.
void RunTracker::setSource(const QString &portName, const QString &containerPath,
                           const QString &firmwareVersion, const QString &firmwareCode,
                           const QString &containerSha256, qint64 containerSize)
{
    m_containerSha256 = containerSha256;
    m_containerSize = containerSize;
    m_portName = portName;
    m_containerPath = containerPath;
    m_firmwareVersion = firmwareVersion;
    m_firmwareCode = firmwareCode;
}

void RunTracker::begin()
{
    // Each begin() starts a new record and clears the per-run flags and slot clocks, so nothing
    // from an earlier run carries over.
    m_record = RunRecord::begin(BuildVersion::text());
    m_active = true;
    m_mcuDone = false;
    m_writing = false;
    m_timedOut = 0;
    m_slotClocks.clear();
    m_record.port = m_portName;
    if (!m_portName.isEmpty()) {
        // USB identifiers are written as four lowercase hex digits, zero-padded: a vendor id of
        // 0x403 becomes "0403".
        const QSerialPortInfo info(SerialPort::devicePath(m_portName));
        if (info.hasVendorIdentifier())
            m_record.usbVendor
                = QStringLiteral("%1").arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'));
        if (info.hasProductIdentifier())
            m_record.usbProduct
                = QStringLiteral("%1").arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        m_record.usbSerial = info.serialNumber();
    }
    m_record.boardId = m_run->boardId();
    m_record.boardName = m_run->cpu().name;
    if (!m_containerSha256.isEmpty()) {
        // What was loaded and is sent: the file may have changed on disk since.
        m_record.containerFile = QFileInfo(m_containerPath).fileName();
        m_record.containerSha256 = m_containerSha256;
        m_record.containerSize = m_containerSize;
    } else if (!m_containerPath.isEmpty()) {
        // With no hash given, setContainer works from the file as it is now.
        m_record.setContainer(m_containerPath);
    }
    m_record.firmwareVersion = m_firmwareVersion;
    m_record.firmwareCode = m_firmwareCode;
}

// Phases are numbered from 1 and created on demand, filling any gap: asking for image 3 with none
// recorded creates phases 1, 2 and 3. Each phase's clock starts when the phase is created. Growing
// the list can move its elements, so a returned pointer must not be kept across calls.
RunRecord::SlotPhase *RunTracker::phase(int image)
{
    if (image < 1)
        return nullptr;
    while (m_record.slotPhases.size() < image) {
        RunRecord::SlotPhase p;
        p.image = m_record.slotPhases.size() + 1;
        const QList<QByteArray> &images = m_run->images();
        // The byte count is filled only when the run holds that image.
        if (p.image <= images.size())
            p.bytes = images.at(p.image - 1).size();
        m_record.slotPhases << p;
        m_slotClocks << QElapsedTimer();
        m_slotClocks.last().start();
    }
    return &m_record.slotPhases[image - 1];
}

void RunTracker::onState(State state)
{
    if (!m_active)
        return;
    if (state == McuFlash) {
        m_record.mcuRan = true;
        m_mcuClock.start();
    } else if (state == SlotUpload && m_run->imgPos() < m_run->imageCount()) {
        phase(m_run->imgPos() + 1);
    } else if (state == WaitReset && m_timedOut > 0) {
        // A reset asked because the bootloader did not answer; the last silence, after
        // which the run gives up, asks none.
        if (RunRecord::SlotPhase *p = phase(m_timedOut))
            ++p->retries;
        // Cleared so that one silence counts as one retry.
        m_timedOut = 0;
    }
}

void RunTracker::onEvent(FlashRun::Engine engine, int code, int value, int image)
{
    if (!m_active)
        return;
    if (engine == FlashRun::Engine::Flasher && FlasherProgress(code) == FlasherProgress::Complete) {
        m_mcuDone = true;
        m_record.mcuMs = m_mcuClock.elapsed();
        const FlashImage &fi = m_run->image();
        // Pages round up: a 1000-byte image with 256-byte pages is 4 pages, and if the flasher
        // sent 3, 1 is recorded as skipped. A page size of 0 gives 0 pages and, through qMax, 0
        // skipped.
        const int pages
            = fi.pageSize > 0 ? int((qint64(fi.size) + fi.pageSize - 1) / fi.pageSize) : 0;
        m_record.mcuPagesWritten = m_flasher ? m_flasher->pagesSent() : 0;
        m_record.mcuPagesSkipped = qMax(0, pages - m_record.mcuPagesWritten);
        return;
    }
    // Only master events carry an image number, so nothing else reaches phase().
    if (engine != FlashRun::Engine::Master)
        return;
    RunRecord::SlotPhase *p = phase(image);
    if (!p)
        return;
    switch (MasterProgress(code)) {
    case MasterProgress::prUploadStart:
        if (m_master) {
            const BLMaster::SlotInfo &s = m_master->slotInfo();
            p->slot = s.slot;
            p->type = s.type;
        }
        {
            // The version written: the image's own, not what the slot held before it.
            const QList<QByteArray> &images = m_run->images();
            ImageCodec::ImageHeader h;
            // The version is left as it was when the image is missing or its header does not
            // decode.
            if (image >= 1 && image <= images.size()
                && ImageCodec::decodeImageHeader(images.at(image - 1).constData(),
                                                 images.at(image - 1).size(), &h))
                p->version = h.version;
        }
        p->rate = m_port ? m_port->baudrate() : 0;
        // From here a failure happened after slot data started going out; RunFailure::of receives
        // this flag.
        m_writing = true;
        break;
    case MasterProgress::prDone:
        p->done = true;
        // The clock is the one phase() started for this image.
        p->ms = m_slotClocks.at(image - 1).elapsed();
        break;
    case MasterProgress::prFailed:
        // The failures the run answers with a reset and the same image again.
        if (MasterError(value) == MasterError::Timeout
            || MasterError(value) == MasterError::ConnectionLost)
            m_timedOut = image;
        break;
    default:
        break;
    }
}

void RunTracker::onResult(int outcome, int code, const QString &text)
{
    if (!m_active)
        return;
    // Cleared first, so signals arriving after the result are ignored and one begin() yields one
    // recorded record.
    m_active = false;
    m_record.ended = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch(), Qt::UTC);
    if (m_record.mcuRan && !m_mcuDone) {
        if (m_mcuClock.isValid())
            m_record.mcuMs = m_mcuClock.elapsed();
        // The pages the flasher acknowledged before the end are on the board.
        if (m_flasher)
            m_record.mcuPagesWritten = m_flasher->pagesSent();
    }
    // Phases that never finished get their time up to the end.
    for (int i = 0; i < m_record.slotPhases.size(); ++i) {
        if (!m_record.slotPhases.at(i).done)
            m_record.slotPhases[i].ms = m_slotClocks.at(i).elapsed();
    }
    const auto o = FlashRun::Outcome(outcome);
    if (o == FlashRun::Outcome::Completed) {
        m_record.result = QStringLiteral("completed");
    } else {
        m_record.result = o == FlashRun::Outcome::Aborted ? QStringLiteral("aborted")
                                                          : QStringLiteral("failed");
        m_record.failureCode = QString::fromLatin1(RunFailure::of(o, code, m_writing).code);
        // A non-empty abort code from the run replaces the code derived from the outcome.
        if (o == FlashRun::Outcome::Aborted && !m_run->abortCode().isEmpty())
            m_record.failureCode = m_run->abortCode();
        m_record.failureDetail = RunFailure::detail(o, code);
        // English whatever the window speaks: one station's records are read by all.
        Q_UNUSED(text)
        m_record.failureText
            = m_run->englishEnd().trimmed().replace(QLatin1Char('\n'), QStringLiteral(": "));
    }
    emit recorded(m_record);
}
