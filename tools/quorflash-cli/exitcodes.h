#pragma once

#include "flashrun.h"

#include <QString>

// The exit status of quorflash-cli and the stable name of each failure, for scripts. Every
// way a run or a verb can end maps onto one row here.
namespace CliExit {

enum Code {
    Ok = 0,
    Usage = 2,
    Container = 3, // unreadable, or not for this board
    Cancelled = 4, // before the start
    Port = 5, // cannot be opened (missing, busy) or failed
    Silent = 6, // the board did not answer
    Refused = 7, // the board refused or reported an error
    FlashFailed = 8, // flash or verify failed
    HungUp = 129, // SIGHUP: the terminal or the session went away
    Interrupted = 130, // SIGINT, SIGTERM
};

// The exit status of a run ended by this signal.
int ofSignal(int sig);

struct Failure
{
    int exit = Ok;
    const char *code = "ok"; // the JSON's "code"
};

// How a finished run ends: its outcome, the outcome's code (a MasterError for an upload)
// and whether the slot data had begun to be written when it failed.
Failure ofRun(FlashRun::Outcome outcome, int code, bool writing);

// The worse of two exit codes, for a run over several boards.
int worse(int a, int b);

// The table for --help and the README.
QString helpText();

} // namespace CliExit
