// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFile;
struct FirmwareData;

// The per-user folder of imported firmware containers. Widget-free helpers; the main
// window holds the store's index and does the user dialogue.
namespace FirmwareStore {

// Base folder: $APPDATA when it is set and exists, otherwise the home folder.
QString baseFolder();
// Absolute store folder, ending with "/".
QString storePath();
// The "*.qfw" files of a store folder, in file-system order.
QStringList list(const QString &storePath);
// The name a container is stored under: its canonical name (board, version, code) with the
// characters a file name cannot hold replaced.
QString storeName(const FirmwareData &firmware);
// Puts a container into the store under its store name without asking anything, for
// scripts. A stored file of that name is left as it is: it is this container or the user's
// own. Sets storedAs to the store file's path. Returns false and sets
// error when the file is no container or cannot be stored.
bool importUnattended(const QString &path, QString *storedAs, QString *error);
// Board id from a container's header block; 0 when the file is no container.
int boardIdFromFile(const QString &path);
// MD5 of the whole file content (16 raw bytes).
QByteArray md5(QFile &file);
// Copies source over target through a temporary file in the target's folder, flushed and
// checked before it replaces the target: a failed copy (full disk, read-only folder) leaves
// any previous target intact. Returns false and sets error (the system's reason) on failure.
bool replaceFile(const QString &source, const QString &target, QString *error = nullptr);
// Removes the store folder and its "quorvane" parent when they are empty; never the base.
void removeEmptyFolders(const QString &storePath);

} // namespace FirmwareStore
