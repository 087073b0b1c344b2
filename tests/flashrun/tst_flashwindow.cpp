// SPDX-License-Identifier: Apache-2.0
// The window's flash run against the virtual board, offscreen: "&Flash!", the wizard, the MCU
// phase, the slot images, the closing pages, and what the board holds afterwards; a reset
// wait, failures, aborts in each running state and the refusal of a too new container.
//
// With QUOR_PROGRESS_SHOT=<file.png> the whole run also saves a picture of the progress
// dialog in the middle of the first slot image (see progress-shot.sh).

#include "../app/apptest.h"
#include "blmaster.h"
#include "firmwaredata.h"
#include "flashrun.h"
#include "historydb.h"
#include "progressdialog.h"
#include "quorflash.h"
#include "releasestore.h"
#include "serialfilter.h"
#include "serialport.h"
#include "settings.h"
#include "simrig.h"
#include "wizard.h"

#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

class TstFlashWindow : public QObject
{
    Q_OBJECT
public:
    explicit TstFlashWindow(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeRun();
    void silentBootloaderIsResetAndRetried();
    void failingFlasher();
    void abortInEachRunningState_data();
    void abortInEachRunningState();
    void staleTickAfterAbortIsDropped();
    void newerContainerIsRefused();
    void cancelledWizardStartsNoRun();
    void releasedOnlyRefusesPlainFile();
    void currentReleaseIsOfferedAndFlashed();

private:
    void openWindow(const QString &demo, const QStringList &simArgs);
    void pressFlash();
    // The runs the window put on record (the default database of the test's data folder).
    QList<RunRecord> records();
    // After a run: exactly one record, with this result, for this port and container.
    void checkRecord(const QString &result, const QString &demo);
    QPushButton *doneButton() const { return m_progress->findChild<QPushButton *>("Bdone"); }
    QLabel *label(const char *name) const { return m_progress->findChild<QLabel *>(name); }
    QProgressBar *bar(const char *name) const
    {
        return m_progress->findChild<QProgressBar *>(name);
    }
    QGroupBox *group(const char *name) const { return m_progress->findChild<QGroupBox *>(name); }

    TestEnvironment *m_env;
    SerialFilter m_filter;
    Settings m_settings;
    SimRig m_rig;
    ModalAnswerer *m_answerer = nullptr;
    QuorFlash *m_window = nullptr;
    FlashRun *m_run = nullptr;
    ProgressDialog *m_progress = nullptr;
    QString m_demo, m_slotsOnly, m_newer, m_dev;

    // What the wizard showed, one entry per time it ran.
    QStringList m_acceptTexts, m_firmwareLines;
    QList<int> m_pageCounts;
    QList<int> m_speedSteps;
    bool m_cancelWizard = false;
    QStringList m_infos; // every status text of the run
    QStringList m_jobs; // every step it showed
};

void TstFlashWindow::initTestCase()
{
    m_demo = m_rig.makeDemo("demo", { "--mcu-size", "4096", "--image-size", "20000,9000" });
    m_slotsOnly = m_rig.makeDemo("slots", { "--mcu-size", "0", "--image-size", "30000" });
    m_newer = m_rig.makeDemo("newer", { "--require", "3", "--code", "new" });
    QVERIFY(!m_demo.isEmpty() && !m_slotsOnly.isEmpty() && !m_newer.isEmpty());
    QuorFlash::setPortLister(nullptr);
}

void TstFlashWindow::init()
{
    m_acceptTexts.clear();
    m_firmwareLines.clear();
    m_pageCounts.clear();
    m_infos.clear();
    m_jobs.clear();
    m_cancelWizard = false;
    m_answerer = new ModalAnswerer;
    m_answerer->onDialog([this](QDialog *d) {
        if (auto *w = qobject_cast<Wizard *>(d)) {
            m_acceptTexts << w->findChild<QPushButton *>("Baccept")->text();
            m_firmwareLines << w->findChild<QLineEdit *>("firmware")->text();
            m_pageCounts << w->pages().size();
            QMetaObject::invokeMethod(m_cancelWizard ? w->findChild<QPushButton *>("Bcancel")
                                                     : w->findChild<QPushButton *>("Baccept"),
                                      "click", Qt::QueuedConnection);
        } else if (d != m_progress) {
            QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
        }
    });
}

void TstFlashWindow::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_answerer;
    m_answerer = nullptr;
    m_filter.port->close();
    m_rig.stop();
    m_settings.setReleasedOnly(false);
    QFile::remove(m_env->root() + "/config/quorvane/quorflash.conf"); // speed switches
    QDir(m_env->store()).removeRecursively();
    QDir(m_env->root() + "/data").removeRecursively(); // the run history
}

void TstFlashWindow::openWindow(const QString &demo, const QStringList &simArgs)
{
    const QString dev = m_rig.start(simArgs);
    m_dev = dev;
    QVERIFY(!dev.isEmpty());
    qputenv("QUORFLASH_PORTS", dev.toLocal8Bit());
    // Imports the container the normal way.
    m_window = new QuorFlash(&m_filter, &m_settings, demo);
    m_run = m_window->findChild<FlashRun *>();
    m_progress = m_window->findChild<ProgressDialog *>();
    QVERIFY(m_run && m_progress);
    m_run->setTickDelay(200);
    connect(m_run, &FlashRun::status, this, [this](const QString &t) { m_infos << t; });
    connect(m_run, &FlashRun::prompt, this, [this](const QString &t) { m_infos << t; });
    connect(m_run, &FlashRun::result, this,
            [this](FlashRun::Outcome, int, const QString &t) { m_infos << t; });
    connect(m_run, &FlashRun::job, this, [this](const QString &t) { m_jobs << t; });
    m_window->show();
    // The machine's own ports are listed too; the user picks the virtual board.
    QComboBox *ports = m_window->findChild<QComboBox *>("CBcomports");
    ports->setCurrentIndex(ports->findData(dev));
    QCOMPARE(ports->currentData().toString(), dev);
    // With releasedonly the firmware is the release, there once it is fetched.
    QTRY_VERIFY(m_window->findChild<QPushButton *>("Bflash")->isEnabled());
}

QList<RunRecord> TstFlashWindow::records()
{
    HistoryTarget target;
    QString error;
    HistoryTarget::parse(QString(), &target, &error);
    HistoryDb db(target);
    QList<RunRecord> out;
    db.read(HistoryFilter(), &out);
    return out;
}

void TstFlashWindow::checkRecord(const QString &result, const QString &demo)
{
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 15000);
    const RunRecord r = records().first();
    QCOMPARE(r.result, result);
    QCOMPARE(r.port, m_dev);
    QCOMPARE(r.boardName, QStringLiteral("Plover"));
    QCOMPARE(r.firmwareVersion, QStringLiteral("v2.51"));
    QCOMPARE(r.containerSize, QFileInfo(demo).size()); // the store's copy of the import
    QCOMPARE(
        r.containerSha256,
        QString::fromLatin1(
            QCryptographicHash::hash(SimRig::readAll(demo), QCryptographicHash::Sha256).toHex()));
}

void TstFlashWindow::pressFlash()
{
    QMetaObject::invokeMethod(m_window->findChild<QPushButton *>("Bflash"), "click",
                              Qt::QueuedConnection);
}

void TstFlashWindow::wholeRun()
{
    openWindow(m_demo, {});
    // The speed menu's switches reach the bootloader master when the run starts.
    m_window->findChild<QAction *>("action921600")->setChecked(true);
    m_speedSteps.clear();
    connect(m_window->master(), &BLMaster::progress, this, [this](int p, int v) {
        if (p == int(MasterProgress::prSpeed))
            m_speedSteps << v;
    });
    QString shot = qEnvironmentVariable("QUOR_PROGRESS_SHOT");
    connect(m_run, &FlashRun::slotValue, this, [this, &shot](int v) {
        if (!shot.isEmpty() && v >= 40 && m_run->imgPos() == 0
            && m_jobs.value(m_jobs.size() - 1) == "Uploading flash image") {
            QVERIFY(m_progress->grab().save(shot));
            shot.clear();
        }
    });
    pressFlash();
    QTRY_COMPARE_WITH_TIMEOUT(m_acceptTexts.size(), 1, 5000);
    QCOMPARE(m_acceptTexts.first(), QStringLiteral("&Start!"));
    QCOMPARE(m_firmwareLines.first(),
             QStringLiteral("Plover v2.51 demo [8 Sectors] requires Flash Tool >= v2.0"));
    QTRY_VERIFY(m_progress->isVisible());
    QCOMPARE(doneButton()->text(), QStringLiteral("Abort"));
    QVERIFY(group("gmcu")->isEnabled());
    QVERIFY(group("gslots")->isEnabled());
    QVERIFY(m_window->windowTitle().endsWith(" - " + m_dev));

    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), McuFlash, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(bar("mcu")->value(), 100, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(group("gslots")->title() == "Slot Images 2/2", 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Completed, 30000);
    QCOMPARE(m_speedSteps, (QList<int> { 0, 33, 66, 0, 33, 66 })); // 921600 for both images
    QVERIFY(m_infos.contains("Successfully flashed!\n"));
    // The end stays, green, with the closing instructions, until Close.
    QTRY_VERIFY(label("info")->text().startsWith("Completed\nSuccessfully flashed!"));
    QCOMPARE(label("info")->palette().color(QPalette::Window), QColor(Qt::green));
    QCOMPARE(m_acceptTexts.size(), 1);
    QVERIFY(m_progress->isVisible());
    QCOMPARE(doneButton()->text(), QStringLiteral("Close"));
    QTest::mouseClick(doneButton(), Qt::LeftButton);
    QCOMPARE(m_infos.mid(0, 1), QStringList({ "Try to reset MCU" }));
    QVERIFY(!m_infos.join('|').contains("Please perform MCU-Reset!"));

    // After Close: port released, dialog hidden and ready for the next run.
    QTRY_VERIFY(!m_progress->isVisible());
    QVERIFY(!m_filter.port->isOpen());
    QCOMPARE(label("job")->text(), QStringLiteral("Ready to flash."));
    QCOMPARE(label("info")->text(), QString());
    QVERIFY(m_window->isVisible());

    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_demo).path(), true, 2));
    checkRecord(QStringLiteral("completed"), m_demo);
    QCOMPARE(records().first().slotPhases.size(), 2);
}

void TstFlashWindow::silentBootloaderIsResetAndRetried()
{
    openWindow(m_slotsOnly, { "--silent-once", "40" });
    pressFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->state() == WaitReset, 20000);
    QCOMPARE(label("info")->text(), "Please perform MCU-Reset!\nListening on " + m_dev + ".");
    QCOMPARE(label("info")->palette().color(QPalette::Window), QColor(Qt::yellow));
    QVERIFY(!group("gmcu")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(m_jobs.contains("MCU Reset wait... try(1)"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Completed, 30000);
    m_rig.stop();
    QVERIFY(m_rig.boardHolds(QFileInfo(m_slotsOnly).path(), false, 1));
}

void TstFlashWindow::failingFlasher()
{
    openWindow(m_demo, { "--mcu-page-nak", "2" });
    pressFlash();
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Failed, 30000);
    // The fixed text, and what the board answered to which page.
    QVERIFY2(label("info")->text().startsWith(
                 QStringLiteral("Flashing failed\nThe MCU refused: unexpected answer \"45\" to "
                                "MCU page 2 of ")),
             qPrintable(label("info")->text()));
    QCOMPARE(label("info")->palette().color(QPalette::Window), QColor(Qt::red));
    QCOMPARE(label("job")->text(), QStringLiteral("Flasher failed"));
    QCOMPARE(doneButton()->text(), QStringLiteral("Close"));
    QVERIFY(m_progress->isVisible());
    QVERIFY(m_filter.port->isOpen());
    doneButton()->click(); // closes the ended run
    QVERIFY(!m_progress->isVisible());
    QVERIFY(!m_filter.port->isOpen());
    QCOMPARE(m_acceptTexts.size(), 1); // no closing pages after a failure
    checkRecord(QStringLiteral("failed"), m_demo);
    QCOMPARE(records().first().failureCode, QStringLiteral("flash-failed"));
    QCOMPARE(records().first().failureDetail, QStringLiteral("FlasherFailed"));
}

void TstFlashWindow::abortInEachRunningState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("slotsOnly");
    QTest::newRow("McuFlash") << int(McuFlash) << QStringList() << false;
    QTest::newRow("WaitReset") << int(WaitReset) << QStringList { "--silent-after", "3" } << true;
    QTest::newRow("SlotUpload") << int(SlotUpload) << QStringList() << true;
}

void TstFlashWindow::abortInEachRunningState()
{
    QFETCH(int, state);
    QFETCH(QStringList, simArgs);
    QFETCH(bool, slotsOnly);
    openWindow(slotsOnly ? m_slotsOnly : m_demo, simArgs);
    pressFlash();
    if (state == SlotUpload)
        QTRY_VERIFY_WITH_TIMEOUT(label("job")->text() == "Uploading flash image", 20000);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_run->state()), state, 20000);

    doneButton()->click();
    QCOMPARE(m_run->state(), Failed);
    QCOMPARE(doneButton()->text(), QStringLiteral("Close"));
    QVERIFY(label("info")->text().startsWith(
        "Aborted\nThe flash process was cancelled by the user while "));
    QCOMPARE(label("job")->text(), QStringLiteral("Run aborted"));
    QVERIFY(m_progress->isVisible());

    // The second press closes the dialog and releases the port; nothing of the run goes on.
    doneButton()->click();
    QVERIFY(!m_progress->isVisible());
    QVERIFY(!m_filter.port->isOpen());
    QTest::qWait(3 * m_run->tickDelay());
    QCOMPARE(m_run->state(), Failed);
    QVERIFY(!m_filter.port->isOpen());
    checkRecord(QStringLiteral("aborted"), slotsOnly ? m_slotsOnly : m_demo);
}

void TstFlashWindow::staleTickAfterAbortIsDropped()
{
    // A board that stops answering: the run waits for a reset, is aborted and closed, and a
    // new run starts before the wait's tick is due. That tick must not restart the upload.
    openWindow(m_slotsOnly, { "--silent-after", "3" });
    m_run->setTickDelay(800);
    pressFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->state() == WaitReset, 20000);
    doneButton()->click();
    doneButton()->click();
    m_jobs.clear();
    pressFlash();
    QTRY_COMPARE_WITH_TIMEOUT(m_acceptTexts.size(), 2, 2000);
    QTRY_COMPARE(m_jobs.count("MCU Connecting..."), 1);
    QTest::qWait(1500); // well past the old tick; the socket's own give-up takes longer
    QCOMPARE(m_run->state(), SlotUpload);
    QCOMPARE(m_jobs.count("MCU Connecting..."), 1);
    doneButton()->click();
    doneButton()->click();
}

void TstFlashWindow::newerContainerIsRefused()
{
    openWindow(m_newer, {});
    pressFlash();
    QTRY_VERIFY(m_answerer->titles().contains("quorvane Flash Tool - Error"));
    const int i = m_answerer->titles().indexOf("quorvane Flash Tool - Error");
    QCOMPARE(m_answerer->seen.at(i).text,
             QStringLiteral("Flash Tool Version >= v3.0 required.\n"
                            "Please update to a newer version to flash this firmware."));
    QTest::qWait(100);
    QVERIFY(m_acceptTexts.isEmpty());
    QVERIFY(!m_filter.port->isOpen());
    QCOMPARE(m_run->state(), Idle);
}

void TstFlashWindow::cancelledWizardStartsNoRun()
{
    openWindow(m_demo, {});
    m_cancelWizard = true;
    pressFlash();
    QTRY_COMPARE(m_acceptTexts.size(), 1);
    QTest::qWait(200);
    QCOMPARE(m_run->state(), Idle);
    QVERIFY(!m_progress->isVisible());
}

void TstFlashWindow::releasedOnlyRefusesPlainFile()
{
    // The line's database (here the default one) has the slots-only container released.
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(QString(), &target, &error));
    FirmwareData fw;
    QCOMPARE(fw.load(m_slotsOnly), 0);
    {
        ReleaseStore store(target, HistoryDb::Write);
        QVERIFY2(store.open(), qPrintable(store.error()));
        Release r;
        r.sha256 = fw.sha256;
        r.board = QStringLiteral("Plover");
        r.boardId = fw.boardId;
        r.version = QStringLiteral("v2.51");
        QCOMPARE(store.add(&r, SimRig::readAll(m_slotsOnly)), ReleaseStore::Added);
    }

    // Another container of the board: refused before the wizard, told and on record.
    openWindow(m_demo, {});
    m_settings.setReleasedOnly(true); // after the window has read its settings
    pressFlash();
    QTRY_VERIFY2(m_answerer->titles().contains("Not released"),
                 qPrintable(m_answerer->titles().join(" | ")));
    const int i = m_answerer->titles().indexOf("Not released");
    QVERIFY2(m_answerer->seen.at(i).text.contains("is not released for this line"),
             qPrintable(m_answerer->seen.at(i).text));
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 15000);
    QCOMPARE(records().first().failureCode, QStringLiteral("not-released"));
    QVERIFY(m_acceptTexts.isEmpty());
    QVERIFY(!m_filter.port->isOpen());
    delete m_window;
    m_window = nullptr;
    m_rig.stop();
    QDir(m_env->store()).removeRecursively(); // both containers have one store name

    // The release itself goes on to the wizard (the setting stayed on: the box offers the
    // release alone).
    openWindow(m_slotsOnly, {});
    QCOMPARE(m_window->findChild<QComboBox *>("CBfirmware")->count(), 1);
    m_settings.setReleasedOnly(true);
    m_cancelWizard = true;
    pressFlash();
    QTRY_COMPARE(m_acceptTexts.size(), 1);
}

void TstFlashWindow::currentReleaseIsOfferedAndFlashed()
{
    // The slots-only container is Plover's release; the store holds the demo of that board.
    HistoryTarget target;
    QString error;
    QVERIFY(HistoryTarget::parse(QString(), &target, &error));
    FirmwareData fw;
    QCOMPARE(fw.load(m_slotsOnly), 0);
    Release r;
    {
        ReleaseStore store(target, HistoryDb::Write);
        QVERIFY2(store.open(), qPrintable(store.error()));
        r.sha256 = fw.sha256;
        r.board = QStringLiteral("Plover");
        r.boardId = fw.boardId;
        r.version = QStringLiteral("v2.52");
        QCOMPARE(store.add(&r, SimRig::readAll(m_slotsOnly)), ReleaseStore::Added);
    }
    const QString entry
        = QString::fromUtf8("\u2605 released: Plover v2.52 (%1)").arg(r.sha256.left(8));

    openWindow(m_demo, {});
    QComboBox *box = m_window->findChild<QComboBox *>("CBfirmware");
    QTRY_COMPARE(box->itemText(0), entry);
    QCOMPARE(box->count(), 2); // the release beside the stored file, which stays chosen
    QCOMPARE(box->currentIndex(), 1);
    QCOMPARE(m_window->loadedImages().size(), 2);

    // Chosen: fetched into the cache, loaded, and flashed with the release on record.
    box->setCurrentIndex(0);
    QTRY_COMPARE(m_window->loadedImages().size(), 1);
    QTRY_VERIFY(m_window->findChild<QPushButton *>("Bflash")->isEnabled());
    pressFlash();
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Completed, 30000);
    QTest::mouseClick(doneButton(), Qt::LeftButton);
    QTRY_VERIFY(!m_filter.port->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 15000);
    const RunRecord rec = records().first();
    QCOMPARE(rec.result, QStringLiteral("completed"));
    QCOMPARE(rec.containerSha256, r.sha256);
    QCOMPARE(rec.releaseId, r.id);
    QCOMPARE(rec.releaseSource, QStringLiteral("database"));

    // With releasedonly the box holds the release alone.
    m_settings.setReleasedOnly(true);
    m_window->slotHardware();
    QTRY_COMPARE(box->count(), 1);
    QTRY_COMPARE(box->itemText(0), entry);
    QVERIFY(m_window->findChild<QPushButton *>("Bflash")->isEnabled());
}

QUOR_APP_TEST_MAIN(TstFlashWindow)
#include "tst_flashwindow.moc"
