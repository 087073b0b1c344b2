// SPDX-License-Identifier: Apache-2.0
#include "exitcodes.h"

#include <csignal>

namespace CliExit {

int ofSignal(int sig)
{
    // Any signal other than SIGHUP counts as an interrupt; SIGTERM, for example, also gives
    // Interrupted.
    return sig == SIGHUP ? HungUp : Interrupted;
}

int worse(int a, int b)
{
    // A higher code is the worse one, so the maximum wins: 0 and 6 give 6, and 130 beats 8.
    return qMax(a, b);
}

QString helpText()
{
    // Text for --help; the last line states the same max rule that worse() applies.
    return QStringLiteral("Exit status:\n"
                          "  0    success (every board)\n"
                          "  2    bad usage (unknown options too)\n"
                          "  3    container unreadable or not for this board\n"
                          "  4    cancelled before the start\n"
                          "  5    port cannot be opened (missing or busy) or failed\n"
                          "  6    board did not answer (after the resets --retries allows)\n"
                          "  7    board refused or reported an error\n"
                          "  8    flash or verify failed\n"
                          "  9    run history could not be read (history)\n"
                          "  129  hung up (SIGHUP: the terminal or session closed)\n"
                          "  130  interrupted by SIGINT\n"
                          "With several boards: 0 only when all succeeded, else the worst "
                          "(highest) code.");
}

} // namespace CliExit
