// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

// Reads one board file: a row per board of blank-separated key=value fields (a value with
// blanks in double quotes, \" and \\ inside them); a line ending in "\" goes on in the
// next; "#" starts a comment line. README "Adding a board" lists the keys.
namespace BoardFile {

// The MCU types the boot-ROM loaders know.
bool knownCpuType(int cpuType);

// Parses `text` as the file `fileName`: the rows that are sound are appended to `boards`,
// each refused row adds "FILE:LINE: reason" to `problems`. Rows clashing in id or name with
// one in `boards` already are refused too.
void parse(const QByteArray &text, const QString &fileName, QList<BoardInfo> *boards,
           QStringList *problems);

// The same for a file on disk; a file that cannot be read is one problem.
void read(const QString &path, QList<BoardInfo> *boards, QStringList *problems);

} // namespace BoardFile
