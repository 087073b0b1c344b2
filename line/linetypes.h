// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flashrun.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The values a line (one or more ports flashed side by side, perhaps board after board) tells
// its faces: the terminal and JSON of quorflash-cli, the tiles of the window. Texts are
// English, as the run gives them; the faces translate what they show.

// What a port of the line is doing, or waiting for.
enum class LinePortState {
    Idle, // not started
    WaitingForBoard, // continuous: no board on the port yet, or the last one has left
    ResetMcu, // a board is there: its MCU must be reset for the run to go on
    Running, // a board is being flashed
    RemoveBoard, // continuous: the finished board is still on the line
    Stopped, // no more boards on this port
};

enum class LinePhase { None, Mcu, Slot };

// How one port was asked to stop; the exit status and the record's ending follow from it.
enum class LineStop {
    User, // Stop, Ctrl-C: 130
    Terminated, // SIGTERM: 130
    HungUp, // the terminal went away: 129
};

// The step a board's run is at: the engine step's stable name and the run's text for it.
struct LineStep
{
    LinePhase phase = LinePhase::None;
    int image = 0; // the slot image, from 1; 0 in the MCU phase
    // The engine step, e.g. "flasher-programming" or "master-upload" (empty before the first).
    QString stage;
    QString text; // the run's step text, one line
};

// How far the board is: the phase's percent and the rate of its bytes so far.
struct LineProgress
{
    LinePhase phase = LinePhase::None;
    int image = 0;
    int percent = 0; // of the phase
    int mcuPercent = 0; // the MCU phase; 100 once it is done
    int slotPercent = 0; // the slot image being uploaded
    double bytesPerSecond = 0; // of this phase, waits for resets left out
    qint64 elapsedMs = 0; // since the board's run began
};

// A phase has begun: its bytes.
struct LinePhaseStart
{
    LinePhase phase = LinePhase::None;
    int image = 0;
    qint64 bytes = 0;
};

// The line rate a phase runs at, or the search for it.
struct LineRate
{
    int baud = 0;
    int asked = 0; // the rate asked for when the board did not confirm it (0: none)
    QString text; // what to tell about it (empty: nothing beyond the rate)
};

// Something the port waits for: a reset, the next board, or a hint about a board that does
// not answer.
struct LinePrompt
{
    enum class Kind {
        ResetMcu, // reset the board's MCU
        Hint, // the boot ROM did not answer several resets: the likely cause
        NextBoard, // waiting for the next board
        BoardRemoved, // the last board has left, waiting for the next one
        AnotherBoard, // another board answers: waiting for its reset
    };
    Kind kind = Kind::ResetMcu;
    QString text;
    int attempt = -1; // the run's reset attempt (-1: none)
    bool confirm = false; // a person confirms the reset (confirmReset())
};

// One phase of a board that completed.
struct LinePhaseResult
{
    LinePhase phase = LinePhase::None;
    int image = 0;
    qint64 bytes = 0;
    qint64 elapsedMs = 0; // waits for resets left out
    int baud = 0;
    int asked = 0; // 0: the rate asked for was confirmed
};

// How a board ended.
struct LineBoardResult
{
    enum class Outcome {
        Completed,
        Failed,
        Stopped, // by Stop, a signal or a hang-up
        PortUnavailable, // the port could not be opened: no run began
    };
    Outcome outcome = Outcome::Failed;
    FlashRun::Outcome runOutcome = FlashRun::Outcome::Error;
    int exit = 0; // the exit status it stands for (RunFailure::Exit)
    QString code; // its stable name: "ok", "port-unavailable", "upload-failed", ...
    QString title, text; // English; empty when completed
    qint64 durationMs = 0;
    int board = 0; // this port's board number, from 1; 0: none (no run began)
    QString runId; // empty when not recorded
    QList<LinePhaseResult> phases; // of a completed board

    bool ok() const { return outcome == Outcome::Completed; }
};

// The session's counts, for the line's head.
struct LineCounters
{
    int done = 0; // boards completed
    int failed = 0; // boards that failed or were stopped mid-run
    qint64 elapsedMs = 0; // since the session started
    int boards() const { return done + failed; }
    // Boards (done and failed) per hour of the session so far; 0 before a minute has passed.
    double perHour() const;
    // Done among all boards, 0..1; -1 before the first board.
    double yield() const;
};

// One thing that happened on a port, in order. Only the members of its kind are set.
struct LineEvent
{
    enum class Kind {
        State, // state
        Started, // board, runId: a board's run has begun
        Phase, // phaseStart
        Progress, // step and progress, which change together
        Rate, // rate
        Prompt, // prompt
        Result, // result
    };
    Kind kind = Kind::State;
    QString port;
    qint64 elapsedMs = 0; // since the board's run began (0 between boards)
    LinePhase phase = LinePhase::None; // the phase the port is in
    int image = 0;
    LinePortState state = LinePortState::Idle;
    int board = 0;
    QString runId;
    LinePhaseStart phaseStart;
    LineStep step;
    LineProgress progress;
    LineRate rate;
    LinePrompt prompt;
    LineBoardResult result;
};

// "Changing rate to 921600... changed", or "... failed, staying at 115200" when the board
// did not confirm the rate it was asked for.
QString lineRateText(int asked, int baud);

Q_DECLARE_METATYPE(LinePortState)
Q_DECLARE_METATYPE(LineStop)
Q_DECLARE_METATYPE(LinePhaseStart)
Q_DECLARE_METATYPE(LineRate)
Q_DECLARE_METATYPE(LineStep)
Q_DECLARE_METATYPE(LineProgress)
Q_DECLARE_METATYPE(LinePrompt)
Q_DECLARE_METATYPE(LineBoardResult)
Q_DECLARE_METATYPE(LineCounters)
Q_DECLARE_METATYPE(LineEvent)
