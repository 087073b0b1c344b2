// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flashrun.h"
#include "linesetup.h"
#include "linetypes.h"
#include "portidentity.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class BLMaster;
class BoardLink;
class FR30Flasher;
class ProbeSession;
class SerialFilter;

// One port of a line and its own engines (port, link, master, flasher, run). It lives in a
// thread of its own (LineSession moves it there) so that a blocking pause of one board never
// holds up another. It tells its course as LineEvents and its end by finished().
class LinePort : public QObject
{
    Q_OBJECT
public:
    LinePort(const QString &port, const LineSetup &setup);
    ~LinePort() override;

    QString port() const { return m_portName; }

public slots:
    void begin();
    // Ends the board being flashed (with its record) and the port's line.
    void stop(LineStop cause);
    void confirmReset();
    // Releases the engines and the port; called in the port's thread before it ends.
    void shutDown();

signals:
    void event(const LineEvent &event);
    // No more boards on this port: the worst exit status of its boards (or of the stop) and
    // the counts of boards that answered.
    void finished(int worstExit, int ok, int failed);

private:
    void startRun();
    LineEvent made(LineEvent::Kind kind) const;
    void emitEvent(LineEvent e);
    void setState(LinePortState state);
    void prompt(LinePrompt::Kind kind, const QString &text, int attempt = -1, bool confirm = false);
    void beginPhase(LinePhase phase, int image);
    void closePhase();
    void onState(State state);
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
    LineSetup m_setup;
    std::unique_ptr<SerialFilter> m_filter;
    std::unique_ptr<BoardLink> m_link;
    std::unique_ptr<BLMaster> m_master;
    std::unique_ptr<FR30Flasher> m_flasher;
    std::unique_ptr<FlashRun> m_run;
    ProbeSession *m_probe = nullptr;
    QTimer m_poll;
    LinePortState m_state = LinePortState::Idle;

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
    LinePhase m_phase = LinePhase::None;
    int m_image = 0;
    QString m_step;
    QString m_stage; // the engine step's stable name, e.g. "flasher-programming"
    int m_percent = -1;
    int m_mcuPercent = 0, m_slotPercent = 0;
    bool m_progressDirty = false;
    int m_baud = 0, m_rateAsked = 0;
    bool m_writing = false;
    bool m_answered = false; // a board answered during this run
    bool m_scanTold = false; // the search of the speed table was told
    qint64 m_bytes = 0;
    QList<LinePhaseResult> m_phases;
    FlashRun::Outcome m_outcome = FlashRun::Outcome::Error;
    int m_code = 0;
    QString m_text;
};
