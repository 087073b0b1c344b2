// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardcatalogue.h"
#include "flashstate.h"
#include "linkstats.h"
#include "portinfo.h"
#include "quortypes.h"
#include "release.h"

#include <QByteArray>
#include <QDateTime>
#include <QFontMetrics>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMultiMap>
#include <QPointer>
#include <QString>

#include <functional>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QFile;
class BLMaster;
class BoardLink;
class Creator;
class FlashRun;
class HistoryDialog;
class LineWindow;
class FR30Flasher;
class ProgressDialog;
class RunRecorder;
class Wizard;
class PortKeeper;
class QTimer;
class SerialFilter;
class SerialPort;
class Settings;
struct FirmwareData;

namespace Ui {
class QuorFlash;
}

// The flash tool's main window: port, board and firmware choice, the firmware store and
// the "Flash!" button that hands over to the flash run.
class QuorFlash : public QMainWindow
{
    Q_OBJECT
public:
    // The filter and the settings record belong to the caller and outlive the window.
    QuorFlash(SerialFilter *filter, Settings *settings, const QString &argument = QString(),
              QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QuorFlash() override;

    Creator *creator() const { return m_creator; }
    FR30Flasher *flasher() const { return m_frFlasher; }
    BLMaster *master() const { return m_master; }
    QString storePath() const { return m_storePath; }
    QString fileName() const { return m_fileName; }
    const QMultiMap<int, QString> &firmwareIndex() const { return m_firmware; }
    int loadedBoardId() const { return m_boardId; }
    int loadedRequire() const { return m_require; }
    int loadedVerMajor() const { return m_verMajor; }
    int loadedVerMinor() const { return m_verMinor; }
    QByteArray loadedCode() const { return m_code; }
    QByteArray loadedInfo() const { return m_info; }
    QByteArray loadedFlasher() const { return m_ramFlasher; }
    const QMap<u32, QByteArray> &loadedSectors() const { return m_sectors; }
    const QList<QByteArray> &loadedImages() const { return m_images; }

    // The firmware the window holds for flashing must stay fixed while a run owns the port.
    bool runInProgress() const;

    // Where the port list comes from; SerialPort::enumeratePorts unless a test sets another.
    using PortLister = QList<PortInfo> (*)();
    static void setPortLister(PortLister lister);

    // How long a run waits for its port to come back before it ends (120 s).
    void setPortWaitLimit(int ms) { m_portWaitMs = ms; }
    // The port box's entry of a port: its own name, elided in the middle past maxWidth
    // pixels of the box's font.
    static QString portEntryText(const QString &portName, const QFontMetrics &metrics,
                                 int maxWidth);

    // The question before closing the window ends a run: true to abort it and close. Tests
    // answer through this; unset, a box asks.
    void setQuitQuestion(const std::function<bool()> &ask) { m_askQuit = ask; }

    // Where Help -> Debug... looks for the log console, in that order: the programs found.
    // programDir: the folder of the running program.
    static QStringList logscopeCandidates(const QString &programDir);

    // Settings-backed texts of the help boxes.
    static QString downloadLink();
    static QString makerAddress();
    static QString makerLinks();

public slots:
    // Firmware store
    int copyFirmware(QString path);
    void openFirmware();
    void getFirmware(QString select);
    void getFirmware();
    int getBoardIdFromFile(QString path);
    QByteArray getMD5(QFile &file);
    void debug();

    // Window
    void setTitle(QString text);
    void setTitle();
    void closePort();
    void about();
    void getComPorts();
    void slotHardware(QString select);
    void slotHardware();
    void slotFirmware();
    bool loadFirmware(QString path);
    // The chosen store file is the one loaded, as it was then (same size and time).
    bool loadedFileUnchanged() const;
    void fillSectors(QByteArray data);

    // Board catalogue over the window's copy
    BoardInfo getBoard(int id);
    QString getBoardHWString(int id);
    int getBoardIdFromName(QString name);
    QList<InstructionPage> instructionPages(int boardId, bool after);

    // Flash run (the "&Flash!" button); the run's state machine is FlashRun
    void slotFlashNow();
    bool instructBegin();
    void recordPortFailure(const QString &port, const QString &text,
                           const char *code = "port-unavailable");
    // With the setting releasedonly: whether the loaded container is its board's current
    // release (told, and on record, when it is not).
    bool releasedForLine(const QString &port);
    QString loadedVersion() const;
    void instructAfter();

    // The program is told to end (a signal, the session closing): a running run ends as an
    // abort with its record (hungUp: as "hung-up"), and the record is written before this
    // returns, so that the program may go.
    void endRun(bool hungUp);
    // Tool -> History...: the run history beside the window, raised when already open.
    void showHistory();
    // Tool -> Line... (and --line): the line view, raised when already open.
    void showLine();

    // One handler for every entry of the speed menu.
    void speedToggled(int baud, bool on);

public:
    FlashRun *flashRun() const { return m_run; }
    LineWindow *lineWindow() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void takeFirmware(const FirmwareData &fw);
    // The port box's current entry is a port that has vanished (or there is none).
    bool portMissing() const;
    void updateFlashButton();
    void growToFit();
    // The name of the firmware entry (the file without ".qfw"), unelided.
    QString firmwareName(int index) const;
    // The port the run is on, with its adapter: the wizard's and progress dialog's titles.
    QString portTitle(const QString &port) const;
    void portLost();
    void portBack(const QString &name);
    void selectStored(const QString &storeName);
    // Tells the user why an import they started failed.
    void importFailed(const QString &text);
    // The board's current release for the firmware box, looked up off the GUI thread; the
    // box gets its entry when the answer comes.
    void lookUpRelease(int boardId);
    void releaseFound(int boardId, int lookup, const Release &release, const QString &source);
    // The release entry was chosen: its file is fetched into the cache off the GUI thread,
    // then loaded.
    void fetchRelease();
    bool releaseChosen() const;
    // The file the firmware box's choice stands for.
    QString chosenPath() const;

    Ui::QuorFlash *ui;
    SerialFilter *m_filter;
    Settings *m_settings;
    Creator *m_creator = nullptr;
    Wizard *m_wizard = nullptr;
    ProgressDialog *m_progress = nullptr;
    SerialPort *m_port = nullptr;
    FR30Flasher *m_frFlasher = nullptr;
    BLMaster *m_master = nullptr;
    BoardLink *m_link = nullptr;
    FlashRun *m_run = nullptr;
    // Writes each run's record off the GUI thread; its problems show in the status bar.
    RunRecorder *m_recorder = nullptr;
    QString m_loadedPath; // the container the loaded firmware came from
    // Of the bytes loaded from it: what a run's record names, whatever the file holds later.
    QString m_loadedSha256;
    qint64 m_loadedSize = -1;
    QDateTime m_loadedModified; // the file's time when it was read
    // The frame layer's counts when the run started; the log gets the run's share.
    LinkStats m_linkAtStart;
    QList<BoardInfo> m_boards;
    QString m_lastImport;
    QString m_storePath;
    QString m_fileName;
    int m_require = 0;
    int m_boardId = 0;
    int m_verMajor = 0;
    int m_verMinor = 0;
    QByteArray m_code;
    QByteArray m_info;
    QByteArray m_ramFlasher;
    QMap<u32, QByteArray> m_sectors;
    QMultiMap<int, QString> m_firmware;
    QList<QByteArray> m_images;
    QTimer *m_portTimer = nullptr;
    bool m_portsListed = false;
    // The ports of the last listing: the box is rebuilt only when they change.
    QList<PortInfo> m_listedPorts;
    QString m_missingListed; // the missing entry the box holds, if any
    // The reason Flash! is disabled last shown in the status bar.
    QString m_flashReason;
    // Keeps the run's port open from Flash! to the end, or opens it again once it is back.
    PortKeeper *m_keeper = nullptr;
    int m_portWaitMs = 120000;
    std::function<bool()> m_askQuit;
    QPointer<HistoryDialog> m_history;
    QPointer<LineWindow> m_line;
    // Store name of a firmware imported while a run held the port; selected when it ends.
    QString m_pendingSelect;
    // The unreadable store file last told to the user; not told again until it loads.
    QString m_reportedBroken;
    // The board's current release offered in the firmware box, and where it was seen.
    Release m_release;
    QString m_releaseSource;
    // Counts the lookups and fetches: an answer that is not the newest one is dropped.
    int m_releaseLookup = 0;
    int m_releaseFetch = 0;
    bool m_fetching = false;
};
