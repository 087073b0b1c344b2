// SPDX-License-Identifier: Apache-2.0
#include "checksums.h"

#include <QtEndian>

#include <array>
#include <cstring>

namespace {

// 16-bit tables: reflected and MSB-first (CCITT-FALSE, XMODEM) forms of 0x1021.
struct Crc16Tables
{
    std::array<u16, 256> reflected;
    std::array<u16, 256> normal;
    // 0x8408 is 0x1021 with its bits reversed, so the reflected table shifts right and feeds bytes
    // in starting from the low bit.
    Crc16Tables()
    {
        for (unsigned i = 0; i < 256; ++i) {
            u16 r = u16(i);
            for (int b = 0; b < 8; ++b)
                r = (r & 1) ? u16((r >> 1) ^ 0x8408) : u16(r >> 1);
            reflected[i] = r;
            // The byte is placed in the top eight bits, and each of the eight steps shifts left
            // and XORs in 0x1021 when a 1 bit falls out.
            u16 n = u16(i << 8);
            for (int b = 0; b < 8; ++b)
                n = (n & 0x8000) ? u16((n << 1) ^ 0x1021) : u16(n << 1);
            normal[i] = n;
        }
    }
};

const Crc16Tables &crc16Tables()
{
    static const Crc16Tables tables;
    return tables;
}

// Slicing-by-8 tables for the reflected CRC-32: images reach tens of MiB.
struct Crc32Tables
{
    u32 t[8][256];
    Crc32Tables()
    {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // Each t[s][i] is the register after byte i followed by s zero bytes, which lets crc32
        // fold eight bytes with eight lookups.
        for (u32 i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

const Crc32Tables &crc32Tables()
{
    static const Crc32Tables tables;
    return tables;
}

// CCITT-FALSE and XMODEM differ only in the default start value given in the header, so both pass
// crc through this loop unchanged.
inline u16 crc16Normal(const u8 *p, std::size_t len, u16 crc)
{
    const auto &t = crc16Tables().normal;
    while (len--)
        crc = u16((crc << 8) ^ t[((crc >> 8) ^ *p++) & 0xFF]);
    return crc;
}

} // namespace

namespace Checksums {

u16 crc16X25(const void *data, std::size_t len, u16 crc)
{
    const auto &t = crc16Tables().reflected;
    const u8 *p = static_cast<const u8 *>(data);
    // Inverting on entry and on return gives init and xorout of 0xFFFF while still allowing
    // chaining: a previous result passed back in is turned back into the raw register.
    u16 c = u16(~crc);
    while (len--)
        c = u16((c >> 8) ^ t[(c ^ *p++) & 0xFF]);
    return u16(~c);
}

u16 crc16CcittFalse(const void *data, std::size_t len, u16 crc)
{
    return crc16Normal(static_cast<const u8 *>(data), len, crc);
}

u16 crc16Xmodem(const void *data, std::size_t len, u16 crc)
{
    return crc16Normal(static_cast<const u8 *>(data), len, crc);
}

u32 crc32(const void *data, std::size_t len, u32 crc)
{
    const auto &T = crc32Tables().t;
    const u8 *p = static_cast<const u8 *>(data);
    u32 c = ~crc;
    while (len >= 8) {
        // Only the first four bytes overlap the 32-bit register. The last four are looked up on
        // their own, each in a table that moves them further through the remaining steps.
        const u32 lo = c ^ qFromLittleEndian<u32>(p);
        c = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24]
            ^ T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
        p += 8;
        len -= 8;
    }
    // Any tail shorter than eight bytes, including the whole input when len is below 8, goes one
    // byte at a time through t[0].
    while (len--)
        c = (c >> 8) ^ T[0][(c ^ *p++) & 0xFF];
    return ~c;
}

} // namespace Checksums
