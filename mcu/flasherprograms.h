// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "boardinfo.h"
#include "quortypes.h"

#include <QByteArray>

// The flasher programs that the boot-ROM loaders upload into the MCU's RAM. They are opaque
// MCU code carried as resources; which files are built in is chosen at configure time.
namespace FlasherPrograms {

// The program for an MCU type (272, 273, 355, 465, 467, 662); empty for any other type.
QByteArray forCpu(int cpuType);

// The program a board's row names: built in under that name, else boot/NAME of the data
// folders (a user's own board); empty when neither has it.
QByteArray forBoard(const BoardInfo &board);
// Where forBoard() takes it from: ":/flashers/NAME", a path, or empty.
QString locate(const QString &name);

// The length the boot-ROM path expects for that program, or 0.
int expectedLength(int cpuType);

// True when the built-in programs are the stand-ins of the source tree, not real MCU code.
bool areStandIns();

} // namespace FlasherPrograms

// 16-bit sum of the bytes, as the 467 and 465 boot ROMs answer it.
u16 byteSum16(const QByteArray &bytes);
// Sum of the bytes modulo 256, as the 272 boot ROM checks it.
u8 byteSum8(const QByteArray &bytes);
