// SPDX-License-Identifier: Apache-2.0
// The flash run's state machine with its engines replaced by recorders: every transition,
// text and result, aborts in each running state and ticks left over from ended runs.

#include "blcodes.h"
#include "blmaster.h"
#include "fr30flasher.h"
#include "mcuprogress.h"
#include "recordingrun.h"
#include "runtext.h"
#include "serialfilter.h"

#include <QTranslator>
#include <QtTest>

namespace {

QMap<u32, QByteArray> oneSector(u32 address)
{
    QMap<u32, QByteArray> s;
    s.insert(address, QByteArray(512, '\x42'));
    return s;
}

const QList<QByteArray> twoImages = { QByteArray(40, 'a'), QByteArray(50, 'b') };

// The master's codes of one successful upload.
void uploadOk(FlashRun &run)
{
    // Only code 4 carries a value (50); every other code in the sequence is sent with 0.
    for (int code : { 0, 8, 1, 2, 3, 4, 5 })
        run.boardlinkProgress(code, code == 4 ? 50 : 0);
    // Code 7 goes last and on its own; the stale-tick test's data names it the upload-done code,
    // after which the run waits for its tick before moving on.
    run.boardlinkProgress(7, 0);
}

} // namespace

// Each test function, and each data row, gets a fresh master, flasher and recording run from init,
// so the run's public recording lists (calls, jobs, infos, uploads and the rest) start empty every
// time.
class TstFlashRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requirement_data();
    void requirement();
    void firmwareLine_data();
    void firmwareLine();
    void slotOnlyRunCompletes();
    void mcuPhaseThenSlots();
    void mcuWithoutImagesCompletes();
    void imageThatDoesNotFitFails();
    void sectorsNotWholeInTheImageFail_data();
    void sectorsNotWholeInTheImageFail();
    void boardWithoutLoaderWaits();
    void silentBootloaderAsksForReset();
    void resetConfirmationHoldsTheRun();
    void uploadErrorFails();
    void portFailsInThePauseAfterAnImage_data();
    void portFailsInThePauseAfterAnImage();
    void engineFailures_data();
    void engineFailures();
    void abortInEachRunningState_data();
    void abortInEachRunningState();
    void staleTickAfterAbortDoesNotActOnNextRun_data();
    void staleTickAfterAbortDoesNotActOnNextRun();
    void lateMasterFailureDoesNotReviveEndedRun_data();
    void lateMasterFailureDoesNotReviveEndedRun();
    void boardRecordOfEachRun_data();
    void boardRecordOfEachRun();
    void resetLimit_data();
    void resetLimit();
    void timeLimit_data();
    void timeLimit();
    void suggestedTimeLimitCoversSlowestWire_data();
    void suggestedTimeLimitCoversSlowestWire();
    void recordOfEachRun_data();
    void recordOfEachRun();
    void followedPortWaitsAndResumes_data();
    void followedPortWaitsAndResumes();
    void germanEndsStayEnglishOnRecord_data();
    void germanEndsStayEnglishOnRecord();
    void recordTextsReadInGerman_data();
    void recordTextsReadInGerman();

private:
    // A plain member that lives as long as the test object; the flasher and the run are handed its
    // address, and cleanup deletes both before the filter itself goes.
    SerialFilter m_filter;
    // Owned raw pointers, created in init and deleted in cleanup; the master has no parent, so
    // only cleanup frees it.
    BLMaster *m_master = nullptr;
    FR30Flasher *m_flasher = nullptr;
    RecordingRun *m_run = nullptr;
};

void TstFlashRun::init()
{
    m_master = new BLMaster(nullptr);
    m_flasher = new FR30Flasher(&m_filter);
    // The run gets the filter, the master and the flasher it drives; every test reaches them only
    // through m_run.
    m_run = new RecordingRun(&m_filter, m_master, m_flasher);
    m_run->setBoard(getBoardIdFromName("Wren V4")); // MB91F467, flash 0x40000..0x14FFFF
}

void TstFlashRun::cleanup()
{
    // Deleted in reverse order of creation: the run, which holds pointers to the flasher and the
    // master, goes before them.
    delete m_run;
    delete m_flasher;
    delete m_master;
}

void TstFlashRun::requirement_data()
{
    QTest::addColumn<int>("require");
    QTest::addColumn<bool>("met");
    // The rows probe the edges: 0 and 2 are met, 3 is not, and a negative value is rejected as
    // well.
    QTest::newRow("0") << 0 << true;
    QTest::newRow("2") << 2 << true;
    QTest::newRow("3") << 3 << false;
    QTest::newRow("negative byte") << -1 << false;
}

void TstFlashRun::requirement()
{
    QFETCH(int, require);
    // QTEST compares the result with the "met" column of the current row.
    QTEST(FlashRun::requirementMet(require), "met");
}

void TstFlashRun::firmwareLine_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("require");
    QTest::addColumn<QString>("line");
    // The requirement suffix is appended only when require is non-zero; the second row, with 0,
    // ends after the sector count.
    QTest::newRow("requires 2") << 2 << 0x33 << 2
                                << "Wren V4 v2.33 abcd [1024 Sectors] requires Flash Tool >= v2.0";
    // The minor is printed as two hex digits and the major in decimal: 0x05 becomes "05", 0x33
    // above becomes "33".
    QTest::newRow("no requirement") << 1 << 0x05 << 0 << "Wren V4 v1.05 abcd [1024 Sectors]";
    // Header bytes are read signed; the line shows them as the unsigned bytes they are.
    QTest::newRow("high bytes") << -2 << -1 << 0 << "Wren V4 v254.ff abcd [1024 Sectors]";
}

void TstFlashRun::firmwareLine()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, require);
    // Arguments are board name, major, minor, the "abcd" field, the sector count 1024 and the
    // requirement.
    QTEST(FlashRun::firmwareLine("Wren V4", major, minor, "abcd", 1024, require), "line");
}

void TstFlashRun::slotOnlyRunCompletes()
{
    RecordingRun &run = *m_run;
    // No MCU sectors and no flasher: the run skips the MCU phase and goes straight to SlotUpload,
    // as the first state check shows.
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    QCOMPARE(run.state(), SlotUpload);
    // start alone attaches the master and uploads the first image at once; only later images wait
    // for a tick.
    QCOMPARE(run.calls, QStringList({ "attach", "upload" }));
    QCOMPARE(run.uploads.last(), twoImages.at(0));
    QCOMPARE(run.titles.last(), QStringLiteral("Slot Images 1/2"));

    uploadOk(run);
    QCOMPARE(run.jobs.last(), QStringLiteral("Upload completed"));
    QCOMPARE(run.slot.last(), 100);
    // The image position has already moved to the second image, while its upload is still pending.
    QCOMPARE(run.imgPos(), 1);
    QCOMPARE(run.uploads.size(), 1); // the next image waits for the tick
    // QTRY_COMPARE spins the event loop until the run's tick has fired and sent the second image.
    QTRY_COMPARE(run.uploads.size(), 2);
    QCOMPARE(run.uploads.last(), twoImages.at(1));
    QCOMPARE(run.titles.last(), QStringLiteral("Slot Images 2/2"));
    QCOMPARE(run.slot.last(), 0); // each image starts its bar at 0

    uploadOk(run);
    // Completion also comes from the tick after the last image's code 7, so it has to be polled.
    QTRY_COMPARE(run.state(), Completed);
    QCOMPARE(run.completions, 1);
    QCOMPARE(run.infos.last(), QStringLiteral("Successfully flashed!\n"));
    QCOMPARE(run.kinds.last(), QStringLiteral("result"));
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::Completed }));
    QCOMPARE(run.jobs.last(), QStringLiteral("Operation completed"));
    // The master is attached once for both images and released at the end.
    QCOMPARE(run.calls.count("attach"), 1);
    // detach must come directly after close, so the master's port is closed before the master is
    // released.
    const int close = run.calls.indexOf("close");
    QVERIFY(close > 0);
    QCOMPARE(run.calls.value(close + 1), QStringLiteral("detach"));
    QVERIFY(!run.blAttached());
}

void TstFlashRun::mcuPhaseThenSlots()
{
    RecordingRun &run = *m_run;
    // One sector at the very start of the board's flash, a flasher blob, and only the first slot
    // image.
    run.setFirmware(oneSector(0x40000), QByteArray("flasher"), twoImages.mid(0, 1));
    run.start();
    QCOMPARE(run.state(), McuFlash);
    // The CPU comes from the board set in init.
    QCOMPARE(run.cpu().cpuType, 467);
    QCOMPARE(run.jobs.first(), QStringLiteral("Upload MCU Firmware"));
    QCOMPARE(run.infos.first(), QStringLiteral("Try to reset MCU"));
    // lastLoader is the fake loader the recorder made; start must attach and start it exactly once
    // each.
    QVERIFY(run.lastLoader);
    QCOMPARE(run.lastLoader->attached, 1);
    QCOMPARE(run.lastLoader->started, 1);
    // The image built for the flasher begins with the sector's bytes, because the sector sits at
    // the flash's first address.
    QCOMPARE(run.image().data.left(512), QByteArray(512, '\x42'));

    // The first attempt has no prompt; every later one asks for the reset.
    run.loaderProgress(0);
    // The try count in the job text starts at 1, and the first attempt adds no info line, so infos
    // still holds only the opening one.
    QCOMPARE(run.jobs.last(), QStringLiteral("Resetting MCU (try 1)..."));
    QCOMPARE(run.infos.size(), 1);
    run.loaderProgress(1);
    // Nothing of the firmware has gone to the board while the boot ROM is caught.
    QCOMPARE(run.mcu.last(), 0);
    run.loaderProgress(0);
    QCOMPARE(run.jobs.last(), QStringLiteral("Resetting MCU (try 2)..."));
    QCOMPARE(run.infos.last(), QStringLiteral("Please perform MCU-Reset!"));
    QCOMPARE(run.kinds.last(), QStringLiteral("prompt"));
    // Code 2 turns the info back into a status line, and the MCU bar still shows nothing written.
    run.loaderProgress(2);
    QCOMPARE(run.infos.last(), QStringLiteral("MCU firmware upload..."));
    QCOMPARE(run.kinds.last(), QStringLiteral("status"));
    QCOMPARE(run.mcu.last(), 0);
    // After loader code 3 the loader is detached and the flasher attached, which is the last call
    // recorded.
    run.loaderProgress(3);
    QCOMPARE(run.jobs.last(), QStringLiteral("Flasher application running"));
    QCOMPARE(run.lastLoader->detached, 1);
    QCOMPARE(run.calls.last(), QStringLiteral("flasher attach"));

    // Flasher codes 0 to 3 each set their own job text; only code 3's value (75) reaches the MCU
    // bar.
    run.flasherProgress(0, 0);
    QCOMPARE(run.jobs.last(), QStringLiteral("Greeting"));
    run.flasherProgress(1, 0);
    QCOMPARE(run.jobs.last(), QStringLiteral("Erasing flash"));
    run.flasherProgress(2, 0);
    QCOMPARE(run.jobs.last(), QStringLiteral("Blank check"));
    run.flasherProgress(3, 75);
    QCOMPARE(run.jobs.last(), QStringLiteral("Flashing data"));
    QCOMPARE(run.mcu.last(), 75);
    // The calls are cleared so that the checks below see only what flasher code 4 sets off.
    run.calls.clear();
    run.flasherProgress(4, 0);
    QCOMPARE(run.mcu.last(), 100);
    // Flasher code 4 ends the MCU phase: the bar goes to 100, RTS is switched off then on, the try
    // counter goes back to 0, and the run enters SlotUpload by attaching the master and uploading
    // image 1.
    QCOMPARE(run.calls.mid(0, 2), QStringList({ "rts off", "rts on" }));
    QCOMPARE(run.tries(), 0);
    QCOMPARE(run.state(), SlotUpload);
    QCOMPARE(run.calls.mid(2), QStringList({ "attach", "upload" }));
    run.boardlinkProgress(0, 0);
    // After an MCU phase, the master's first code shows "MCU Connecting..." rather than a
    // reset-wait job.
    QCOMPARE(run.jobs.last(), QStringLiteral("MCU Connecting..."));
    uploadOk(run);
    QTRY_COMPARE(run.state(), Completed);

    // The button of an ended run closes it: the loader goes, the port is released.
    QPointer<FakeLoader> loader = run.lastLoader;
    run.onBdoneClicked();
    QCOMPARE(run.finishes, 1);
    QVERIFY(!run.loader());
    QTRY_VERIFY(loader.isNull());
}

void TstFlashRun::mcuWithoutImagesCompletes()
{
    RecordingRun &run = *m_run;
    // An MCU phase with no slot images: flasher code 4 completes the run directly, with no upload
    // and a single completion.
    run.setFirmware(oneSector(0x40000), QByteArray("flasher"), {});
    run.start();
    // Loader code 3 on its own is enough to start the flasher; the earlier loader codes are not
    // needed.
    run.loaderProgress(3);
    run.flasherProgress(4, 0);
    QCOMPARE(run.state(), Completed);
    QCOMPARE(run.calls.count("upload"), 0);
    QCOMPARE(run.completions, 1);
}

void TstFlashRun::imageThatDoesNotFitFails()
{
    RecordingRun &run = *m_run;
    // The sector sits 512 bytes below the flash start, at 0x3FE00, so it lies outside the board's
    // flash and start fails at once.
    run.setFirmware(oneSector(0x40000 - 512), QByteArray("flasher"), twoImages);
    run.start();
    QCOMPARE(run.state(), Failed);
    QCOMPARE(run.infos.last(), QStringLiteral("Firmware error\nFirmware file is not compatible."));
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::FirmwareError }));
    // No call mentioning the loader: the run fails before any loader is made.
    QVERIFY(!run.calls.join(',').contains("loader"));
}

using Sectors = QList<QPair<uint, QByteArray>>;

// The sectors go into a QMap keyed by address, so a row's order does not matter; a row with a
// reason must fail before any loader, and a row without one must start the MCU phase.
void TstFlashRun::sectorsNotWholeInTheImageFail_data()
{
    // Sectors that reach the run without the reader's check: what the flasher would write
    // must be them exactly, or nothing goes out.
    QTest::addColumn<Sectors>("sectors");
    QTest::addColumn<QString>("reason"); // empty: the run starts the loader
    // 0x40000 plus 512 bytes reaches 0x40200, so 0x40100 overlaps by 256 bytes; because the bytes
    // differ, the merged image no longer equals the first sector, and that sector is the one
    // named.
    QTest::newRow("overlap, the later wins")
        << Sectors { { 0x40000, QByteArray(512, 'a') }, { 0x40100, QByteArray(512, 'b') } }
        << "sector 0x00040000 is not in the flash image as the container has it";
    // The same overlap with equal bytes leaves the first sector intact in the image, so the later
    // sector is named for overlapping instead.
    QTest::newRow("overlap, same bytes")
        << Sectors { { 0x40000, QByteArray(512, 'a') }, { 0x40100, QByteArray(512, 'a') } }
        << "sector 0x00040100 overlaps the sector before it";
    // 2048 bytes from 0x40000 reach 0x40800, so the 16 bytes at 0x40200 lie wholly inside the
    // first sector.
    QTest::newRow("one inside another")
        << Sectors { { 0x40000, QByteArray(2048, 'a') }, { 0x40200, QByteArray(16, 'a') } }
        << "sector 0x00040200 overlaps the sector before it";
    // 16 bytes at 0x40000, 16 bytes at 0x401F8 that run to 0x40208, and 512 bytes of 0xFF at
    // 0x40800: no two overlap, and the run must accept them and report two used pages.
    QTest::newRow("sparse sectors across pages") << Sectors { { 0x40000, QByteArray(16, 'a') },
                                                              { 0x401F8, QByteArray(16, 'b') },
                                                              { 0x40800, QByteArray(512, '\xFF') } }
                                                 << QString();
}

void TstFlashRun::sectorsNotWholeInTheImageFail()
{
    QFETCH(Sectors, sectors);
    QFETCH(QString, reason);
    QMap<u32, QByteArray> map;
    for (const auto &s : sectors)
        map.insert(s.first, s.second);
    RecordingRun &run = *m_run;
    run.setFirmware(map, QByteArray("flasher"), {});
    run.start();
    // An empty reason means the run must be in McuFlash with a loader started.
    if (reason.isEmpty()) {
        QCOMPARE(run.state(), McuFlash);
        QCOMPARE(run.image().usedPageCount(), 2);
        QVERIFY(run.calls.join(',').contains("loader"));
        return;
    }
    QCOMPARE(run.state(), Failed);
    QCOMPARE(run.infos.last(),
             QStringLiteral("Firmware error\nFirmware file is not compatible.\n") + reason);
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::FirmwareError }));
    QVERIFY(!run.calls.join(',').contains("loader"));
}

void TstFlashRun::boardWithoutLoaderWaits()
{
    RecordingRun &run = *m_run;
    // With makeLoader off the recorder makes no loader, so nothing moves the run out of McuFlash.
    run.makeLoader = false;
    run.setFirmware(oneSector(0x40000), QByteArray("flasher"), twoImages);
    run.start();
    // Three tick delays pass to show that no tick moves the run on its own; the button then ends
    // it as Failed.
    QTest::qWait(3 * run.tickDelay());
    QCOMPARE(run.state(), McuFlash);
    QVERIFY(!run.loader());
    run.onBdoneClicked();
    QCOMPARE(run.state(), Failed);
}

void TstFlashRun::silentBootloaderAsksForReset()
{
    RecordingRun &run = *m_run;
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    run.boardlinkProgress(0, 0);
    run.boardlinkProgress(4, 30);
    // Code 9 with -2 after partial progress is a silence: the run enters WaitReset once, counts
    // one try and prompts for a reset, with no outcome reported.
    run.boardlinkProgress(9, -2);
    QCOMPARE(run.state(), WaitReset);
    QCOMPARE(run.tries(), 1);
    QCOMPARE(run.infos.last(), QStringLiteral("Please perform MCU-Reset!"));
    QCOMPARE(run.kinds.last(), QStringLiteral("prompt"));
    QCOMPARE(run.states.count(WaitReset), 1);
    QVERIFY(run.outcomes.isEmpty());
    // prompts stays empty because reset confirmation is off; the next test turns it on.
    QVERIFY(run.prompts.isEmpty());

    // The same image again after the tick, shown as a reset wait.
    QTRY_COMPARE(run.uploads.size(), 2);
    QCOMPARE(run.state(), SlotUpload);
    QCOMPARE(run.uploads.last(), twoImages.at(0));
    // The retry reuses the master that is already attached, so attach is still counted once.
    QCOMPARE(run.calls.count("attach"), 1);
    run.boardlinkProgress(0, 0);
    // The first master code of the retried image shows the reset wait with its try number.
    QCOMPARE(run.jobs.last(), QStringLiteral("MCU Reset wait... try(1)"));
    QCOMPARE(run.slot.last(), 0);
}

void TstFlashRun::resetConfirmationHoldsTheRun()
{
    RecordingRun &run = *m_run;
    // With confirmation on, the reset prompt is recorded in prompts and the run holds until
    // confirmReset is called.
    run.setResetConfirmation(true);
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    run.boardlinkProgress(9, -2);
    QCOMPARE(run.prompts, QStringList({ "Please perform MCU-Reset!" }));
    // Four tick delays pass without a second upload while the reset is unconfirmed.
    QTest::qWait(4 * run.tickDelay());
    QCOMPARE(run.uploads.size(), 1);
    run.confirmReset();
    QTRY_COMPARE(run.uploads.size(), 2);
    run.confirmReset(); // nothing pending: no second upload
    QTest::qWait(3 * run.tickDelay());
    QCOMPARE(run.uploads.size(), 2);
}

void TstFlashRun::uploadErrorFails()
{
    RecordingRun &run = *m_run;
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    // -5 is a refusal, not a silence: there is no reset wait, the run fails at once and the code
    // is recorded.
    run.boardlinkProgress(9, -5);
    QCOMPARE(run.state(), Failed);
    QCOMPARE(run.jobs.last(), QStringLiteral("Update failed (Error: -5)"));
    QCOMPARE(run.infos.last(),
             QStringLiteral("Update failed (Error: -5)\nThe board refused while connecting to the "
                            "bootloader (slot image 1 of 2): Flash slot too small"));
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::UploadFailed }));
    QCOMPARE(run.codes, QList<int>({ -5 }));
}

void TstFlashRun::portFailsInThePauseAfterAnImage_data()
{
    // verified is the number of images fully uploaded before the port error arrives.
    QTest::addColumn<int>("verified");
    QTest::addColumn<QString>("info");
    const QString port = "Serial port failed\nThe serial port reported a fatal error while ";
    // The pause after an image is its own step: not the verify that was over.
    QTest::newRow("after the first") << 1 << port + "pausing after slot image 1 of 2.";
    QTest::newRow("after the last") << 2
                                    << port
            + "pausing after slot image 2 of 2. Every slot image was written and verified "
              "before: the board holds them all.";
}

void TstFlashRun::portFailsInThePauseAfterAnImage()
{
    QFETCH(int, verified);
    QFETCH(QString, info);
    RecordingRun &run = *m_run;
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    // Each pass waits for the i-th upload (the first is immediate, the second comes from a tick)
    // and then completes it.
    for (int i = 0; i < verified; ++i) {
        QTRY_COMPARE(run.uploads.size(), i + 1);
        uploadOk(run);
    }
    // The port error falls in the pause after the last completed image, before the tick that would
    // start the next image or complete the run.
    run.boardlinkProgress(int(MasterProgress::prPortError), 0);
    QCOMPARE(run.state(), Failed);
    QCOMPARE(run.infos.last(), info);
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::PortFailed }));
    // The record agrees with the text: the images before the pause are done.
    const RunRecord &r = run.record();
    // One slot phase for each verified image, every one marked done.
    QCOMPARE(r.slotPhases.size(), verified);
    for (const RunRecord::SlotPhase &p : r.slotPhases)
        QVERIFY(p.done);
}

void TstFlashRun::engineFailures_data()
{
    // engine picks the phase that receives the failing code, and code is the value that phase is
    // sent.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("info");
    QTest::addColumn<FlashRun::Outcome>("outcome");
    const QString port = "Serial port failed\nThe serial port reported a fatal error while ";
    QTest::newRow("loader port") << "loader" << 4 << "Serial port failed"
                                 << port + "waiting for the MCU boot ROM."
                                 << FlashRun::Outcome::PortFailed;
    QTest::newRow("flasher refused") << "flasher" << 5 << "Flasher failed"
                                     << "Flashing failed\nThe MCU refused while starting the MCU "
                                        "flasher program."
                                     << FlashRun::Outcome::FlasherFailed;
    QTest::newRow("flasher port") << "flasher" << 6 << "Serial port failed"
                                  << port + "starting the MCU flasher program."
                                  << FlashRun::Outcome::PortFailed;
    QTest::newRow("master port") << "master" << 10 << "Serial port failed"
                                 << port + "connecting to the bootloader (slot image 1 of 2)."
                                 << FlashRun::Outcome::PortFailed;
}

void TstFlashRun::engineFailures()
{
    QFETCH(QString, engine);
    QFETCH(int, code);
    RecordingRun &run = *m_run;
    run.setFirmware(oneSector(0x40000), QByteArray("flasher"), twoImages);
    run.start();
    // The run is driven up to the chosen engine's phase before the failing code is sent.
    if (engine == "loader") {
        run.loaderProgress(code);
    } else if (engine == "flasher") {
        run.loaderProgress(3);
        run.flasherProgress(code, 0);
    } else {
        run.loaderProgress(3);
        run.flasherProgress(4, 0);
        run.boardlinkProgress(code, 0);
    }
    QCOMPARE(run.state(), Failed);
    QTEST(run.jobs.last(), "job");
    QTEST(run.infos.last(), "info");
    QCOMPARE(run.outcomes.size(), 1);
    QTEST(run.outcomes.last(), "outcome");
    // Whichever phase failed, the loader has been detached at least once and the last call is the
    // flasher's detach.
    QVERIFY(run.lastLoader->detached >= 1);
    QCOMPARE(run.calls.last(), QStringLiteral("flasher detach"));
}

void TstFlashRun::abortInEachRunningState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connecting"); // the close reports the lost connection at once
    QTest::newRow("McuFlash") << int(McuFlash) << false;
    QTest::newRow("WaitReset") << int(WaitReset) << false;
    QTest::newRow("SlotUpload") << int(SlotUpload) << false;
    // With closeReportsLoss set, closing the port makes the recorder report a lost connection at
    // once, so the abort must not also count as an upload failure.
    QTest::newRow("SlotUpload connecting") << int(SlotUpload) << true;
}

void TstFlashRun::abortInEachRunningState()
{
    QFETCH(int, state);
    QFETCH(bool, connecting);
    RecordingRun &run = *m_run;
    run.closeReportsLoss = connecting;
    run.setFirmware(oneSector(0x40000), QByteArray("flasher"), twoImages);
    run.start();
    // Both WaitReset and SlotUpload are reached through a complete MCU phase; WaitReset also needs
    // one silence.
    if (state != McuFlash) {
        run.loaderProgress(3);
        run.flasherProgress(4, 0);
    }
    if (state == WaitReset)
        run.boardlinkProgress(9, -2);
    QCOMPARE(int(run.state()), state);
    // The calls and states are cleared so that only the abort's effects are checked.
    run.calls.clear();
    run.states.clear();

    // The first press aborts the running state.
    run.onBdoneClicked();
    QCOMPARE(run.state(), Failed);
    // An abort, told once: no upload failure, Failed entered once.
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::Aborted }));
    QCOMPARE(run.states, QList<int>({ int(Failed) }));
    QVERIFY2(!run.jobs.join('|').contains("Update failed"), qPrintable(run.jobs.join('|')));
    QVERIFY(!run.infos.join('|').contains("Update failed"));
    // The reason stays, saying where the run was.
    QVERIFY2(
        run.infos.last().startsWith("Aborted\nThe flash process was cancelled by the user while "),
        qPrintable(run.infos.last()));
    QCOMPARE(run.kinds.last(), QStringLiteral("result"));
    QCOMPARE(run.jobs.last(), QStringLiteral("Run aborted"));
    // In McuFlash the master has not been attached yet, so there is nothing to close; in the other
    // states the abort closes the port, then detaches the master.
    if (state == McuFlash)
        QVERIFY(!run.calls.contains("close"));
    else
        QCOMPARE(run.calls.mid(0, 2), QStringList({ "close", "detach" }));
    QVERIFY(!run.blAttached());
    QCOMPARE(run.finishes, 0); // the dialog stays open after an abort

    // The second press closes it.
    run.onBdoneClicked();
    QCOMPARE(run.finishes, 1);
    QCOMPARE(run.state(), Failed);
    // The closing press adds no second outcome.
    QCOMPARE(run.outcomes.size(), 1);
}

void TstFlashRun::staleTickAfterAbortDoesNotActOnNextRun_data()
{
    QTest::addColumn<int>("code"); // what left the tick behind: 7 upload done, 9 reset wait
    QTest::newRow("after an upload") << 7;
    QTest::newRow("in a reset wait") << 9;
}

void TstFlashRun::staleTickAfterAbortDoesNotActOnNextRun()
{
    QFETCH(int, code);
    RecordingRun &run = *m_run;
    // A 150 ms tick keeps the old run's tick pending while the new run starts.
    run.setTickDelay(150);
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    // Code 7, or code 9 with -2, leaves a tick scheduled.
    run.boardlinkProgress(code, code == 9 ? -2 : 0);
    run.onBdoneClicked(); // abort
    run.onBdoneClicked(); // close
    // A new run starts while the old tick is still pending; it waits in the first
    // image's upload, which the old tick must neither restart nor skip.
    run.start();
    // Two uploads: the first run's first image and the new run's first image, sent immediately by
    // start.
    QCOMPARE(run.uploads.size(), 2);
    // 400 ms is well past the 150 ms tick, so the old tick has fired by now and must have neither
    // uploaded again nor moved the image position.
    QTest::qWait(400);
    QCOMPARE(run.uploads.size(), 2);
    QCOMPARE(run.imgPos(), 0);
    QCOMPARE(run.state(), SlotUpload);
}

void TstFlashRun::lateMasterFailureDoesNotReviveEndedRun_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::newRow("gave up") << 9 << -2;
    QTest::newRow("disconnected") << 9 << -3;
    QTest::newRow("done") << 7 << 0;
}

void TstFlashRun::lateMasterFailureDoesNotReviveEndedRun()
{
    QFETCH(int, code);
    QFETCH(int, value);
    RecordingRun &run = *m_run;
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    // A port error fails the run but leaves the master's connection to give up later.
    run.boardlinkProgress(10, 0);
    QCOMPARE(run.state(), Failed);
    // The failure text is kept, to show the late code leaves it unchanged.
    const QString shown = run.infos.last();
    // The late code must not reschedule an upload, reattach the master or change the text.
    run.boardlinkProgress(code, value);
    QTest::qWait(3 * run.tickDelay());
    QCOMPARE(run.state(), Failed);
    QCOMPARE(run.infos.last(), shown);
    QCOMPARE(run.uploads.size(), 1);
    QVERIFY(!run.blAttached());
}

void TstFlashRun::boardRecordOfEachRun_data()
{
    // A run before (its board, or empty for none) and the slot-only run under test: the
    // reset prompt of its first silence comes from its own container's board.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("prompt");
    const QString jumper = "Please remove MCU-Reset-Jumper!";
    const QString reset = "Please perform MCU-Reset!";
    // The prompt depends only on the board of the run under test: Wren gets the jumper prompt,
    // while Plover and an unknown id get the reset prompt.
    QTest::newRow("Wren, first run") << QString() << "Wren" << jumper;
    QTest::newRow("Wren after a Plover MCU run") << "Plover"
                                                 << "Wren" << jumper;
    QTest::newRow("Plover after a Wren MCU run") << "Wren"
                                                 << "Plover" << reset;
    QTest::newRow("unknown board after a Wren MCU run") << "Wren"
                                                        << "Board 99" << reset;
}

void TstFlashRun::boardRecordOfEachRun()
{
    QFETCH(QString, before);
    QFETCH(QString, board);
    RecordingRun &run = *m_run;
    // An earlier MCU run on another board, completed and then closed by the button.
    if (!before.isEmpty()) {
        const BoardInfo b = getBoard(getBoardIdFromName(before));
        run.setBoard(b.boardId);
        run.setFirmware(oneSector(b.flashStart), QByteArray("flasher"), {});
        run.start();
        QCOMPARE(run.cpu().name, before);
        run.loaderProgress(3);
        run.flasherProgress(4, 0);
        QCOMPARE(run.state(), Completed);
        run.onBdoneClicked();
    }
    // "Board 99" is no known board name, so the id 99 is used directly.
    const int id = board == "Board 99" ? 99 : getBoardIdFromName(board);
    run.setBoard(id);
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    // The CPU must be the new board's, not one left from the earlier run.
    QCOMPARE(run.cpu(), getBoard(id));
    run.boardlinkProgress(9, -2);
    QCOMPARE(run.state(), WaitReset);
    QTEST(run.infos.last(), "prompt");
}

void TstFlashRun::resetLimit_data()
{
    QTest::addColumn<bool>("mcu"); // the loader's attempts, else the bootloader's silences
    QTest::addColumn<int>("limit"); // -1: none, as in the window
    QTest::addColumn<int>("silences");
    QTest::addColumn<QString>("reason"); // empty: the run goes on
    // Limit 2 with 3 silences: the third silence goes past the limit.
    QTest::newRow("slots, 2 resets") << false << 2 << 3 << "board did not answer after 2 resets";
    // Limit 0 fails on the first silence, and the text names no reset count.
    QTest::newRow("slots, 0 resets") << false << 0 << 1 << "board did not answer";
    QTest::newRow("slots, within the limit") << false << 2 << 2 << QString();
    // -1 sets no limit, so six silences still leave the run going.
    QTest::newRow("slots, no limit") << false << -1 << 6 << QString();
    // Three loader attempts mean two unanswered ones, one more than the limit of 1 allows.
    QTest::newRow("MCU, 1 reset") << true << 1 << 3 << "board did not answer after 1 reset";
    QTest::newRow("MCU, within the limit") << true << 1 << 2 << QString();
}

void TstFlashRun::resetLimit()
{
    QFETCH(bool, mcu);
    QFETCH(int, limit);
    QFETCH(int, silences);
    QFETCH(QString, reason);
    RecordingRun &run = *m_run;
    run.setResetLimit(limit);
    run.setFirmware(mcu ? oneSector(0x40000) : QMap<u32, QByteArray>(),
                    mcu ? QByteArray("flasher") : QByteArray(), twoImages);
    run.start();
    for (int n = 0; n < silences; ++n) {
        if (mcu) {
            run.loaderProgress(0); // an attempt begins: the one before got no answer
        } else {
            // Each silence needs its upload first; after the first, each upload comes from a tick.
            QTRY_COMPARE(run.uploads.size(), n + 1);
            run.boardlinkProgress(9, -2);
        }
    }
    if (reason.isEmpty()) {
        QTest::qWait(3 * run.tickDelay());
        QCOMPARE(run.state(), mcu ? McuFlash : SlotUpload);
        // The tick after the last silence sends one more upload.
        if (!mcu)
            QCOMPARE(run.uploads.size(), silences + 1);
        return;
    }
    QTRY_COMPARE(run.state(), Failed);
    QCOMPARE(run.infos.last(), "Retry limit reached\n" + reason);
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::RetryLimit }));
    // Slot mode enters WaitReset once for each allowed reset; the MCU phase never enters it.
    QCOMPARE(run.states.count(WaitReset), mcu ? 0 : limit);
    QVERIFY(!run.blAttached());
    if (mcu)
        QVERIFY(run.lastLoader->detached >= 1);
    else
        QCOMPARE(run.calls.mid(run.calls.size() - 3, 2), QStringList({ "close", "detach" }));
    // No tick of the ended run brings it back.
    const int uploads = run.uploads.size();
    QTest::qWait(3 * run.tickDelay());
    QCOMPARE(run.uploads.size(), uploads);
    QCOMPARE(run.state(), Failed);
}

void TstFlashRun::timeLimit_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("expires");
    QTest::newRow("board without loader") << "no loader" << true;
    QTest::newRow("reset nobody confirms") << "reset wait" << true;
    QTest::newRow("upload that never ends") << "upload" << true;
    QTest::newRow("run that completes first") << "complete" << false;
}

void TstFlashRun::timeLimit()
{
    QFETCH(QString, where);
    QFETCH(bool, expires);
    RecordingRun &run = *m_run;
    // The 300 ms limit appears in the failure text as 1 s.
    const int limitMs = 300;
    run.setTimeLimit(limitMs);
    // Only the "no loader" row runs an MCU phase, and only that row has no loader; the "reset
    // wait" row alone needs confirmation.
    run.makeLoader = where != "no loader";
    run.setResetConfirmation(where == "reset wait");
    const bool mcu = where == "no loader";
    run.setFirmware(mcu ? oneSector(0x40000) : QMap<u32, QByteArray>(),
                    mcu ? QByteArray("flasher") : QByteArray(), twoImages.mid(0, 1));
    run.start();
    if (where == "reset wait")
        run.boardlinkProgress(9, -2);
    if (where == "complete")
        uploadOk(run);
    // The "complete" row ends before the deadline, and the deadline must not fire afterwards.
    if (!expires) {
        QTRY_COMPARE(run.state(), Completed);
        QTest::qWait(2 * limitMs);
        QCOMPARE(run.state(), Completed);
        QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::Completed }));
        return;
    }
    QTRY_COMPARE(run.state(), Failed);
    QCOMPARE(run.infos.last(), QStringLiteral("Time limit reached\nrun did not end within 1 s"));
    QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::TimeLimit }));
    // Failed is entered exactly once even though the deadline and the run's own engines could both
    // end it.
    QCOMPARE(run.states.count(int(Failed)), 1);
    QVERIFY(!run.blAttached());
    // The detach is checked only for slot rows; the MCU-only row never attached the master.
    if (!mcu)
        QVERIFY(run.calls.contains("detach"));

    // The next run has a deadline of its own.
    run.setTimeLimit(0);
    run.makeLoader = true;
    run.setResetConfirmation(false);
    run.setFirmware({}, QByteArray(), twoImages.mid(0, 1));
    run.start();
    QTest::qWait(2 * limitMs);
    QCOMPARE(run.state(), SlotUpload);
}

void TstFlashRun::suggestedTimeLimitCoversSlowestWire_data()
{
    QTest::addColumn<int>("flasherBytes");
    QTest::addColumn<int>("mcuBytes");
    QTest::addColumn<int>("imageBytes");
    // Wire seconds, 10 bits a byte: flasher at 9600 baud, the rest at 115200.
    QTest::addColumn<double>("wireSeconds");
    // Small: 924*10/9600 is about 0.96 s, and 24096*10/115200 is about 2.09 s, so 3.05 s in all,
    // and the plain limit must be at least about 69.2 s.
    QTest::newRow("small") << 924 << 4096 << 20000 << (924 * 10 / 9600.0 + 24096 * 10 / 115200.0);
    // 4194304*10/115200 is about 364.1 s of wire time, so the plain limit must be at least about
    // 1152 s.
    QTest::newRow("4 MiB of images") << 0 << 0 << 4194304 << 4194304 * 10 / 115200.0;
    // 4.27 s for the flasher plus 91.02 s for 1 MiB of MCU data gives 95.3 s, so the plain limit
    // must be at least about 346 s.
    QTest::newRow("full MCU flash")
        << 4096 << 1048576 << 0 << (4096 * 10 / 9600.0 + 1048576 * 10 / 115200.0);
}

void TstFlashRun::suggestedTimeLimitCoversSlowestWire()
{
    QFETCH(int, flasherBytes);
    QFETCH(int, mcuBytes);
    QFETCH(int, imageBytes);
    QFETCH(double, wireSeconds);
    QMap<u32, QByteArray> sectors;
    // 512-byte sectors from 0x40000 up to mcuBytes; 1 MiB is 2048 sectors, ending at 0x13FFFF,
    // still inside the flash.
    for (int off = 0; off < mcuBytes; off += 512)
        sectors.insert(0x40000 + u32(off), QByteArray(512, 'm'));
    const QList<QByteArray> images
        = imageBytes ? QList<QByteArray> { QByteArray(imageBytes, 'i') } : QList<QByteArray>();
    m_run->setFirmware(sectors, QByteArray(flasherBytes, 'f'), images);
    // The argument is the number of resets allowed; each allowed reset must add at least 20 s.
    const int plain = m_run->suggestedTimeLimit(0);
    // Room for escaped bytes and repeats on a healthy board, and for each reset allowed.
    QVERIFY2(plain >= 3 * wireSeconds + 60, qPrintable(QString::number(plain)));
    QVERIFY(m_run->suggestedTimeLimit(3) >= plain + 3 * 20);
}

void TstFlashRun::recordOfEachRun_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("failureCode"); // the CLI's stable name
    QTest::addColumn<QString>("failureDetail"); // the engine's
    QTest::newRow("completed") << "completed"
                               << "completed"
                               << ""
                               << "";
    QTest::newRow("upload error") << "upload error"
                                  << "failed"
                                  << "not-for-board"
                                  << "UploadFailed/SlotTooSmall";
    QTest::newRow("abort") << "abort"
                           << "aborted"
                           << "interrupted"
                           << "Aborted";
}

void TstFlashRun::recordOfEachRun()
{
    QFETCH(QString, ending);
    QFETCH(QString, result);
    QFETCH(QString, failureCode);
    QFETCH(QString, failureDetail);
    RecordingRun &run = *m_run;
    QList<RunRecord> records;
    // -1 marks that the signal never came.
    int resultsSeen = -1;
    connect(&run, &FlashRun::runRecorded, this, [&](const RunRecord &r) {
        records << r;
        // Counts the outcomes reported when the record is emitted, to check the order of record
        // and result.
        resultsSeen = run.outcomes.size();
    });
    run.setRecordSource("ttyUSB3", QString(), "v1.02", "PROD");
    run.setFirmware({}, QByteArray(), twoImages);
    run.start();
    run.boardlinkProgress(9, -2); // no answer: one reset, the same image again
    QTRY_COMPARE(run.uploads.size(), 2);
    if (ending == "completed") {
        uploadOk(run);
        // The reset retry used upload 2, so the second image is upload 3.
        QTRY_COMPARE(run.uploads.size(), 3);
        uploadOk(run);
        QTRY_COMPARE(run.state(), Completed);
    } else if (ending == "upload error") {
        run.boardlinkProgress(9, -5);
    } else {
        run.onBdoneClicked();
    }
    QCOMPARE(records.size(), 1);
    QCOMPARE(resultsSeen, 0); // on record before any view hears of the end
    const RunRecord &r = records.first();
    QCOMPARE(r.result, result);
    QCOMPARE(r.failureCode, failureCode);
    QCOMPARE(r.failureDetail, failureDetail);
    QCOMPARE(r.failureText.isEmpty(), result == "completed");
    // The port, firmware version and code come from setRecordSource; the board name comes from the
    // board set in init.
    QCOMPARE(r.port, QStringLiteral("ttyUSB3"));
    QCOMPARE(r.boardName, QStringLiteral("Wren V4"));
    QCOMPARE(r.firmwareVersion, QStringLiteral("v1.02"));
    QCOMPARE(r.firmwareCode, QStringLiteral("PROD"));
    // started is valid and no later than ended.
    QVERIFY(r.started.isValid() && r.started <= r.ended);
    // No MCU sectors were given, so no MCU phase is recorded.
    QVERIFY(!r.mcuRan);
    // A completed run records both images; both failures end during the first image.
    QCOMPARE(r.slotPhases.size(), result == "completed" ? 2 : 1);
    QCOMPARE(r.slotPhases.at(0).retries, 1); // the one reset asked
    QCOMPARE(r.slotPhases.at(0).bytes, qint64(twoImages.at(0).size()));
    // The first phase is done only when the run completed.
    QCOMPARE(r.slotPhases.at(0).done, result == "completed");
    // A second run starts a record of its own.
    run.start();
    QVERIFY(run.record().runId != r.runId);
    QVERIFY(run.record().result.isEmpty());
}

namespace {

// The build's German catalogue, installed for as long as it lives.
struct German
{
    // The translator must outlive its installation; the destructor removes it when the object goes
    // out of scope.
    QTranslator translator;
    bool loaded = false;
    German()
    {
        // The catalogue path comes from the QUOR_BINARY_DIR environment variable; if loading
        // fails, loaded stays false and the tests' QVERIFY fails.
        loaded = translator.load(qEnvironmentVariable("QUOR_BINARY_DIR")
                                 + "/share/quorflash/translations/quorflash_de.qm");
        if (loaded)
            QCoreApplication::installTranslator(&translator);
    }
    ~German() { QCoreApplication::removeTranslator(&translator); }
};

} // namespace

void TstFlashRun::germanEndsStayEnglishOnRecord_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("english"); // the record's failure text
    QTest::addColumn<QString>("german"); // the screen's, where worked out here
    // Each row gives the record's English text and, where worked out, the German shown on screen.
    QTest::newRow("upload refused")
        << "upload refused"
        << "Update failed (Error: -5): The board refused while connecting to the bootloader "
           "(slot image 1 of 2): Flash slot too small"
        << "Aktualisierung fehlgeschlagen (Fehler: -5): Das Board lehnte ab beim Verbinden mit "
           "dem Bootloader (Slot-Image 1 von 2): Flash-Slot zu klein";
    QTest::newRow("abort") << "abort"
                           << "Aborted: The flash process was cancelled by the user while "
                              "connecting to the bootloader (slot image 1 of 2)."
                           << "Abgebrochen: Der Flash-Vorgang wurde vom Benutzer abgebrochen beim "
                              "Verbinden mit dem Bootloader (Slot-Image 1 von 2).";
    QTest::newRow("port gone for good")
        << "port gone"
        << "Serial port failed: The port ttyUSB3 went away and did not come back within 1 s."
        << "Serielle Schnittstelle ausgefallen: Die Schnittstelle ttyUSB3 ist verschwunden und "
           "kam nicht innerhalb von 1 s zurück.";
    // Rows with an empty German column only check that the screen differs from the record and that
    // RunText reads the record back into the screen text.
    QTest::newRow("retry limit") << "retry limit"
                                 << "Retry limit reached: board did not answer after 1 reset"
                                 << QString();
    QTest::newRow("port failed after the last image")
        << "port after last"
        << "Serial port failed: The serial port reported a fatal error while pausing after slot "
           "image 2 of 2. Every slot image was written and verified before: the board holds "
           "them all."
        << QString();
    QTest::newRow("firmware outside the flash")
        << "firmware"
        << "Firmware error: Firmware file is not compatible." << QString();
}

void TstFlashRun::germanEndsStayEnglishOnRecord()
{
    QFETCH(QString, ending);
    // The catalogue stays installed for the whole test body, so the run's texts come out in
    // German.
    German catalogue;
    QVERIFY(catalogue.loaded);
    RecordingRun &run = *m_run;
    QList<RunRecord> records;
    connect(&run, &FlashRun::runRecorded, this, [&](const RunRecord &r) { records << r; });
    run.setRecordSource("ttyUSB3", QString(), "v1.02", "PROD");
    // A reset limit of 1 makes the "retry limit" row fail on its second silence.
    run.setResetLimit(1);
    if (ending == "firmware") {
        run.setFirmware(oneSector(0x40000 - 512), QByteArray("flasher"), twoImages);
        run.start();
    } else {
        run.setFirmware({}, QByteArray(), twoImages);
        // Only "port gone" follows a port, with a 50 ms wait, which the failure text reports as 1
        // s.
        run.setFollowPort(ending == "port gone" ? "ttyUSB3" : QString(), 50);
        run.start();
    }
    if (ending == "upload refused") {
        run.boardlinkProgress(9, -5);
    } else if (ending == "abort") {
        run.onBdoneClicked();
    } else if (ending == "port gone") {
        // With the port followed, the run waits for the port and fails only once the wait runs
        // out, so the record comes later.
        run.portLost();
    } else if (ending == "retry limit") {
        run.boardlinkProgress(9, -2);
        QTRY_COMPARE(run.uploads.size(), 2);
        run.boardlinkProgress(9, -2);
    } else if (ending == "port after last") {
        for (int i = 0; i < 2; ++i) {
            QTRY_COMPARE(run.uploads.size(), i + 1);
            uploadOk(run);
        }
        run.boardlinkProgress(int(MasterProgress::prPortError), 0);
    }
    // Polled, because "port gone" ends only after its wait.
    QTRY_COMPARE(records.size(), 1);
    QTEST(records.first().failureText, "english");
    // The screen speaks German, every word of it that the catalogue has.
    const QString shown = run.infos.last().trimmed().replace('\n', ": ");
    // A screen text that differs from the English record shows that it was translated.
    QVERIFY2(shown != records.first().failureText, qPrintable(shown));
    QFETCH(QString, german);
    if (!german.isEmpty())
        QCOMPARE(shown, german);
    // What the History window reads out of the English record is what the run showed.
    QCOMPARE(RunText::translated(records.first().failureText), shown);
}

void TstFlashRun::recordTextsReadInGerman_data()
{
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("german");
    // The flasher's reason is read piece by piece: numbers, the quoted answer and the address are
    // kept, and the words around them are translated.
    QTest::newRow("the flasher's own reason")
        << "Flashing failed: The MCU refused: unexpected answer \"45\" to MCU page 5 of 16 "
           "(address 0x00040800)."
        << "Flashen fehlgeschlagen: Die MCU lehnte ab: unerwartete Antwort \"45\" auf "
           "MCU-Seite 5 von 16 (Adresse 0x00040800).";
    QTest::newRow("the master's last silence")
        << "Retry limit reached: board did not answer after 3 resets (no reply to erase)"
        << "Grenze der Wiederholungen erreicht: Board antwortete nach 3 Resets nicht (keine "
           "Antwort auf Löschen)";
    // The window's port that would not open, its lines joined by spaces.
    QTest::newRow("port not opened")
        << "The serial port /dev/ttyUSB0 could not be opened. Please make sure that no other "
           "program blocks the device. /dev/ttyUSB0 is in use by minicom (pid 41, ute)."
        << "Die serielle Schnittstelle /dev/ttyUSB0 konnte nicht geöffnet werden. Bitte stellen "
           "Sie sicher, dass kein anderes Programm das Gerät belegt. /dev/ttyUSB0 wird von "
           "minicom (pid 41, ute) verwendet.";
    // Words it has no pattern for stay as they are, the rest is read.
    QTest::newRow("an unknown reason inside")
        << "Flashing failed: The MCU refused: a brand new reason."
        << "Flashen fehlgeschlagen: Die MCU lehnte ab: a brand new reason.";
    // Older records, and records in another language, are shown as stored.
    QTest::newRow("an older wording") << "Upload failed, please retry"
                                      << "Upload failed, please retry";
    QTest::newRow("a German record of an older window")
        << "Abgebrochen: Der Flash-Vorgang wurde vom Benutzer abgebrochen."
        << "Abgebrochen: Der Flash-Vorgang wurde vom Benutzer abgebrochen.";
    QTest::newRow("empty") << ""
                           << "";
}

// RunText::translated maps an English record text to the installed language; anything it has no
// pattern for passes through unchanged, and empty stays empty.
void TstFlashRun::recordTextsReadInGerman()
{
    QFETCH(QString, english);
    German catalogue;
    QVERIFY(catalogue.loaded);
    QTEST(RunText::translated(english), "german");
}

// QTEST_GUILESS_MAIN defines main with a QCoreApplication; the slot definitions after it are
// members already declared in the class.
QTEST_GUILESS_MAIN(TstFlashRun)
void TstFlashRun::followedPortWaitsAndResumes_data()
{
    QTest::addColumn<int>("state"); // where the port fails
    QTest::addColumn<QString>("end"); // "back", "abort" or "limit"
    QTest::addColumn<int>("resumedIn"); // the state the run takes up again after "back"
    // Three endings times three states make nine rows; a run that lost the port in SlotUpload
    // takes it up again in WaitReset.
    for (const char *end : { "back", "abort", "limit" }) {
        QTest::addRow("McuFlash %s", end) << int(McuFlash) << end << int(McuFlash);
        QTest::addRow("WaitReset %s", end) << int(WaitReset) << end << int(WaitReset);
        QTest::addRow("SlotUpload %s", end) << int(SlotUpload) << end << int(WaitReset);
    }
}

// A run that follows its port neither fails nor goes on resetting when the port fails: it
// waits, ignores what the engines still say, and takes its phase up again once the port is
// back; an abort or the wait's limit ends it naming the port.
void TstFlashRun::followedPortWaitsAndResumes()
{
    QFETCH(int, state);
    QFETCH(QString, end);
    QFETCH(int, resumedIn);
    RecordingRun &run = *m_run;
    // The 400 ms wait limit is set only for the "limit" rows; the other rows pass 0 and end by
    // portBack or the button.
    run.setFollowPort(QStringLiteral("/dev/ttyUSB7"), end == "limit" ? 400 : 0);
    run.setFirmware(oneSector(0x40000), QByteArray("flasher"), twoImages);
    run.start();
    if (state != McuFlash) {
        run.loaderProgress(3);
        run.flasherProgress(4, 0);
    }
    if (state == WaitReset)
        run.boardlinkProgress(9, -2);
    QCOMPARE(int(run.state()), state);
    // The loader is kept, to check that resuming McuFlash makes a new one.
    const FakeLoader *before = run.lastLoader;
    // Outcomes are cleared, so any outcome from the port failure itself would show.
    run.outcomes.clear();
    // The port failure is reported by whichever engine the state uses: the loader in McuFlash, the
    // master otherwise.
    if (state == McuFlash)
        run.loaderProgress(int(LoaderProgress::PortFailed));
    else
        run.boardlinkProgress(int(MasterProgress::prPortError), 0);
    QVERIFY(run.waitingForPort());
    QCOMPARE(run.jobs.last(), QStringLiteral("The port /dev/ttyUSB7 went away"));
    QVERIFY(run.infos.last().startsWith("The port /dev/ttyUSB7 went away. Waiting"));
    QVERIFY(run.outcomes.isEmpty());
    // The master is released while the run waits for the port.
    QVERIFY(!run.blAttached());
    // The engines' last words change nothing, and no tick resumes the run meanwhile.
    run.boardlinkProgress(int(MasterProgress::prFailed), -2);
    run.loaderProgress(int(LoaderProgress::ResetBegins));
    // Three ticks pass with the run still in its state and no outcome.
    QTest::qWait(3 * run.tickDelay());
    QCOMPARE(int(run.state()), state);
    QVERIFY(run.outcomes.isEmpty());

    if (end == "back") {
        run.portBack();
        QVERIFY(!run.waitingForPort());
        QCOMPARE(int(run.state()), resumedIn);
        if (resumedIn == McuFlash)
            QVERIFY(run.lastLoader != before && run.lastLoader->started == 1); // boot ROM again
        QVERIFY(run.outcomes.isEmpty());
    } else if (end == "abort") {
        run.onBdoneClicked();
        QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::Aborted }));
        // The abort text names the port wait as the place where the run was.
        QVERIFY2(run.infos.last().endsWith("while waiting for the port /dev/ttyUSB7 to come back."),
                 qPrintable(run.infos.last()));
    } else {
        QTRY_COMPARE(run.state(), Failed);
        QCOMPARE(run.outcomes, QList<FlashRun::Outcome>({ FlashRun::Outcome::PortFailed }));
        QVERIFY2(run.infos.last().contains("The port /dev/ttyUSB7 went away and did not come "
                                           "back within 1 s."),
                 qPrintable(run.infos.last()));
        // The record carries the stable failure code "port-failed".
        QCOMPARE(run.record().failureCode, QStringLiteral("port-failed"));
    }
    if (end != "back")
        QVERIFY(!run.waitingForPort());
}

#include "tst_flashrun.moc"
