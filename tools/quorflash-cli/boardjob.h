// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flashrun.h"
#include "portidentity.h"
#include "quortypes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>

class BLMaster;
class BoardLink;
class FR30Flasher;
class ProbeSession;
class RunRecorder;
class SerialFilter;

// "Changing rate to 921600... changed", or "... failed, staying at 115200" when the board
// did not confirm the rate it was asked for.
QString rateText(int asked, int baud);

// What every board of one command gets: the container's contents and the run's limits.
struct JobSetup
{
    int boardId = 0;
    QMap<u32, QByteArray> sectors;
    QByteArray ramFlasher;
    QList<QByteArray> images;
    QSet<int> allowedRates;
    int eraseStallMs = 30000, infoStallMs = 10000; // busy without progress: the upload ends
    int resetLimit = -1;
    int timeLimitSec = 0; // 0: the run's suggestion when resets are limited, else none
    bool confirmResets = false; // a person confirms each reset (one board, no --yes)
    bool continuous = false;
    int maxBoards = 0; // continuous: stop after this many boards (0: until interrupted)
    // The run history: every board's run goes to this recorder (owned by the command).
    RunRecorder *recorder = nullptr;
    QString containerPath, firmwareVersion, firmwareCode;
    QString containerSha256; // of the bytes loaded, which every board gets
    qint64 containerSize = -1;
    int tickMs = -1; // test seams; -1: the run's own
    int rtsMs = -1;
};

// One port and its own engines (port, link, master, flasher, run), living in a thread of its
// own so that a blocking pause of one board never holds up another. It tells its course as
// JSON events (event(), in the documented schema) and its end by finished().
class BoardJob : public QObject
{
    Q_OBJECT
public:
    BoardJob(const QString &port, const JobSetup &setup);
    ~BoardJob() override;

    QString port() const { return m_portName; }

public slots:
    void begin();
    // exitCode: what the signal that ended the run stands for (130, or 129 for a hang-up).
    // sig: the signal that asked for it (0: none, e.g. the terminal's Ctrl-C key).
    void interrupt(int exitCode, int sig = 0);
    void confirmReset();
    // Releases the engines and the port; the job's thread calls it before it ends.
    void shutDown();

signals:
    void event(const QJsonObject &event);
    // No more boards on this port. Counts of boards that answered.
    void finished(int worstExit, int ok, int failed);

private:
    void startRun();
    void emitEvent(QJsonObject o);
    void beginPhase(const QString &phase, int image);
    void closePhase();
    void onState(int state);
    void onResult(FlashRun::Outcome outcome, int code, const QString &text);
    void onMasterProgress(int progress, int value);
    void onPercent(int value, bool mcu);
    void markProgress();
    void setStage(const QString &stage);
    void flushProgress();
    void endBoard();
    void portFailure();
    void waitForNextBoard(int firstMs);
    void pollLine();
    void onProbed();
    void boardGone();
    void newBoard();
    void done();

    QString m_portName;
    JobSetup m_setup;
    std::unique_ptr<SerialFilter> m_filter;
    std::unique_ptr<BoardLink> m_link;
    std::unique_ptr<BLMaster> m_master;
    std::unique_ptr<FR30Flasher> m_flasher;
    std::unique_ptr<FlashRun> m_run;
    ProbeSession *m_probe = nullptr;
    QTimer m_poll;

    bool m_interrupted = false;
    int m_interruptExit = 0;
    bool m_running = false;
    bool m_finished = false;
    bool m_gone = false; // continuous: the last board has left the line
    // Continuous: what the last board was. Its port's device (another device node behind
    // the path is another board) and what it answered to the probe just after its run (a
    // board that answers otherwise is another one).
    PortIdentity m_identity;
    QByteArray m_fingerprint;
    bool m_fingerprinted = false;
    int m_boards = 0, m_ok = 0, m_failed = 0, m_worst = 0;

    // The board being flashed.
    QElapsedTimer m_runClock, m_phaseClock;
    QElapsedTimer m_waitClock; // valid while the run waits for a reset
    qint64 m_waitedMs = 0; // of this phase, waiting for resets: not the phase's own time
    QString m_phase; // "mcu", "slot" or empty
    int m_image = 0;
    QString m_step;
    QString m_stage; // the engine step's stable name, e.g. "flasher-programming"
    int m_percent = -1;
    bool m_progressDirty = false;
    int m_baud = 0, m_rateAsked = 0;
    bool m_writing = false;
    bool m_answered = false; // a board answered during this run
    bool m_scanTold = false; // the search of the speed table was told
    qint64 m_bytes = 0;
    QJsonArray m_phases;
    FlashRun::Outcome m_outcome = FlashRun::Outcome::Error;
    int m_code = 0;
    QString m_text;
};
