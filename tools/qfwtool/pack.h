#pragma once

#include <QStringList>

// "qfwtool pack": writes a firmware container without the creator dialog, with the same
// packing steps. args[0] is the program name shown in the help text. Returns the exit code.
int runPack(const QStringList &args);
