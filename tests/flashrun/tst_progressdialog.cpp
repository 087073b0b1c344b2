// SPDX-License-Identifier: Apache-2.0
// The progress dialog presents what a flash run reports: the status line's colour, the sound
// of each phase and the button after an abort. The run is driven with its engines replaced.

#include "blmaster.h"
#include "fr30flasher.h"
#include "progressdialog.h"
#include "recordingrun.h"
#include "serialfilter.h"
#include "soundplayer.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

QMap<u32, QByteArray> oneSector()
{
    QMap<u32, QByteArray> s;
    s.insert(0x40000, QByteArray(512, '\x42')); // the first page of the Wren's MB91F467
    return s;
}

} // namespace

class TstProgressDialog : public QObject
{
    Q_OBJECT
private slots:
    void presentsTheRun_data();
    void presentsTheRun();
};

void TstProgressDialog::presentsTheRun_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QColor>("background"); // invalid: the job label's
    QTest::addColumn<QStringList>("sounds");
    QTest::addColumn<QString>("button");
    const QString reset = "Please perform MCU-Reset!";
    QTest::newRow("status") << "slot info"
                            << "Slot Image 1/2 Upload..." << QColor() << QStringList() << "Abort";
    QTest::newRow("reset wait") << "silent bootloader" << reset << QColor(Qt::yellow)
                                << QStringList { "sounds/reset.wav" } << "Abort";
    // The loader's second attempt asks for the reset too, without the reset wait's sound.
    QTest::newRow("loader retry") << "second reset attempt" << reset << QColor(Qt::yellow)
                                  << QStringList() << "Abort";
    // Every end says so on the button, which now only closes the dialog.
    QTest::newRow("upload failed")
        << "slot too small"
        << "Update failed (Error: -5)\nThe board refused while connecting to the bootloader "
           "(slot image 1 of 2): Flash slot too small"
        << QColor(Qt::red) << QStringList { "sounds/error.wav" } << "Close";
    QTest::newRow("completed") << "MCU only"
                               << "Successfully flashed!" << QColor(Qt::green)
                               << QStringList { "sounds/success.wav" } << "Close";
    // The reason of an abort stays until the dialog is closed.
    QTest::newRow("aborted") << "abort"
                             << "Aborted\nThe flash process was cancelled by the user while "
                                "connecting to the bootloader (slot image 1 of 2)."
                             << QColor(Qt::red) << QStringList { "sounds/error.wav" } << "Close";
}

void TstProgressDialog::presentsTheRun()
{
    QFETCH(QString, scenario);
    SerialFilter filter;
    BLMaster master(nullptr);
    FR30Flasher flasher(&filter);
    RecordingRun run(&filter, &master, &flasher);
    run.setBoard(getBoardIdFromName("Wren V4"));
    ProgressDialog dialog(nullptr, Qt::CustomizeWindowHint);
    dialog.follow(&run);
    QStringList sounds;
    connect(dialog.sounds(), &SoundPlayer::requested, this,
            [&sounds](const QString &file) { sounds << file; });

    const QList<QByteArray> images { QByteArray(40, 'a'), QByteArray(50, 'b') };
    const bool mcu = scenario == "MCU only" || scenario == "second reset attempt";
    run.setFirmware(mcu ? oneSector() : QMap<u32, QByteArray>(),
                    mcu ? QByteArray("flasher") : QByteArray(),
                    scenario == "MCU only" ? QList<QByteArray>() : images);
    run.start();
    if (scenario == "slot info") {
        run.boardlinkProgress(1, 0);
    } else if (scenario == "silent bootloader") {
        run.boardlinkProgress(9, -2);
    } else if (scenario == "second reset attempt") {
        run.loaderProgress(0);
        run.loaderProgress(0);
    } else if (scenario == "slot too small") {
        run.boardlinkProgress(9, -5);
    } else if (scenario == "MCU only") {
        run.loaderProgress(3);
        run.flasherProgress(4, 0);
        QCOMPARE(run.state(), Completed);
    } else if (scenario == "abort") {
        run.onBdoneClicked();
        QCOMPARE(dialog.findChild<QLabel *>("job")->text(), QStringLiteral("Run aborted"));
    }

    QTEST(dialog.findChild<QLabel *>("info")->text(), "info");
    QFETCH(QColor, background);
    const QColor shown = dialog.findChild<QLabel *>("info")->palette().color(QPalette::Window);
    QCOMPARE(shown,
             background.isValid()
                 ? background
                 : dialog.findChild<QLabel *>("job")->palette().color(QPalette::Window));
    QTEST(sounds, "sounds");
    QTEST(dialog.findChild<QPushButton *>("Bdone")->text(), "button");
}

QTEST_MAIN(TstProgressDialog)
#include "tst_progressdialog.moc"
