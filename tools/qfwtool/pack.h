// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QStringList>

class QCommandLineParser;

// "qfwtool pack": writes a firmware container without the creator dialog, with the same
// packing steps. args[0] is the program name shown in the help text. Returns the exit code.
int runPack(const QStringList &args);

// Parses a command's arguments with the options every command takes (-h, --version, -v).
// False when the command is done already: help or version shown, or bad usage told;
// `exit` is then its exit code.
bool parseCommand(QCommandLineParser &parser, const QStringList &args, const QString &command,
                  int *exit);
