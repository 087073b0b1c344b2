// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

class QIODevice;
class SafeSaveFile;

// Ends a SafeSaveFile so that the target is either the complete new file or the old one.
//
// On any failure the temporary file is removed, the target is left as it was, and error holds
// the system's reason. A target that exists and is not a regular file or a link (a device, a
// pipe) is refused, since the rename would replace it; a link is replaced itself, never the
// file it points to.
//
//   SafeSaveFile f(path);
//   if (!f.open(QIODevice::WriteOnly) || !SaveFile::writeAll(f, bytes, &error)
//       || !SaveFile::commit(f, &error)) ...
namespace SaveFile {

// Writes all bytes to any device. A device that takes only part of them (a file at the size
// limit) is asked again for the rest, so that the failure comes back with its reason.
bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error = nullptr);
bool writeAll(QIODevice &device, const QByteArray &bytes, QString *error = nullptr);

bool commit(SafeSaveFile &file, QString *error = nullptr);
// Drops what was written so far; the target stays as it was.
void discard(SafeSaveFile &file);

} // namespace SaveFile
