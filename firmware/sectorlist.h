// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// The MCU sector list (decoded data of a type-2 block): records of
//   u32 address, u32 length N (0xFFFFFFFF: null array, no bytes), N bytes
// big-endian, in ascending address order.
namespace SectorList {

const u32 NullLength = 0xFFFFFFFF;

QByteArray encode(const QMap<u32, QByteArray> &sectors);
// False (with error) when a record is cut short by the end of the data, runs past address
// 0xFFFFFFFF, or shares a byte (or, for null arrays, the address) with another record: the
// writer never produces these, and flashing them would drop or overwrite data.
bool decode(const QByteArray &data, QMap<u32, QByteArray> *sectors, QString *error = nullptr);

// The sectors laid out as one binary from the lowest address to the end of the highest
// sector, gaps 0xFF. False when the span exceeds maxSpan bytes or there is no sector.
bool flatten(const QMap<u32, QByteArray> &sectors, QByteArray *image, u32 *start,
             qint64 maxSpan = qint64(64) * 1024 * 1024, QString *error = nullptr);

} // namespace SectorList
