// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "runfailure.h"

#include <QString>

// The exit status of quorflash-cli and the stable name of each failure, for scripts. Every
// way a run or a verb can end maps onto one row here.
namespace CliExit {

// The codes and the table live with the run, which records the same names.
using namespace RunFailure;

// The exit status of a run ended by this signal.
int ofSignal(int sig);

inline Failure ofRun(FlashRun::Outcome outcome, int code, bool writing)
{
    return RunFailure::of(outcome, code, writing);
}

// The worse of two exit codes, for a run over several boards.
int worse(int a, int b);

// The table for --help and the README.
QString helpText();

} // namespace CliExit
