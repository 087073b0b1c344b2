// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "appversion.h"
#include "boardcatalogue.h"
#include "flashimage.h"
#include "flashstate.h"
#include "quortypes.h"
#include "runrecord.h"
#include "runtext.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class BLMaster;
class FR30Flasher;
class RunJournal;
class FR30Loader;
class RunTracker;
class SerialFilter;
class SerialPort;

// One flash run from start to its end: the MCU phase (boot-ROM loader, then the flasher
// program) and the slot phase (one bootloader upload per image), driven by the engines'
// progress codes, two kinds of single-shot ticks and the abort button.
//
// It knows no widgets and chooses no colours, sounds or buttons. It tells its phase (the
// state), its step, the percent of each phase, what the user has to do, and the result; the
// main window presents them in its progress dialog, quorflash-cli on the terminal.
class FlashRun : public QObject
{
    Q_OBJECT
public:
    // How a run ended; some results carry a code (UploadFailed: the master's MasterError).
    enum class Outcome {
        Completed,
        Aborted, // by the user
        Error, // told by its text alone (reportError, setState(Failed, text))
        FirmwareError, // the flash image does not take the container's sectors
        PortFailed,
        FlasherFailed,
        UploadFailed,
        RetryLimit,
        TimeLimit,
        NoAnswer, // the board stopped answering where no reset can help (an MCU page)
    };
    Q_ENUM(Outcome)

    // The engine a progress code comes from; each has its own table of codes.
    enum class Engine {
        Loader, // the boot ROM's loader (LoaderProgress)
        Flasher, // the flasher program in RAM (FlasherProgress)
        Master, // the bootloader's master (MasterProgress)
    };
    Q_ENUM(Engine)

    // The engines stay owned by the caller. Loaders are made per run with `owner` as parent
    // (the caller's object, or this run when null).
    FlashRun(SerialFilter *filter, BLMaster *master, FR30Flasher *flasher,
             QObject *owner = nullptr);
    ~FlashRun() override;

    // Connects the engines' progress to this run.
    void connectEngines();

    // What the next run flashes, and the container's board (header byte 0), whose record
    // every run takes afresh: its MCU, flash range and reset prompts.
    void setFirmware(const QMap<u32, QByteArray> &sectors, const QByteArray &ramFlasher,
                     const QList<QByteArray> &images);
    void setBoard(int boardId) { m_boardId = boardId; }
    void setBoards(const QList<BoardInfo> &boards) { m_boards = boards; }
    int boardId() const { return m_boardId; }
    const QList<QByteArray> &images() const { return m_images; }
    // What the run's record tells of its input: the port and the container the firmware
    // came from. Taken at each start.
    // containerSha256/containerSize: of the bytes loaded (else the file is hashed at start).
    void setRecordSource(const QString &portName, const QString &containerPath,
                         const QString &firmwareVersion, const QString &firmwareCode,
                         const QString &containerSha256 = QString(), qint64 containerSize = -1);
    // The record of the current (or the last) run.
    const RunRecord &record() const;
    // Each run keeps a journal (RunJournal) for the records meant for `destination`, so that
    // a run whose process dies is still told; dir: where the journals are kept.
    void setJournal(const QString &destination, const QString &dir = QString());
    // The recorder has stored this run's record: its journal is no longer needed.
    void recordStored(const QString &runId);
    bool hasMcuPhase() const { return !m_sectors.isEmpty() && !m_ramFlasher.isEmpty(); }
    int imageCount() const { return m_images.size(); }

    // Header byte 1 of a container: the tool major version it needs.
    static bool requirementMet(int require) { return uint(require) <= uint(QUORFLASH_MAJOR); }

    // The wizard's firmware line: "%1 v%2.%3 %4 [%5 Sectors]" and the version it requires.
    static QString firmwareLine(const QString &boardName, int verMajor, int verMinor,
                                const QString &code, int sectorCount, int require);

    // The record's failure code for an abort asked for now (\"hung-up\"); the next run
    // starts without one.
    void setAbortCode(const QString &code) { m_abortCode = code; }
    // Who stops the run with the next abort: the user (Abort, Ctrl-C), a SIGTERM (a supervisor,
    // a shutdown) or a closed terminal; the end text names it. The next run starts with User.
    enum class StopCause { User, Terminated, HungUp };
    void setStopCause(StopCause cause) { m_stopCause = cause; }
    QString abortCode() const { return m_abortCode; }

    // Starts a run; a run already going is not checked for (the window's progress dialog
    // is modal, so the button that starts one cannot be pressed during another).
    void start();

    // Test and bench seams: the delay of the resume ticks (2000 ms) and the RTS pulse
    // after the flasher (1000 ms, blocking).
    void setTickDelay(int ms) { m_tickMs = ms; }
    int tickDelay() const { return m_tickMs; }
    void setRtsPulse(int ms) { m_rtsPulseMs = ms; }

    // When set, a reset wait does not resume by itself: resetRequested() is emitted and
    // the run resumes one tick after confirmReset().
    void setResetConfirmation(bool on) { m_confirmReset = on; }
    void confirmReset();

    // The window's runs follow their board: a port that fails or vanishes does not end the
    // run, which waits (portWaiting) until the front end has the port open again
    // (portBack) or the user aborts. waitLimitMs: how long it waits before it ends as a
    // port failure (0: until an abort). An empty port name switches it off.
    void setFollowPort(const QString &portName, int waitLimitMs = 0);
    QString followedPort() const { return m_followPort; }
    bool waitingForPort() const { return m_portWait; }

    // Limits for runs that nobody watches. The window has neither: a person presses Abort.
    // Resets: the retries allowed in each phase after the first attempt (-1: no limit).
    // Time: the whole run, in milliseconds (0: no limit).
    void setResetLimit(int resets) { m_resetLimit = resets; }
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    // A time limit in seconds that a healthy board meets with a wide margin: the firmware's
    // wire time at the slowest rate each phase may run at, and room for `resets` resets.
    int suggestedTimeLimit(int resets) const;

    State state() const { return m_state; }
    int tries() const { return m_tries; }
    int imgPos() const { return m_imgPos; }
    bool blAttached() const { return m_blAttached; }
    const BoardInfo &cpu() const { return m_cpu; }
    FR30Loader *loader() const { return m_loader; }
    const FlashImage &image() const { return m_image; }
    // Run number; bumps at every start and end, so that a tick knows whether it is stale.
    int runNumber() const { return m_runNumber; }

    QString resetPrompt() const;
    QString retryPrompt() const;
    // Reset attempts without an answer from the boot ROM after which hint() is told.
    static const int MismatchTries = 3;
    QString mismatchHint() const;
    // Where the run is, for the texts of its end: "programming MCU page 3 of 8" and the like.
    QString where() const { return m_where.shown(); }
    // The text of the last end in English, as its record keeps it.
    QString englishEnd() const { return m_englishEnd; }
    static QString stateName(int state);
    // The engine's name in logs and journals: "loader", "flasher", "master".
    static QString engineName(Engine engine);

    void failRun(const QString &title, const QString &text);
    bool reportError(const QString &text);
    void finish();

public slots:
    void setState(State state, QString err);
    void setState(State state);
    void startMCU();
    void onTick();
    void attachBL();
    void detachBL();
    void setReady();
    void loaderProgress(int progress);
    void flasherProgress(int progress, int value);
    void boardlinkProgress(int progress, int value);
    void onBdoneClicked();
    // The followed port failed or vanished while the run holds it; ignored when not
    // following, not running or already waiting.
    void portLost();
    // The followed port is open again: the phase that lost it begins anew.
    void portBack();

signals:
    // The step the run is at.
    void job(const QString &text);
    // The status line: where the run stands (empty: nothing to say), or what the user has
    // to do now for it to go on.
    void status(const QString &text);
    void prompt(const QString &text);
    // Percent done of the MCU phase and of the slot image being uploaded.
    void mcuValue(int value);
    void slotValue(int value);
    void slotsTitle(const QString &title);
    // The run ended: how, its code, and the text that says so (title, line break, detail).
    // stateChanged with Completed or Failed follows.
    void result(FlashRun::Outcome outcome, int code, const QString &text);
    // The phase: every state the run enters.
    void stateChanged(State state);
    // The user should reset the MCU (only with setResetConfirmation).
    void resetRequested(const QString &prompt);
    // The MCU's boot ROM has not answered several resets: most likely the container is for
    // another MCU than the board's. Told once per MCU phase; the run goes on trying.
    void hint(const QString &text);
    // finish(): release the port and close the progress display.
    void finishing();
    // The run reached Completed; the front end shows the closing instructions.
    void completed();
    // One progress code of an engine, after it was handled; image: the slot image it
    // concerns, from 1 (0 in the MCU phase).
    void progressEvent(FlashRun::Engine engine, int code, int value, int image);
    // The followed port went away; the run waits for it (port: the name it was opened by).
    void portWaiting(const QString &port);
    // A run has begun: its record's id, and its journal (when kept) is on the disk. Emitted
    // by start() before the run's first state.
    void begun(const QString &runId);
    // The run's record, complete: emitted once per run as it ends, before the views hear
    // of the result.
    void runRecorded(const RunRecord &record);

protected:
    // Engine calls, virtual so that the state machine can be tested without a board.
    virtual void masterAttach();
    virtual void masterDetach();
    virtual void masterClose();
    virtual void masterUpload(const QByteArray &image);
    // The code's text in English: records keep it so, the screen translates it.
    virtual QString masterErrorString(int code) const;
    // What the master's last failure was, in words (empty: nothing to add to the code).
    virtual QString masterFailureReason() const;
    virtual FR30Loader *createLoader(const BoardInfo &cpu, QObject *parent);
    virtual void flasherAttach(FlashImage *image);
    virtual void flasherDetach();
    virtual void setRts(bool on);

private:
    void scheduleTick();
    void dropLoader();
    void takeBoardRecord();
    // failRun with the outcome the views are told.
    void fail(Outcome outcome, const RunText &title, const RunText &text, int code = 0);
    // Ends a running run on the tool's own account: the run is marked ended before the
    // master's connection is closed, so the close reads as what it is and not as a failure.
    void stopRun(Outcome outcome, const RunText &title, const RunText &text);
    // lastSilence: what the board last left unanswered, when known ("no reply to erase").
    void giveUpResets(const QString &lastSilence = QString());
    void onDeadline();
    void onPortWaitOver();
    RunText imageWhere(const RunText &step) const;
    RunText flasherPageWhere() const;

    BLMaster *m_master;
    FR30Flasher *m_frFlasher;
    QObject *m_owner;
    SerialFilter *m_filter;
    SerialPort *m_port;

    State m_state = Idle;
    // How the next Failed is told; setState(Failed, text) alone tells an Error.
    Outcome m_failure = Outcome::Error;
    int m_failureCode = 0;
    QString m_abortCode;
    StopCause m_stopCause = StopCause::User;
    int m_tries = 0;
    int m_imgPos = 0;
    RunText m_where;
    QString m_failEnglish; // the English of the Failed about to be told, when known
    QString m_englishEnd;
    bool m_bootRomAnswered = false;
    bool m_hinted = false;
    bool m_blAttached = false;
    FR30Loader *m_loader = nullptr;
    FlashImage m_image;
    BoardInfo m_cpu;
    QList<BoardInfo> m_boards;
    int m_boardId = 0;

    QMap<u32, QByteArray> m_sectors;
    QByteArray m_ramFlasher;
    QList<QByteArray> m_images;

    int m_tickMs = 2000;
    int m_rtsPulseMs = 1000;
    int m_runNumber = 0;
    bool m_confirmReset = false;
    bool m_resetPending = false;
    int m_resetLimit = -1;
    int m_timeLimitMs = 0;
    QTimer m_deadline;
    QString m_followPort;
    bool m_portWait = false;
    QTimer m_portWaitLimit;
    RunTracker *m_tracker;
    std::unique_ptr<RunJournal> m_journal;
    QString m_journalDestination;
    QString m_journalStep; // the step last written to the journal
    int m_journalState = -1;
    QElapsedTimer m_journalClock; // since the last journal write
    void journalStep();
};
