// SPDX-License-Identifier: Apache-2.0
#include "linewindow.h"

#include "boardcatalogue.h"
#include "firmwaredata.h"
#include "firmwarestore.h"
#include "linegrid.h"
#include "lineportnames.h"
#include "linesession.h"
#include "linetile.h"
#include "portidentity.h"
#include "runrecorder.h"
#include "screenfit.h"
#include "serialport.h"
#include "settings.h"
#include "soundplayer.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A single lister is shared by every LineWindow; setPortLister swaps it.
LineWindow::PortLister portLister = &SerialPort::enumeratePorts;

// Each list item carries the current port name, used to start, and the device key, used to save
// the choice.
const int PortRole = Qt::UserRole;
const int KeyRole = Qt::UserRole + 1;
// How long closing the window waits for the boards it stopped to end with their records.
const int CloseWaitMs = 20000;

// Example: friendly name "USB Serial (COM3)" with port "COM3" and serial "A1" becomes "USB Serial
// ()", then "USB Serial", then "USB Serial A1".
QString adapterText(const PortInfo &info, const PortIdentity &id)
{
    QString description = info.friendlyName;
    if (!info.portName.isEmpty())
        description.remove(info.portName);
    description.remove(QStringLiteral("()"));
    description = description.simplified();
    if (!id.serial.isEmpty())
        description += (description.isEmpty() ? QString() : QStringLiteral(" ")) + id.serial;
    return description;
}

// Any state not listed, such as one where a board is being written, reads as no wait. Stopped is
// handled by onState before this is reached.
LineTile::Wait waitOf(LinePortState state)
{
    switch (state) {
    case LinePortState::WaitingForBoard:
        return LineTile::Wait::Board;
    case LinePortState::ResetMcu:
        return LineTile::Wait::Reset;
    case LinePortState::RemoveBoard:
        return LineTile::Wait::Removal;
    default:
        return LineTile::Wait::Nothing;
    }
}

} // namespace

// m_grid has no parent here; m_scroll->setWidget below makes it the scroll area's child.
// fillBoards runs before retranslate and the first showCounters, and Stop all stays disabled until
// a line starts.
LineWindow::LineWindow(Settings *settings, const QString &storePath, RunRecorder *recorder,
                       QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
    , m_storePath(storePath)
    , m_recorder(recorder)
    , m_sounds(new SoundPlayer(this))
    , m_setup(new QWidget(this))
    , m_portsLabel(new QLabel(m_setup))
    , m_ports(new QListWidget(m_setup))
    , m_boardLabel(new QLabel(m_setup))
    , m_board(new QComboBox(m_setup))
    , m_firmwareLabel(new QLabel(m_setup))
    , m_firmware(new QComboBox(m_setup))
    , m_continuous(new QCheckBox(m_setup))
    , m_setupToggle(new QPushButton(this))
    , m_start(new QPushButton(this))
    , m_stopAll(new QPushButton(this))
    , m_summary(new QLabel(this))
    , m_message(new QLabel(this))
    , m_scroll(new QScrollArea(this))
    , m_grid(new LineGrid)
{
    setObjectName(QStringLiteral("lineWindow"));
    // Closing only hides the window, so the object, its session and its counters outlive a close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_ports->setObjectName(QStringLiteral("ports"));
    m_start->setObjectName(QStringLiteral("start"));
    m_stopAll->setObjectName(QStringLiteral("stopAll"));
    m_summary->setObjectName(QStringLiteral("summary"));
    m_message->setObjectName(QStringLiteral("message"));
    // The port list is held to seven lines so the setup stays short.
    m_ports->setMaximumHeight(fontMetrics().lineSpacing() * 7);
    m_message->setWordWrap(true);
    QFont big = m_summary->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_summary->setFont(big);
    m_continuous->setChecked(m_settings->lineContinuous());

    auto *form = new QGridLayout(m_setup);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(m_portsLabel, 0, 0, Qt::AlignTop);
    form->addWidget(m_ports, 0, 1, 3, 1);
    form->addWidget(m_boardLabel, 0, 2);
    form->addWidget(m_board, 0, 3);
    form->addWidget(m_firmwareLabel, 1, 2);
    form->addWidget(m_firmware, 1, 3);
    form->addWidget(m_continuous, 2, 3);
    form->setColumnStretch(1, 2);
    form->setColumnStretch(3, 1);

    auto *head = new QHBoxLayout;
    head->addWidget(m_summary, 1);
    head->addWidget(m_setupToggle);
    head->addWidget(m_start);
    head->addWidget(m_stopAll);

    m_scroll->setWidget(m_grid);
    // The grid sets its own fixed size in relayout. Its width always equals the viewport's, so no
    // horizontal bar is needed.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Through eventFilter, every viewport resize reaches the grid as a new area.
    m_scroll->viewport()->installEventFilter(this);

    auto *box = new QVBoxLayout(this);
    box->addWidget(m_setup);
    box->addLayout(head);
    box->addWidget(m_scroll, 1);
    box->addWidget(m_message);

    connect(m_board, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { fillFirmware(); });
    // refreshPorts blocks this signal while it rebuilds, so only a user's click rewrites the saved
    // choice.
    connect(m_ports, &QListWidget::itemChanged, this, [this] { chosenPortsChanged(); });
    connect(m_continuous, &QCheckBox::toggled, this,
            [this](bool on) { m_settings->setLineContinuous(on); });
    // The choice folds away while the line runs, leaving the screen to the tiles.
    m_setupToggle->setObjectName(QStringLiteral("setupToggle"));
    m_setupToggle->setCheckable(true);
    m_setupToggle->setChecked(true);
    connect(m_setupToggle, &QPushButton::toggled, m_setup, &QWidget::setVisible);
    m_message->hide();
    connect(m_start, &QPushButton::clicked, this, [this] { startLine(); });
    connect(m_stopAll, &QPushButton::clicked, this, [this] { stopAll(); });
    // Adapters come and go on a line: the list follows them while nothing runs.
    auto *poll = new QTimer(this);
    // While a line runs the list is left as it was at start, which keeps m_listed matching the
    // tiles' adapters.
    connect(poll, &QTimer::timeout, this, [this] {
        if (!running())
            refreshPorts();
    });
    poll->start(3000);

    fillBoards();
    refreshPorts();
    retranslate();
    showCounters(LineCounters());
    m_stopAll->setEnabled(false);
    resize(1280, 720);
    centreAndFit(this, parent);
}

LineWindow::~LineWindow()
{
    // Whatever still runs ends here with its record: the session stops its ports.
    m_session.reset();
}

void LineWindow::setPortLister(PortLister lister)
{
    // A null lister restores the default one.
    portLister = lister ? lister : &SerialPort::enumeratePorts;
}

// The most stable identity wins, in the order serial, bus path, node and name; for example an
// adapter with serial A1 keys as "usb-serial:A1". These keys are what the settings store as the
// chosen ports.
QString LineWindow::deviceKey(const QString &portName)
{
    // A USB adapter is itself wherever it is plugged in; anything else is its device node.
    const PortIdentity id = PortIdentity::of(portName);
    if (!id.serial.isEmpty())
        return QStringLiteral("usb-serial:") + id.serial;
    if (!id.busPath.isEmpty())
        return QStringLiteral("usb-path:") + id.busPath;
    if (!id.node.isEmpty())
        return QStringLiteral("node:") + id.node;
    return QStringLiteral("name:") + portName;
}

LineTile *LineWindow::tile(const QString &port) const
{
    return m_grid->tile(port);
}

QString LineWindow::summaryText() const
{
    return m_summary->text();
}

QString LineWindow::messageText() const
{
    return m_message->text();
}

bool LineWindow::running() const
{
    // A session that has finished stays in m_session, showing its tiles, until the next start
    // replaces it.
    return m_session && m_session->started() && !m_session->finished();
}

void LineWindow::refreshPorts()
{
    const QList<PortInfo> ports = portLister();
    // An unchanged list is kept, but an empty widget is always rebuilt, which covers the first
    // fill.
    if (ports == m_listed && m_ports->count() > 0)
        return;
    m_listed = ports;
    // The choice is kept by device: a port renamed since stays chosen, a new one at an old
    // name does not.
    const QStringList chosen = m_settings->linePorts();
    const bool blocked = m_ports->blockSignals(true);
    m_ports->clear();
    for (const PortInfo &info : ports) {
        const PortIdentity id = PortIdentity::of(info.portName);
        const QString adapter = adapterText(info, id);
        auto *item = new QListWidgetItem(
            adapter.isEmpty() ? info.portName : tr("%1 (%2)").arg(info.portName, adapter), m_ports);
        const QString key = deviceKey(info.portName);
        item->setData(PortRole, info.portName);
        item->setData(KeyRole, key);
        item->setToolTip(info.location.isEmpty() ? info.portName : info.location);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A port is checked when its device key, not its name, is among the saved ones.
        item->setCheckState(chosen.contains(key) ? Qt::Checked : Qt::Unchecked);
    }
    m_ports->blockSignals(blocked);
}

void LineWindow::chosenPortsChanged()
{
    // Ports not listed now (unplugged for a moment) stay chosen.
    QStringList chosen = m_settings->linePorts();
    // Each listed key is removed and then added back only if checked, which keeps each key once
    // and leaves keys of unlisted devices in place.
    for (int i = 0; i < m_ports->count(); ++i) {
        const QListWidgetItem *item = m_ports->item(i);
        const QString key = item->data(KeyRole).toString();
        chosen.removeAll(key);
        if (item->checkState() == Qt::Checked)
            chosen << key;
    }
    m_settings->setLinePorts(chosen);
}

void LineWindow::fillBoards()
{
    // The map sorts boards by name and keeps one entry per name. Files with board id 0 or an
    // unknown name are left out.
    QMap<QString, int> boards;
    for (const QString &file : FirmwareStore::list(m_storePath)) {
        const int id = FirmwareStore::boardIdFromFile(m_storePath + file);
        const QString name = getBoard(id).name;
        if (id != 0 && !name.isEmpty())
            boards.insert(name, id);
    }
    const QString want = m_settings->cpuBoard();
    // Signals are blocked so that fillFirmware runs once, below, rather than on every item added.
    const bool blocked = m_board->blockSignals(true);
    m_board->clear();
    for (auto it = boards.cbegin(); it != boards.cend(); ++it)
        m_board->addItem(it.key(), it.value());
    const int idx = m_board->findText(want);
    // An unknown saved board falls back to the first entry. With no boards the combo has no
    // current data, the id reads 0 and no firmware is listed.
    m_board->setCurrentIndex(idx >= 0 ? idx : 0);
    m_board->blockSignals(blocked);
    fillFirmware();
}

void LineWindow::fillFirmware()
{
    const int id = m_board->currentData().toInt();
    QStringList files;
    for (const QString &file : FirmwareStore::list(m_storePath))
        if (id != 0 && FirmwareStore::boardIdFromFile(m_storePath + file) == id)
            files << file;
    // Reverse alphabetical order, ignoring case.
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) > 0; // newest version first
    });
    const QString want = m_settings->cpuFirmware();
    m_firmware->clear();
    for (const QString &file : files)
        m_firmware->addItem(QString(file).remove(QStringLiteral(".qfw")), file);
    const int idx = m_firmware->findText(want);
    if (idx >= 0)
        m_firmware->setCurrentIndex(idx);
}

bool LineWindow::startLine()
{
    if (running())
        return false;
    QStringList ports;
    for (int i = 0; i < m_ports->count(); ++i)
        if (m_ports->item(i)->checkState() == Qt::Checked)
            ports << m_ports->item(i)->data(PortRole).toString();
    if (ports.isEmpty()) {
        showMessage(tr("Choose at least one port."));
        return false;
    }
    int first = -1, second = -1;
    // findClash gives the indices in ports of two names that lead to the same port.
    if (LinePortNames::findClash(ports, &first, &second)) {
        showMessage(tr("%1 and %2 are the same port: choose it once.")
                        .arg(ports.at(first), ports.at(second)));
        return false;
    }
    const QString file = m_firmware->currentData().toString();
    if (file.isEmpty()) {
        showMessage(tr("Choose a firmware (Tool => Import Firmware... in the main window)."));
        return false;
    }
    const QString path = m_storePath + file;
    FirmwareData fw;
    // load returns 0 on success. Any other code is turned into words together with the loader's
    // error text.
    const int rc = fw.load(path);
    if (rc != 0) {
        showMessage(tr("File: ") + path + tr(" could not be parsed.") + QLatin1Char(' ')
                    + FirmwareData::failureText(rc, fw.errorText));
        return false;
    }
    // The board and firmware are saved only once the file has loaded.
    m_settings->setCpuBoard(m_board->currentText());
    m_settings->setCpuFirmware(m_firmware->currentText());

    // As quorflash-cli with several ports: unattended, three resets a phase, the stored
    // speed switches and stall limits.
    LineSetup setup;
    setup.boardId = fw.boardId;
    setup.sectors = fw.sectors;
    setup.ramFlasher = fw.ramFlasher;
    setup.images = fw.images;
    setup.allowedRates = m_settings->allowedRates();
    setup.eraseStallMs = m_settings->eraseStallSeconds() * 1000;
    setup.infoStallMs = m_settings->infoStallSeconds() * 1000;
    setup.resetLimit = 3;
    setup.confirmResets = false;
    setup.continuous = m_continuous->isChecked();
    setup.recorder = m_recorder;
    setup.containerPath = path;
    // The major number is shown in decimal and the minor in two hex digits: major 2 and minor 0x0a
    // read "v2.0a".
    setup.firmwareVersion = QStringLiteral("v%1.%2")
                                .arg(uint(u8(fw.verMajor)))
                                .arg(uint(u8(fw.verMinor)), 2, 16, QLatin1Char('0'));
    setup.firmwareCode = FirmwareData::textOf(fw.code);
    setup.containerSha256 = fw.sha256;
    setup.containerSize = fw.fileSize;
    // Test and bench seams, as the command line's.
    if (qEnvironmentVariableIsSet("QUORFLASH_TICK_MS"))
        setup.tickMs = qEnvironmentVariableIntValue("QUORFLASH_TICK_MS");
    if (qEnvironmentVariableIsSet("QUORFLASH_RTS_MS"))
        setup.rtsMs = qEnvironmentVariableIntValue("QUORFLASH_RTS_MS");
    if (qEnvironmentVariableIsSet("QUORFLASH_MAX_BOARDS"))
        setup.maxBoards = qEnvironmentVariableIntValue("QUORFLASH_MAX_BOARDS");

    // The old session, with any ports it still runs, is destroyed before the new one is built. The
    // old tiles go when setTiles replaces them.
    m_session.reset();
    m_session.reset(new LineSession(setup));
    QList<LineTile *> tiles;
    for (const QString &port : ports) {
        m_session->addPort(port);
        QString adapter;
        // The adapter text comes from the list as last refreshed; a port missing from it gets an
        // empty adapter.
        for (const PortInfo &info : m_listed)
            if (info.portName == port)
                adapter = adapterText(info, PortIdentity::of(port));
        auto *tile = new LineTile(port, adapter, m_sounds);
        connect(tile, &LineTile::stopRequested, this, &LineWindow::stopPort);
        tiles << tile;
    }
    m_grid->setTiles(tiles);
    // The grid is given the viewport's present size, since no resize event may follow.
    m_grid->setArea(m_scroll->viewport()->size());

    LineSession *s = m_session.get();
    // Every connection is made before start, so the first events already find their tiles.
    connect(s, &LineSession::event, this, &LineWindow::onEvent);
    connect(s, &LineSession::countersChanged, this, &LineWindow::showCounters);
    connect(s, &LineSession::portFinished, this, [this](const QString &port) {
        if (LineTile *t = tile(port))
            t->setPortEnded();
    });
    connect(s, &LineSession::allFinished, this, &LineWindow::onFinished);

    showMessage(QString());
    m_setup->setEnabled(false);
    // Unchecking the toggle hides the setup through its toggled connection.
    m_setupToggle->setChecked(false);
    m_start->setEnabled(false);
    m_stopAll->setEnabled(true);
    showCounters(LineCounters());
    s->start();
    return true;
}

void LineWindow::stopPort(const QString &port)
{
    // This needs only a started session, so a click after the line has finished still reaches the
    // session.
    if (m_session && m_session->started())
        m_session->stopPort(port);
}

bool LineWindow::stopAll()
{
    if (!running())
        return true;
    // The question is asked only while boards are being written; a No leaves the line running and
    // reports false.
    if (m_session->boardsMidRun() > 0 && !askStop())
        return false;
    m_session->stopAll();
    return true;
}

bool LineWindow::askStop()
{
    // A set m_askStop answers in place of the dialog.
    if (m_askStop)
        return m_askStop();
    QMessageBox box(QMessageBox::Question, tr("Stop the line"),
                    tr("%n board(s) are being flashed. Stop them now? Each ends as aborted, "
                       "with its record.",
                       nullptr, m_session->boardsMidRun()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void LineWindow::closeEvent(QCloseEvent *event)
{
    if (!running()) {
        event->accept();
        return;
    }
    // A second close while an earlier one is still waiting, or a refused stop, keeps the window
    // open.
    if (m_closing || !stopAll()) {
        event->ignore();
        return;
    }
    // Every stopped board ends with its record before the window goes.
    m_closing = true;
    // waitForEnd runs an event loop, so session events keep reaching the tiles during the wait.
    waitForEnd();
    m_closing = false;
    event->accept();
}

void LineWindow::endLine(bool hungUp)
{
    if (!running())
        return;
    // Unlike stopAll, this stops without asking and passes on why the line ends.
    m_session->stopAll(hungUp ? LineStop::HungUp : LineStop::Terminated);
    waitForEnd();
}

// This waits up to CloseWaitMs for allFinished, then up to as long again for the recorder to go
// idle. running() is checked again after the connections, so a finished line never enters the
// loop.
void LineWindow::waitForEnd()
{
    if (running()) {
        QEventLoop wait;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
        connect(m_session.get(), &LineSession::allFinished, &wait, &QEventLoop::quit);
        deadline.start(CloseWaitMs);
        if (running())
            wait.exec();
    }
    if (m_recorder)
        m_recorder->waitForIdle(CloseWaitMs);
}

void LineWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

bool LineWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport is watched for resizes so the grid lays out for it anew.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        m_grid->setArea(m_scroll->viewport()->size());
    return QWidget::eventFilter(watched, event);
}

void LineWindow::showMessage(const QString &text)
{
    m_message->setText(text);
    // An empty message hides the label, so it leaves no blank row.
    m_message->setVisible(!text.isEmpty());
}

void LineWindow::showCounters(const LineCounters &counters)
{
    m_counters = counters;
    // A negative yield, which the code treats as having no figure, shows a dash. Otherwise 0.953
    // reads "95.3 %".
    const double yield = counters.yield();
    m_summary->setText(
        tr("Done: %1   Failed: %2   Boards per hour: %3   Yield: %4")
            .arg(counters.done)
            .arg(counters.failed)
            .arg(QLocale().toString(counters.perHour(), 'f', 0))
            .arg(yield < 0 ? QStringLiteral("–")
                           : QLocale().toString(yield * 100, 'f', 1) + QStringLiteral(" %")));
}

void LineWindow::onEvent(const LineEvent &e)
{
    // Events for a port without a tile are dropped.
    LineTile *t = tile(e.port);
    if (!t)
        return;
    switch (e.kind) {
    case LineEvent::Kind::State:
        onState(t, e.state);
        break;
    case LineEvent::Kind::Started:
        t->boardStarted();
        break;
    case LineEvent::Kind::Progress:
        t->setStep(e.step.text);
        t->setProgress(0, e.progress.mcuPercent);
        // The MCU bar follows every progress event; the slot bar moves only in the slot phase.
        if (e.progress.phase == LinePhase::Slot)
            t->setProgress(e.progress.image, e.progress.slotPercent);
        t->setTiming(e.elapsedMs, e.progress.bytesPerSecond);
        break;
    case LineEvent::Kind::Prompt:
        onPrompt(t, e.prompt);
        break;
    case LineEvent::Kind::Result:
        onResult(t, e.result);
        break;
    case LineEvent::Kind::Phase:
    case LineEvent::Kind::Rate:
        break;
    }
}

void LineWindow::onState(LineTile *t, LinePortState state)
{
    // A Stopped state ends the tile's port; every other state becomes a wait through waitOf.
    if (state == LinePortState::Stopped)
        t->setPortEnded();
    else
        t->setWait(waitOf(state));
}

void LineWindow::onPrompt(LineTile *t, const LinePrompt &prompt)
{
    switch (prompt.kind) {
    case LinePrompt::Kind::ResetMcu:
    // Another board shows the same Reset wait and highlight as a reset prompt.
    case LinePrompt::Kind::AnotherBoard:
        t->setWait(LineTile::Wait::Reset);
        break;
    case LinePrompt::Kind::NextBoard:
    case LinePrompt::Kind::BoardRemoved:
        t->setWait(LineTile::Wait::Board);
        break;
    case LinePrompt::Kind::Hint:
        t->setStep(prompt.text);
        break;
    }
}

void LineWindow::onResult(LineTile *t, const LineBoardResult &result)
{
    // The title and the text are joined with ": " when both are set, for example title "Erase" and
    // text "timeout" give "Erase: timeout".
    QString reason = result.title;
    if (!result.text.isEmpty())
        reason += (reason.isEmpty() ? QString() : QStringLiteral(": ")) + result.text;
    switch (result.outcome) {
    case LineBoardResult::Outcome::Completed:
        t->setEnd(LineTile::End::Ok);
        break;
    case LineBoardResult::Outcome::Stopped:
        t->setEnd(LineTile::End::Stopped, reason);
        break;
    case LineBoardResult::Outcome::Failed:
    // An unavailable port counts as a failure on the tile, with its sound and red colour.
    case LineBoardResult::Outcome::PortUnavailable:
        t->setEnd(LineTile::End::Failed, reason);
        break;
    }
    // A rate of 0 leaves only the board's final time on the tile.
    t->setTiming(result.durationMs, 0);
}

void LineWindow::onFinished(int worstExit)
{
    // The tiles stay in view with their ends; the choice is a click away.
    m_setup->setEnabled(true);
    // The setup is enabled again but stays folded until the toggle is clicked.
    m_start->setEnabled(true);
    m_stopAll->setEnabled(false);
    // The port list was not polled during the run, so it is refreshed here.
    refreshPorts();
    emit lineFinished(worstExit);
}

void LineWindow::retranslate()
{
    setWindowTitle(tr("Line - quorvane Flash Tool"));
    m_portsLabel->setText(tr("Ports:"));
    m_boardLabel->setText(tr("Board:"));
    m_firmwareLabel->setText(tr("Firmware:"));
    m_continuous->setText(tr("Continuously: the next board on each port after the last"));
    m_setupToggle->setText(tr("Ports and firmware"));
    m_start->setText(tr("Start"));
    m_stopAll->setText(tr("Stop all"));
    // The summary is rebuilt from the kept counters in the new language.
    showCounters(m_counters);
}
