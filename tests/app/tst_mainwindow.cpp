// SPDX-License-Identifier: Apache-2.0
#include "apptest.h"
#include "creator.h"
#include "datafiles.h"
#include "flashrun.h"
#include "quorflash.h"
#include "serialfilter.h"
#include "serialport.h"
#include "settings.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// Registers PortInfo as a metatype so it can be a QTest data column, as portEntries_data uses it
// with addColumn and portEntries reads it with QFETCH.
Q_DECLARE_METATYPE(PortInfo)

namespace {

// The port list the window sees while the fake lister is installed. It is cleared in init, and
// tests append to it before newWindow or before calling getComPorts.
QList<PortInfo> fakePorts;
// Installed with QuorFlash::setPortLister in init. It returns the list's contents at each call, so
// ports added or removed between refreshes show up at the next getComPorts.
QList<PortInfo> listFakePorts()
{
    return fakePorts;
}

// Builds a port entry whose location equals its name. The friendly name and enumerator are what
// the combo box tooltip is made from; portEntries traces the exact text.
PortInfo port(const QString &name, const QString &friendly, const QString &enumerator)
{
    PortInfo p;
    p.portName = name;
    p.location = name;
    p.friendlyName = friendly;
    p.enumerator = enumerator;
    return p;
}

// A pseudo-terminal whose slave side stands in for a serial port.
class Pty
{
public:
    // Opens the master with O_NOCTTY so the test process does not take it as its controlling
    // terminal. The slave name is set only when grantpt and unlockpt both succeed, so an empty
    // slave() means no terminal, which selectionChainWithPty checks before going on.
    Pty()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(ptsname(m_master));
    }
    // Closing the master ends the pseudo-terminal, so a Pty must live as long as any port opened
    // on its slave.
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    QString slave() const { return m_slave; }

private:
    // -1 means posix_openpt failed; the destructor then closes nothing.
    int m_master = -1;
    QString m_slave;
};

} // namespace

// Each test builds its own QuorFlash over the shared filter and settings. The environment supplies
// the store, data and config folders that init wipes.
class TestMainWindow : public QObject
{
    Q_OBJECT
public:
    explicit TestMainWindow(TestEnvironment *env)
        : m_env(env)
    {
    }

private slots:
    void init();
    void cleanup();
    void emptyStore();
    void selectionChainWaitsForPort();
    void selectionChainWithPty();
    void longFirmwareNameIsElidedNotLost();
    void portEntries_data();
    void portEntries();
    void portPreselection();
    void unreadableSelectionDisablesFlash();
    void importDuringRunKeepsFirmware();
    void titleAndCatalogue();
    void speedMenuFollowsSettings_data();
    void speedMenuFollowsSettings();
    void aboutBox();
    void creatorImports();

private:
    // Keeps the window in m_window so cleanup deletes it. A test that deletes the window itself
    // must either null the pointer or build a new window right away.
    QuorFlash *newWindow()
    {
        m_window = new QuorFlash(&m_filter, &m_settings);
        return m_window;
    }
    // Writes straight into the firmware store. The window sees the file at its next construction
    // or port refresh.
    void storeFirmware(const QString &name, const QByteArray &bytes)
    {
        Qfw::write(m_env->store() + name, bytes);
    }
    // Finds widgets by object name and returns null if a name changes, so the lookups below fail
    // loudly.
    QComboBox *box(const char *name) { return m_window->findChild<QComboBox *>(name); }
    QPushButton *flashButton() { return m_window->findChild<QPushButton *>("Bflash"); }

    TestEnvironment *m_env;
    SerialFilter m_filter;
    Settings m_settings;
    // Answers modal boxes and records their titles and text. It is made fresh in init, so seen
    // starts empty for each test.
    ModalAnswerer *m_answers = nullptr;
    QuorFlash *m_window = nullptr;
};

// Removes the app data, the store contents and the saved config, so no earlier test's choices or
// firmware leak in. The store is created again afterwards, so it exists but is empty.
void TestMainWindow::init()
{
    QDir(m_env->appData() + "/quorvane").removeRecursively();
    QDir().mkpath(m_env->store());
    QFile::remove(m_env->root() + "/config/quorvane/quorflash.conf");
    fakePorts.clear();
    // Uses the fake lister and drops any port list passed through the environment, so only
    // fakePorts reaches the window.
    QuorFlash::setPortLister(&listFakePorts);
    qunsetenv("QUORFLASH_PORTS");
    // Created before any window, because a window can show a modal box while it is being built
    // (see emptyStore).
    m_answers = new ModalAnswerer;
}

void TestMainWindow::cleanup()
{
    // The port is closed while the window still exists. m_filter outlives the window, and a test
    // may leave the port open.
    m_filter.port->close();
    delete m_window;
    m_window = nullptr;
    delete m_answers;
}

// With an empty store, building the window raises a single import box and the window stays hidden.
// Every selection box except the ports stays empty, and Flash! stays off.
void TestMainWindow::emptyStore()
{
    fakePorts << port("ttyS0", "Serial", "pnp");
    newWindow();
    QCOMPARE(m_answers->titles(), QStringList { "Importing Firmware" });
    QVERIFY(m_answers->seen[0].text.startsWith("Before flashing your hardware"));
    QVERIFY(m_answers->seen[0].text.contains("in the file manager"));
    QVERIFY(!m_window->isVisible());
    QCOMPARE(box("CBhardware")->count(), 0);
    QCOMPARE(box("CBfirmware")->count(), 0);
    QCOMPARE(box("CBcomports")->count(), 1);
    QVERIFY(!flashButton()->isEnabled());
}

// Two boards (ids 1 and 5) give two hardware entries. Choosing one narrows the firmware box to
// that board's files. Flash! stays off until a port is chosen.
void TestMainWindow::selectionChainWaitsForPort()
{
    storeFirmware("w1.qfw", Qfw::container(1, 2, 0x30, "aaaa", "w1"));
    storeFirmware("w2.qfw", Qfw::container(1, 2, 0x31, "aaaa", "w2"));
    storeFirmware("h1.qfw", Qfw::container(5, 1, 0x02, "hhhh", "h1"));
    newWindow();
    QVERIFY(m_answers->seen.isEmpty());
    QCOMPARE(box("CBhardware")->count(), 2);

    box("CBhardware")->setCurrentText("Heron");
    QCOMPARE(box("CBfirmware")->count(), 1);
    QCOMPARE(box("CBfirmware")->currentData().toString(), QString("h1.qfw"));
    QCOMPARE(m_window->loadedBoardId(), 5);
    // The name the window reports is built from the container, not from the stored file name
    // h1.qfw.
    QCOMPARE(m_window->fileName(), QString("Heron.v1.02.hhhh.qfw"));
    QVERIFY(!flashButton()->isEnabled()); // no port yet

    box("CBhardware")->setCurrentText("Wren");
    QCOMPARE(box("CBfirmware")->count(), 2);
    box("CBfirmware")->setCurrentIndex(box("CBfirmware")->findData("w2.qfw"));
    QCOMPARE(m_window->loadedInfo(), QByteArray("w2"));
    QCOMPARE(box("CBfirmware")->toolTip(), QString("w2"));
    QVERIFY(!flashButton()->isEnabled());

    // The lone USB adapter, plugged in while nothing is chosen, is taken.
    fakePorts << port("ttyUSB0", "FT232R USB UART", "usb");
    // Called directly in place of the timer. A lone adapter from the "usb" enumerator becomes the
    // chosen port, the firmware choice is kept, and Flash! turns on.
    m_window->getComPorts(); // what the 12345 ms refresh does
    QCOMPARE(box("CBcomports")->currentData().toString(), QString("ttyUSB0"));
    QVERIFY(flashButton()->isEnabled());
    QCOMPARE(box("CBfirmware")->currentData().toString(), QString("w2.qfw"));
}

// A very long firmware name keeps the box at a sensible width: its middle is elided, the
// tooltip says it in full, and the choice is kept by the full name.
void TestMainWindow::longFirmwareNameIsElidedNotLost()
{
    // Ninety 'k' characters make the name wider than the 48 'x' widths the box text is held to.
    const QString longName = "Wren.v2.30." + QString(90, 'k') + ".end";
    storeFirmware(longName + ".qfw", Qfw::container(1, 2, 0x30, "aaaa", "long"));
    storeFirmware("w2.qfw", Qfw::container(1, 2, 0x31, "aaaa", "w2"));
    newWindow();
    QComboBox *fw = box("CBfirmware");
    fw->setCurrentIndex(fw->findData(longName + ".qfw"));
    QVERIFY(fw->currentText() != longName);
    QVERIFY2(fw->currentText().startsWith("Wren.v2.30.") && fw->currentText().endsWith(".end"),
             qPrintable(fw->currentText()));
    QVERIFY(fw->fontMetrics().horizontalAdvance(fw->currentText())
            <= fw->fontMetrics().horizontalAdvance('x') * 48);
    QCOMPARE(fw->toolTip(), longName + "\nlong");
    // The setting keeps the full name without the .qfw suffix, which is how the next window finds
    // the entry again.
    QCOMPARE(m_settings.cpuFirmware(), longName);
    // The next start finds the choice by its full name; the short name is shown as it is.
    delete m_window;
    newWindow();
    fw = box("CBfirmware");
    QCOMPARE(fw->currentData().toString(), longName + ".qfw");
    QCOMPARE(fw->itemText(fw->findData("w2.qfw")), QStringLiteral("w2"));
}

void TestMainWindow::selectionChainWithPty()
{
    Pty pty;
    QVERIFY(!pty.slave().isEmpty());
    qputenv("QUORFLASH_PORTS", pty.slave().toLocal8Bit());
    // Switches to the real enumeration. QUORFLASH_PORTS limits it to the pty slave, and init
    // restores the fake lister for the next test.
    QuorFlash::setPortLister(nullptr); // the real enumeration
    Qfw::write(m_env->store() + "w1.qfw",
               Qfw::container(1, 2, 0x30, "aaaa", "w1") + Qfw::block(1, qCompress("flasher"))
                   + Qfw::sectors(
                       { { 0xC0000, QByteArray(512, 'a') }, { 0xC0200, QByteArray(512, 'b') } }));
    newWindow();

    const int idx = box("CBcomports")->findData(pty.slave());
    QVERIFY(idx >= 0);
    QCOMPARE(box("CBcomports")->itemText(idx), pty.slave());
    QCOMPARE(box("CBcomports")->itemData(idx, Qt::ToolTipRole).toString(),
             pty.slave() + "\nVirtual serial port [virtual]");
    QCOMPARE(box("CBhardware")->currentText(), QString("Wren"));
    // Sectors are keyed by address: the two 512-byte blocks at 0xC0000 and 0xC0200 give two
    // entries.
    QCOMPARE(m_window->loadedSectors().size(), 2);
    QCOMPARE(m_window->loadedSectors().value(0xC0200), QByteArray(512, 'b'));
    // Nothing stored and no USB adapter: no port is guessed, and Flash! says so.
    QVERIFY(!flashButton()->isEnabled());
    // There is no saved port and no USB adapter, so no port is chosen and the status bar asks for
    // one.
    QVERIFY(m_window->statusBar()->currentMessage().startsWith("Choose the port"));
    box("CBcomports")->setCurrentIndex(idx);
    QVERIFY(flashButton()->isEnabled());
}

// The rows cover three cases. The friendly name loses its "(COM3)" suffix. Runs of spaces and tabs
// become single spaces. An empty description and enumerator leave only the name in the tooltip.
void TestMainWindow::portEntries_data()
{
    QTest::addColumn<PortInfo>("info");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    // The entry is the port's own name; the adapter and its bus are in the tooltip.
    QTest::newRow("windows style") << port("COM3", "USB Serial Port (COM3)", "FTDIBUS") << "COM3"
                                   << "COM3\nUSB Serial Port [FTDIBUS]";
    QTest::newRow("long enumerator")
        << port("ttyACM0", "Board  CDC\tport", "usb-serial") << "ttyACM0"
        << "ttyACM0\nBoard CDC port [usb-serial]";
    QTest::newRow("no description") << port("ttyS1", "", "") << "ttyS1"
                                    << "ttyS1";
}

void TestMainWindow::portEntries()
{
    QFETCH(PortInfo, info);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    fakePorts << info;
    newWindow();
    QCOMPARE(box("CBcomports")->count(), 1);
    QCOMPARE(box("CBcomports")->itemText(0), text);
    QCOMPARE(box("CBcomports")->itemData(0).toString(), info.portName);
    QCOMPARE(box("CBcomports")->itemData(0, Qt::ToolTipRole).toString(), tip);
}

// The saved port is read when the window is built. Later refreshes keep whatever is currently
// chosen, even after that port disappears.
void TestMainWindow::portPreselection()
{
    fakePorts << port("ttyS0", "a", "pnp") << port("ttyS1", "b", "pnp")
              << port("ttyS2", "c", "pnp");
    {
        // Scoped so that s is destroyed, and its value written, before the window reads the
        // settings.
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "quorflash");
        s.setValue("port", "ttyS1");
    }
    newWindow();
    QComboBox *ports = box("CBcomports");
    QCOMPARE(ports->currentData().toString(), QString("ttyS1"));

    // The user's choice stays at every refresh.
    ports->setCurrentIndex(2);
    m_window->getComPorts();
    QCOMPARE(ports->currentData().toString(), QString("ttyS2"));

    // A chosen port that goes away stays chosen, marked, and is never replaced by another.
    fakePorts.removeLast();
    m_window->getComPorts();
    QCOMPARE(ports->currentData().toString(), QString("ttyS2"));
    QCOMPARE(ports->currentText(), QString("ttyS2 (missing)"));
    QCOMPARE(ports->count(), 3);
    fakePorts << port("ttyS2", "c", "pnp");
    m_window->getComPorts();
    QCOMPARE(ports->currentData().toString(), QString("ttyS2"));
    QCOMPARE(ports->currentText(), QString("ttyS2"));
    QCOMPARE(ports->count(), 3);
}

// Cutting the stored container to its first 12 bytes makes it unreadable. The next refresh rereads
// the selection, and on failure it clears the board id, the info and the tooltip, and turns Flash!
// off.
void TestMainWindow::unreadableSelectionDisablesFlash()
{
    fakePorts << port("ttyS0", "a", "usb");
    storeFirmware("w1.qfw", Qfw::container(1, 2, 0x30, "aaaa", "w1"));
    newWindow();
    QVERIFY(flashButton()->isEnabled());

    Qfw::write(m_env->store() + "w1.qfw", Qfw::container(1, 2, 0x30, "aaaa", "w1").left(12));
    m_window->getComPorts();
    QVERIFY(!flashButton()->isEnabled());
    QCOMPARE(m_window->loadedBoardId(), 0);
    QVERIFY(m_window->loadedInfo().isEmpty());
    QCOMPARE(box("CBfirmware")->toolTip(), QString());
}

// While the port is open, an import stores the file under its derived name but leaves the loaded
// firmware and the hardware list alone. Both update only once closePort ends the run.
void TestMainWindow::importDuringRunKeepsFirmware()
{
    Pty pty;
    fakePorts << port(pty.slave(), "pty", "virtual");
    storeFirmware("w1.qfw", Qfw::container(1, 2, 0x30, "aaaa", "w1"));
    newWindow();
    QCOMPARE(box("CBfirmware")->currentData().toString(), QString("w1.qfw"));

    // Holding the filter's port open is what runInProgress reports as a run.
    QVERIFY(m_filter.port->open(pty.slave(), 115200, 8, 0, 0)); // a run holds the port
    QVERIFY(m_window->runInProgress());
    QTemporaryDir src;
    const QString path = src.path() + "/new.qfw";
    Qfw::write(path, Qfw::container(5, 2, 0x40, "hhhh", "heron"));
    QCOMPARE(m_window->copyFirmware(path), 0);
    QVERIFY(QFile::exists(m_env->store() + "Heron.v2.40.hhhh.qfw"));
    QCOMPARE(m_window->loadedBoardId(), 1);
    QCOMPARE(m_window->loadedInfo(), QByteArray("w1"));
    QCOMPARE(box("CBhardware")->count(), 1);
    // Told in a box; the run goes on.
    QCOMPARE(m_window->copyFirmware(src.path() + "/missing.qfw"), -2);
    QCOMPARE(m_answers->titles(), QStringList { "Import Firmware" });
    QCOMPARE(m_window->flashRun()->state(), Idle);
    // Clears the recorded boxes, so the check below sees only what closePort raises.
    m_answers->reset();

    m_window->closePort();
    QVERIFY(!m_filter.port->isOpen());
    // The deferred import now shows up as a second board, and the Wren choice and its info are
    // kept.
    QCOMPARE(box("CBhardware")->count(), 2);
    QCOMPARE(box("CBhardware")->currentText(), QString("Wren"));
    QCOMPARE(m_window->loadedInfo(), QByteArray("w1"));
    QVERIFY(m_answers->seen.isEmpty());
}

// Checks that the title carries the port name only while one is set. It also checks that an
// unknown board id round-trips through its placeholder name, e.g. 19 becomes "Unknown Board 19"
// and back to 19.
void TestMainWindow::titleAndCatalogue()
{
    newWindow();
    QCOMPARE(m_window->windowTitle(), QString("quorvane Flash Tool V2.33"));
    m_window->setTitle("ttyUSB0");
    QCOMPARE(m_window->windowTitle(), QString("quorvane Flash Tool V2.33 - ttyUSB0"));
    m_window->closePort();
    QCOMPARE(m_window->windowTitle(), QString("quorvane Flash Tool V2.33"));
    QVERIFY(m_window->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(m_window->acceptDrops());

    QCOMPARE(m_window->getBoard(16).name, QString("Auk"));
    QCOMPARE(m_window->getBoardHWString(19), QString("Unknown Board 19"));
    QCOMPARE(m_window->getBoardIdFromName("Unknown Board 19"), 19);
    // Every picture the instruction pages name is compiled in.
    for (int id = 0; id <= 18; ++id) {
        for (bool after : { false, true }) {
            for (const InstructionPage &page : m_window->instructionPages(id, after)) {
                if (!page.picture.isEmpty())
                    QVERIFY2(!QPixmap(page.picture).isNull(), qPrintable(page.picture));
            }
        }
    }
    for (const char *icon :
         { ":/icons/connect.png", ":/icons/hardware.png", ":/icons/folder.png", ":/icons/flash.png",
           ":/icons/quorvane.ico", ":/icons/new.png", ":/icons/import.png", ":/icons/close.png",
           ":/icons/edit.png", ":/icons/quorvane.png", ":/icons/moveleft.png",
           ":/icons/moveright.png" })
        QVERIFY2(!QPixmap(icon).isNull(), icon);
}

// Every entry shows its own switch and writes only that one; all but 500000 reach the store.
void TestMainWindow::speedMenuFollowsSettings_data()
{
    // 500000 is the one rate whose switch is never written to the store beforehand.
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("stored");
    QTest::newRow("2764800") << 2764800 << true;
    QTest::newRow("1843200") << 1843200 << true;
    QTest::newRow("1382400") << 1382400 << true;
    QTest::newRow("921600") << 921600 << true;
    QTest::newRow("500000") << 500000 << false;
    QTest::newRow("460800") << 460800 << true;
    QTest::newRow("230400") << 230400 << true;
    QTest::newRow("128000") << 128000 << true;
    QTest::newRow("115200") << 115200 << true;
}

void TestMainWindow::speedMenuFollowsSettings()
{
    QFETCH(int, baud);
    QFETCH(bool, stored);
    const QList<int> rates
        = { 2764800, 1843200, 1382400, 921600, 500000, 460800, 230400, 128000, 115200 };
    // The store key for a rate, e.g. "bl921600".
    const QString key = QStringLiteral("bl%1").arg(baud);
    if (stored) {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "quorflash");
        s.setValue(key, true);
    }
    // Reloads the settings after the value was written above. m_settings was built before that
    // write.
    m_settings = Settings();
    newWindow();
    auto action = [this](int rate) {
        return m_window->findChild<QAction *>(QStringLiteral("action%1").arg(rate));
    };
    for (int rate : rates) {
        QVERIFY2(action(rate), qPrintable(QString::number(rate)));
        // Only the rate whose switch was stored starts checked; all other actions start unchecked.
        QCOMPARE(action(rate)->isChecked(), stored && rate == baud);
    }
    if (baud != 500000 && baud != 115200)
        QCOMPARE(action(baud)->toolTip(), QString::number(baud));

    const QSet<int> before = m_settings.allowedRates();
    action(baud)->toggle();
    QCOMPARE(m_settings.speedSwitch(baud), !stored);
    const QSet<int> after = m_settings.allowedRates();
    // The symmetric difference of the allowed rates is exactly the toggled rate. For example, with
    // 921600 stored, toggling removes 921600 and nothing else.
    QCOMPARE((after - before) + (before - after), QSet<int>({ baud }));

    // Deleting the window writes the settings. Nulling the pointer keeps cleanup from deleting it
    // a second time.
    delete m_window; // saves
    m_window = nullptr;
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "quorvane", "quorflash");
    // A stored switch toggled off is saved as false, and 500000, toggled on from unset, leaves no
    // key at all.
    if (stored)
        QCOMPARE(s.value(key).toBool(), false);
    else
        QVERIFY(!s.contains(key));
}

void TestMainWindow::aboutBox()
{
    QTemporaryDir cwd;
    const QString before = QDir::currentPath();
    // A "boot" folder exists in the working folder only while the window is built. This shows that
    // the working folder does not decide whether the creator is offered.
    QVERIFY(QDir(cwd.path()).mkpath("boot"));
    QVERIFY(QDir::setCurrent(cwd.path()));
    newWindow();
    QDir::setCurrent(before);
    QString title, address, links;
    // The handler reads the dialog's labels, then queues a click on Bok. The click runs once the
    // dialog's event loop is going, which lets trigger() below return.
    m_answers->onDialog([&](QDialog *d) {
        title = d->windowTitle();
        address = d->findChild<QLabel *>("label")->text();
        links = d->findChild<QLabel *>("label_2")->text();
        QMetaObject::invokeMethod(d->findChild<QPushButton *>("Bok"), "click",
                                  Qt::QueuedConnection);
    });
    m_window->findChild<QAction *>("actAbout")->trigger();
    QCOMPARE(title, QString("quorvane Flash Tool V2.33"));
    QCOMPARE(address, QuorFlash::makerAddress());
    QVERIFY(links.contains("href="));

    // The creator is offered exactly when a data folder has the flasher programs in "boot"
    // (the build tree's share/quorflash has them); the working folder's "boot" counts not.
    const bool shipped = !DataFiles::locate("boot").isEmpty();
    QMenu *tool = m_window->findChild<QMenu *>("menuTool");
    QCOMPARE(tool->actions().contains(m_window->findChild<QAction *>("actCreate")), shipped);
    QVERIFY(tool->actions().contains(m_window->findChild<QAction *>("actImport")));
}

void TestMainWindow::creatorImports()
{
    QTemporaryDir cwd;
    // The flasher programs in the user's data folder, the working folder elsewhere.
    const QString boot = m_env->root() + "/data/quorflash/boot";
    QVERIFY(QDir().mkpath(boot));
    newWindow();
    QVERIFY(QDir(boot).removeRecursively());
    QMenu *tool = m_window->findChild<QMenu *>("menuTool");
    QCOMPARE(tool->actions().value(0), m_window->findChild<QAction *>("actCreate"));

    const QString path = cwd.path() + "/made.qfw";
    Qfw::write(path, Qfw::container(16, 1, 0x02, "auk"));
    // Invokes the creator's "created" by name with the new file's path. The window imports it
    // under its derived name and selects its board; board 16 is Auk.
    QMetaObject::invokeMethod(m_window->creator(), "created", Q_ARG(QString, path));
    QVERIFY(QFile::exists(m_env->store() + "Auk.v1.02.auk.qfw"));
    QCOMPARE(box("CBhardware")->currentText(), QString("Auk"));
}

QUOR_APP_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
