#pragma once

#include "quortypes.h"

// CRC-16/CCITT-FALSE of the board-link frames: polynomial 0x1021, MSB first, start 0xFFFF,
// no final XOR. A receiver that runs it over the data and the two CRC bytes ends at 0.
namespace BLCrc {

struct Table
{
    u16 v[256];
    constexpr Table()
        : v()
    {
        for (int i = 0; i < 256; ++i) {
            u16 c = u16(i << 8);
            for (int b = 0; b < 8; ++b)
                c = (c & 0x8000) ? u16((c << 1) ^ 0x1021) : u16(c << 1);
            v[i] = c;
        }
    }
};

inline constexpr Table table {};

inline u16 update(u16 crc, u8 byte)
{
    return u16((crc << 8) ^ table.v[u8((crc >> 8) ^ byte)]);
}

inline u16 compute(const u8 *data, int length, u16 crc = 0xFFFF)
{
    for (int i = 0; i < length; ++i)
        crc = update(crc, data[i]);
    return crc;
}

} // namespace BLCrc
