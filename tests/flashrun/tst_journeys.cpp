// SPDX-License-Identifier: Apache-2.0
// A user's journeys through the flash tool's windows, driven with key and mouse events against
// virtual boards: what each board received and what the history recorded afterwards.
//
// With QUOR_END_SHOTS=<folder> the journeys that end a run also save pictures of the
// progress dialog (see end-shots.sh).

#include "../app/apptest.h"
#include "creator.h"
#include "endsignals.h"
#include "flashrun.h"
#include "historydb.h"
#include "historydialog.h"
#include "progressdialog.h"
#include "quorflash.h"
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
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTranslator>

#include <csignal>

#include <functional>

namespace {

// Answers the modal windows as they come up, each one once per showing.
class Modals : public QObject
{
public:
    using Handler = std::function<void(QWidget *)>;
    explicit Modals(std::function<bool(QWidget *)> ignore)
        : m_ignore(std::move(ignore))
    {
        connect(&m_timer, &QTimer::timeout, this, &Modals::poll);
        m_timer.start(10);
        qApp->installEventFilter(this);
    }
    ~Modals() override { qApp->removeEventFilter(this); }
    // A window shown again is a new showing, to be answered again.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && o == m_current)
            m_current = nullptr;
        return false;
    }
    // Handlers for the next wizards, in order; without one a wizard is accepted by mouse.
    QList<Handler> wizards;
    // Button texts for the next message boxes; without one the escape button answers.
    QStringList answers;
    struct Seen
    {
        QString title, text;
    };
    QList<Seen> boxes;
    QStringList wizardFirmware, wizardAccept;
    int wizardCursor = -1;

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (w == m_current)
            return;
        m_current = w;
        if (!w || m_ignore(w))
            return;
        // Acted on from the event loop, never from inside this check.
        QPointer<QWidget> p(w);
        QTimer::singleShot(20, this, [this, p] {
            if (p && p->isVisible())
                answer(p);
        });
    }
    void answer(QWidget *w)
    {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            boxes.append({ box->windowTitle(), box->text() });
            QAbstractButton *button = box->escapeButton();
            if (!answers.isEmpty()) {
                const QString want = answers.takeFirst();
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == want)
                        button = b;
            }
            if (!button)
                button = box->buttons().value(0);
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (auto *wizard = qobject_cast<Wizard *>(w)) {
            auto *line = wizard->findChild<QLineEdit *>("firmware");
            wizardFirmware << line->text();
            wizardCursor = line->cursorPosition();
            auto *accept = wizard->findChild<QPushButton *>("Baccept");
            wizardAccept << accept->text();
            if (!wizards.isEmpty())
                wizards.takeFirst()(wizard);
            else
                QTest::mouseClick(accept, Qt::LeftButton);
        } else if (auto *d = qobject_cast<QDialog *>(w)) {
            boxes.append({ d->windowTitle(), QString() });
            QTest::keyClick(d, Qt::Key_Escape);
        }
    }

    QTimer m_timer;
    QPointer<QWidget> m_current;
    std::function<bool(QWidget *)> m_ignore;
};

QString fileText(const QString &path)
{
    return QString::fromUtf8(SimRig::readAll(path));
}

} // namespace

class TstJourneys : public QObject
{
    Q_OBJECT
public:
    explicit TstJourneys(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancelledWizardThenOtherBoard();
    void portChoiceSurvivesRefreshAndAbsence();
    void choicesSurviveRestart();
    void creatorWritesNothingAfterAnError_data();
    void creatorWritesNothingAfterAnError();
    void escapeAsksBeforeAborting();
    void failedRunSaysWhereAndWhy_data();
    void failedRunSaysWhereAndWhy();
    void otherMcuGetsAHint();
    void busyPortIsRecordedWithTheLoadedBytes();
    void debugFindsOrExplainsTheConsole();
    void windowsFitTheScreen();
    void boardGoneDuringWizardAndBack_data();
    void boardGoneDuringWizardAndBack();
    void boardGoneForGood();
    void portListHoldsStillWhileOpen();
    void firstStartChoosesNoGuess_data();
    void firstStartChoosesNoGuess();
    void endSignalLeavesARecord_data();
    void endSignalLeavesARecord();
    void closingDuringARunAsksFirst();
    void historyStaysOpenAndLive();
    void germanPictures();

private:
    QuorFlash *openWindow(const QString &argument, const QString &ports);
    void choosePort(const QString &dev);
    void clickFlash();
    void waitEnded();
    // The success end stays green with the closing instructions until Close is clicked.
    void closeCompleted();
    QList<RunRecord> records();
    void shot(const QString &name, QWidget *widget = nullptr);

    QPushButton *button(const char *name) const { return m_window->findChild<QPushButton *>(name); }
    QComboBox *combo(const char *name) const { return m_window->findChild<QComboBox *>(name); }
    QLabel *progressLabel(const char *name) const { return m_progress->findChild<QLabel *>(name); }
    QProgressBar *bar(const char *name) const
    {
        return m_progress->findChild<QProgressBar *>(name);
    }

    TestEnvironment *m_env;
    SerialFilter m_filter;
    Settings m_settings;
    SimRig m_a, m_b;
    Modals *m_modals = nullptr;
    QuorFlash *m_window = nullptr;
    FlashRun *m_run = nullptr;
    ProgressDialog *m_progress = nullptr;
    QString m_slots, m_demo, m_older, m_wren;
};

void TstJourneys::initTestCase()
{
    m_slots = m_a.makeDemo("slots", { "--mcu-size", "0", "--image-size", "6000" });
    m_demo = m_a.makeDemo("demo", { "--mcu-size", "4096", "--image-size", "3000" });
    m_older = m_a.makeDemo(
        "older",
        { "--mcu-size", "0", "--image-size", "4000", "--version", "2.4", "--code", "old" });
    m_wren
        = m_a.makeDemo("wren", { "--board", "Wren", "--mcu-size", "2048", "--image-size", "1000" });
    QVERIFY(!m_slots.isEmpty() && !m_demo.isEmpty() && !m_older.isEmpty() && !m_wren.isEmpty());
    QuorFlash::setPortLister(nullptr);
    qputenv("QUORFLASH_NO_SOUND", "1");
}

void TstJourneys::init()
{
    // The windows a journey drives itself.
    m_modals = new Modals([this](QWidget *w) {
        return w == m_progress || qobject_cast<Creator *>(w) || qobject_cast<HistoryDialog *>(w);
    });
}

void TstJourneys::cleanup()
{
    delete m_window;
    m_window = nullptr;
    m_progress = nullptr;
    delete m_modals;
    m_modals = nullptr;
    m_filter.port->close();
    m_a.stop();
    m_b.stop();
    QFile::remove(m_env->root() + "/config/quorvane/quorflash.conf");
    QDir(m_env->store()).removeRecursively();
    QDir(m_env->root() + "/data").removeRecursively();
}

QuorFlash *TstJourneys::openWindow(const QString &argument, const QString &ports)
{
    qputenv("QUORFLASH_PORTS", ports.toLocal8Bit());
    m_window = new QuorFlash(&m_filter, &m_settings, argument);
    m_run = m_window->findChild<FlashRun *>();
    m_progress = m_window->findChild<ProgressDialog *>();
    m_run->setTickDelay(200);
    m_run->setRtsPulse(10);
    m_window->show();
    m_window->activateWindow();
    // The keyboard journeys need the focus; say so when the platform did not give it.
    if (!QTest::qWaitForWindowActive(m_window))
        qWarning("the main window did not become active");
    m_modals->boxes.clear(); // the note on an empty store, before the window
    return m_window;
}

// With the keyboard, as a user picks an entry of the port box.
void TstJourneys::choosePort(const QString &dev)
{
    QComboBox *ports = combo("CBcomports");
    ports->setFocus();
    const int want = ports->findData(dev);
    QVERIFY2(want >= 0, qPrintable(dev));
    for (int i = 0; i < 20 && ports->currentIndex() != want; ++i)
        QTest::keyClick(ports, ports->currentIndex() < want ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(ports->currentData().toString(), dev);
}

void TstJourneys::clickFlash()
{
    QPushButton *flash = button("Bflash");
    QVERIFY(flash->isEnabled());
    // The wizard's modal loop runs inside the click; the test goes on from the event loop.
    QTimer::singleShot(0, flash, [flash] { QTest::mouseClick(flash, Qt::LeftButton); });
}

void TstJourneys::waitEnded()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_run->state() == Failed || m_run->state() == Completed, 30000);
}

void TstJourneys::closeCompleted()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Completed, 30000);
    QLabel *info = progressLabel("info");
    QVERIFY2(info->text().startsWith("Completed\nSuccessfully flashed!\nDisconnect the "),
             qPrintable(info->text()));
    QCOMPARE(info->palette().color(QPalette::Window), QColor(Qt::green));
    QTest::qWait(3 * m_run->tickDelay());
    QVERIFY(m_progress->isVisible());
    QPushButton *close = m_progress->findChild<QPushButton *>("Bdone");
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!m_progress->isVisible());
    QVERIFY(!m_filter.port->isOpen());
}

QList<RunRecord> TstJourneys::records()
{
    HistoryTarget target;
    QString error;
    HistoryTarget::parse(QString(), &target, &error);
    HistoryDb db(target);
    QList<RunRecord> out;
    db.read(HistoryFilter(), &out);
    return out;
}

void TstJourneys::shot(const QString &name, QWidget *widget)
{
    if (!widget)
        widget = m_progress;
    const QString dir = qEnvironmentVariable("QUOR_END_SHOTS");
    if (dir.isEmpty())
        return;
    QTest::qWait(300); // the window manager places and paints it
    const qreal scale = widget->devicePixelRatioF();
    QVERIFY(widget->grab().save(QStringLiteral("%1/%2@%3x.png").arg(dir, name).arg(qRound(scale))));
}

// The run goes to the board on screen: a cancelled wizard leaves no port open behind it.
void TstJourneys::cancelledWizardThenOtherBoard()
{
    const QString a = m_a.start({ "--link", m_a.dir() + "/portA" });
    const QString b = m_b.start({ "--link", m_b.dir() + "/portB" });
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    openWindow(m_slots, a + ":" + b);
    choosePort(a);
    m_modals->wizards << [](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); };
    clickFlash();
    QTRY_COMPARE(m_modals->wizardAccept.size(), 1);
    QTRY_VERIFY(!m_window->findChild<Wizard *>()->isVisible());
    QVERIFY(!m_filter.port->isOpen());
    QCOMPARE(m_run->state(), Idle);
    // The firmware line begins with the board's name, not scrolled to its end.
    QCOMPARE(m_modals->wizardCursor, 0);
    QVERIFY(m_modals->wizardFirmware.first().startsWith("Plover v2.51 demo"));

    choosePort(b);
    clickFlash();
    QTRY_VERIFY(m_progress->isVisible());
    QVERIFY(m_window->windowTitle().endsWith(" - " + b));
    QVERIFY2(m_progress->windowTitle().contains(b), qPrintable(m_progress->windowTitle()));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Completed, 30000);
    shot("success-end");
    closeCompleted();
    QCOMPARE(m_modals->wizardAccept.size(), 2); // no wizard after the end

    m_a.stop();
    m_b.stop();
    QVERIFY(m_b.boardHolds(QFileInfo(m_slots).path(), false, 1));
    QVERIFY(!QFileInfo::exists(m_a.simOut() + "/slot1.bin")
            || QFileInfo(m_a.simOut() + "/slot1.bin").size() == 0);
    const QList<RunRecord> runs = records();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().port, b);
    QCOMPARE(runs.first().result, QStringLiteral("completed"));
}

// A refresh keeps the user's port; a port that goes away stays chosen, marked, and is
// never replaced by another device.
void TstJourneys::portChoiceSurvivesRefreshAndAbsence()
{
    const QString linkA = m_a.dir() + "/portA";
    const QString linkB = m_b.dir() + "/portB";
    QVERIFY(!m_a.start({ "--link", linkA }).isEmpty());
    QVERIFY(!m_b.start({ "--link", linkB }).isEmpty());
    // The port of an earlier run.
    m_settings.setPort(linkA);
    m_settings.save("quorflash");
    openWindow(m_slots, linkA + ":" + linkB);
    QCOMPARE(combo("CBcomports")->currentData().toString(), linkA);
    choosePort(linkB);
    QMetaObject::invokeMethod(m_window, "getComPorts");
    QCOMPARE(combo("CBcomports")->currentData().toString(), linkB);

    m_b.stop(); // the board restarts: its port is gone for a while
    QVERIFY(!QFileInfo::exists(linkB));
    QMetaObject::invokeMethod(m_window, "getComPorts");
    QCOMPARE(combo("CBcomports")->currentData().toString(), linkB);
    QVERIFY(combo("CBcomports")->currentText().contains("missing"));
    QVERIFY(!button("Bflash")->isEnabled());

    QVERIFY(!m_b.start({ "--link", linkB }).isEmpty());
    QMetaObject::invokeMethod(m_window, "getComPorts");
    QCOMPARE(combo("CBcomports")->currentData().toString(), linkB);
    QVERIFY(!combo("CBcomports")->currentText().contains("missing"));
    clickFlash();
    closeCompleted();
    m_a.stop();
    m_b.stop();
    QVERIFY(m_b.boardHolds(QFileInfo(m_slots).path(), false, 1));
    QVERIFY(!QFileInfo::exists(m_a.simOut() + "/slot1.bin")
            || QFileInfo(m_a.simOut() + "/slot1.bin").size() == 0);
    QCOMPARE(records().size(), 1);
    QCOMPARE(records().first().port, linkB);
}

// Port, board and firmware chosen are offered again at the next start; the firmware list
// shows the newest first.
void TstJourneys::choicesSurviveRestart()
{
    const QString linkA = m_a.dir() + "/portA";
    const QString linkB = m_b.dir() + "/portB";
    QVERIFY(!m_a.start({ "--link", linkA }).isEmpty());
    QVERIFY(!m_b.start({ "--link", linkB }).isEmpty());
    openWindow(m_slots, linkA + ":" + linkB);
    QCOMPARE(m_window->copyFirmware(m_older), 0);
    QComboBox *fw = combo("CBfirmware");
    QCOMPARE(fw->count(), 2);
    QCOMPARE(fw->itemText(0), QStringLiteral("Plover.v2.51.demo"));
    QCOMPARE(fw->itemText(1), QStringLiteral("Plover.v2.04.old"));
    choosePort(linkB);
    fw->setFocus();
    QTest::keyClick(fw, Qt::Key_Down);
    QCOMPARE(fw->currentText(), QStringLiteral("Plover.v2.04.old"));
    delete m_window; // the program ends
    m_window = nullptr;

    openWindow(QString(), linkA + ":" + linkB);
    QCOMPARE(combo("CBcomports")->currentData().toString(), linkB);
    QCOMPARE(combo("CBhardware")->currentText(), QStringLiteral("Plover"));
    QCOMPARE(combo("CBfirmware")->currentText(), QStringLiteral("Plover.v2.04.old"));
}

void TstJourneys::creatorWritesNothingAfterAnError_data()
{
    QTest::addColumn<QByteArray>("srecords");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("error");
    const QByteArray good = "S1130000000102030405060708090A0B0C0D0E0F74\n";
    QTest::newRow("wrong line length")
        << QByteArray("S1140000000102030405060708090A0B0C0D0E0F74\n") << "1.06"
        << "Firmware: wrong line length";
    QTest::newRow("bad checksum") << QByteArray("S1130000000102030405060708090A0B0C0D0E0F75\n")
                                  << "1.06"
                                  << "Firmware: wrong checksum";
    QTest::newRow("empty S-record file") << QByteArray() << "1.06"
                                         << "Firmware: app.mhx holds no data records";
    QTest::newRow("empty version") << good << QString() << "Version: enter the major";
    QTest::newRow("version without minor") << good << "1"
                                           << "Version: enter the major";
}

// A broken input is told, and nothing is written, imported or replaced.
void TstJourneys::creatorWritesNothingAfterAnError()
{
    QFETCH(QByteArray, srecords);
    QFETCH(QString, version);
    QFETCH(QString, error);
    QTemporaryDir work;
    const QString oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    auto restore = qScopeGuard([&] { QDir::setCurrent(oldCwd); });
    QVERIFY(QDir().mkpath("firmware"));
    QVERIFY(Qfw::write("firmware/app.mhx", srecords));
    QVERIFY(Qfw::write("firmware/zeta.mhx", "S1130000000102030405060708090A0B0C0D0E0F74\n"));
    const QString boot = m_env->root() + "/data/quorflash/boot";
    QVERIFY(QDir().mkpath(boot));
    QVERIFY(Qfw::write(boot + "/flasher-467.bin", QByteArray(940, 'F')));

    // A good container of the name the creator proposes is in the store already.
    openWindow(m_demo, QString());
    const QString stored = m_env->store() + "Plover.v1.06.VARN.qfw";
    QVERIFY(QFile::copy(m_demo, stored));
    const QByteArray before = Qfw::read(stored);
    Creator *creator = m_window->creator();
    const QString out = work.path() + "/Plover.v1.6.VARN.qfw";
    int asked = 0;
    creator->setSaveFileDialog([&](QWidget *, const QString &, const QString &, const QString &) {
        ++asked;
        return out;
    });
    QSignalSpy created(creator, &Creator::created);

    bool done = false;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(creator->isVisible());
        auto *target = creator->findChild<QComboBox *>("target");
        target->setFocus();
        for (int i = 0; i < 30 && target->currentText() != "Plover"; ++i)
            QTest::keyClick(target, Qt::Key_Down);
        QCOMPARE(target->currentText(), QStringLiteral("Plover"));
        // Two S-record files: none is chosen for the user.
        auto *srec = creator->findChild<QComboBox *>("firmware");
        QCOMPARE(srec->currentIndex(), -1);
        srec->setFocus();
        QTest::keyClick(srec, Qt::Key_Down);
        QCOMPARE(srec->currentText(), QStringLiteral("app.mhx"));
        auto *ver = creator->findChild<QLineEdit *>("version");
        ver->setFocus();
        ver->selectAll();
        QTest::keyClick(ver, Qt::Key_Delete);
        QTest::keyClicks(ver, version);
        QCOMPARE(ver->text(), version);
        m_modals->boxes.clear();
        QTest::mouseClick(creator->findChild<QPushButton *>("Baccept"), Qt::LeftButton);
        QTRY_COMPARE(m_modals->boxes.size(), 1);
        QCOMPARE(m_modals->boxes.first().title, QStringLiteral("Error"));
        QVERIFY2(m_modals->boxes.first().text.contains(error),
                 qPrintable(m_modals->boxes.first().text));
        // The creator stays open for the user to mend the input.
        QTRY_VERIFY(QApplication::activeModalWidget() == creator);
        QTest::mouseClick(creator->findChild<QPushButton *>("Bcancel"), Qt::LeftButton);
        done = true;
    });
    QTest::keyClick(m_window, Qt::Key_N, Qt::ControlModifier);
    QTRY_VERIFY(done);
    QCOMPARE(asked, 0);
    QCOMPARE(created.size(), 0);
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(Qfw::read(stored), before);

    // Opened again, the choice of S-record file stays.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    bool again = false;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(creator->isVisible());
        QCOMPARE(creator->findChild<QComboBox *>("firmware")->currentText(),
                 QStringLiteral("app.mhx"));
        QTest::keyClick(creator, Qt::Key_Escape);
        again = true;
    });
    QTest::keyClick(m_window, Qt::Key_N, Qt::ControlModifier);
    QTRY_VERIFY(again);
}

// Escape in the progress dialog asks; the dialog stays up until the run has ended and the
// user closes it.
void TstJourneys::escapeAsksBeforeAborting()
{
    const QString a = m_a.start({ "--silent-after", "3" });
    openWindow(m_slots, a);
    choosePort(a);
    clickFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->state() == WaitReset, 20000);
    QVERIFY(m_progress->isVisible());

    m_modals->answers << "Continue";
    QTest::keyClick(m_progress, Qt::Key_Escape);
    QTRY_COMPARE(m_modals->boxes.size(), 1);
    QCOMPARE(m_modals->boxes.first().title, QStringLiteral("Abort?"));
    QTest::qWait(100);
    QVERIFY(m_progress->isVisible());
    QVERIFY(m_run->state() == WaitReset || m_run->state() == SlotUpload);

    m_modals->answers << "Abort the run";
    QTest::keyClick(m_progress, Qt::Key_Escape);
    QTRY_COMPARE(m_run->state(), Failed);
    QVERIFY(m_progress->isVisible());
    QVERIFY(m_filter.port->isOpen());
    const QString info = progressLabel("info")->text();
    QVERIFY2(info.startsWith("Aborted\nThe flash process was cancelled by the user while "),
             qPrintable(info));
    QVERIFY2(info.contains("(slot image 1 of 1)"), qPrintable(info));
    QCOMPARE(progressLabel("info")->palette().color(QPalette::Window), QColor(Qt::red));
    QCOMPARE(progressLabel("job")->text(), QStringLiteral("Run aborted"));
    QCOMPARE(m_progress->findChild<QPushButton *>("Bdone")->text(), QStringLiteral("Close"));
    // The reason stays; nothing of the run goes on.
    QTest::qWait(3 * m_run->tickDelay());
    QCOMPARE(progressLabel("info")->text(), info);
    shot("aborted-end");

    // Now Escape closes, as the button does, and releases the port.
    QTest::keyClick(m_progress, Qt::Key_Escape);
    QTRY_VERIFY(!m_progress->isVisible());
    QVERIFY(!m_filter.port->isOpen());
    QCOMPARE(m_modals->boxes.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 10000);
    QCOMPARE(records().first().result, QStringLiteral("aborted"));
}

void TstJourneys::failedRunSaysWhereAndWhy_data()
{
    QTest::addColumn<bool>("mcu");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shotName");
    QTest::addColumn<QString>("recorded"); // empty: the text's second line
    QTest::addColumn<QString>("historyShows"); // in a German window's History
    QTest::newRow("MCU refuses a page")
        << true << QStringList { "--mcu-page-nak", "3" }
        << "Flashing failed\nThe MCU refused: unexpected answer \"45\" to MCU page 3 of 8"
        << "failed-end" << QString() << QString();
    QTest::newRow("MCU goes silent")
        << true << QStringList { "--mcu-page-silent", "2" }
        << "Flashing failed\nThe MCU went silent: board did not answer MCU page 2 of 8"
        << "" << QString() << QString();
    QTest::newRow("slot too small") << false << QStringList { "--slot", "1:1:0x1000:0x1000" }
                                    << "Update failed (Error: -5)\nThe board refused while "
                                    << "" << QString() << QString();
    // A German window: German on screen and in its History, English on record.
    QTest::newRow("MCU refuses a page, German window")
        << true << QStringList { "--mcu-page-nak", "3" }
        << "Flashen fehlgeschlagen\nDie MCU lehnte ab: unerwartete Antwort \"45\" auf "
           "MCU-Seite 3 von 8"
        << "failed-end-de"
        << "Flashing failed: The MCU refused: unexpected answer \"45\" to MCU page 3 of 8"
        << "flash-failed: Flashen fehlgeschlagen: Die MCU lehnte ab: unerwartete Antwort \"45\" "
           "auf MCU-Seite 3 von 8";
}

// A failed run's end stays on screen with all of its reason: what failed, where, and how.
void TstJourneys::failedRunSaysWhereAndWhy()
{
    QFETCH(bool, mcu);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, text);
    QFETCH(QString, shotName);
    QFETCH(QString, recorded);
    QFETCH(QString, historyShows);
    const bool german = !historyShows.isEmpty();
    QTranslator catalogue;
    if (german) {
        QVERIFY(catalogue.load(qEnvironmentVariable("QUOR_BINARY_DIR")
                               + "/share/quorflash/translations/quorflash_de.qm"));
        QCoreApplication::installTranslator(&catalogue);
    }
    auto removeCatalogue
        = qScopeGuard([&catalogue] { QCoreApplication::removeTranslator(&catalogue); });
    const QString a = m_a.start(simArgs);
    openWindow(mcu ? m_demo : m_slots, a);
    choosePort(a);
    clickFlash();
    waitEnded();
    QCOMPARE(m_run->state(), Failed);
    QLabel *info = progressLabel("info");
    QVERIFY2(info->text().startsWith(text), qPrintable(info->text()));
    QCOMPARE(info->palette().color(QPalette::Window), QColor(Qt::red));
    QCOMPARE(m_progress->findChild<QPushButton *>("Bdone")->text(),
             german ? QStringLiteral("Schließen") : QStringLiteral("Close"));
    // All of the text fits the label, nothing cut off.
    QTRY_VERIFY(info->height() >= info->heightForWidth(info->width()));
    QVERIFY(info->width() >= info->minimumSizeHint().width());
    if (mcu)
        QVERIFY(bar("mcu")->value() > 0); // the pages that were programmed stay shown
    if (!shotName.isEmpty())
        shot(shotName);
    QTest::mouseClick(m_progress->findChild<QPushButton *>("Bdone"), Qt::LeftButton);
    QVERIFY(!m_progress->isVisible());
    QVERIFY(!m_filter.port->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 10000);
    QCOMPARE(records().first().result, QStringLiteral("failed"));
    const QString english = recorded.isEmpty() ? text.section('\n', 1) : recorded;
    QVERIFY2(records().first().failureText.contains(english),
             qPrintable(records().first().failureText));
    if (german) {
        HistoryDialog history { QString() };
        QTRY_VERIFY_WITH_TIMEOUT(!history.isLoading() && history.shownRuns().size() == 1, 10000);
        const QString shown
            = history.findChild<QTableView *>("TVruns")->model()->index(0, 8).data().toString();
        QVERIFY2(shown.startsWith(historyShows), qPrintable(shown));
    }
}

// A container for another MCU: the boot ROM never answers, and after a few resets the prompt
// says what is likely wrong. The bar shows nothing done.
void TstJourneys::otherMcuGetsAHint()
{
    const QString a = m_a.start({ "--mcu", "467" });
    openWindow(m_wren, a);
    choosePort(a);
    clickFlash();
    const QString hint = "No answer from an MB91F272 boot ROM on " + a
        + " after 3 resets: is this the right board, and is it on this port?";
    QTRY_VERIFY_WITH_TIMEOUT(progressLabel("info")->text().contains(hint), 30000);
    QCOMPARE(progressLabel("info")->palette().color(QPalette::Window), QColor(Qt::yellow));
    QVERIFY(progressLabel("info")->text().startsWith("Please attach MCU Flash-Jumper!"));
    QCOMPARE(bar("mcu")->value(), 0);
    QCOMPARE(m_run->state(), McuFlash); // it keeps trying
    QTRY_VERIFY(progressLabel("info")->height()
                >= progressLabel("info")->heightForWidth(progressLabel("info")->width()));
    shot("mismatch-hint");
    QTest::mouseClick(m_progress->findChild<QPushButton *>("Bdone"), Qt::LeftButton);
    QCOMPARE(m_run->state(), Failed);
    QTest::mouseClick(m_progress->findChild<QPushButton *>("Bdone"), Qt::LeftButton);
    QVERIFY(!m_filter.port->isOpen());
}

// Help -> Debug... starts the console of the build tree or the install, and says so when
// there is none.
// A port another program holds: the user is told, and the attempt is on record, naming the
// container's bytes as loaded even when the stored file changed since.
void TstJourneys::busyPortIsRecordedWithTheLoadedBytes()
{
    const QString a = m_a.start({ "--link", m_a.dir() + "/portA" });
    QVERIFY(!a.isEmpty());
    QFile demo(m_slots);
    QVERIFY(demo.open(QIODevice::ReadOnly));
    const QByteArray bytes = demo.readAll();
    const QString sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    openWindow(m_slots, a);
    choosePort(a);
    for (const QFileInfo &fi : QDir(m_env->store()).entryInfoList(QDir::Files)) {
        QFile f(fi.filePath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("replaced");
    }
    SerialFilter other;
    QVERIFY(other.port->open(a, 115200, 8, 0, 0));
    clickFlash();
    QTRY_COMPARE(m_modals->boxes.size(), 1);
    QVERIFY2(m_modals->boxes.first().text.contains(a), qPrintable(m_modals->boxes.first().text));
    QCOMPARE(m_run->state(), Idle);
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 10000);
    const RunRecord r = records().first();
    QCOMPARE(r.result, QStringLiteral("failed"));
    QCOMPARE(r.failureCode, QStringLiteral("port-unavailable"));
    QCOMPARE(r.port, a);
    QVERIFY(r.slotPhases.isEmpty() && !r.mcuRan);
    QCOMPARE(r.containerSha256, sha);
    QCOMPARE(r.containerSize, qint64(bytes.size()));
    other.port->close();
}

void TstJourneys::debugFindsOrExplainsTheConsole()
{
    const QString bin = qEnvironmentVariable("QUOR_BINARY_DIR");
    QCOMPARE(QuorFlash::logscopeCandidates(bin + "/app").value(0),
             QFileInfo(bin + "/logscope/logscope").canonicalFilePath());

    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    openWindow(m_slots, QString());
    QTest::keyClick(m_window, Qt::Key_D, Qt::ControlModifier);
    QTRY_VERIFY(!m_modals->boxes.isEmpty() && m_modals->boxes.last().title == "Debug");
    QVERIFY(m_modals->boxes.last().text.contains("logscope"));
}

// Each window fits the screen whole, its buttons in reach.
void TstJourneys::windowsFitTheScreen()
{
    openWindow(m_demo, QString());
    const QRect avail = m_window->screen()->availableGeometry();
    auto fits = [&](QWidget *w) {
        const QRect g = w->frameGeometry();
        return avail.contains(g)
            || (g.width() <= avail.width() && g.height() <= avail.height()
                && avail.contains(w->geometry()));
    };
    QVERIFY(fits(m_window));

    bool checked = false;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(m_window->creator()->isVisible());
        QVERIFY(fits(m_window->creator()));
        QVERIFY(fits(m_window->creator()->findChild<QPushButton *>("Baccept")->window()));
        const QPoint pack
            = m_window->creator()->findChild<QPushButton *>("Baccept")->mapToGlobal(QPoint(0, 0));
        QVERIFY(avail.contains(pack));
        QTest::keyClick(m_window->creator(), Qt::Key_Escape);
        checked = true;
    });
    m_window->creator()->exec();
    QVERIFY(checked);

    m_window->findChild<QAction *>("actHistory")->trigger();
    auto *history = m_window->findChild<HistoryDialog *>();
    QVERIFY(history);
    QTRY_VERIFY(history->isVisible());
    QVERIFY(!history->isModal());
    QVERIFY2(fits(history),
             qPrintable(QStringLiteral("%1,%2 %3x%4 (min %5x%6) in %7x%8")
                            .arg(history->frameGeometry().x())
                            .arg(history->frameGeometry().y())
                            .arg(history->frameGeometry().width())
                            .arg(history->frameGeometry().height())
                            .arg(history->minimumSizeHint().width())
                            .arg(history->minimumSizeHint().height())
                            .arg(avail.width())
                            .arg(avail.height())));
    for (QPushButton *b : history->findChildren<QPushButton *>())
        QVERIFY(!b->isVisible() || avail.contains(b->mapToGlobal(b->rect().bottomRight())));
    history->close();

    // The progress dialog with a long reason.
    m_progress->showResult(FlashRun::Outcome::UploadFailed, -5,
                           QString("Update failed (Error: -5)\n") + QString(40, 'x').repeated(8));
    m_progress->placeOver(m_window);
    m_progress->show();
    m_progress->showResult(FlashRun::Outcome::UploadFailed, -5,
                           QString("Update failed (Error: -5)\n") + QString("word ").repeated(80));
    QVERIFY(fits(m_progress));
    m_progress->hide();
}

// The board (and the adapter it powers) goes while the wizard is open and Start! is pressed:
// the progress dialog says so and waits; the board back on the same path, the run goes on
// by itself and ends as if nothing happened. The wizard and the dialog name the port.
void TstJourneys::boardGoneDuringWizardAndBack_data()
{
    QTest::addColumn<bool>("mcu");
    QTest::newRow("slot images") << false;
    QTest::newRow("MCU and slot images") << true;
}

void TstJourneys::boardGoneDuringWizardAndBack()
{
    QFETCH(bool, mcu);
    const QString link = m_a.dir() + "/portA";
    QVERIFY(!m_a.start({ "--link", link }).isEmpty());
    openWindow(mcu ? m_demo : m_slots, link);
    choosePort(link);
    QString wizardTitle;
    m_modals->wizards << [&](QWidget *w) {
        wizardTitle = w->windowTitle();
        m_a.stop(); // "Disconnect the board from power" takes the adapter with it
        QTest::qWait(600);
        QTest::mouseClick(w->findChild<QPushButton *>("Baccept"), Qt::LeftButton);
    };
    clickFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->waitingForPort(), 10000);
    QVERIFY2(wizardTitle.contains(link), qPrintable(wizardTitle));
    QVERIFY2(m_progress->windowTitle().contains(link), qPrintable(m_progress->windowTitle()));
    QCOMPARE(progressLabel("job")->text(), "The port " + link + " went away");
    QVERIFY2(progressLabel("info")->text().contains("Waiting for it to come back"),
             qPrintable(progressLabel("info")->text()));
    QTest::qWait(1000);
    QVERIFY(m_run->waitingForPort()); // no failure, no reset loop on a port that is not there
    QVERIFY(m_progress->isVisible());
    if (!mcu)
        shot("port-gone");

    QVERIFY(!m_a.start({ "--link", link }).isEmpty());
    closeCompleted();
    m_a.stop();
    QVERIFY(m_a.boardHolds(QFileInfo(mcu ? m_demo : m_slots).path(), mcu, 1));
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 10000);
    QCOMPARE(records().first().result, QStringLiteral("completed"));
    QCOMPARE(records().first().port, link);
}

// A board that does not come back: the run ends within the window's limit, naming the port,
// and the record says it. Abort is not needed, but the button stays usable throughout.
void TstJourneys::boardGoneForGood()
{
    const QString link = m_a.dir() + "/portA";
    QVERIFY(!m_a.start({ "--link", link, "--silent-after", "3" }).isEmpty());
    openWindow(m_slots, link);
    m_window->setPortWaitLimit(1500);
    choosePort(link);
    clickFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->state() == WaitReset, 20000);
    // The reset wait says where it listens.
    QVERIFY2(progressLabel("info")->text().contains("Listening on " + link),
             qPrintable(progressLabel("info")->text()));
    m_a.stop();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->waitingForPort(), 5000);
    QVERIFY(m_progress->findChild<QPushButton *>("Bdone")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Failed, 5000);
    const QString info = progressLabel("info")->text();
    QVERIFY2(info.contains("The port " + link + " went away and did not come back within 2 s."),
             qPrintable(info));
    QTest::mouseClick(m_progress->findChild<QPushButton *>("Bdone"), Qt::LeftButton);
    QVERIFY(!m_progress->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 10000);
    const RunRecord r = records().first();
    QCOMPARE(r.result, QStringLiteral("failed"));
    QVERIFY2(r.failureText.contains(link), qPrintable(r.failureText));
}

// The list does not move under the user's hand, keeps the choice by device, and shows a
// long port's own name and its "(missing)" mark.
void TstJourneys::portListHoldsStillWhileOpen()
{
    const QString deep = m_a.dir() + "/a/rather/long/folder/for/the/links/of/the/bench";
    QVERIFY(QDir().mkpath(deep));
    const QString linkA = deep + "/boardA";
    const QString linkB = m_b.dir() + "/boardB";
    QVERIFY(!m_a.start({ "--link", linkA }).isEmpty());
    QVERIFY(!m_b.start({ "--link", linkB }).isEmpty());
    m_settings.setPort(linkA);
    m_settings.save("quorflash");
    openWindow(m_slots, linkA);
    QComboBox *ports = combo("CBcomports");
    QCOMPARE(ports->currentData().toString(), linkA);
    // The closed box shows the device's own name, not only the start of the path.
    QVERIFY2(ports->currentText().endsWith("boardA"), qPrintable(ports->currentText()));
    QTRY_VERIFY(ports->width() > ports->fontMetrics().horizontalAdvance(ports->currentText()));
    QVERIFY(ports->toolTip().contains(linkA));
    shot("mainwindow-longport", m_window);
    const int rows = ports->count();

    // A new port while the list is open: the rows and the highlight stay.
    ports->showPopup();
    QTRY_VERIFY(ports->view()->isVisible());
    QTest::keyClick(ports->view(), Qt::Key_Down);
    const QModelIndex highlighted = ports->view()->currentIndex();
    qputenv("QUORFLASH_PORTS", (linkA + ":" + linkB).toLocal8Bit());
    QMetaObject::invokeMethod(m_window, "getComPorts");
    QCOMPARE(ports->count(), rows);
    QCOMPARE(ports->view()->currentIndex(), highlighted);
    ports->hidePopup();
    QTRY_VERIFY(!ports->view()->isVisible());
    // Closed, the next refresh takes the new port; the choice stays the same device.
    QMetaObject::invokeMethod(m_window, "getComPorts");
    QCOMPARE(ports->count(), rows + 1);
    QCOMPARE(ports->currentData().toString(), linkA);

    m_a.stop();
    QMetaObject::invokeMethod(m_window, "getComPorts");
    QCOMPARE(ports->currentData().toString(), linkA);
    QVERIFY2(ports->currentText().endsWith("(missing)"), qPrintable(ports->currentText()));
    QVERIFY(!button("Bflash")->isEnabled());
    QVERIFY2(m_window->statusBar()->currentMessage().contains(linkA),
             qPrintable(m_window->statusBar()->currentMessage()));
}

void TstJourneys::firstStartChoosesNoGuess_data()
{
    QTest::addColumn<QStringList>("buses"); // one port per entry, named after its index
    QTest::addColumn<int>("chosen"); // -1: none
    QTest::addColumn<QString>("said");
    QTest::newRow("built-in port only") << QStringList { "pnp" } << -1 << "Choose the port";
    QTest::newRow("built-in and one USB adapter")
        << QStringList { "pnp", "usb" } << 1 << "The only USB serial adapter, ttyX1,";
    QTest::newRow("two USB adapters") << QStringList { "usb", "usb" } << -1 << "Choose the port";
}

// With nothing stored, the built-in port is never taken for a board; only a lone USB
// adapter is chosen, and the status bar says what was done.
void TstJourneys::firstStartChoosesNoGuess()
{
    QFETCH(QStringList, buses);
    QFETCH(int, chosen);
    QFETCH(QString, said);
    static QList<PortInfo> listed;
    listed.clear();
    for (int i = 0; i < buses.size(); ++i)
        listed.append({ QStringLiteral("ttyX%1").arg(i), QStringLiteral("/dev/ttyX%1").arg(i),
                        QStringLiteral("Port %1").arg(i), buses.at(i) });
    QuorFlash::setPortLister([] { return listed; });
    auto restore = qScopeGuard([] { QuorFlash::setPortLister(nullptr); });
    m_settings.setPort(QString());
    m_settings.save("quorflash");
    openWindow(m_slots, QString());
    QCOMPARE(combo("CBcomports")->currentIndex(), chosen);
    QVERIFY2(m_window->statusBar()->currentMessage().startsWith(said),
             qPrintable(m_window->statusBar()->currentMessage()));
    QCOMPARE(button("Bflash")->isEnabled(), chosen >= 0);
    if (chosen < 0) {
        // Whatever else comes up, Flash! says why it waits once the status bar is free.
        QMetaObject::invokeMethod(m_window, "getComPorts");
        QVERIFY(!button("Bflash")->isEnabled());
    }
}

void TstJourneys::endSignalLeavesARecord_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<QString>("code");
    QTest::newRow("SIGTERM") << int(SIGTERM) << "interrupted";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "hung-up";
}

// The window stopped by a signal in the middle of a run: the run ends as an abort and its
// record is written before the program may go.
void TstJourneys::endSignalLeavesARecord()
{
    QFETCH(int, sig);
    QFETCH(QString, code);
    const QString a = m_a.start({ "--silent-after", "3" });
    openWindow(m_slots, a);
    EndSignals signals_;
    bool ended = false;
    connect(&signals_, &EndSignals::arrived, m_window, [&](bool hungUp) {
        m_window->endRun(hungUp);
        ended = true;
    });
    choosePort(a);
    clickFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->state() == WaitReset, 20000);
    ::raise(sig);
    QTRY_VERIFY(ended);
    // endRun returned: the record is there already.
    const QList<RunRecord> runs = records();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().result, QStringLiteral("aborted"));
    QCOMPARE(runs.first().failureCode, code);
    QVERIFY(!m_filter.port->isOpen());
}

// Closing the window (Ctrl+Q) during a run asks; "no" leaves the run alone, "yes" ends it
// with its record.
void TstJourneys::closingDuringARunAsksFirst()
{
    const QString a = m_a.start({ "--silent-after", "3" });
    openWindow(m_slots, a);
    choosePort(a);
    clickFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->state() == WaitReset, 20000);
    int asked = 0;
    m_window->setQuitQuestion([&] { return ++asked == 2; });
    QVERIFY(!m_window->close());
    QCOMPARE(asked, 1);
    QVERIFY(m_run->state() == WaitReset || m_run->state() == SlotUpload);
    QVERIFY(m_window->close());
    QCOMPARE(asked, 2);
    QCOMPARE(m_run->state(), Failed);
    QCOMPARE(records().size(), 1);
    QCOMPARE(records().first().result, QStringLiteral("aborted"));
}

// The history stays open beside the window, which stays usable; a run that quorflash-cli
// records meanwhile appears on top by itself, and a second Tool -> History... raises the
// same window.
void TstJourneys::historyStaysOpenAndLive()
{
    const QString a = m_a.start();
    openWindow(m_slots, a);
    m_window->findChild<QAction *>("actHistory")->trigger();
    auto *history = m_window->findChild<HistoryDialog *>();
    QVERIFY(history);
    history->setLookInterval(200);
    QTRY_VERIFY(history->isVisible() && !history->isLoading());
    QCOMPARE(history->shownRuns().size(), 0);
    QVERIFY(!QApplication::activeModalWidget());
    m_window->activateWindow();
    choosePort(a); // the window is usable beside it
    QVERIFY(button("Bflash")->isEnabled());

    QProcess cli;
    cli.start(qEnvironmentVariable("QUOR_BINARY_DIR") + "/tools/quorflash-cli/quorflash-cli",
              { "--port", a, "--yes", m_slots });
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(history->shownRuns().size(), 1, 5000);
    QCOMPARE(history->shownRuns().first().port, a);
    QTRY_VERIFY(history->findChild<QLabel *>("Lstatus")->text().contains("1 run(s) shown"));

    m_window->findChild<QAction *>("actHistory")->trigger();
    QCOMPARE(m_window->findChildren<HistoryDialog *>().size(), 1);
    QVERIFY(history->isVisible());
    history->close();
}

// The pictures of docs/ in German (QUOR_END_SHOTS only): the main window with a long port
// name, the wait for the port that went away, and the success end of the same run.
void TstJourneys::germanPictures()
{
    if (qEnvironmentVariableIsEmpty("QUOR_END_SHOTS"))
        QSKIP("pictures only");
    QTranslator catalogue;
    QVERIFY(catalogue.load(qEnvironmentVariable("QUOR_BINARY_DIR")
                           + "/share/quorflash/translations/quorflash_de.qm"));
    QCoreApplication::installTranslator(&catalogue);
    auto removeCatalogue
        = qScopeGuard([&catalogue] { QCoreApplication::removeTranslator(&catalogue); });
    const QString link = m_a.dir() + "/boardA";
    QVERIFY(!m_a.start({ "--link", link }).isEmpty());
    m_settings.setPort(link);
    m_settings.save("quorflash");
    openWindow(m_slots, link);
    QComboBox *ports = combo("CBcomports");
    QTRY_VERIFY(ports->width() > ports->fontMetrics().horizontalAdvance(ports->currentText()));
    shot("mainwindow-longport-de", m_window);

    m_modals->wizards << [&](QWidget *w) {
        m_a.stop();
        QTest::qWait(600);
        QTest::mouseClick(w->findChild<QPushButton *>("Baccept"), Qt::LeftButton);
    };
    clickFlash();
    QTRY_VERIFY_WITH_TIMEOUT(m_run->waitingForPort(), 10000);
    QTest::qWait(500);
    QVERIFY2(progressLabel("info")->text().contains("Warte auf ihre Rückkehr"),
             qPrintable(progressLabel("info")->text()));
    shot("port-gone-de");

    QVERIFY(!m_a.start({ "--link", link }).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_run->state(), Completed, 30000);
    QTRY_VERIFY(progressLabel("info")->height()
                >= progressLabel("info")->heightForWidth(progressLabel("info")->width()));
    QVERIFY2(progressLabel("info")->text().startsWith("Abgeschlossen"),
             qPrintable(progressLabel("info")->text()));
    shot("success-end-de");
    QTest::mouseClick(m_progress->findChild<QPushButton *>("Bdone"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(records().size(), 1, 10000);
    QCOMPARE(records().first().result, QStringLiteral("completed"));
}

QUOR_APP_TEST_MAIN(TstJourneys)
#include "tst_journeys.moc"
