// SPDX-License-Identifier: Apache-2.0
#include "quorflash.h"

#include "appversion.h"
#include "blmaster.h"
#include "boardlink.h"
#include "buildversion.h"
#include "creator.h"
#include "datafiles.h"
#include "debuglogger.h"
#include "firmwaredata.h"
#include "firmwarestore.h"
#include "flashrun.h"
#include "fr30flasher.h"
#include "historydialog.h"
#include "linewindow.h"
#include "logcategories.h"
#include "portkeeper.h"
#include "progressdialog.h"
#include "qfwfile.h"
#include "qfwname.h"
#include "releasecache.h"
#include "releasegate.h"
#include "releasestore.h"
#include "runrecorder.h"
#include "runtext.h"
#include "screenfit.h"
#include "serialfilter.h"
#include "serialport.h"
#include "settings.h"
#include "ui_about.h"
#include "ui_progress.h"
#include "ui_quorflash.h"
#include "wizard.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtMath>

#include <algorithm>
#include <memory>

static void initQuorflashResources()
{
    static bool done = false;
    if (!done) {
        done = true;
        Q_INIT_RESOURCE(quorflash);
    }
}

namespace {

const char *const AppName = "quorflash";
const int PortRefreshMs = 12345;

// Texts of the help boxes that the maker may change without a new build; read only.
QString linkSetting(const char *key, const QString &fallback)
{
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("quorvane"),
                QString::fromLatin1(AppName));
    const QString v = s.value(QString::fromLatin1(key)).toString();
    return v.isEmpty() ? fallback : v;
}

QuorFlash::PortLister portLister = &SerialPort::enumeratePorts;

int halfUp(int diff)
{
    return qFloor(diff / 2.0 + 0.5);
}

// Marks a port box entry whose device is gone.
const int MissingRole = Qt::UserRole + 1;
// Marks the firmware box's entry of the board's current release.
const int ReleaseRole = Qt::UserRole + 2;
// How long the window waits for the line's database to name or hand over a release.
const int ReleaseDeadlineMs = 60000;

// Runs work on a thread of its own and then done on receiver's thread; done is dropped
// with the receiver.
void offGuiThread(QObject *receiver, std::function<void()> work, std::function<void()> done)
{
    QThread *thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, receiver, std::move(done));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Newest version first, then by code; names that are no store names last, by name.
bool newerFirst(const QString &a, const QString &b)
{
    static const QRegularExpression re(QStringLiteral("\\.v(\\d+)\\.([0-9a-fA-F]+)\\.(.*)\\.qfw$"));
    const QRegularExpressionMatch ma = re.match(a);
    const QRegularExpressionMatch mb = re.match(b);
    if (ma.hasMatch() != mb.hasMatch())
        return ma.hasMatch();
    if (ma.hasMatch()) {
        const uint majA = ma.captured(1).toUInt(), majB = mb.captured(1).toUInt();
        if (majA != majB)
            return majA > majB;
        const uint minA = ma.captured(2).toUInt(nullptr, 16);
        const uint minB = mb.captured(2).toUInt(nullptr, 16);
        if (minA != minB)
            return minA > minB;
    }
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

QuorFlash::QuorFlash(SerialFilter *filter, Settings *settings, const QString &argument,
                     QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent,
                  flags | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ui(new Ui::QuorFlash)
    , m_filter(filter)
    , m_settings(settings)
{
    initQuorflashResources();
    m_boards = boardCatalogue();
    m_port = m_filter->port;

    m_settings->load(QString::fromLatin1(AppName));

    // The board-link frame layer.
    m_link = new BoardLink(m_filter, this);

    ui->setupUi(this);
    setAcceptDrops(true);
    // The boxes grow with their longest entry (a long port path is elided in its middle
    // before it gets too wide), so that the choice is seen whole.
    ui->CBcomports->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ui->CBfirmware->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    qCDebug(lcApp, "Qt%s", QT_VERSION_STR);
    qCDebug(lcApp, "QFT: %d x %d (v%s)", width(), height(), QUORFLASH_VERSION);

    // Centred in the screen's free area, wherever that area begins, at the size the window
    // really takes (which the fonts and the scale decide, not the form).
    resize(sizeHint().expandedTo(size()));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.x() + halfUp(avail.width() - width()),
             avail.y() + halfUp(avail.height() - height()));
    }
    fitToScreen(this);

    m_progress = new ProgressDialog(this, Qt::CustomizeWindowHint);

    m_storePath = FirmwareStore::storePath();
    QDir().mkpath(m_storePath);

    // With a title bar: a dialog that does not fit beside another window must be movable.
    const Qt::WindowFlags dialogFlags = Qt::CustomizeWindowHint | Qt::WindowTitleHint
        | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    m_creator = new Creator(this, dialogFlags);
    m_wizard = new Wizard(this, dialogFlags);

    // The creator needs the flasher programs, which ship in the data folder "boot".
    if (DataFiles::locate(QStringLiteral("boot")).isEmpty())
        ui->menuTool->removeAction(ui->actCreate);

    // A longer message widens the window rather than being cut off or wrapped.
    connect(statusBar(), &QStatusBar::messageChanged, this, &QuorFlash::growToFit);
    connect(ui->actAbout, SIGNAL(triggered()), this, SLOT(about()));
    connect(ui->actDebug, SIGNAL(triggered()), this, SLOT(debug()));
    connect(ui->actImport, SIGNAL(triggered()), this, SLOT(openFirmware()));
    connect(ui->CBhardware, SIGNAL(currentIndexChanged(int)), this, SLOT(slotHardware()));
    connect(ui->CBfirmware, SIGNAL(currentIndexChanged(int)), this, SLOT(slotFirmware()));
    // The user's port choice is the one every refresh keeps and the next start offers.
    connect(ui->CBcomports, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { m_settings->setPort(ui->CBcomports->itemData(index).toString()); });
    connect(ui->CBcomports, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuorFlash::updateFlashButton);
    connect(ui->Bflash, SIGNAL(clicked()), this, SLOT(slotFlashNow()));
    connect(ui->actCreate, SIGNAL(triggered()), m_creator, SLOT(exec()));
    connect(m_creator, SIGNAL(created(QString)), this, SLOT(copyFirmware(QString)));

    // The flash-run engines; the run takes their progress signals.
    m_frFlasher = new FR30Flasher(m_filter, this);
    m_master = new BLMaster(m_link, this);
    m_run = new FlashRun(m_filter, m_master, m_frFlasher, this);
    m_run->connectEngines();
    connect(m_progress->form()->Bdone, &QPushButton::clicked, m_run, &FlashRun::onBdoneClicked);
    m_progress->follow(m_run);
    m_keeper = new PortKeeper(m_port, this);
    connect(m_keeper, &PortKeeper::lost, this, &QuorFlash::portLost);
    connect(m_keeper, &PortKeeper::back, this, &QuorFlash::portBack);
    connect(m_run, &FlashRun::finishing, this, [this] {
        DebugLogger::log(lcApp(), DebugLogger::Debug,
                         QStringLiteral("QFT: link ")
                             + m_link->stats().since(m_linkAtStart).summary());
        closePort();
        m_progress->hide();
        m_progress->resetForNextRun();
        show();
    });
    connect(m_run, &FlashRun::completed, this, &QuorFlash::instructAfter);

    // Every run goes on record; a record that cannot be written never stops a run.
    m_recorder = new RunRecorder(m_settings->historyDb(), this);
    connect(m_run, &FlashRun::runRecorded, m_recorder, &RunRecorder::record);
    m_run->setJournal(m_recorder->where());
    connect(m_recorder, &RunRecorder::stored, m_run, &FlashRun::recordStored, Qt::QueuedConnection);
    connect(
        m_recorder, &RunRecorder::problem, this,
        [this](const QString &text) { statusBar()->showMessage(text); }, Qt::QueuedConnection);
    auto *line = new QAction(tr("&Line..."), this);
    line->setObjectName(QStringLiteral("actLine"));
    ui->menuTool->insertAction(ui->actQuit, line);
    connect(line, &QAction::triggered, this, &QuorFlash::showLine);
    auto *history = new QAction(tr("&History..."), this);
    history->setObjectName(QStringLiteral("actHistory"));
    ui->menuTool->insertAction(ui->actQuit, history);
    ui->menuTool->insertSeparator(ui->actQuit);
    history->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_H));
    connect(history, &QAction::triggered, this, &QuorFlash::showHistory);
    // A run of this window shows at once in an open history.
    connect(
        m_recorder, &RunRecorder::stored, this,
        [this] {
            if (m_history)
                m_history->lookForNewRuns();
        },
        Qt::QueuedConnection);

    setTitle();
    // The last choice of board and firmware is offered again.
    getFirmware(m_settings->cpuBoard());
    getComPorts();
    slotHardware(m_settings->cpuFirmware());

    // A file given on the command line is being opened: no hint to open one.
    if (ui->CBhardware->count() == 0 && argument.isEmpty()) {
        QMessageBox::information(
            this, tr("Importing Firmware"),
            tr("Before flashing your hardware, you need to open a firmware file (*.qfw).\n"
               "You can either double-click a firmware file in the file manager or choose\n"
               "Tool => Import Firmware... from the menu or simply press Ctrl+I."),
            QMessageBox::Ok);
    }

    copyFirmware(argument);

    m_portTimer = new QTimer(this);
    connect(m_portTimer, SIGNAL(timeout()), this, SLOT(getComPorts()));
    m_portTimer->start(PortRefreshMs);

    // The speed entries are named after their rate; each one mirrors that rate's switch.
    for (int baud : Settings::speeds) {
        QAction *entry = findChild<QAction *>(QStringLiteral("action%1").arg(baud));
        if (!entry)
            continue;
        entry->setChecked(m_settings->speedSwitch(baud));
        connect(entry, &QAction::toggled, this, [this, baud](bool on) { speedToggled(baud, on); });
    }
}

QuorFlash::~QuorFlash()
{
    m_settings->save(QString::fromLatin1(AppName));
    delete ui;
}

void QuorFlash::setPortLister(PortLister lister)
{
    portLister = lister ? lister : &SerialPort::enumeratePorts;
}

bool QuorFlash::runInProgress() const
{
    // A run waiting for its port to come back holds it too.
    return (m_port && m_port->isOpen()) || (m_keeper && m_keeper->watching());
}

QString QuorFlash::downloadLink()
{
    return linkSetting("downloadlink",
                       QStringLiteral("https://quorvane.example/download/flashtool"));
}

QString QuorFlash::makerAddress()
{
    return linkSetting("makeraddress",
                       QStringLiteral("quorvane GmbH\nMusterstra\u00dfe 1\n12345 Musterstadt"));
}

QString QuorFlash::makerLinks()
{
    const QString web = linkSetting("makerweb", QStringLiteral("https://quorvane.example"));
    const QString mail = linkSetting("makermail", QStringLiteral("support@quorvane.example"));
    return QStringLiteral("<a href=\"%1\">%2</a><br><a href=\"mailto:%3\">%3</a>")
        .arg(web.toHtmlEscaped(),
             QUrl(web).host().isEmpty() ? web.toHtmlEscaped() : QUrl(web).host().toHtmlEscaped(),
             mail.toHtmlEscaped());
}

// ---- firmware store -------------------------------------------------------------------

int QuorFlash::copyFirmware(QString path)
{
    if (path.isEmpty())
        return -1;

    const bool running = runInProgress();
    FirmwareData fw;
    const int rc = fw.load(path);
    if (rc != 0 || !fw.hasHeader) {
        // A container without header has no board and no store name.
        const QString text = tr("File: ") + path + tr(" could not be parsed.");
        qCDebug(lcApp, "%s (%i)", text.toLatin1().constData(), rc);
        // Told in a box: the run's failure path would end a run in progress, and shows
        // nothing while no run is.
        importFailed(text + QLatin1Char('\n')
                     + (rc != 0 ? FirmwareData::failureText(rc, fw.errorText)
                                : tr("It has no header block.")));
        return -2;
    }
    m_fileName = fw.canonicalName(getBoard(fw.boardId).name);
    const QString storeName = FirmwareStore::storeName(fw);
    const QString target = m_storePath + storeName;

    bool same = false;
    bool exists = false;
    {
        QFile source(path);
        QFile stored(target);
        exists = stored.exists();
        same = exists && stored.size() == source.size() && getMD5(source) == getMD5(stored);
    }

    if (!same) {
        if (exists) {
            QMessageBox box(QMessageBox::Question, tr("Overwrite Firmware?"),
                            tr("A firmware named %1 already exists.\n"
                               "Do you want to overwrite it?")
                                .arg(storeName),
                            QMessageBox::NoButton, this);
            QPushButton *overwrite = box.addButton(tr("&Overwrite"), QMessageBox::AcceptRole);
            QPushButton *cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
            box.setDefaultButton(cancel);
            box.setEscapeButton(cancel);
            box.exec();
            if (box.clickedButton() != overwrite)
                return -3;
        }
        QString error;
        if (!FirmwareStore::replaceFile(path, target, &error)) {
            importFailed(
                tr("The firmware could not be stored as %1:\n%2").arg(target, error)
                + (exists ? tr("\nThe stored firmware of that name is unchanged.") : QString()));
            return -4;
        }
    }

    if (running) {
        // The run keeps its firmware; the store lists the file once the port is released.
        m_pendingSelect = storeName;
        DebugLogger::log(lcApp(), DebugLogger::Info,
                         QStringLiteral("QFT: %1 stored during a flash run").arg(storeName));
        return 0;
    }
    selectStored(storeName);
    return 0;
}

void QuorFlash::importFailed(const QString &text)
{
    DebugLogger::log(lcApp(), DebugLogger::Warning,
                     QStringLiteral("QFT: import failed: ") + QString(text).replace('\n', ' '));
    QMessageBox::warning(this, tr("Import Firmware"), text, QMessageBox::Ok);
}

void QuorFlash::selectStored(const QString &storeName)
{
    getFirmware(getBoardHWString(getBoardIdFromFile(m_storePath + storeName)));
    slotHardware(QString(storeName).remove(QStringLiteral(".qfw")));
}

void QuorFlash::openFirmware()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, tr("Import Firmware"), m_lastImport, tr("Firmware (*.qfw);;All Files (*)"));
    for (const QString &path : paths) {
        m_lastImport = path;
        const int rc = copyFirmware(path);
        if (rc != 0)
            qCDebug(lcApp, "Copy firmware \"%s\" failed (%i)!", path.toLatin1().constData(), rc);
    }
}

void QuorFlash::getFirmware()
{
    getFirmware(QString());
}

void QuorFlash::getFirmware(QString select)
{
    QStringList files = FirmwareStore::list(m_storePath);
    // The board's list shows the newest first: m_firmware gives the values of one key in the
    // reverse order of their insertion.
    std::sort(files.begin(), files.end(), newerFirst);
    std::reverse(files.begin(), files.end());
    m_firmware.clear();
    QSet<QString> boards;
    for (const QString &file : files) {
        const int id = getBoardIdFromFile(m_storePath + file);
        if (id != 0)
            m_firmware.insert(id, file);
        boards.insert(getBoardHWString(id));
    }
    const QString want = select.isEmpty() ? ui->CBhardware->currentText() : select;

    const bool blocked = ui->CBhardware->blockSignals(true);
    ui->CBhardware->clear();
    QStringList names = boards.values();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    ui->CBhardware->addItems(names);
    const int idx = ui->CBhardware->findText(want);
    if (idx >= 0)
        ui->CBhardware->setCurrentIndex(idx);
    ui->CBhardware->blockSignals(blocked);
}

int QuorFlash::getBoardIdFromFile(QString path)
{
    return FirmwareStore::boardIdFromFile(path);
}

QByteArray QuorFlash::getMD5(QFile &file)
{
    return FirmwareStore::md5(file);
}

QStringList QuorFlash::logscopeCandidates(const QString &dir)
{
    // Beside the program (an install), then the build tree's own folder for it
    // (build/app/quorflash beside build/logscope/logscope), then the search path.
    QStringList out;
    for (const QString &path :
         { dir + QStringLiteral("/logscope"), dir + QStringLiteral("/../logscope/logscope") }) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            out << info.canonicalFilePath();
    }
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("logscope"));
    if (!inPath.isEmpty() && !out.contains(QFileInfo(inPath).canonicalFilePath()))
        out << inPath;
    return out;
}

void QuorFlash::debug()
{
    const QStringList candidates = logscopeCandidates(QCoreApplication::applicationDirPath());
    for (const QString &program : candidates) {
        if (QProcess::startDetached(program, QStringList())) {
            DebugLogger::log(lcApp(), DebugLogger::Debug,
                             QStringLiteral("QFT: started %1").arg(program));
            return;
        }
    }
    const QString where = candidates.isEmpty()
        ? tr("The log console \"logscope\" was found neither beside this program (%1), nor in "
             "the build tree, nor in the search path.")
              .arg(QCoreApplication::applicationDirPath())
        : tr("The log console could not be started from:\n%1").arg(candidates.join('\n'));
    DebugLogger::log(lcApp(), DebugLogger::Warning,
                     QStringLiteral("QFT: could not start logscope: ")
                         + QString(where).replace('\n', ' '));
    QMessageBox::warning(this, tr("Debug"), where, QMessageBox::Ok);
}

void QuorFlash::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
    else
        event->ignore();
}

void QuorFlash::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        copyFirmware(urls.isEmpty() ? QString() : urls.first().toLocalFile());
    }
    event->acceptProposedAction();
}

// ---- window ---------------------------------------------------------------------------

void QuorFlash::setTitle()
{
    setTitle(QString());
}

void QuorFlash::setTitle(QString text)
{
    if (text.isEmpty())
        setWindowTitle(tr("quorvane Flash Tool ") + QStringLiteral(QUORFLASH_VERSION));
    else
        setWindowTitle(
            tr("quorvane Flash Tool %1 - %2").arg(QStringLiteral(QUORFLASH_VERSION), text));
}

void QuorFlash::closePort()
{
    setTitle();
    m_keeper->stop();
    m_port->close();
    updateFlashButton();
    if (!m_pendingSelect.isEmpty()) {
        // List what arrived during the run; the selection stays as it is.
        m_pendingSelect.clear();
        getFirmware();
        slotHardware();
    }
}

void QuorFlash::closeEvent(QCloseEvent *event)
{
    // A running line is asked the same as closing its own window, and ends with its records.
    if (m_line && !m_line->close()) {
        event->ignore();
        return;
    }
    const State state = m_run->state();
    if (state == McuFlash || state == WaitReset || state == SlotUpload) {
        // Closing during a run is an abort: asked first, and then on record like one.
        bool quit = false;
        if (m_askQuit) {
            quit = m_askQuit();
        } else {
            QMessageBox box(QMessageBox::Question, tr("Quit?"),
                            tr("A flash run is going on. Abort it and quit?\n"
                               "The board may be left without working firmware."),
                            QMessageBox::NoButton, this);
            QPushButton *yes = box.addButton(tr("Abort and quit"), QMessageBox::DestructiveRole);
            QPushButton *no = box.addButton(tr("Continue"), QMessageBox::RejectRole);
            box.setDefaultButton(no);
            box.setEscapeButton(no);
            box.exec();
            quit = box.clickedButton() == yes;
        }
        if (!quit) {
            event->ignore();
            return;
        }
        endRun(false);
    }
    closePort();
    event->accept();
}

void QuorFlash::endRun(bool hungUp)
{
    if (m_line)
        m_line->endLine(hungUp);
    const State state = m_run->state();
    if (state == McuFlash || state == WaitReset || state == SlotUpload) {
        DebugLogger::log(
            lcApp(), DebugLogger::Warning,
            QStringLiteral("QFT: ending the run: %1")
                .arg(hungUp ? QStringLiteral("hung up") : QStringLiteral("asked to quit")));
        if (hungUp)
            m_run->setAbortCode(QStringLiteral("hung-up"));
        m_run->onBdoneClicked();
    }
    if (runInProgress())
        m_run->finish();
    // The program may end right after this: the record must be in the database or spool.
    if (!m_recorder->waitForIdle(15000))
        DebugLogger::log(lcApp(), DebugLogger::Warning,
                         QStringLiteral("QFT: the run's record was still being written"));
}

void QuorFlash::about()
{
    QDialog dialog(this, Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint);
    Ui::AboutUI form;
    form.setupUi(&dialog);
    form.label->setText(makerAddress());
    form.label_2->setText(makerLinks());
    // As large as its texts need, in every language, and no larger.
    dialog.adjustSize();
    dialog.setFixedSize(dialog.size());
    dialog.setWindowTitle(tr("quorvane Flash Tool ") + QStringLiteral(QUORFLASH_VERSION));
    dialog.exec();
}

QString QuorFlash::portEntryText(const QString &portName, const QFontMetrics &metrics, int maxWidth)
{
    // A long path keeps its start and the device's own name at its end.
    return metrics.elidedText(portName, Qt::ElideMiddle, maxWidth);
}

void QuorFlash::getComPorts()
{
    if (runInProgress())
        return;
    QComboBox *box = ui->CBcomports;
    // Never under the user's hand: an open list keeps its rows and highlight.
    if (box->view() && box->view()->isVisible())
        return;
    const QList<PortInfo> ports = portLister();
    // The user's choice, or at the first listing the port chosen last time. A refresh never
    // puts another port in its place.
    QString remembered = box->currentData().toString();
    const bool first = !m_portsListed;
    if (first) {
        m_portsListed = true;
        remembered = m_settings->port();
    }
    const bool missing = !remembered.isEmpty()
        && std::none_of(ports.begin(), ports.end(),
                        [&](const PortInfo &p) { return p.portName == remembered; });
    if (!first && ports == m_listedPorts && (missing ? remembered : QString()) == m_missingListed) {
        // Nothing changed: the box stays as it is. The selection is read again only when its
        // store file changed on disk, not decoded anew at every refresh.
        if (!loadedFileUnchanged())
            slotFirmware();
        return;
    }
    m_listedPorts = ports;
    m_missingListed = missing ? remembered : QString();

    const int maxWidth = box->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48;
    const bool blocked = box->blockSignals(true);
    box->clear();
    int usbCount = 0;
    QString usbPort;
    for (const PortInfo &info : ports) {
        QString description = info.friendlyName;
        if (!info.portName.isEmpty())
            description.remove(info.portName);
        description.remove(QStringLiteral("()"));
        description = description.simplified();
        if (description == QLatin1String("Virtual serial port"))
            description = tr("Virtual serial port");
        QString tip = info.portName;
        if (!description.isEmpty())
            tip += QLatin1Char('\n') + description;
        // The bus by its system name (usb, pci), which is the same in every language; only
        // "virtual" is a word.
        if (info.enumerator == QLatin1String("virtual"))
            tip += QStringLiteral(" [%1]").arg(tr("virtual"));
        else if (!info.enumerator.isEmpty())
            tip += QStringLiteral(" [%1]").arg(info.enumerator);
        box->addItem(portEntryText(info.portName, box->fontMetrics(), maxWidth), info.portName);
        box->setItemData(box->count() - 1, tip, Qt::ToolTipRole);
        if (info.enumerator == QLatin1String("usb")) {
            ++usbCount;
            usbPort = info.portName;
        }
    }
    int idx = remembered.isEmpty() ? -1 : box->findData(remembered);
    if (missing) {
        // Gone for now (a board restarting, a cable pulled): it stays the choice, marked,
        // until it is back or the user chooses another. The mark is never elided away.
        box->addItem(
            tr("%1 (missing)").arg(portEntryText(remembered, box->fontMetrics(), maxWidth)),
            remembered);
        idx = box->count() - 1;
        box->setItemData(idx, true, MissingRole);
        box->setItemData(idx, QColor(Qt::red), Qt::ForegroundRole);
        box->setItemData(idx, tr("%1\nThis port is not present at the moment.").arg(remembered),
                         Qt::ToolTipRole);
    }
    QString told;
    if (remembered.isEmpty()) {
        // Nothing chosen yet: a built-in port is no board. Only a lone USB adapter is a safe
        // guess, at the first start or when it is plugged in later.
        if (usbCount == 1) {
            idx = box->findData(usbPort);
            m_settings->setPort(usbPort);
            told = tr("The only USB serial adapter, %1, was chosen as the port.").arg(usbPort);
        } else if (first) {
            told = tr("Choose the port your board is connected to.");
        }
    }
    box->setCurrentIndex(idx);
    box->setToolTip(box->currentData(Qt::ToolTipRole).toString());
    box->blockSignals(blocked);
    growToFit();
    slotFirmware();
    if (!told.isEmpty())
        statusBar()->showMessage(told);
}

void QuorFlash::growToFit()
{
    // Wider entries widen the window, as far as the screen allows; it never shrinks here.
    if (QLayout *l = centralWidget() ? centralWidget()->layout() : nullptr)
        l->activate();
    int want = qMax(width(), sizeHint().width());
    const QString message = statusBar()->currentMessage();
    if (!message.isEmpty()) {
        // The bar's own margins and its size grip beside the text (its width is not known
        // before the first show).
        const int margins = 3 * statusBar()->sizeHint().height();
        want = qMax(want, statusBar()->fontMetrics().horizontalAdvance(message) + margins);
    }
    if (want > width()) {
        resize(want, height());
        fitToScreen(this);
    }
}

bool QuorFlash::portMissing() const
{
    return ui->CBcomports->currentIndex() < 0 || ui->CBcomports->currentData(MissingRole).toBool();
}

void QuorFlash::updateFlashButton()
{
    ui->CBcomports->setToolTip(ui->CBcomports->currentData(Qt::ToolTipRole).toString());
    QString reason;
    if (runInProgress() || m_fetching)
        reason.clear(); // the progress dialog, or the fetch, says what goes on
    else if (ui->CBfirmware->count() == 0)
        reason
            = tr("Flash! needs a firmware: import one with Tool => Import Firmware... (Ctrl+I).");
    else if (m_loadedPath.isEmpty())
        reason = tr("Flash! needs a firmware that can be read: choose another one.");
    else if (ui->CBcomports->currentIndex() < 0)
        reason = tr("Flash! needs a port: choose the port your board is connected to.");
    else if (portMissing())
        reason = tr("Flash! waits for the port %1, which is not present.")
                     .arg(ui->CBcomports->currentData().toString());
    ui->Bflash->setEnabled(!m_loadedPath.isEmpty() && !portMissing() && !runInProgress());
    // Only our own reason is replaced or cleared; other news in the status bar stays.
    if (!reason.isEmpty() && !ui->Bflash->isEnabled()) {
        if (statusBar()->currentMessage().isEmpty()
            || statusBar()->currentMessage() == m_flashReason)
            statusBar()->showMessage(reason);
        m_flashReason = reason;
    } else {
        if (!m_flashReason.isEmpty() && statusBar()->currentMessage() == m_flashReason)
            statusBar()->clearMessage();
        m_flashReason.clear();
    }
}

void QuorFlash::slotHardware()
{
    slotHardware(QString());
}

void QuorFlash::slotHardware(QString select)
{
    const int id = getBoardIdFromName(ui->CBhardware->currentText());
    if (id == 0)
        return;
    const QString want = select.isEmpty() ? firmwareName(ui->CBfirmware->currentIndex()) : select;

    const bool blocked = ui->CBfirmware->blockSignals(true);
    ui->CBfirmware->clear();
    // With releasedonly the box offers the release alone, once it is known.
    const QList<QString> files
        = m_settings->releasedOnly() ? QList<QString>() : m_firmware.values(id);
    // As wide as the longest name up to the port box's limit; a longer one keeps its start
    // and its end (the version and the code), and its tooltip says it in full.
    const QFontMetrics metrics = ui->CBfirmware->fontMetrics();
    const int maxWidth = metrics.horizontalAdvance(QLatin1Char('x')) * 48;
    int idx = -1;
    for (const QString &file : files) {
        const QString name = QString(file).remove(QStringLiteral(".qfw"));
        const QString shown = metrics.elidedText(name, Qt::ElideMiddle, maxWidth);
        ui->CBfirmware->addItem(shown, file);
        if (shown != name)
            ui->CBfirmware->setItemData(ui->CBfirmware->count() - 1, name, Qt::ToolTipRole);
        if (name == want)
            idx = ui->CBfirmware->count() - 1;
    }
    if (idx >= 0)
        ui->CBfirmware->setCurrentIndex(idx);
    ui->CBfirmware->blockSignals(blocked);

    growToFit();
    if (!(select.isEmpty() && firmwareName(ui->CBfirmware->currentIndex()) == want))
        slotFirmware();
    lookUpRelease(id);

    if (getBoard(id).isEmpty()) {
        QMessageBox box(
            QMessageBox::Warning, tr("Unknown Hardware"),
            tr("This board type is not yet supported in this version.<br>"
               "Please check for a newer flash tool version at:<br>")
                + QStringLiteral("<a href=\"%1\">%1</a>").arg(downloadLink().toHtmlEscaped()),
            QMessageBox::Ok, this);
        box.setTextFormat(Qt::RichText);
        box.exec();
    }
}

QString QuorFlash::firmwareName(int index) const
{
    // The file's name without ".qfw", as the list showed it before it elided long ones.
    return index < 0 ? QString()
                     : ui->CBfirmware->itemData(index).toString().remove(QStringLiteral(".qfw"));
}

void QuorFlash::slotFirmware()
{
    if (releaseChosen()) {
        if (m_fetching)
            return; // its answer comes
        if (m_loadedPath.isEmpty() || !loadedFileUnchanged())
            fetchRelease();
        else
            updateFlashButton();
        return;
    }
    ++m_releaseFetch; // a fetch under way no longer loads what it brings
    m_fetching = false;
    ui->Bflash->setEnabled(false);
    ui->CBfirmware->setToolTip(QString());
    const QString file = ui->CBfirmware->currentData().toString();
    if (file.isEmpty() || !loadFirmware(m_storePath + file)) {
        if (file.isEmpty())
            m_loadedPath.clear();
        updateFlashButton();
        return;
    }
    // An elided name is told in full before the firmware's own text.
    const QString fullName = ui->CBfirmware->currentData(Qt::ToolTipRole).toString();
    const QString info = FirmwareData::textOf(m_info);
    ui->CBfirmware->setToolTip(fullName.isEmpty() ? info : fullName + QLatin1Char('\n') + info);
    m_settings->setCpuBoard(ui->CBhardware->currentText());
    m_settings->setCpuFirmware(firmwareName(ui->CBfirmware->currentIndex()));
    updateFlashButton();
}

bool QuorFlash::loadFirmware(QString path)
{
    m_boardId = m_require = m_verMajor = m_verMinor = 0;
    m_loadedPath.clear();
    m_loadedSha256.clear();
    m_loadedSize = -1;
    m_code.clear();
    m_info.clear();
    m_ramFlasher.clear();
    m_sectors.clear();
    m_images.clear();

    // Taken before the read, so that a change while it is read is seen at the next look.
    const QDateTime modified = QFileInfo(path).lastModified();
    FirmwareData fw;
    const int rc = fw.load(path);
    if (rc != 0) {
        const QString text = tr("File: ") + path + tr(" could not be parsed.");
        qCDebug(lcApp, "%s (%i)", text.toLatin1().constData(), rc);
        // Every port refresh reloads the selection: a broken store file is told once.
        if (path != m_reportedBroken) {
            m_reportedBroken = path;
            m_run->reportError(text);
            QMessageBox::warning(this, tr("Error!"),
                                 text + QLatin1Char('\n')
                                     + FirmwareData::failureText(rc, fw.errorText),
                                 QMessageBox::Ok);
        }
        return false;
    }
    if (path == m_reportedBroken)
        m_reportedBroken.clear(); // mended: a new fault is told again
    takeFirmware(fw);
    m_loadedPath = path;
    m_loadedSha256 = fw.sha256;
    m_loadedSize = fw.fileSize;
    m_loadedModified = modified;
    return true;
}

bool QuorFlash::releaseChosen() const
{
    return ui->CBfirmware->currentData(ReleaseRole).toBool();
}

QString QuorFlash::chosenPath() const
{
    if (releaseChosen())
        return ReleaseCache().pathOf(m_release.sha256);
    const QString file = ui->CBfirmware->currentData().toString();
    return file.isEmpty() ? QString() : m_storePath + file;
}

void QuorFlash::lookUpRelease(int boardId)
{
    const QString board = getBoard(boardId).name;
    if (board.isEmpty())
        return;
    const int lookup = ++m_releaseLookup;
    const QString url = m_settings->historyDb();
    auto found = std::make_shared<Release>();
    auto source = std::make_shared<QString>();
    offGuiThread(
        this,
        [url, board, found, source] {
            const ReleaseGate gate(url, board);
            if (gate.verdict() == ReleaseGate::Found) {
                *found = gate.release();
                *source = gate.source();
            }
        },
        [this, boardId, lookup, found, source] { releaseFound(boardId, lookup, *found, *source); });
}

void QuorFlash::releaseFound(int boardId, int lookup, const Release &release, const QString &source)
{
    // Only the newest lookup counts, and only while its board is the one shown.
    if (lookup != m_releaseLookup || getBoardIdFromName(ui->CBhardware->currentText()) != boardId
        || release.sha256.isEmpty())
        return;
    QComboBox *box = ui->CBfirmware;
    if (box->count() > 0 && box->itemData(0, ReleaseRole).toBool()
        && m_release.sha256 == release.sha256)
        return; // already offered
    const bool wasRelease = releaseChosen();
    m_release = release;
    m_releaseSource = source;
    const QString text = tr("\u2605 released: %1 %2 (%3)")
                             .arg(getBoard(boardId).name, release.version, release.sha256.left(8));
    const bool blocked = box->blockSignals(true);
    if (box->count() > 0 && box->itemData(0, ReleaseRole).toBool())
        box->removeItem(0);
    box->insertItem(0, text);
    box->setItemData(0, true, ReleaseRole);
    box->setItemData(
        0,
        tr("Release %1 of %2, released by %3 on %4")
            .arg(release.id)
            .arg(release.board, release.releasedBy, release.released.toString(Qt::ISODate)),
        Qt::ToolTipRole);
    // The release is chosen when it was before, when it was the last choice, or when it is
    // all there is.
    const bool choose = wasRelease || box->count() == 1 || m_settings->cpuFirmware() == text;
    if (choose)
        box->setCurrentIndex(0);
    box->blockSignals(blocked);
    growToFit();
    if (choose)
        slotFirmware();
}

void QuorFlash::fetchRelease()
{
    const int fetch = ++m_releaseFetch;
    m_fetching = true;
    m_loadedPath.clear();
    m_loadedSha256.clear();
    ui->Bflash->setEnabled(false);
    statusBar()->showMessage(
        tr("Fetching release %1 of %2...").arg(m_release.id).arg(m_release.board));
    const Release release = m_release;
    const bool fromDatabase = m_releaseSource == QLatin1String("database");
    const QString url = m_settings->historyDb();
    auto error = std::make_shared<QString>();
    auto ok = std::make_shared<bool>(false);
    offGuiThread(
        this,
        [release, fromDatabase, url, error, ok] {
            const ReleaseCache cache;
            if (!fromDatabase) {
                // Seen in the cache only: its file there is the one.
                *ok = cache.holds(release.sha256, release.size);
                if (!*ok)
                    *error = QStringLiteral("its file in the cache is gone");
                return;
            }
            HistoryTarget target;
            if (!HistoryTarget::parse(url, &target, error.get()))
                return;
            bool fetched = false;
            *ok = cache.ensure(
                release,
                [&target, &release](QByteArray *bytes, QString *why) {
                    ReleaseStore store(target, HistoryDb::Read);
                    if (!store.open() || !store.content(release, bytes)) {
                        *why = store.error();
                        return false;
                    }
                    return true;
                },
                &fetched, error.get(), ReleaseDeadlineMs);
        },
        [this, fetch, release, error, ok] {
            if (fetch != m_releaseFetch)
                return; // another choice, or the deadline, came first
            m_fetching = false;
            statusBar()->clearMessage();
            const QString path = ReleaseCache().pathOf(release.sha256);
            if (!*ok) {
                const QString text = tr("Release %1 of %2 cannot be fetched: %3")
                                         .arg(release.id)
                                         .arg(release.board, *error);
                DebugLogger::log(lcApp(), DebugLogger::Warning, QStringLiteral("QFT: ") + text);
                statusBar()->showMessage(text);
                updateFlashButton();
                return;
            }
            if (loadFirmware(path) && m_loadedSha256 != release.sha256) {
                // Changed after it was checked: never flashed as the release.
                m_loadedPath.clear();
                QFile::remove(path);
            }
            if (!m_loadedPath.isEmpty()) {
                ui->CBfirmware->setToolTip(FirmwareData::textOf(m_info));
                m_settings->setCpuBoard(ui->CBhardware->currentText());
                m_settings->setCpuFirmware(ui->CBfirmware->currentText());
            }
            updateFlashButton();
        });
    QTimer::singleShot(ReleaseDeadlineMs + 5000, this, [this, fetch, release] {
        if (fetch != m_releaseFetch || !m_fetching)
            return;
        ++m_releaseFetch;
        m_fetching = false;
        statusBar()->showMessage(tr("Release %1 of %2 cannot be fetched: no answer in time.")
                                     .arg(release.id)
                                     .arg(release.board));
        updateFlashButton();
    });
}

bool QuorFlash::loadedFileUnchanged() const
{
    const QString path = chosenPath();
    if (path.isEmpty() || m_loadedPath != path)
        return false;
    const QFileInfo now(m_loadedPath);
    return now.exists() && now.size() == m_loadedSize && now.lastModified() == m_loadedModified;
}

void QuorFlash::takeFirmware(const FirmwareData &fw)
{
    if (fw.hasHeader) {
        m_boardId = fw.boardId;
        m_require = fw.require;
        m_verMajor = fw.verMajor;
        m_verMinor = fw.verMinor;
        m_code = fw.code;
        m_fileName = fw.canonicalName(getBoard(m_boardId).name);
    }
    m_ramFlasher = fw.ramFlasher;
    m_sectors = fw.sectors;
    m_info = fw.info;
    m_images = fw.images;
}

void QuorFlash::fillSectors(QByteArray data)
{
    FirmwareData::parseSectors(data, m_sectors);
}

// ---- board catalogue ------------------------------------------------------------------

BoardInfo QuorFlash::getBoard(int id)
{
    return ::getBoard(m_boards, id);
}

QString QuorFlash::getBoardHWString(int id)
{
    return ::getBoardHWString(m_boards, id);
}

int QuorFlash::getBoardIdFromName(QString name)
{
    return ::getBoardIdFromName(m_boards, name);
}

QList<InstructionPage> QuorFlash::instructionPages(int boardId, bool after)
{
    return ::instructionPages(m_boards, boardId, after);
}

// ---- flash run ------------------------------------------------------------------------

void QuorFlash::slotFlashNow()
{
    // One run at a time, and only on a port that is there.
    if (m_run->state() == McuFlash || m_run->state() == WaitReset || m_run->state() == SlotUpload
        || portMissing())
        return;
    const QString port = ui->CBcomports->currentData().toString();
    setTitle(port);
    const QString where = portTitle(port);
    m_wizard->setWindowTitle(tr("Instructions - %1").arg(where));
    m_progress->setWindowTitle(tr("Flash Process - %1").arg(where));
    m_progress->setPort(port);
    qCDebug(lcApp, "m_require: %u", uint(m_require));
    if (!FlashRun::requirementMet(m_require)) {
        QMessageBox::warning(this, tr("quorvane Flash Tool - Error"),
                             tr("Flash Tool Version >= v%1.0 required.\n"
                                "Please update to a newer version to flash this firmware.")
                                 .arg(m_require),
                             QMessageBox::Ok);
        return;
    }
    if (m_settings->releasedOnly() && !releasedForLine(port))
        return;
    if (releaseChosen() && m_loadedSha256 == m_release.sha256)
        m_recorder->setRelease(m_loadedSha256, m_release.id, m_releaseSource);
    // No run holds the port here: whatever is still open is not the chosen one for sure.
    if (m_port->isOpen())
        m_port->close();
    if (!m_port->open(port, 115200, 8, 0, 0)) {
        DebugLogger::log(lcApp(), DebugLogger::Warning,
                         QStringLiteral("QFT: could not open port [%1]").arg(port));
        const QString title = tr("quorvane Flash Tool - Error");
        // On record in English, whatever the window speaks.
        RunText text = RunText::source(QT_TR_NOOP("The serial port %1 could not be opened.\n"
                                                  "Please make sure that no other program blocks "
                                                  "the device."))
                           .arg(port);
        // Whom to ask: the process and user that have the port.
        if (!m_port->holder().isEmpty())
            text += RunText::same(QStringLiteral("\n"))
                + RunText::source(QT_TR_NOOP("%1 is in use by %2.")).arg(port, m_port->holder());
        recordPortFailure(port, text.english());
        QMessageBox::warning(this, title, text.shown(), QMessageBox::Ok);
        return;
    }
    // From here the port is kept: gone during the wizard, it is opened again when back.
    m_keeper->watch(port);
    const bool mcuPhase = !m_sectors.isEmpty() && !m_ramFlasher.isEmpty();
    m_progress->form()->gmcu->setEnabled(mcuPhase);
    m_progress->form()->gslots->setEnabled(!m_images.isEmpty());
    m_progress->form()->gslots->setTitle(tr("Slot Images %1/%2").arg(0).arg(m_images.size()));
    if (!instructBegin()) {
        // Nothing of a cancelled start stays: the port is free for the next choice.
        closePort();
        return;
    }
    m_progress->resetForNextRun();
    m_progress->placeOver(this);
    m_progress->show();
    // The run takes the firmware as it is now; a later selection does not change it.
    m_run->setFirmware(m_sectors, m_ramFlasher, m_images);
    m_run->setBoard(m_boardId);
    m_run->setRecordSource(port, m_loadedPath, loadedVersion(), FirmwareData::textOf(m_code),
                           m_loadedSha256, m_loadedSize);
    m_master->setAllowedRates(m_settings->allowedRates());
    m_master->setStallBounds(m_settings->eraseStallSeconds() * 1000,
                             m_settings->infoStallSeconds() * 1000);
    m_linkAtStart = m_link->stats();
    m_run->setFollowPort(port, m_portWaitMs);
    m_run->start();
    if (!m_port->isOpen())
        m_run->portLost(); // it went during the wizard and is not back yet
    m_settings->setCpuBoard(ui->CBhardware->currentText());
    m_settings->setPort(port);
}

QString QuorFlash::portTitle(const QString &port) const
{
    const int idx = ui->CBcomports->findData(port);
    const QString tip
        = idx >= 0 ? ui->CBcomports->itemData(idx, Qt::ToolTipRole).toString() : QString();
    const QString adapter = tip.section(QLatin1Char('\n'), 1).trimmed();
    return adapter.isEmpty() ? port : tr("%1 (%2)").arg(port, adapter);
}

void QuorFlash::portLost()
{
    DebugLogger::log(lcApp(), DebugLogger::Warning,
                     QStringLiteral("QFT: the run's port went away"));
    m_run->portLost();
}

void QuorFlash::portBack(const QString &name)
{
    Q_UNUSED(name)
    m_run->portBack();
}

// The loaded firmware's version as records show it.
QString QuorFlash::loadedVersion() const
{
    return QStringLiteral("v%1.%2")
        .arg(uint(u8(m_verMajor)))
        .arg(uint(u8(m_verMinor)), 2, 16, QLatin1Char('0'));
}

// A run that could not begin is on record too, without phases.
void QuorFlash::recordPortFailure(const QString &port, const QString &text, const char *code)
{
    RunRecord r = RunRecord::begin(BuildVersion::text());
    r.ended = r.started;
    r.port = port;
    r.boardId = m_boardId;
    r.boardName = getBoard(m_boardId).name;
    r.containerFile = QFileInfo(m_loadedPath).fileName();
    r.containerSize = m_loadedSize;
    r.containerSha256 = m_loadedSha256;
    r.firmwareVersion = loadedVersion();
    r.firmwareCode = FirmwareData::textOf(m_code);
    r.result = QStringLiteral("failed");
    r.failureCode = QString::fromLatin1(code);
    r.failureText = text.simplified();
    m_recorder->record(r);
}

bool QuorFlash::releasedForLine(const QString &port)
{
    const QString board = getBoard(m_boardId).name;
    const QString file = QFileInfo(m_loadedPath).fileName();
    const ReleaseGate gate(m_settings->historyDb(), board);
    QString text;
    if (gate.verdict() == ReleaseGate::Found && gate.release().sha256 == m_loadedSha256) {
        // Its records name the release, and whether the database could be asked.
        m_recorder->setRelease(m_loadedSha256, gate.release().id, gate.source());
        return true;
    }
    if (gate.verdict() == ReleaseGate::Found)
        text = tr("%1 is not released for this line: the current release of %2 is %3 (%4).")
                   .arg(file, board)
                   .arg(gate.release().id)
                   .arg(gate.release().version);
    else if (gate.verdict() == ReleaseGate::NoRelease)
        text = tr("%1 is not released for this line: %2 has no release.").arg(file, board);
    else
        text = tr("%1 cannot be checked against the line's releases, and no release of %2 is "
                  "cached on this station:\n%3")
                   .arg(file, board, gate.detail());
    recordPortFailure(port, text, "not-released");
    QMessageBox::warning(this, tr("Not released"), text, QMessageBox::Ok);
    return false;
}

bool QuorFlash::instructBegin()
{
    m_wizard->setFirmware(FlashRun::firmwareLine(getBoard(m_boardId).name, m_verMajor, m_verMinor,
                                                 FirmwareData::textOf(m_code), m_sectors.size(),
                                                 m_require));
    m_wizard->setInfo(FirmwareData::textOf(m_info));
    m_wizard->setAcceptText(tr("&Start!"));
    m_wizard->setPages(instructionPages(m_boardId, false));
    return m_wizard->exec() == QDialog::Accepted;
}

void QuorFlash::instructAfter()
{
    DebugLogger::log(lcApp(), DebugLogger::Debug, QStringLiteral("QFT: upload successful"));
    // The end stays on the progress dialog, green, with what to do now, until Close; the
    // button then releases the port.
    QStringList steps;
    const QList<InstructionPage> pages = instructionPages(m_boardId, true);
    QString picture;
    for (const InstructionPage &page : pages) {
        if (!page.text.trimmed().isEmpty())
            steps << page.text.trimmed();
        if (picture.isEmpty())
            picture = page.picture;
    }
    m_progress->showCompleted(steps.join(QLatin1Char('\n')), picture);
}

void QuorFlash::showHistory()
{
    // One window, beside this one: a second call brings it to the front.
    if (!m_history) {
        m_history = new HistoryDialog(m_settings->historyDb(), this);
        m_history->setModal(false);
        m_history->setWindowFlags(m_history->windowFlags() | Qt::WindowMinMaxButtonsHint);
        m_history->adjustSize();
        centreAndFit(m_history, this);
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

LineWindow *QuorFlash::lineWindow() const
{
    return m_line;
}

void QuorFlash::showLine()
{
    if (!m_line)
        m_line = new LineWindow(m_settings, m_storePath, m_recorder, this);
    m_line->show();
    m_line->raise();
    m_line->activateWindow();
}

void QuorFlash::speedToggled(int baud, bool on)
{
    m_settings->setSpeedSwitch(baud, on);
}
