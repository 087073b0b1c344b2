// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The history's own files (the SQLite file, the spool and its rejected file) hold user names,
// stations and ports: they are made for the user alone, and never through a link someone else
// planted in their folder.
namespace HistoryFiles {

// Makes the folder and any missing parents readable by the user alone (0700). Folders that
// are there keep their mode.
bool makePrivateFolder(const QString &folder, QString *error);

#ifdef Q_OS_UNIX
// Opens path for appending, made 0600 when missing; a link or anything but a regular file is
// refused. Returns the descriptor, or -1 with *error set.
int openAppend(const QString &path, bool readable, QString *error);
#endif

// Readies an SQLite file to be written: a new one is made 0600 (SQLite gives its journal and
// WAL files the mode of the database), one that is there keeps its mode. Refused when the
// file or one of its journal files is a link, or the file is not a regular file.
bool prepareDatabase(const QString &path, QString *error);

// Takes group and others' access off a file or folder of the user's own; others' files are
// left as they are. For the tool's own data folder, made readable by older versions.
void makePrivate(const QString &path, int mode);

} // namespace HistoryFiles
