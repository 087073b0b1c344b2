// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "flashrun.h"

// How a run ended, by the stable names quorflash-cli reports and the run history records,
// and the exit status that goes with each: one table for both.
namespace RunFailure {

enum Exit {
    Ok = 0,
    Usage = 2,
    Container = 3, // unreadable, or not for this board
    Cancelled = 4, // before the start
    Port = 5, // cannot be opened (missing, busy) or failed
    Silent = 6, // the board did not answer
    Refused = 7, // the board refused or reported an error
    FlashFailed = 8, // flash or verify failed
    History = 9, // quorflash-cli history: the run history could not be read or listed
    HungUp = 129, // SIGHUP: the terminal or the session went away
    Interrupted = 130, // SIGINT, SIGTERM
};

struct Failure
{
    int exit = Ok;
    const char *code = "ok"; // the JSON's "code", the record's failure_code
};

// A finished run: its outcome, the outcome's code (a MasterError for an upload) and whether
// the slot data had begun to be written when it failed.
Failure of(FlashRun::Outcome outcome, int code, bool writing);

// The engine's own name of an outcome ("RetryLimit", "UploadFailed/Timeout"), kept beside
// the stable name as the failure's detail.
QString detail(FlashRun::Outcome outcome, int code);

} // namespace RunFailure
