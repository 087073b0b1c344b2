// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class QIODevice;

// Motorola S-record reader. The MCU firmware arrives as S1/S2/S3 data records; they are cut
// into sectors of `sectorSize` bytes (a power of two), 0xFF where no record wrote.
typedef QMap<u32, QByteArray> SectorMap;

// Reads `path` one line at a time into `sectors` (emptied first). On failure returns false
// and puts the user-facing reason, with the file and line, into `error`; `displayName` names the
// file in the open failure text (defaults to `path`).
bool loadSRecords(const QString &path, int sectorSize, SectorMap *sectors, QString *error,
                  const QString &displayName = QString());

// The same over an open device (the file is read up to its end). A failure text names the
// line, and `name` when given.
bool readSRecords(QIODevice &device, int sectorSize, SectorMap *sectors, QString *error,
                  const QString &name = QString());

// Stores one data record at `address`; later records overwrite earlier ones byte by byte.
void storeRecord(SectorMap &sectors, const QByteArray &data, u32 address, int sectorSize);
void storeRecord(SectorMap &sectors, const u8 *data, int length, u32 address, int sectorSize);
