// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

// The constants of one MCU's serial boot ROM: everything BootRomLoader needs to catch it,
// upload a flasher program and start it. A new MCU variant is a new profile.
struct BootRomProfile
{
    // How the boot ROM is caught after a reset.
    enum Catch {
        // RTS off and on again, up to syncTries sync bytes, then one more sync to confirm; any
        // wrong or missing answer starts over with a new RTS pulse.
        PulsedCatch,
        // The modem lines are left alone: many short sync attempts, up to maxWrongAnswers wrong
        // answers tolerated, then sync bytes until one is confirmed (no limit).
        PatientCatch,
    };
    // How the program is loaded and started.
    enum Commands {
        // One-byte commands with one-byte acknowledgements, addresses least significant byte
        // first; the boot ROM answers the 16-bit sum of the program.
        ByteCommands,
        // 10-byte frames (command, big-endian address and length, sum of the nine bytes) with
        // one-byte answers; the program is followed by its 8-bit sum.
        FrameCommands,
    };

    const char *tag; // prefix of the loader's log lines, "467" (a string literal)
    Catch catchStyle;
    Commands commands;
    u8 syncByte;
    u8 syncAnswer;
    int syncTries; // sync bytes per restart
    int syncTimeoutMs; // wait for the answer to one sync byte
    int maxWrongAnswers; // PatientCatch: wrong sync answers tolerated per restart
    int wrongAnswerFlushMs; // PatientCatch: input discarded after a wrong answer
    int resetFlushMs; // PulsedCatch: RTS held off, input discarded
    int releaseMs; // from the restart to the first sync byte
    int settleMs; // after the first right answer, input discarded
    int confirmTimeoutMs; // wait for the answer to the confirming sync byte
    int answerTimeoutMs; // each command's acknowledgement
    int uploadTimeoutMs; // the answer to the program bytes
    int runTimeoutMs; // the answer to the start command
    u32 loadAddress; // where the program is loaded and started
};
