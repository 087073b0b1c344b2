// SPDX-License-Identifier: Apache-2.0
#pragma once

// Answers --help and --version on standard output before any window, hand-over or display
// is needed, and refuses an unknown option with the usage (exit 2). Every other argument (a
// container, "/uninstall", Qt's own options) is left to the normal start. Returns the exit
// code, or -1 when the program should start.
int answerInfoOptions(int argc, char **argv);
