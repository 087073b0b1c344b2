// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "quortypes.h"

#include <QByteArray>

#include <cstddef>

// The four checksums of the system, each defined once here.
//
// Every function takes the previous result as its last argument so that a checksum can be
// computed piecewise: feeding the data in parts gives the same value as feeding it at once.
// The default argument starts a fresh computation.
namespace Checksums {

// CRC-16/X-25 (container blocks; Qt's qChecksum default): reflected 0x1021, init 0xFFFF,
// xorout 0xFFFF. "123456789" -> 0x906E, empty -> 0x0000.
u16 crc16X25(const void *data, std::size_t len, u16 crc = 0);
inline u16 crc16X25(const QByteArray &data)
{
    return crc16X25(data.constData(), std::size_t(data.size()));
}

// CRC-16/CCITT-FALSE (board-link frames): 0x1021, init 0xFFFF, no reflection, no xorout.
// "123456789" -> 0x29B1, empty -> 0xFFFF.
u16 crc16CcittFalse(const void *data, std::size_t len, u16 crc = 0xFFFF);
inline u16 crc16CcittFalse(const QByteArray &data)
{
    return crc16CcittFalse(data.constData(), std::size_t(data.size()));
}

// CRC-16/XMODEM (MCU flash pages): 0x1021, init 0x0000, no reflection, no xorout.
// "123456789" -> 0x31C3, empty -> 0x0000.
u16 crc16Xmodem(const void *data, std::size_t len, u16 crc = 0);
inline u16 crc16Xmodem(const QByteArray &data)
{
    return crc16Xmodem(data.constData(), std::size_t(data.size()));
}

// CRC-32 of IEEE 802.3 / zlib (image slot header and data): reflected 0x04C11DB7, init and
// xorout 0xFFFFFFFF. "123456789" -> 0xCBF43926, empty -> 0x00000000.
u32 crc32(const void *data, std::size_t len, u32 crc = 0);
inline u32 crc32(const QByteArray &data)
{
    return crc32(data.constData(), std::size_t(data.size()));
}

} // namespace Checksums
