// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The files the flash tool ships beside its programs: sounds, flasher programs. They live in
// a "quorflash" folder of the data folders (~/.local/share, then XDG_DATA_DIRS such as
// /usr/share), and finally in share/quorflash next to the program's own folder, which
// covers an installation under any prefix and a build tree (build/app/quorflash finds
// build/share/quorflash; build/tools/qfwtool/qfwtool too, as the build tree's top holds
// CMakeCache.txt). The working folder plays no part.
namespace DataFiles {

// The absolute path of the file or folder `relative` (e.g. "sounds/error.wav", "boot"),
// or an empty string when no data folder has it.
QString locate(const QString &relative);

// The folders searched, in order.
QStringList searchPath();

} // namespace DataFiles
