// SPDX-License-Identifier: Apache-2.0
#pragma once

// Containers built byte by byte, without the tool's writer (which refuses most of them):
//   block   = FACE, CRC-16/X-25 of the stored payload (an image's 22-byte header left out),
//             (type << 24) | length, payload; all big-endian
//   packed  = 4-byte big-endian length + zlib stream
//   sectors = records of u32 address, u32 length (FFFFFFFF: null, no bytes), the bytes
// The checksum and the zlib stream come from their own code here (zlib itself), not from the
// tool's.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <zlib.h>

namespace Crafted {

// CRC-16/X-25: reflected polynomial 0x8408, initial 0xFFFF, final XOR 0xFFFF.
inline quint16 crc16x25(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
    }
    return quint16(crc ^ 0xFFFF);
}

inline QByteArray u32be(quint32 v)
{
    QByteArray a(4, '\0');
    a[0] = char(v >> 24);
    a[1] = char(v >> 16);
    a[2] = char(v >> 8);
    a[3] = char(v);
    return a;
}

inline QByteArray block(int type, const QByteArray &payload)
{
    const quint16 sum = crc16x25(type == 5 ? payload.mid(22) : payload);
    QByteArray b;
    b.append(char(0xFA)).append(char(0xCE)).append(char(sum >> 8)).append(char(sum));
    b.append(u32be(quint32(type) << 24 | quint32(payload.size())));
    return b + payload;
}

// zlib stream of data with any length in front (the true one unless told otherwise).
inline QByteArray packed(const QByteArray &data, qint64 claimed = -1)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray z(int(size), '\0');
    compress2(reinterpret_cast<Bytef *>(z.data()), &size,
              reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 9);
    z.resize(int(size));
    return u32be(quint32(claimed < 0 ? data.size() : claimed)) + z;
}

// Bytes zlib cannot shrink (a fixed xorshift sequence).
inline QByteArray noise(int size)
{
    QByteArray a(size, '\0');
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        a[i] = char(x);
    }
    return a;
}

// Header block: board id, minimum tool major 0, version 1.02, code "TEST".
inline QByteArray header(int boardId)
{
    return block(0, QByteArray(1, char(boardId)) + QByteArray::fromHex("000102") + "TEST");
}

inline QByteArray sectorRecord(quint32 address, const QByteArray &bytes, bool null = false)
{
    return u32be(address) + u32be(null ? 0xFFFFFFFFu : quint32(bytes.size())) + bytes;
}

// 16 sectors of 512 bytes from address on, each filled with its number plus one.
inline QByteArray sixteenSectors(quint32 address)
{
    QByteArray list;
    for (int i = 0; i < 16; ++i)
        list += sectorRecord(address + quint32(i) * 512, QByteArray(512, char(i + 1)));
    return list;
}

// A flasher program of no meaning: the reader never runs it.
inline QByteArray flasher()
{
    return block(1, packed(QByteArray(1000, '\x5A')));
}

// A Plover (id 3, flash 0x40000 to 0x14FFFF) container with an MCU part of the given list.
inline QByteArray mcuContainer(const QByteArray &sectorList, int boardId = 3)
{
    return header(boardId) + flasher() + block(2, packed(sectorList));
}

} // namespace Crafted
