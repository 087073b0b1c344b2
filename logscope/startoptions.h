// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "commandline.h"

// What the command line asks of the log console before it starts.
struct StartOptions
{
    bool quit = false; // answered already (help, version): end with exitCode
    int exitCode = 0;
    ConsoleCommandLine::TcpRequest tcp; // --tcp [ADDRESS]
    bool verbose = false; // -v: the console's debug lines on standard error
};

// Reads the command line without a display: --help and --version are answered on standard
// output here; an unknown option is refused with the usage on standard error and exit 2.
StartOptions parseStartOptions(int argc, char **argv);
